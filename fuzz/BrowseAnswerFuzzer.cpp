// Feeds each input to the browse client as a peer's answer: a listener on the loopback of the
// process's own network namespace accepts the client's connection, sends the input and ends its side.
// The first byte picks the listing: the shared directories or a directory, each leniently or strictly.
// The client must append the same number of names, kinds and sizes, as many as it says it appended,
// and no name of a directory listing that is no plain name.

#include <ace/INET_Addr.h>
#include <ace/Init_ACE.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Stream.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/text/CString.h"
#include "transfer/browse/BrowseClient.h"
#include "transfer/browse/BrowseNames.h"
#include "transfer/protocol/PeerTimeouts.h"

namespace {

ACE_SOCK_Acceptor* g_acceptor = nullptr;
int g_port = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  EnterFuzzNetNamespace();
  ACE::init();
  g_acceptor = new ACE_SOCK_Acceptor;
  ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1");
  FuzzCheck(g_acceptor->open(any, 1) == 0, "listen");
  ACE_INET_Addr bound;
  g_acceptor->get_local_addr(bound);
  g_port = bound.get_port_number();
  // An answer that stops short ends at the peer's close; the limit only bounds a stuck run.
  SetPeerIoTimeout(std::chrono::seconds(5));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 4;
  const bool strict = (mode & 1) != 0;
  const CString path = (mode & 2) != 0 ? CString(u"c:\\share\\") : CString();
  ++data;
  --size;

  // The client may give up before it connects (a signal of the fuzzer interrupting the connect).
  std::atomic<bool> client_done{false};
  std::thread peer([data, size, &client_done] {
    ACE_SOCK_Stream accepted;
    for (;;) {
      ACE_Time_Value wait(0, 100 * 1000);
      if (g_acceptor->accept(accepted, nullptr, &wait) == 0) break;
      // A wait that ran out ends in ETIMEDOUT; a connection reset before it was taken in ECONNABORTED.
      FuzzCheck(errno == EINTR || errno == ETIME || errno == ETIMEDOUT || errno == EWOULDBLOCK || errno == ECONNABORTED,
                std::string("accept: ") + std::strerror(errno));
      if (client_done) return;
    }
    CFuzzFeeder feeder(accepted.get_handle(), data, size);
    accepted.set_handle(ACE_INVALID_HANDLE);  // the feeder closes it
  });
  CBrowseClient client;
  std::vector<CString> names;
  std::vector<uint8_t> is_file;
  std::vector<uint32_t> sizes;
  const int result = strict
                         ? client.BrowseStrict(u"127.0.0.1", g_port, u"user", u"password", names, is_file, sizes, path)
                         : client.Browse(u"127.0.0.1", g_port, u"user", u"password", names, is_file, sizes, path);
  client_done = true;
  peer.join();

  FuzzCheck(names.size() == is_file.size() && names.size() == sizes.size(), "the arrays differ in length");
  FuzzCheck(result >= 0, "negative result");
  if (result > 1) FuzzCheck(names.size() == static_cast<size_t>(result), "result and names differ");
  if (!path.IsEmpty()) {
    for (const CString& name : names) FuzzCheck(IsTransferableName(name.view()), "a name that is no plain name");
  }
  return 0;
}
