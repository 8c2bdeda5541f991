#pragma once

#include <cstdint>
#include <memory>

// Compressed form of a buffer: one zlib stream at level 9 (header 0x78 0xDA) holding the buffer,
// flushed with Z_SYNC_FLUSH, then ZLIB_FILLER_SIZE zero bytes finished with Z_FINISH. The receiver
// inflates the whole stream and drops the filler.
inline constexpr int ZLIB_FILLER_SIZE = 100;

// The compressed form of `len` bytes, and its length in *out_len. Null (and *out_len untouched) for
// null data, a length below 1 or one too large to handle.
std::unique_ptr<uint8_t[]> CompressBuffer(const uint8_t* data, int len, int* out_len);

// The bytes of a compressed form without the filler, and their number in *out_len. The stream must
// be complete and intact (its checksum is checked) and inflate to at most `max_inflated_len` bytes,
// filler included. Null, with *out_len untouched, for null data, a length below 1, a damaged,
// truncated or oversized stream, or one that inflates to ZLIB_FILLER_SIZE bytes or fewer.
std::unique_ptr<uint8_t[]> DecompressBuffer(const uint8_t* data, int len, int* out_len, int max_inflated_len);
