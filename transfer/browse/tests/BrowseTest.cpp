/*
 * Runs the browse client against a loopback server that accepts one connection on its own thread,
 * reads the request and hands the stream to a handler. The handler either answers through the real
 * serving code (SendBrowseListing, AnswerBrowse) or writes scripted bytes to test how the client
 * treats odd replies. Tests share two pieces of process-wide state: the share list in the
 * configuration document, cleared before each test, and the peer I/O limit, set to 10 s for the
 * suite and shortened by one test. A server must be built before the client connects, because the
 * client needs its port.
 */
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/fs/WindowsPath.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "transfer/browse/BrowseClient.h"
#include "transfer/browse/BrowseServer.h"
#include "transfer/protocol/PeerRecords.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/protocol/PeerTimeouts.h"
#include "transfer/service/PeerRequests.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

using namespace std::chrono_literals;
using Handler = std::function<void(ACE_SOCK_Stream&, const BrowseRequest&)>;

// Accepts one connection on 127.0.0.1, reads the browse request and hands the stream to `handler`.
class OneShotServer {
 public:
  // Binding port 0 lets the system pick a free port, read back through get_local_addr. The backlog
  // of 1 is enough, since each server takes one connection.
  explicit OneShotServer(Handler handler) {
    ACE_INET_Addr local(static_cast<u_short>(0), "127.0.0.1", AF_INET);
    EXPECT_EQ(0, acceptor_.open(local, 1, AF_INET));
    ACE_INET_Addr bound;
    acceptor_.get_local_addr(bound);
    port_ = bound.get_port_number();
    // The 10 s accept wait lets the thread end even when no client ever connects, so the
    // destructor's join cannot hang.
    thread_ = std::thread([this, handler] {
      ACE_SOCK_Stream stream;
      ACE_Time_Value wait(10);
      if (acceptor_.accept(stream, nullptr, &wait) != 0) return;
      request_ = ReceiveRecord<BrowseRequest>(stream, 10s);
      // The handler runs only after a whole request has arrived. A handler that moved the handle
      // out with TakeStream leaves nothing here for close to end; the answer closes the socket
      // itself.
      if (request_) handler(stream, *request_);
      stream.close();
    });
  }
  // The thread is joined before the acceptor is closed, so the acceptor is not closed while an
  // accept is still waiting on it.
  ~OneShotServer() {
    if (thread_.joinable()) thread_.join();
    acceptor_.close();
  }

