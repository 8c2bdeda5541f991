/*
 * Checks the block-only hash: known states for runs of 'a', a real MD5 digest from a hand-padded
 * block, matching results for split and single updates, and Init starting over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/md5/Md5.h"

namespace {

// Formats the state independently of Md5ToHexString, as two upper-case hex digits per byte.
CString HexOfState(const CMd5& md5) {
  uint8_t state[16];
  md5.GetState(state);
  CString text;
  for (uint8_t b : state) text += FormatText(u"%02X", b);
  return text;
}

TEST(Md5Test, BlockHashVectors) {
  // Fewer than 64 bytes leave the starting state, and 100 bytes hash like 64, since only whole
  // blocks count.
  const struct {
    size_t a_count;
    const char16_t* hex;
  } cases[] = {
      {0, u"0123456789ABCDEFFEDCBA9876543210"},   {63, u"0123456789ABCDEFFEDCBA9876543210"},
      {64, u"56FFD48962D95C1233DECA6925E33300"},  {100, u"56FFD48962D95C1233DECA6925E33300"},
      {128, u"D7991BE0C609E6A1EA1DD2FE4F6B6BBE"},
  };
  for (const auto& c : cases) {
    const std::string input(c.a_count, 'a');
    EXPECT_EQ(Md5ToHexString(reinterpret_cast<const uint8_t*>(input.data()), static_cast<uint32_t>(input.size())),
              CString(c.hex))
        << c.a_count;
  }
}

TEST(Md5Test, CompressionIsRealMd5WhenPaddedByHand) {
  std::vector<uint8_t> block(64, 0);
  block[0] = 'a';
  block[1] = 'b';
  block[2] = 'c';
  // Standard MD5 padding for "abc": a 0x80 byte after the data and the bit length 24 at byte 56,
  // so one compression yields the real digest.
  block[3] = 0x80;
  block[56] = 24;  // length in bits, little-endian
  CMd5 md5;
  md5.Update(block.data(), 64);
  EXPECT_EQ(HexOfState(md5), CString(u"900150983CD24FB0D6963F7D28E17F72"));
}

TEST(Md5Test, SplitUpdatesEqualOneUpdate) {
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  CMd5 whole;
  whole.Update(data.data(), static_cast<uint32_t>(data.size()));

  // The splits cross the block edge in different ways, including 63 waiting bytes plus 2, and a
  // zero-length update.
  for (const std::vector<uint32_t>& parts :
       std::vector<std::vector<uint32_t>>{{10, 54, 236}, {1, 1, 62, 64, 100, 72}, {63, 2, 235}, {0, 300}}) {
    CMd5 split;
    uint32_t offset = 0;
    for (uint32_t part : parts) {
      split.Update(data.data() + offset, part);
      offset += part;
    }
    EXPECT_EQ(HexOfState(split), HexOfState(whole)) << parts.size() << " parts";
  }
}

TEST(Md5Test, InitStartsOver) {
  const std::string input(64, 'a');
  CMd5 md5;
  md5.Update(reinterpret_cast<const uint8_t*>(input.data()), 30);
  md5.Init();
  md5.Update(reinterpret_cast<const uint8_t*>(input.data()), 64);
  EXPECT_EQ(HexOfState(md5), CString(u"56FFD48962D95C1233DECA6925E33300"));
}

}  // namespace
