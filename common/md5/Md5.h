#pragma once

#include <cstdint>

#include "platform/text/CString.h"

// The MD5 compression function run over the complete 64-byte blocks of the input, without MD5's
// final padding and length block: the state after the blocks is the result, not an MD5 digest.
// Node-type tags in stored documents depend on exactly this form.
class CMd5 {
 public:
  CMd5() { Init(); }
  virtual ~CMd5() = default;

  void Init();
  void Update(const uint8_t* data, uint32_t len);
  // A, B, C, D in that order, each as 4 little-endian bytes.
  void GetState(uint8_t out[16]) const;

 private:
  friend void Md5UpdateBlocks(CMd5* context, const uint8_t* data, uint32_t len);

  uint32_t count_[2];  // bytes given to Update so far: low word, high word
  uint32_t state_[4];
  uint8_t block_[64];  // bytes of an incomplete block
};

// Adds `len` bytes to the context: complete 64-byte blocks are compressed, the rest waits in the block.
void Md5UpdateBlocks(CMd5* context, const uint8_t* data, uint32_t len);

// Compresses one 64-byte block into `state` (sixteen little-endian words, four rounds).
void Md5Transform(uint32_t state[4], const uint8_t block[64]);

// 32 upper-case hex digits of the state after one Update of the whole buffer on a fresh context:
// only the first len / 64 * 64 bytes count.
CString Md5ToHexString(const uint8_t* data, uint32_t len);