  int port() const { return port_; }
  // The request as the server read it; waits for the server to finish with its connection.
  const std::optional<BrowseRequest>& request() {
    // request_ is written on the server thread, and joining first orders that write before the
    // read. A later call finds the thread already joined.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  ACE_SOCK_Acceptor acceptor_;
  int port_ = 0;
  std::optional<BrowseRequest> request_;
  std::thread thread_;
};

// The accepted stream moved to the heap, for an answer that owns it.
ACE_SOCK_Stream* TakeStream(ACE_SOCK_Stream& stream) {
  // The heap stream wraps the same descriptor. Clearing the handle on the stack stream keeps
  // OneShotServer's close from closing a socket the answer still uses.
  auto* owned = new ACE_SOCK_Stream(stream.get_handle());
  stream.set_handle(ACE_INVALID_HANDLE);
  return owned;
}

void ServeListing(ACE_SOCK_Stream& stream, const BrowseRequest& request) {
  // Address 0 and a rule that lists every link, so only the listing code decides which entries go
  // out.
  SendBrowseListing(TakeStream(stream), 0, ListBrowseEntries(request.path, [](const CString&) { return true; }));
}

// The share service's answer, with its rule for links.
void ServeAnswer(ACE_SOCK_Stream& stream, const BrowseRequest& request) {
  AnswerBrowse(TakeStream(stream), 0, request.path);
}

struct Listing {
  // -1 marks a listing that has not been browsed yet; Browse itself only returns 0, 1 or a count.
  int result = -1;
  std::vector<CString> names;
  std::vector<uint8_t> is_file;
  std::vector<uint32_t> sizes;
};

// The listing is taken by value so a test can put entries in first and check that Browse appends
// after them. The server outlives the call, and its destructor joins the thread after the client
// returns.
Listing BrowseWith(const Handler& handler, const CString& path, Listing listing = {}) {
  OneShotServer server(handler);
  CBrowseClient client;
  listing.result = client.Browse(u"127.0.0.1", server.port(), u"reader", u"pass", listing.names, listing.is_file,
                                 listing.sizes, path);
  return listing;
}

// Every byte the serving side sends for a browse of `path`, read until it closes.
std::string RawReply(const CString& path) {
  // A plain connector is used instead of CBrowseClient, so the bytes returned are exactly what the
  // serving side wrote, and an empty string means it closed without sending anything.
  OneShotServer server(ServeListing);
  ACE_SOCK_Stream stream;
  ACE_SOCK_Connector connector;
  ACE_INET_Addr address(static_cast<u_short>(server.port()), "127.0.0.1", AF_INET);
  EXPECT_EQ(0, connector.connect(stream, address));
  BrowseRequest request;
  request.path = path;
  EXPECT_TRUE(SendRecord(stream, request, 10s));
  std::string bytes;
  char buffer[4096];
  ACE_Time_Value wait(10);
  // The loop stops when the peer closes (0) or on an error or a 10 s silence (negative).
  for (ssize_t n; (n = stream.recv(buffer, sizeof buffer, &wait)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
  stream.close();
  return bytes;
}

class BrowseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Builds the default document before any test adds shares; the 10 s limit keeps slow machines
    // from hitting the peer I/O limit.
    CAppConfigDocument::Instance().BuildDefaults();
    SetPeerIoTimeout(10s);
  }
  void SetUp() override { ClearShareDirs(); }

  // A trailing backslash gives the directory form that browse paths use.
  CString WindowsDir() const { return HostToWindowsPath(dir_.path()) + u"\\"; }

  zelvano::testing::TempDir dir_;
};

TEST_F(BrowseTest, ShareListGivesFullPathsInOrder) {
  // The doubled backslash is kept on purpose: share paths travel and are listed exactly as
  // configured, with no normalising.
  AddShareDir(u"Music", u"D:\\\\Music\\");
  AddShareDir(u"Docs", u"c:\\docs\\");
  const Listing listing = BrowseWith(ServeListing, u"");
  EXPECT_EQ(2, listing.result);
  EXPECT_EQ((std::vector<CString>{u"D:\\\\Music\\", u"c:\\docs\\"}), listing.names);
  EXPECT_EQ((std::vector<uint8_t>{0, 0}), listing.is_file);
  EXPECT_EQ((std::vector<uint32_t>{0, 0}), listing.sizes);
}

TEST_F(BrowseTest, DirectoryListsVisibleEntriesThatCanTravel) {
  zelvano::testing::WriteHostFile(dir_.Join("a.txt"), "hello");
  zelvano::testing::WriteHostFile(dir_.Join("noext"), "");
  zelvano::testing::WriteHostFile(dir_.Join(".hidden"), "x");
  // The expected map below leaves out .hidden, the fifo and the dangling link, as well as these
  // three names.
  zelvano::testing::WriteHostFile(dir_.Join("x:y"), "x");        // ':' cannot be in a path component
  zelvano::testing::WriteHostFile(dir_.Join("tab\tname"), "x");  // nor a control character
  zelvano::testing::WriteHostFile(dir_.Join("back\\slash"), "x");
  ASSERT_EQ(0, mkdir(dir_.Join("sub").c_str(), 0755));
  ASSERT_EQ(0, mkfifo(dir_.Join("fifo").c_str(), 0600));
  ASSERT_EQ(0, symlink("/nonexistent-target", dir_.Join("dangling").c_str()));
  // 5 GiB + 7 bytes, sparse: the listing carries the low 32 bits.
  zelvano::testing::WriteHostFile(dir_.Join("big.bin"), "");
  // 5 GiB is 5·2^30; dropping 2^32 (4·2^30) leaves 2^30, so the low 32 bits are 2^30 + 7 =
  // 1073741831.
  ASSERT_EQ(0, truncate(dir_.Join("big.bin").c_str(), (5LL << 30) + 7));

  Listing before;
  before.names = {u"kept"};
  before.is_file = {1};
  before.sizes = {9};
  const Listing listing = BrowseWith(ServeListing, WindowsDir(), before);

  // The result counts only the four entries appended by this browse, not the "kept" entry that was
  // already there, while the arrays hold all five.
  EXPECT_EQ(4, listing.result);
  ASSERT_EQ(5u, listing.names.size());
  ASSERT_EQ(5u, listing.is_file.size());
  ASSERT_EQ(5u, listing.sizes.size());
  EXPECT_EQ(CString(u"kept"), listing.names[0]);  // earlier entries stay
  // Entries are compared as a map because the finder's order is not fixed.
  std::map<std::string, std::tuple<int, uint32_t>> entries;
  for (size_t i = 1; i < listing.names.size(); ++i) {
    entries[listing.names[i].ToUtf8()] = {listing.is_file[i], listing.sizes[i]};
  }
  const std::map<std::string, std::tuple<int, uint32_t>> expected = {
      {"a.txt", {1, 5u}}, {"noext", {1, 0u}}, {"sub", {0, 0u}}, {"big.bin", {1, 7u + (1u << 30)}}};
  EXPECT_EQ(expected, entries);
}

TEST_F(BrowseTest, ShareListingLeavesOutLinksThatLeadOutOfTheirShare) {
  using zelvano::testing::WriteHostFile;
  for (const char* d : {"share", "share/sub", "share2", "outside"}) ASSERT_EQ(0, mkdir(dir_.Join(d).c_str(), 0755));
  WriteHostFile(dir_.Join("share/a.txt"), "12345");
  WriteHostFile(dir_.Join("share/sub/b.txt"), "b");
  WriteHostFile(dir_.Join("share2/c.txt"), "c");
  WriteHostFile(dir_.Join("outside/secret.txt"), "secret");
  // Relative targets resolve from the link's own directory, so "../a.txt" in share/sub stays
  // inside the share, while "../outside" in share does not.
  const std::map<std::string, std::string> links = {
      {"share/file-in", "a.txt"},
      {"share/dir-in", dir_.Join("share/sub")},
      {"share/sub/back", "../a.txt"},
      {"share/file-out", dir_.Join("outside/secret.txt")},
      {"share/dir-out", "../outside"},
      {"share/other-share", dir_.Join("share2")},  // a request through it is refused as well
  };
  for (const auto& [link, target] : links) ASSERT_EQ(0, symlink(target.c_str(), dir_.Join(link).c_str()));
  AddShareDir(u"share", WindowsDir() + u"share\\");
  AddShareDir(u"share2", WindowsDir() + u"share2\\");

  auto entries_of = [](const Listing& listing) {
    std::map<std::string, std::tuple<int, uint32_t>> entries;
    for (size_t i = 0; i < listing.names.size(); ++i)
      entries[listing.names[i].ToUtf8()] = {listing.is_file[i], listing.sizes[i]};
    return entries;
  };
  using Entries = std::map<std::string, std::tuple<int, uint32_t>>;
  // Links that are kept list as their targets: file-in shows a.txt's size of 5, and dir-in is a
  // directory.
  EXPECT_EQ((Entries{{"a.txt", {1, 5u}}, {"sub", {0, 0u}}, {"file-in", {1, 5u}}, {"dir-in", {0, 0u}}}),
            entries_of(BrowseWith(ServeAnswer, WindowsDir() + u"share\\")));
  EXPECT_EQ((Entries{{"b.txt", {1, 1u}}, {"back", {1, 5u}}}),
            entries_of(BrowseWith(ServeAnswer, WindowsDir() + u"share\\sub\\")));
}

TEST_F(BrowseTest, ABrowseWaitsOnNoListingBeingMade) {
  using zelvano::testing::WriteHostFile;
  for (const char* d : {"slow", "other"}) ASSERT_EQ(0, mkdir(dir_.Join(d).c_str(), 0755));
  WriteHostFile(dir_.Join("slow/a.txt"), "a");
  WriteHostFile(dir_.Join("other/b.txt"), "b");
  ASSERT_EQ(0, symlink("a.txt", dir_.Join("slow/link").c_str()));
  const CString slow = WindowsDir() + u"slow\\";
  const CString other = WindowsDir() + u"other\\";
  // The listing of "slow" stops at its link until the test lets it go on.
  std::mutex mutex;
  std::condition_variable changed;
  bool at_link = false;
  bool go_on = false;
  std::shared_ptr<const CBrowseListing> first;
  // The link rule blocks the listing of "slow" in the middle of ListDirectory, holding that
  // listing open until go_on is set.
  std::thread lister([&] {
    SharedBrowseEntries(
        slow,
        [&](const CString&) {
          std::unique_lock<std::mutex> lock(mutex);
          at_link = true;
          changed.notify_all();
          changed.wait(lock, [&] { return go_on; });
          return true;
        },
        [&](std::shared_ptr<const CBrowseListing> listing) { first = std::move(listing); });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, zelvano::testing::Scaled(20s), [&] { return at_link; }));
  }
  const auto any_link = [](const CString&) { return true; };
  // Another directory is listed meanwhile, on the caller's thread.
  std::atomic<bool> other_listed = false;
  std::thread other_browse([&] {
    SharedBrowseEntries(other, any_link, [&](std::shared_ptr<const CBrowseListing> listing) {
      EXPECT_EQ(1u, listing->Count());
      other_listed = true;
    });
  });
  // If the other directory never gets listed, browses are waiting on the blocked listing. In that
  // case the browse of "slow" is skipped, so the test fails on the assertion instead of hanging.
  const bool other_first = zelvano::testing::WaitUntil([&] { return other_listed.load(); });
  // A browse of the directory being listed returns at once and is answered with that listing.
  std::shared_ptr<const CBrowseListing> joined;
  bool answered_at_once = false;
  if (other_first) {
    // This directory is already being listed, so the call only queues ready and returns.
    SharedBrowseEntries(slow, any_link,
                        [&](std::shared_ptr<const CBrowseListing> listing) { joined = std::move(listing); });
    answered_at_once = joined != nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    go_on = true;
  }
  changed.notify_all();
  lister.join();
  other_browse.join();
  ASSERT_TRUE(other_first);
  // ready did not run on this thread; it waited to run on the lister's thread.
  EXPECT_FALSE(answered_at_once);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(2u, first->Count());
  // Both browses get the very same listing object, which was built once and holds a.txt and link.
  EXPECT_EQ(first, joined);
}

