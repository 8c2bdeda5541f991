/*
 * Computes the MD5 compression over whole 64-byte blocks, without the final padding. Init loads
 * the starting state. Md5UpdateBlocks keeps a running byte count and an incomplete block between
 * calls, and hands each complete block to Md5Transform. GetState writes the four state words out,
 * and Md5ToHexString chains these steps on a fresh context.
 */
#include "common/md5/Md5.h"

#include <cstring>

#include "common/text/TextHelpers.h"

namespace {

// The additive constants, one for each of the 64 steps.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts, by round and by step % 4.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n is always 4..23 here, so neither shift is by 32.
constexpr uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void CMd5::Init() {
  count_[0] = 0;
  count_[1] = 0;
  state_[0] = 0x67452301;
  state_[1] = 0xEFCDAB89;
  state_[2] = 0x98BADCFE;
  state_[3] = 0x10325476;
  std::memset(block_, 0, sizeof block_);
}

void CMd5::Update(const uint8_t* data, uint32_t len) { Md5UpdateBlocks(this, data, len); }

void CMd5::GetState(uint8_t out[16]) const {
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(state_[i] >> (8 * b));
  }
}

void Md5UpdateBlocks(CMd5* context, const uint8_t* data, uint32_t len) {
  if (len == 0) return;
  // Bytes already waiting in block_; 2^32 is a multiple of 64, so the low word alone gives this
  // count.
  const uint32_t waiting = context->count_[0] % 64;
  const uint32_t low = context->count_[0] + len;
  // Carry into the high word when the low word wraps.
  if (low < context->count_[0]) ++context->count_[1];
  context->count_[0] = low;

  if (waiting != 0) {
    // E.g. 10 waiting and 53 new make 63, which are copied and kept with no block compressed. With
    // 54 new, the block is filled and compressed.
    if (waiting + len < 64) {
      std::memcpy(context->block_ + waiting, data, len);
      return;
    }
    const uint32_t fill = 64 - waiting;
    std::memcpy(context->block_ + waiting, data, fill);
    Md5Transform(context->state_, context->block_);
    data += fill;
    len -= fill;
  }
  while (len >= 64) {
    Md5Transform(context->state_, data);
    data += 64;
    len -= 64;
  }
  // The remaining 0..63 bytes wait for the next call.
  std::memcpy(context->block_, data, len);
}

void Md5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t words[16];
  for (int i = 0; i < 16; ++i) {
    words[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int step = 0; step < 64; ++step) {
    const int round = step / 16;
    uint32_t f;
    int index;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        index = step;
        break;
      case 1:
        f = (d & b) | (~d & c);
        // E.g. step 16 gives (80 + 1) % 16 = 1.
        index = (5 * step + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        index = (3 * step + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        index = (7 * step) % 16;
        break;
    }
    const uint32_t rotated = RotateLeft(a + f + kSine[step] + words[index], kShift[round][step % 4]);
    // The four words shift one place each step; only b takes the new value.
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  // Adds the block's result to the incoming state.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

CString Md5ToHexString(const uint8_t* data, uint32_t len) {
  CMd5 md5;
  md5.Update(data, len);
  uint8_t state[16];
  md5.GetState(state);
  CString text;
  // Bytes past the last whole block were only buffered, so they never reach the result.
  for (uint8_t byte : state) text += FormatHexByte(byte);
  return text;
}
