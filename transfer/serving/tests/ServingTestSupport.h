#pragma once

#include <ace/INET_Addr.h>
#include <ace/Init_ACE.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "platform/fs/WindowsPath.h"
#include "tests/support/TempDir.h"
#include "transfer/protocol/PeerTimeouts.h"

namespace zelvano::testing {

// A listener on 127.0.0.1 that hands out connected pairs: the peer's end, and the accepted end as the
// share service gets it (on the heap, for a connection to own).
class LoopbackListener {
 public:
  LoopbackListener() {
    ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1", AF_INET);
    EXPECT_EQ(acceptor_.open(any, 1, PF_INET), 0);
    ACE_INET_Addr bound;
    acceptor_.get_local_addr(bound);
    port_ = bound.get_port_number();
  }
  ~LoopbackListener() { acceptor_.close(); }

  // Connects `peer` and gives the accepted stream.
  ACE_SOCK_Stream* Connect(ACE_SOCK_Stream& peer) {
    ACE_INET_Addr target(port_, "127.0.0.1", AF_INET);
    ACE_SOCK_Connector connector;
    EXPECT_EQ(connector.connect(peer, target), 0);
    auto accepted = std::make_unique<ACE_SOCK_Stream>();
    EXPECT_EQ(acceptor_.accept(*accepted), 0);
    return accepted.release();
  }

 private:
  ACE_SOCK_Acceptor acceptor_;
  u_short port_ = 0;
};

inline std::string Pattern(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// Short I/O limits, ACE ready, and a fresh directory for the files.
class ServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ACE::init();
    SetPeerIoTimeout(std::chrono::milliseconds(5000));
  }
  void TearDown() override { SetPeerIoTimeout(kPeerIoTimeoutDefault); }

  std::string HostFile(const std::string& name) const { return dir_.Join(name); }
  CString File(const std::string& name) const { return HostToWindowsPath(HostFile(name)); }

  TempDir dir_;
  LoopbackListener listener_;
};

}  // namespace zelvano::testing