TEST_F(BrowseTest, EmptyListingsSendNothingAndBrowseAsEmpty) {
  zelvano::testing::TempDir only_hidden;
  zelvano::testing::WriteHostFile(only_hidden.Join(".profile"), "x");
  // Each path lists as empty for a different reason, and each must produce a reply of zero bytes,
  // which the client reads as an empty listing (1).
  const CString cases[] = {
      HostToWindowsPath(only_hidden.path()) + u"\\",
      WindowsDir(),                 // empty directory
      WindowsDir() + u"missing\\",  // cannot be read
      u"",                          // no shares
  };
  for (const CString& path : cases) {
    SCOPED_TRACE(path.ToUtf8());
    EXPECT_EQ("", RawReply(path));
    const Listing listing = BrowseWith(ServeListing, path);
    EXPECT_EQ(1, listing.result);
    EXPECT_TRUE(listing.names.empty());
    EXPECT_TRUE(listing.is_file.empty());
    EXPECT_TRUE(listing.sizes.empty());
  }
}

TEST_F(BrowseTest, RequestCarriesLoginAndPath) {
  // The handler sends nothing, so the stream closes right after the request is read and Browse
  // returns 1.
  OneShotServer server([](ACE_SOCK_Stream&, const BrowseRequest&) {});
  std::vector<CString> names;
  std::vector<uint8_t> is_file;
  std::vector<uint32_t> sizes;
  const CString user(u"abcdefghijklmnopqrst");  // fills its field
  EXPECT_EQ(
      1, CBrowseClient().Browse(u"127.0.0.1", server.port(), user, u"pw", names, is_file, sizes, u"C:\\share\\sub\\"));
  ASSERT_TRUE(server.request().has_value());
  EXPECT_EQ(PEER_REQ_BROWSE, server.request()->header.type);
  EXPECT_EQ(user, server.request()->header.user);
  EXPECT_EQ(CString(u"pw"), server.request()->header.password);
  EXPECT_EQ(CString(u"C:\\share\\sub\\"), server.request()->path);
}

