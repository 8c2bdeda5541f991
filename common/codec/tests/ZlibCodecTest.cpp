/*
 * Exercises CompressBuffer and DecompressBuffer from the outside. It covers round trips, the
 * header and filler that a plain zlib inflater sees, the rejection of null, short, damaged and
 * oversized input, and the independence of calls made on one thread. The helpers Compress and
 * Decompress preset the output length to kUntouched, so each test can tell whether a failing call
 * wrote it. PlainZlib builds streams without the filler, to probe how the decompressor strips it.
 * The caps passed as max_inflated_len count the filler, so kPageCap is exactly what a compressed
 * page inflates to.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "common/codec/ZlibCodec.h"

namespace {

constexpr int kPage = 4096;
// A page plus its filler is 4096 + 100 = 4196 bytes, the exact inflated size of a compressed page,
// so it is the smallest cap a page passes.
constexpr int kPageCap = kPage + ZLIB_FILLER_SIZE;
// A sentinel no real length can take; it is written before each call, so an unchanged value shows
// the length was left alone.
constexpr int kUntouched = -12345;

std::vector<uint8_t> RandomBytes(size_t size, unsigned seed) {
  // Seeded, so every run and every failing case sees the same bytes.
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& input) {
  int length = kUntouched;
  const auto out = CompressBuffer(input.data(), static_cast<int>(input.size()), &length);
  // An empty vector stands for any failure, so tests check emptiness or size rather than a null
  // pointer.
  if (out == nullptr || length <= 0) return {};
  return std::vector<uint8_t>(out.get(), out.get() + length);
}

// Null result, or the bytes; *length shows whether the length was written.
std::unique_ptr<uint8_t[]> Decompress(const std::vector<uint8_t>& stream, int cap, int* length) {
  *length = kUntouched;
  // *length was reset just above, so after a null result it still equals kUntouched only if
  // DecompressBuffer did not write it.
  return DecompressBuffer(stream.data(), static_cast<int>(stream.size()), length, cap);
}

// A plain zlib stream of `input` in one piece, as another program might make it.
std::vector<uint8_t> PlainZlib(const std::vector<uint8_t>& input) {
  // compressBound gives room for any input, so compress2 cannot run out of space; the vector is
  // then cut to the real size.
  uLongf size = compressBound(input.size());
  std::vector<uint8_t> out(size);
  // One compress2 call finishes the stream with no filler, so DecompressBuffer will strip the last
  // 100 bytes of real content.
  EXPECT_EQ(compress2(out.data(), &size, input.data(), input.size(), 9), Z_OK);
  out.resize(size);
  return out;
}

TEST(ZlibCodecTest, RoundTrips) {
  const struct {
    const char* what;
    std::vector<uint8_t> input;
    int cap;
  } cases[] = {
      {"random page", RandomBytes(kPage, 1), kPageCap},
      {"zero page", std::vector<uint8_t>(kPage, 0), kPageCap},
      {"one byte", std::vector<uint8_t>{0x5A}, kPageCap},
      {"1 MiB random", RandomBytes(1 << 20, 2), (1 << 20) + ZLIB_FILLER_SIZE},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> stream = Compress(c.input);
    ASSERT_GE(stream.size(), 2u) << c.what;
    // 0x78 0xDA is the level-9 zlib header that the codec's header promises.
    EXPECT_EQ(stream[0], 0x78) << c.what;
    EXPECT_EQ(stream[1], 0xDA) << c.what;

    int length = 0;
    // Each cap equals the input size plus the filler, the exact inflated length, so these cases
    // also show the cap is inclusive.
    const auto out = Decompress(stream, c.cap, &length);
    ASSERT_NE(out, nullptr) << c.what;
    ASSERT_EQ(length, static_cast<int>(c.input.size())) << c.what;
    EXPECT_TRUE(std::equal(c.input.begin(), c.input.end(), out.get())) << c.what;
  }
}

TEST(ZlibCodecTest, IncompressibleInputNeedsASecondOutputChunk) {
  // The data pass writes into chunks of len + 100 bytes; 1 MiB of noise outgrows the first.
  const std::vector<uint8_t> input = RandomBytes(1 << 20, 3);
  // More than len + 100 bytes of output means the first chunk filled, so Join had to stitch at
  // least two chunks together.
  EXPECT_GT(Compress(input).size(), input.size() + ZLIB_FILLER_SIZE);
}

TEST(ZlibCodecTest, PlainInflateGivesTheInputAndOneHundredZeros) {
  for (const std::vector<uint8_t>& input :
       {RandomBytes(kPage, 4), std::vector<uint8_t>(kPage, 0), std::vector<uint8_t>{7}}) {
    const std::vector<uint8_t> stream = Compress(input);
    // The 16 spare bytes let uncompress reveal any output beyond input plus filler, rather than
    // failing for lack of room.
    std::vector<uint8_t> inflated(input.size() + ZLIB_FILLER_SIZE + 16);
    uLongf size = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &size, stream.data(), stream.size()), Z_OK);
    inflated.resize(size);
    std::vector<uint8_t> expected = input;
    // A standard inflater must see the input followed by exactly 100 zero bytes.
    expected.resize(input.size() + ZLIB_FILLER_SIZE, 0);
    EXPECT_EQ(inflated, expected);
  }
}

TEST(ZlibCodecTest, NullOrEmptyInputGivesNull) {
  const uint8_t byte = 1;
  int length = kUntouched;
  EXPECT_EQ(CompressBuffer(nullptr, 10, &length), nullptr);
  EXPECT_EQ(CompressBuffer(&byte, 0, &length), nullptr);
  EXPECT_EQ(CompressBuffer(&byte, -1, &length), nullptr);
  EXPECT_EQ(DecompressBuffer(nullptr, 10, &length, kPageCap), nullptr);
  EXPECT_EQ(DecompressBuffer(&byte, 0, &length, kPageCap), nullptr);
  EXPECT_EQ(DecompressBuffer(&byte, -5, &length, kPageCap), nullptr);
  // One check after all six calls suffices, since none of them may write the length.
  EXPECT_EQ(length, kUntouched);
}

TEST(ZlibCodecTest, StreamOfOneHundredBytesOrFewerGivesNull) {
  // A stream of 100 bytes or fewer leaves nothing once the filler is removed; for 100 the total
  // equals ZLIB_FILLER_SIZE and fails the `<=` test.
  for (size_t size : {0, 1, 100}) {
    int length = 0;
    EXPECT_EQ(Decompress(PlainZlib(std::vector<uint8_t>(size, 9)), kPageCap, &length), nullptr) << size;
    EXPECT_EQ(length, kUntouched) << size;
  }
  // 101 bytes of content leave one.
  int length = 0;
  // 101 - 100 = 1, so only the first byte of the content remains.
  const auto out = Decompress(PlainZlib(std::vector<uint8_t>(101, 9)), kPageCap, &length);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(out[0], 9);
}

TEST(ZlibCodecTest, DamagedStreamsGiveNull) {
  const std::vector<uint8_t> random_stream = Compress(RandomBytes(kPage, 5));
  const std::vector<uint8_t> zero_stream = Compress(std::vector<uint8_t>(kPage, 0));
  std::vector<std::pair<const char*, std::vector<uint8_t>>> damaged;
  for (const auto& [name, stream] : {std::pair{"random", random_stream}, std::pair{"zero", zero_stream}}) {
    damaged.emplace_back(name, std::vector<uint8_t>(stream.begin(), stream.end() - 1));  // last byte missing
    // Without the trailing four-byte checksum, inflate cannot reach the end of the stream, so the
    // input runs out first.
    damaged.emplace_back(name, std::vector<uint8_t>(stream.begin(), stream.end() - 4));  // no checksum
    damaged.emplace_back(name, std::vector<uint8_t>(stream.begin(), stream.begin() + stream.size() / 2));
    // Inflate takes both bytes and produces nothing; the input is spent while the chunk is not
    // full, so the truncation check returns null.
    damaged.emplace_back(name, std::vector<uint8_t>(stream.begin(), stream.begin() + 2));  // header only
    std::vector<uint8_t> body = stream;
    body[body.size() / 2] ^= 0x10;
    damaged.emplace_back(name, body);
    std::vector<uint8_t> checksum = stream;
    // size - 2 falls inside the trailing four-byte checksum, so the data inflates but the check
    // fails.
    checksum[checksum.size() - 2] ^= 0x01;
    damaged.emplace_back(name, checksum);
  }
  damaged.emplace_back("not zlib", RandomBytes(300, 6));
  for (size_t i = 0; i < damaged.size(); ++i) {
    int length = 0;
    EXPECT_EQ(Decompress(damaged[i].second, kPageCap, &length), nullptr) << damaged[i].first << " case " << i;
    EXPECT_EQ(length, kUntouched) << damaged[i].first << " case " << i;
  }
}

TEST(ZlibCodecTest, StreamInflatingPastTheCapGivesNull) {
  // 4 MiB of zeros shrink below 8 KB. DecompressBuffer checks the total after each inflate call,
  // whose output is bounded by one chunk, so it gives up long before inflating everything.
  const std::vector<uint8_t> bomb = Compress(std::vector<uint8_t>(4 << 20, 0));
  ASSERT_LT(bomb.size(), 8192u);
  int length = 0;
  EXPECT_EQ(Decompress(bomb, kPageCap, &length), nullptr);
  EXPECT_EQ(length, kUntouched);
  // The cap counts the filler: a page and its filler fit exactly, one byte less does not.
  const std::vector<uint8_t> page = Compress(RandomBytes(kPage, 7));
  EXPECT_NE(Decompress(page, kPageCap, &length), nullptr);
  // The page inflates to 4196 bytes, one more than a cap of 4195 allows.
  EXPECT_EQ(Decompress(page, kPageCap - 1, &length), nullptr);
}

}  // namespace

// Every call starts from a clean stream, whatever the call before it did on the same thread: the same
// page always compresses to the same bytes, and a failed inflate leaves nothing behind.
TEST(ZlibCodecTest, CallsOnOneThreadDoNotAffectEachOther) {
  const std::vector<uint8_t> page = RandomBytes(kPage, 21);
  const std::vector<uint8_t> first = Compress(page);
  ASSERT_FALSE(first.empty());

  std::vector<uint8_t> truncated = first;
  truncated.resize(truncated.size() / 2);
  int length = 0;
  // This leaves the thread's inflate stream partway through a stream; the later Decompress must
  // still succeed.
  EXPECT_EQ(Decompress(truncated, kPageCap, &length), nullptr);
  // A large compression on the same thread's deflate stream, between the two compressions of the
  // page.
  EXPECT_FALSE(Compress(RandomBytes(100000, 22)).empty());

  // Byte-for-byte equality shows that the reset deflate stream carries no history from the earlier
  // calls.
  EXPECT_EQ(Compress(page), first);
  const auto restored = Decompress(first, kPageCap, &length);
  ASSERT_NE(restored, nullptr);
  ASSERT_EQ(length, kPage);
  EXPECT_EQ(std::vector<uint8_t>(restored.get(), restored.get() + length), page);
}
