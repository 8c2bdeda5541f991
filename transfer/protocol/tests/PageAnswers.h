#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/codec/ZlibCodec.h"
#include "transfer/protocol/PeerRecords.h"

namespace zelvano::testing {

// `data` in the compressed form a serving peer sends.
inline std::vector<uint8_t> Compressed(const std::vector<uint8_t>& data) {
  int length = 0;
  std::unique_ptr<uint8_t[]> out = CompressBuffer(data.data(), static_cast<int>(data.size()), &length);
  EXPECT_TRUE(out);
  return std::vector<uint8_t>(out.get(), out.get() + length);
}

// A page answer as a peer sends it: the header (with `length`, which may lie) and then `data`.
inline std::vector<uint8_t> Answer(uint32_t index, uint32_t compressed, uint32_t length,
                                   const std::vector<uint8_t>& data) {
  const auto header = PageHeader{index, compressed, length}.Encode();
  std::vector<uint8_t> bytes(header.size() + data.size());
  std::copy(data.begin(), data.end(), std::copy(header.begin(), header.end(), bytes.begin()));
  return bytes;
}

inline std::vector<uint8_t> Answer(uint32_t index, uint32_t compressed, const std::vector<uint8_t>& data) {
  return Answer(index, compressed, static_cast<uint32_t>(data.size()), data);
}

}  // namespace zelvano::testing