TEST_F(BrowseTest, AHostNameIsLookedUp) {
  OneShotServer server([](ACE_SOCK_Stream&, const BrowseRequest&) {});
  std::vector<CString> names;
  std::vector<uint8_t> is_file;
  std::vector<uint32_t> sizes;
  // The host name goes through getaddrinfo and resolves to an IPv4 address before the connect.
  EXPECT_EQ(1, CBrowseClient().Browse(u"localhost", server.port(), u"u", u"p", names, is_file, sizes, u""));
  EXPECT_TRUE(server.request().has_value());
}

// Sends the first `bytes` bytes of a reply header, then closes, or with `hold_open` waits for the client
// to close first.
Handler PartOfAHeader(size_t bytes, bool hold_open) {
  return [bytes, hold_open](ACE_SOCK_Stream& stream, const BrowseRequest&) {
    // Only the first byte is set; at most `bytes` of the header are sent.
    const std::array<uint8_t, BrowseReplyHeader::kSize> header{1};
    if (bytes > 0 && stream.send_n(header.data(), bytes) != static_cast<ssize_t>(bytes)) return;
    if (!hold_open) return;
    char byte;
    ACE_Time_Value wait(10);
    // Waits until the client closes, which recv sees as 0, or for 10 s, so a silent peer stays
    // silent without closing first.
    stream.recv(&byte, 1, &wait);
  };
}

