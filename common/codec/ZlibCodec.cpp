#include "common/codec/ZlibCodec.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// Each thread keeps one deflate and one inflate stream and resets it for every call: setting a stream up
// allocates and clears about 270 KB (deflate at level 9), which costs far more than a 4 KB page, and
// makes threads that compress side by side fight over the allocator. A reset stream gives exactly the
// bytes of a fresh one.
template <bool kDeflate>
class CZlibThreadStream {
 public:
  CZlibThreadStream() { ok_ = (kDeflate ? deflateInit(&stream_, 9) : inflateInit(&stream_)) == Z_OK; }
  ~CZlibThreadStream() {
    if (ok_) kDeflate ? deflateEnd(&stream_) : inflateEnd(&stream_);
  }
  CZlibThreadStream(const CZlibThreadStream&) = delete;
  CZlibThreadStream& operator=(const CZlibThreadStream&) = delete;

  // The stream, reset for one call; null when it could not be set up.
  z_stream* Reset() {
    if (!ok_) return nullptr;
    const int result = kDeflate ? deflateReset(&stream_) : inflateReset(&stream_);
    return result == Z_OK ? &stream_ : nullptr;
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// The codec streams of the calling thread.
class CZlibCodec {
 public:
  static z_stream* Compressor() {
    thread_local CZlibThreadStream<true> stream;
    return stream.Reset();
  }
  static z_stream* Decompressor() {
    thread_local CZlibThreadStream<false> stream;
    return stream.Reset();
  }
};

// A zeroed heap block and the bytes used in it.
struct Chunk {
  explicit Chunk(size_t capacity) : bytes(new uint8_t[capacity]()), size(capacity) {}
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;
  size_t used = 0;
};

class ChunkList {
 public:
  // Points the stream's output at the free room of the last chunk, starting a chunk of
  // `chunk_size` bytes when there is none or it is full.
  void PrepareOutput(z_stream& stream, size_t chunk_size) {
    if (chunks_.empty() || chunks_.back().used == chunks_.back().size) chunks_.emplace_back(chunk_size);
    Chunk& chunk = chunks_.back();
    stream.next_out = chunk.bytes.get() + chunk.used;
    stream.avail_out = static_cast<uInt>(chunk.size - chunk.used);
  }
  void Produced(size_t count) {
    chunks_.back().used += count;
    total_ += count;
  }
  bool LastChunkFull() const { return chunks_.back().used == chunks_.back().size; }
  size_t total() const { return total_; }

  // The first `count` bytes of all chunks, joined.
  std::unique_ptr<uint8_t[]> Join(size_t count) const {
    std::unique_ptr<uint8_t[]> out(new uint8_t[count]);
    size_t done = 0;
    for (const Chunk& chunk : chunks_) {
      const size_t take = std::min(chunk.used, count - done);
      std::memcpy(out.get() + done, chunk.bytes.get(), take);
      done += take;
      if (done == count) break;
    }
    return out;
  }

 private:
  std::vector<Chunk> chunks_;
  size_t total_ = 0;
};

// Runs deflate over the stream's input with `flush`, into chunks of `chunk_size` bytes, until the
// input is used up (Z_SYNC_FLUSH) or the stream ends (Z_FINISH). False on any other result or when a
// call makes no progress.
bool DeflatePass(z_stream& stream, int flush, size_t chunk_size, ChunkList& out) {
  for (;;) {
    out.PrepareOutput(stream, chunk_size);
    const uInt in_before = stream.avail_in;
    const uInt out_before = stream.avail_out;
    const int result = deflate(&stream, flush);
    const size_t produced = out_before - stream.avail_out;
    out.Produced(produced);
    if (flush == Z_FINISH && result == Z_STREAM_END) return true;
    if (result != Z_OK || (produced == 0 && stream.avail_in == in_before)) return false;
    if (flush != Z_FINISH && stream.avail_in == 0) return true;
    // More to do only makes sense when the output room ran out.
    if (!out.LastChunkFull()) return false;
  }
}

}  // namespace

std::unique_ptr<uint8_t[]> CompressBuffer(const uint8_t* data, int len, int* out_len) {
  if (data == nullptr || len < 1 || len > INT_MAX - 2 * ZLIB_FILLER_SIZE) return nullptr;
  z_stream* codec = CZlibCodec::Compressor();
  if (codec == nullptr) return nullptr;
  z_stream& stream = *codec;

  ChunkList chunks;
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(len);
  if (!DeflatePass(stream, Z_SYNC_FLUSH, static_cast<size_t>(len) + ZLIB_FILLER_SIZE, chunks)) return nullptr;

  uint8_t filler[ZLIB_FILLER_SIZE] = {};
  stream.next_in = filler;
  stream.avail_in = sizeof filler;
  if (!DeflatePass(stream, Z_FINISH, 200, chunks)) return nullptr;

  if (chunks.total() > static_cast<size_t>(INT_MAX)) return nullptr;
  *out_len = static_cast<int>(chunks.total());
  return chunks.Join(chunks.total());
}

std::unique_ptr<uint8_t[]> DecompressBuffer(const uint8_t* data, int len, int* out_len, int max_inflated_len) {
  if (data == nullptr || len < 1 || len > INT_MAX - 2 * ZLIB_FILLER_SIZE) return nullptr;
  z_stream* codec = CZlibCodec::Decompressor();
  if (codec == nullptr) return nullptr;
  z_stream& stream = *codec;

  const size_t chunk_size = static_cast<size_t>(len) + ZLIB_FILLER_SIZE;
  const size_t limit = max_inflated_len > 0 ? static_cast<size_t>(max_inflated_len) : 0;
  ChunkList chunks;
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(len);
  for (;;) {
    chunks.PrepareOutput(stream, chunk_size);
    const uInt in_before = stream.avail_in;
    const uInt out_before = stream.avail_out;
    const int result = inflate(&stream, Z_SYNC_FLUSH);
    const size_t produced = out_before - stream.avail_out;
    chunks.Produced(produced);
    if (chunks.total() > limit) return nullptr;
    if (result == Z_STREAM_END) break;
    if (result != Z_OK || (produced == 0 && stream.avail_in == in_before)) return nullptr;
    // The input ran out before the end of the stream: truncated.
    if (stream.avail_in == 0 && !chunks.LastChunkFull()) return nullptr;
  }

  if (chunks.total() <= static_cast<size_t>(ZLIB_FILLER_SIZE)) return nullptr;
  const size_t count = chunks.total() - ZLIB_FILLER_SIZE;
  *out_len = static_cast<int>(count);
  return chunks.Join(count);
}
