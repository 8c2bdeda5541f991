#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

// Bounds how often the discovery responder answers one sender: at most kRepliesPerWindow replies per
// kWindowMs for each sender address, and at most kMaxSenders senders remembered at once (a sender that
// finds the table full of live windows gets nothing).
class CReplyRateLimit {
 public:
  static constexpr uint32_t kWindowMs = 1000;
  static constexpr int kRepliesPerWindow = 4;
  static constexpr size_t kMaxSenders = 1024;

  // True when a reply to `sender` (an IPv4 address) may go out at tick `now_ms`; counts that reply.
  bool Allow(uint32_t sender, uint32_t now_ms);

 private:
  struct Window {
    uint32_t start_ms = 0;
    int replies = 0;
  };
  std::unordered_map<uint32_t, Window> senders_;
};
