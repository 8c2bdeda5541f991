/*
 * Tests the archive helpers' byte layout and failure paths. The global operator new is replaced so
 * a test can record the largest allocation while tracking is on. That shows a length larger than
 * the data is refused before any buffer of that size is allocated.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/archive/ArchiveHelpers.h"

// Records the largest allocation made while tracking is on, to show a bad length allocates nothing.
namespace {
std::atomic<bool> g_tracking{false};
std::atomic<size_t> g_largest_allocation{0};
}  // namespace

[[gnu::noinline]] void* operator new(size_t size) {
  if (g_tracking.load()) {
    size_t seen = g_largest_allocation.load();
    // The compare-exchange loop raises the recorded maximum without losing a larger value stored
    // by another thread.
    while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size)) {
    }
  }
  // A zero-byte request asks malloc for one byte, and failure throws as the standard operator new
  // must.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Kept out of line so the compiler does not pair the inlined free() with a new-expression.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

TEST(ArchiveStringTest, StoredFormIsInt32LengthAndUtf16LeUnits) {
  const struct {
    const char16_t* text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {u"", Bytes({0, 0, 0, 0})},
      {u"Ab", Bytes({2, 0, 0, 0, 'A', 0, 'b', 0})},
      {u"下载", Bytes({2, 0, 0, 0, 0x0B, 0x4E, 0x7D, 0x8F})},
      {u"\U0001F600", Bytes({2, 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE})},
  };
  for (const auto& c : cases) {
    CArchive out;
    WriteStringToArchive(out, CString(c.text));
    EXPECT_EQ(out.GetBytes(), c.bytes) << CString(c.text).ToUtf8();

    CArchive in(out.GetBytes());
    CString read(u"previous");
    ASSERT_TRUE(ReadStringFromArchive(in, &read));
    // The empty text reads back as "previous", because length 0 leaves the text untouched.
    EXPECT_EQ(read, CString(*c.text ? c.text : u"previous"));
    EXPECT_EQ(in.BytesLeft(), 0u);
  }
}

TEST(ArchiveStringTest, LengthZeroOrNegativeLeavesTheText) {
  for (int32_t length : {0, -1, INT32_MIN}) {
    CArchive out;
    out.WriteInt32(length);
    // Two spare bytes show that only the length was read.
    out.WriteBytes("a\0", 2);
    CArchive in(out.GetBytes());
    CString text(u"kept");
    EXPECT_TRUE(ReadStringFromArchive(in, &text));
    EXPECT_EQ(text, CString(u"kept"));
    EXPECT_EQ(in.BytesLeft(), 2u);  // nothing but the length was read
  }
}

TEST(ArchiveStringTest, LengthBeyondTheDataFailsWithoutAllocating) {
  // Both lengths ask for more than the 4 bytes present: 3 units need 6 bytes.
  for (int32_t length : {INT32_MAX, 3}) {
    CArchive out;
    out.WriteInt32(length);
    out.WriteBytes("a\0b\0", 4);
    CArchive in(out.GetBytes());
    CString text(u"kept");
    g_largest_allocation = 0;
    g_tracking = true;
    const bool ok = ReadStringFromArchive(in, &text);
    g_tracking = false;
    EXPECT_FALSE(ok) << length;
    EXPECT_TRUE(in.IsFailed());
    EXPECT_EQ(text, CString(u"kept"));
    // Staying under 64 bytes shows that no buffer was allocated for the claimed length.
    EXPECT_LT(g_largest_allocation.load(), 64u);
  }
  // A missing length fails too.
  CArchive empty(std::vector<uint8_t>{1, 0});
  CString text;
  EXPECT_FALSE(ReadStringFromArchive(empty, &text));
}

TEST(ArchiveSystemTimeTest, SixteenBytesInFieldOrder) {
  const SYSTEMTIME time{2024, 7, 1, 15, 23, 59, 58, 0x1234};
  CArchive out;
  WriteSystemTimeToArchive(out, time);
  // 2024 is 0x07E8 and 0x1234 is the milliseconds, each stored low byte first.
  EXPECT_EQ(out.GetBytes(), Bytes({0xE8, 0x07, 7, 0, 1, 0, 15, 0, 23, 0, 59, 0, 58, 0, 0x34, 0x12}));

  CArchive in(out.GetBytes());
  SYSTEMTIME read{};
  ASSERT_TRUE(ReadSystemTimeFromArchive(in, &read));
  // The whole structure must come back byte for byte.
  EXPECT_EQ(std::memcmp(&read, &time, sizeof time), 0);

  std::vector<uint8_t> short_bytes = out.GetBytes();
  // With 15 of the 16 bytes the read fails.
  short_bytes.pop_back();
  CArchive short_in(short_bytes);
  EXPECT_FALSE(ReadSystemTimeFromArchive(short_in, &read));
}

}  // namespace
