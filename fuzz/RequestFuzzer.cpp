// Feeds each input to the share service as the bytes a peer sends on a new loopback connection, after
// which the peer ends its side: once with logins off and once with them on. The connection takes the
// road of an accepted one, through the event loop that waits for its first record to the request. The
// process first moves into a network namespace of its own (it must run as root), so that its many
// short connections stay out of the host's loopback. It has no connection registry, so a download or
// upload that passes its checks is closed at the hand-over. A make-directory request may create
// directories in the upload directory; they are removed after each input, and anything that appears
// elsewhere in the tree stops the run.

#include <ace/INET_Addr.h>
#include <ace/Init_ACE.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/RequestTree.h"
#include "platform/fs/ModulePath.h"
#include "platform/fs/WindowsPath.h"
#include "transfer/service/PeerRequests.h"
#include "transfer/serving/ServiceLoop.h"
#include "transfer/users/UserTable.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;
using Listing = std::set<std::string>;

Listing List(const fs::path& dir) {
  Listing names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

void WriteFile(const fs::path& path, const char* text) {
  std::ofstream(path, std::ios::binary) << text;
  FuzzCheck(fs::exists(path), "cannot write " + path.string());
}

// Directories whose entries must never change.
constexpr const char* kWatched[] = {"", "share", "share/sub", "outside"};

struct Harness {
  fs::path root;
  std::map<std::string, Listing> watched;
  Listing upload_names;
  ACE_SOCK_Acceptor acceptor;
  ACE_INET_Addr address;
};

Harness* g_harness = nullptr;

// Requests that have ended.
std::mutex g_finished_mutex;
std::condition_variable g_finished_changed;
uint64_t g_finished = 0;

// Only a root that holds this mark is ever emptied.
constexpr const char* kMark = ".fuzz-requests-root";

void BuildTree(const fs::path& root) {
  if (fs::exists(root)) {
    FuzzCheck(fs::exists(root / kMark), root.string() + " exists and is no fuzz root: give another ZELVANO_FUZZ_ROOT");
    fs::remove_all(root);
  }
  for (const char* dir : {"", "share", "share/sub", "outside", "upload", "program"}) fs::create_directory(root / dir);
  WriteFile(root / kMark, "");
  WriteFile(root / "share/a.txt", "a");
  WriteFile(root / "share/sub/b.txt", "b");
  WriteFile(root / "outside/secret.txt", "s");
  WriteFile(root / "upload/file.txt", "f");
  fs::create_directory_symlink(root / "outside", root / "share/out-link");
  fs::create_directory_symlink(root / "share/sub", root / "share/in-link");
  fs::create_directory_symlink(root / "outside", root / "upload/out-link");
  fs::create_directory_symlink(root / "nowhere", root / "upload/dangling");
}

void Configure(const fs::path& root) {
  // No log directory: the operation log stays in memory.
  SetModuleDirectoryForTesting(HostToWindowsPath(root / "program"));
  CAppConfigDocument::Instance().BuildDefaults();
  ClearShareDirs();
  AddShareDir(u"share", RequestFuzzShare());
  AddShareDir(u"sub", RequestFuzzSubShare());
  SetUploadDir(RequestFuzzUploadDir());
  for (const RequestFuzzUser& user : kRequestFuzzUsers)
    AddUser(user.name, user.password, user.browse, user.download, user.recurse, user.upload, user.disable);
  CreateUserTable();
}

// One connection: the input, the end of the peer's side, the request thread's whole run.
void Serve(const uint8_t* data, size_t size) {
  ACE_SOCK_Stream client;
  ACE_SOCK_Connector connector;
  // The fuzzer's timer signal may interrupt a connect.
  for (int attempt = 0; connector.connect(client, g_harness->address) != 0; ++attempt) {
    FuzzCheck(attempt < 100, std::string("connect: ") + std::strerror(errno));
  }
  ACE_INET_Addr client_address;
  client.get_local_addr(client_address);
  // An interrupted connect may still have reached the listener: such a connection is not this one.
  auto* accepted = new ACE_SOCK_Stream;
  for (;;) {
    FuzzCheck(g_harness->acceptor.accept(*accepted) == 0, std::string("accept: ") + std::strerror(errno));
    ACE_INET_Addr peer;
    accepted->get_remote_addr(peer);
    if (peer.get_port_number() == client_address.get_port_number()) break;
    accepted->close();
  }
  FuzzCheck(size == 0 || client.send_n(data, size) == static_cast<ssize_t>(size), "send failed");
  client.close_writer();
  // As the accept loop does: the service's event loop waits for the first record, then the request
  // runs on a thread of its work pool.
  const Clock::time_point first_record_deadline = Clock::now() + FirstRecordTimeout();
  const uint64_t expected = g_finished + 1;
  const uint32_t address = PeerAddressOf(*accepted);
  auto arrived = std::make_shared<CRecordBuffer>();
  CServiceLoop::Instance().Wait(accepted->get_handle(), address, first_record_deadline, &FirstRecordLength,
                                arrived.get(),
                                [accepted, address, first_record_deadline, arrived](CServiceLoop::WaitEnd) {
                                  PeerConnectionProc(accepted, address, first_record_deadline, arrived.get());
                                  {
                                    std::lock_guard<std::mutex> lock(g_finished_mutex);
                                    ++g_finished;
                                  }
                                  g_finished_changed.notify_all();
                                });
  {
    std::unique_lock<std::mutex> lock(g_finished_mutex);
    FuzzCheck(
        g_finished_changed.wait_for(lock, std::chrono::seconds(20), [expected] { return g_finished == expected; }),
        "the request did not end");
  }
  // Every request ends with the service closing the connection, here at the latest at the hand-over.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    uint8_t answer[4096];
    ACE_Time_Value wait(0, 100 * 1000);
    const ssize_t got = client.recv(answer, sizeof(answer), &wait);
    if (got == 0 || (got < 0 && errno != ETIME && errno != EINTR)) break;
    FuzzCheck(Clock::now() < deadline, "the service kept the connection open");
  }
  client.close();
}

void CheckTree() {
  const fs::path& root = g_harness->root;
  for (const auto& [dir, names] : g_harness->watched)
    FuzzCheck(List(root / dir) == names, "an entry appeared or went in " + (root / dir).string());
  for (const std::string& name : List(root / "upload")) {
    if (g_harness->upload_names.count(name) == 0) fs::remove_all(root / "upload" / name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  EnterFuzzNetNamespace();
  ACE::init();
  g_harness = new Harness;
  g_harness->root = RequestFuzzRoot();
  BuildTree(g_harness->root);
  for (const char* dir : kWatched) g_harness->watched[dir] = List(g_harness->root / dir);
  g_harness->upload_names = List(g_harness->root / "upload");
  Configure(g_harness->root);
  ACE_INET_Addr local(static_cast<u_short>(0), "127.0.0.1", AF_INET);
  FuzzCheck(g_harness->acceptor.open(local, 0, PF_INET, 8) == 0, "cannot listen on 127.0.0.1");
  ACE_INET_Addr bound;
  g_harness->acceptor.get_local_addr(bound);
  g_harness->address.set(bound.get_port_number(), "127.0.0.1", 1, AF_INET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int need_login : {0, 1}) {
    SetNeedLogin(need_login);
    Serve(data, size);
    CheckTree();
  }
  DropOperationLog();
  return 0;
}