TEST_F(BrowseTest, AReplyHeaderNotInByTheLimitFailsAndOneCutShortIsEmpty) {
  // A short limit makes the silent cases fail quickly. The later SetPeerIoTimeout(10s) still runs
  // if an expectation fails, because EXPECT does not return.
  SetPeerIoTimeout(300ms);
  struct Case {
    const char* what;
    Handler handler;
    int result;
    int strict_result;
  };
  // "closed after one byte" is where the two calls differ: Browse treats a header cut short as
  // empty (1), while BrowseStrict fails (0).
  const std::vector<Case> cases = {
      {"silent", PartOfAHeader(0, true), 0, 0},
      {"silent after one byte", PartOfAHeader(1, true), 0, 0},
      {"closed at once", PartOfAHeader(0, false), 1, 1},
      {"closed after one byte", PartOfAHeader(1, false), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, BrowseWith(c.handler, u"c:\\s\\").result);
    // A second server is needed because each one accepts only one connection.
    OneShotServer server(c.handler);
    std::vector<CString> names;
    std::vector<uint8_t> is_file;
    std::vector<uint32_t> sizes;
    EXPECT_EQ(c.strict_result,
              CBrowseClient().BrowseStrict(u"127.0.0.1", server.port(), u"u", u"p", names, is_file, sizes, u""));
  }
  SetPeerIoTimeout(10s);
}

BrowseEntry Entry(const CString& name, uint8_t is_file = 1, uint32_t size = 3) {
  BrowseEntry entry;
  entry.is_file = is_file;
  entry.size = size;
  entry.name = name;
  return entry;
}

