/*
 * Tests CArchive's byte layout and failure rules. A signed, an unsigned and a raw write go through
 * a storing archive and are read back from a loading one. A short read must leave its output alone
 * and fail the archive. A read or write in the wrong mode must also fail it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/archive/Archive.h"

namespace {

TEST(ArchiveTest, StoresLittleEndianAndLoadsItBack) {
  CArchive out;
  ASSERT_TRUE(out.IsStoring());
  out.WriteInt32(-2);
  out.WriteUInt32(0x01020304u);
  out.WriteBytes("xy", 2);
  // -2 is 0xFFFFFFFE in two's complement, so FE comes first, followed by three FF bytes.
  const std::vector<uint8_t> expected = {0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 'x', 'y'};
  EXPECT_EQ(out.GetBytes(), expected);

  // The loading archive takes its own vector built from the stored bytes.
  CArchive in(out.GetBytes());
  ASSERT_TRUE(in.IsLoading());
  int32_t i = 0;
  uint32_t u = 0;
  char bytes[2] = {};
  EXPECT_TRUE(in.ReadInt32(&i));
  EXPECT_TRUE(in.ReadUInt32(&u));
  EXPECT_EQ(in.BytesLeft(), 2u);
  EXPECT_TRUE(in.ReadBytes(bytes, 2));
  EXPECT_EQ(i, -2);
  EXPECT_EQ(u, 0x01020304u);
  EXPECT_EQ(bytes[0], 'x');
  EXPECT_EQ(bytes[1], 'y');
  EXPECT_EQ(in.BytesLeft(), 0u);
  EXPECT_FALSE(in.IsFailed());
}

TEST(ArchiveTest, ReadPastTheEndFailsAndStaysFailed) {
  CArchive in(std::vector<uint8_t>{1, 2, 3});
  uint32_t value = 77;
  EXPECT_FALSE(in.ReadUInt32(&value));
  // Only 3 of the 4 bytes asked for are left, so nothing reaches `value` and it keeps 77.
  EXPECT_EQ(value, 77u);
  EXPECT_TRUE(in.IsFailed());
  // The three bytes are still there, but a failed archive gives nothing more.
  uint8_t byte = 0;
  EXPECT_FALSE(in.ReadBytes(&byte, 1));
}

TEST(ArchiveTest, WrongDirectionFails) {
  CArchive out;
  int32_t value = 0;
  EXPECT_FALSE(out.ReadInt32(&value));
  EXPECT_TRUE(out.IsFailed());

  CArchive in(std::vector<uint8_t>{});
  in.WriteInt32(1);
  EXPECT_TRUE(in.IsFailed());
  // A write refused for the wrong mode appends nothing to the bytes.
  EXPECT_TRUE(in.GetBytes().empty());
}

}  // namespace