// Sends a header announcing `count`, then `entries`; then closes, or with `hold_open` waits for the
// client to close first.
Handler Scripted(uint32_t count, std::vector<BrowseEntry> entries, bool hold_open = false) {
  return [count, entries, hold_open](ACE_SOCK_Stream& stream, const BrowseRequest&) {
    BrowseReplyHeader header;
    header.count = count;
    if (!SendRecord(stream, header, 10s)) return;
    for (const BrowseEntry& entry : entries) {
      if (!SendRecord(stream, entry, 10s)) return;
    }
    if (!hold_open) return;
    char byte;
    ACE_Time_Value wait(10);
    stream.recv(&byte, 1, &wait);
  };
}

TEST_F(BrowseTest, PeerRepliesAreCheckedAndBounded) {
  const CString long_name(u'n', PEER_ENTRY_NAME_UNITS);
  struct Case {
    const char* what;
    Handler handler;
    CString path;
    int result;
    std::vector<CString> names;
  };
  // "truncated" fails but keeps the two entries already appended. The cap cases hold the stream
  // open, so the failure comes from the count check rather than from a close. Of the nine hostile
  // names only two survive, so the result is 2. When every name is dropped, the result is still 1.
  const std::vector<Case> cases = {
      {"closed at once", [](ACE_SOCK_Stream&, const BrowseRequest&) {}, u"c:\\s\\", 1, {}},
      {"count 0", Scripted(0, {}), u"c:\\s\\", 1, {}},
      {"truncated", Scripted(3, {Entry(u"one"), Entry(u"two")}), u"c:\\s\\", 0, {u"one", u"two"}},
      {"count above the cap", Scripted(PEER_BROWSE_COUNT_CAP + 1, {Entry(u"one")}, true), u"c:\\s\\", 0, {}},
      {"huge count", Scripted(0xFFFFFFFFu, {}, true), u"c:\\s\\", 0, {}},
      {"full-length name", Scripted(1, {Entry(long_name)}), u"c:\\s\\", 1, {long_name}},
      {"hostile names",
       Scripted(9, {Entry(u"good"), Entry(u""), Entry(u"."), Entry(u".."), Entry(u"..\\..\\x"), Entry(u"a/b"),
                    Entry(u"c:x"), Entry(u"tab\t"), Entry(u"ok2")}),
       u"c:\\s\\",
       2,
       {u"good", u"ok2"}},
      {"only hostile names", Scripted(2, {Entry(u".."), Entry(u"a\\b")}), u"c:\\s\\", 1, {}},
      {"share list keeps full paths",
       Scripted(2, {Entry(u"D:\\\\Music\\", 0, 0), Entry(u"c:\\x\\", 0, 0)}),
       u"",
       2,
       {u"D:\\\\Music\\", u"c:\\x\\"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    const Listing listing = BrowseWith(c.handler, c.path);
    // Never waits for entries that do not come.
    EXPECT_LT(std::chrono::steady_clock::now() - start, zelvano::testing::Scaled(5s));
    EXPECT_EQ(c.result, listing.result);
    EXPECT_EQ(c.names, listing.names);
    EXPECT_EQ(c.names.size(), listing.is_file.size());
    EXPECT_EQ(c.names.size(), listing.sizes.size());
  }
}

TEST_F(BrowseTest, UnreachablePeerFails) {
  // A bound socket that does not listen refuses the connection.
  ACE_SOCK_Stream idle;
  ASSERT_EQ(0, idle.open(SOCK_STREAM, AF_INET, 0, 0));
  ACE_INET_Addr local(static_cast<u_short>(0), "127.0.0.1", AF_INET);
  // The socket is bound but never listens, so connecting to its port is refused and Browse fails
  // at once.
  ASSERT_EQ(0, ACE_OS::bind(idle.get_handle(), reinterpret_cast<sockaddr*>(local.get_addr()), local.get_size()));
  ACE_INET_Addr bound;
  idle.get_local_addr(bound);
  std::vector<CString> names;
  std::vector<uint8_t> is_file;
  std::vector<uint32_t> sizes;
  EXPECT_EQ(0, CBrowseClient().Browse(u"127.0.0.1", bound.get_port_number(), u"u", u"p", names, is_file, sizes, u""));
  idle.close();
  EXPECT_TRUE(names.empty());
}

}  // namespace
