// Discovery across hosts, each host a network namespace that the test creates. Nothing here sends
// outside those namespaces.
#include <ace/INET_Addr.h>
#include <ace/SOCK_Dgram.h>
#include <ace/Time_Value.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/Event.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/Wait.h"
#include "transfer/discovery/DiscoveryRequest.h"
#include "transfer/discovery/LanSearchClient.h"
#include "transfer/discovery/LanSearchHandler.h"
#include "transfer/protocol/SiteRecord.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zelvano::testing::Scaled;
using zelvano::testing::VethPair;

constexpr int kPort = LAN_SEARCH_PORT;

// Runs the ip tool through the shell with its output discarded; true only when it exits with
// status 0.
bool Ip(const std::string& args) { return std::system(("ip " + args + " >/dev/null 2>&1").c_str()) == 0; }

void WriteByte(int fd, char byte) {
  // Retries only an interrupted write; any other failure drops the byte silently.
  while (write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

// The next byte from `fd`; 0 at its end.
char ReadByte(int fd) {
  char byte = 0;
  ssize_t n;
  while ((n = read(fd, &byte, 1)) < 0 && errno == EINTR) {
  }
  // 0 also on a read error, so a closed or broken pipe reads as the end.
  return n == 1 ? byte : 0;
}

// True once a UDP socket of this namespace is bound to `port` (on any address).
bool UdpPortBound(int port) {
  // Lists the UDP sockets of the current network namespace only. Each local address is hex IP,
  // colon, uppercase hex port, so port 9000 is matched as ":2328".
  std::ifstream table("/proc/net/udp");
  std::ostringstream wanted;
  wanted << ':' << std::uppercase << std::hex << port;
  std::string line;
  // Skips the column titles.
  std::getline(table, line);  // column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot;
    std::string local;
    fields >> slot >> local;
    // The length check makes sure an address comes before the matched colon and port.
    if (local.size() > wanted.str().size() && local.ends_with(wanted.str())) return true;
  }
  return false;
}

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A fixed record with no login. It is used both as a scripted reply and as the entry placed in
// results before a search, which must survive it.
SiteRecord Record(const char16_t* site_name) {
  SiteRecord record;
  record.tag = DISCOVERY_REQUEST;
  record.address = u"10.78.0.9";
  record.tcp_port = 8088;
  record.site_name = site_name;
  return record;
}

std::string Names(const std::vector<SiteRecord>& records) {
  std::string names;
  for (const SiteRecord& record : records) names += (names.empty() ? "" : ",") + record.site_name.ToUtf8();
  return names;
}

// 250 copies of one character. The search checks the name it receives against the first
// SITE_NAME_UNITS units of this text.
const CString kSiteName(u'\u7AD9', 250);
const CString kPassword(u"abcdefghijklmnopqrst");

// The responding host: takes its own namespace, receives the veth end `dsb`, serves until told to stop.
// Bytes to the searcher: 'u' own namespace, 'r' serving, 'k' stopped within one bounded wait.
int ResponderHost(int from_searcher, int to_searcher) {
  // The forked child leaves the parent's namespace for a new one. 'u' then lets the parent move
  // dsb into it by pid.
  if (unshare(CLONE_NEWNET) != 0) return 1;
  WriteByte(to_searcher, 'u');
  // 'm' means dsb has been moved in, so configuring it can start.
  if (ReadByte(from_searcher) != 'm') return 1;
  if (!Ip("link set lo up") || !Ip("addr add 10.77.0.2/24 dev dsb") || !Ip("link set dsb up")) return 1;
  CEvent stop(true, false);
  std::thread responder([&stop] { UdpServiceProc(u"10.77.0.2", kSiteName, 8088, kPort, u"guest", kPassword, stop); });
  const Clock::time_point start = Clock::now();
  while (!UdpPortBound(kPort) && MillisecondsSince(start) < 5000) std::this_thread::sleep_for(5ms);
  WriteByte(to_searcher, UdpPortBound(kPort) ? 'r' : 'n');
  // Waits for the searcher's 's', or for the pipe to end.
  ReadByte(from_searcher);
  const Clock::time_point stopping = Clock::now();
  stop.SetEvent();
  responder.join();
  // The responder looks at stop after each wait of at most kWaitMs, so stopping must take under 2
  // * kWaitMs = 500 ms to report 'k'.
  WriteByte(to_searcher, MillisecondsSince(stopping) < 2 * CLanSearchHandler::kWaitMs ? 'k' : 'x');
  return 0;
}

// Sends each datagram to `to`, then one real request as a fence, and describes what came back:
// "540" when only the fence's reply arrived.
std::string ProbeWithBadRequests(const char* to) {
  ACE_SOCK_Dgram socket;
  if (socket.open(ACE_INET_Addr(static_cast<u_short>(0), static_cast<ACE_UINT32>(INADDR_ANY)), PF_INET) != 0) {
    return "no socket";
  }
  int on = 1;
  socket.set_option(SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  ACE_INET_Addr destination(static_cast<u_short>(kPort), to, AF_INET);
  std::vector<uint8_t> request(DISCOVERY_REQUEST.begin(), DISCOVERY_REQUEST.end());
  std::vector<uint8_t> wrong_tag = request;
  // Flips the high bit of the last tag byte: right length, wrong tag.
  wrong_tag.back() ^= 0x80;
  // A wrong tag, one byte short and one byte long. The responder must ignore all three, so only
  // the fence's 540-byte reply comes back.
  const std::vector<std::vector<uint8_t>> bad = {wrong_tag, std::vector<uint8_t>(request.begin(), request.end() - 1),
                                                 [&] {
                                                   std::vector<uint8_t> longer = request;
                                                   longer.push_back(0);
                                                   return longer;
                                                 }()};
  for (const auto& datagram : bad) socket.send(datagram.data(), datagram.size(), destination);
  socket.send(request.data(), request.size(), destination);
  std::string seen;
  std::vector<uint8_t> buffer(2048);
  ACE_INET_Addr from;
  for (;;) {
    const ACE_Time_Value wait(0, 300 * 1000);
    const ssize_t n = socket.recv(buffer.data(), buffer.size(), from, 0, &wait);
    // A receive that times out after 300 ms of silence ends the collection.
    if (n < 0) break;
    seen += (seen.empty() ? "" : ",") + std::to_string(n);
  }
  socket.close();
  return seen;
}

// The searching host, run in the namespace that RunInNetNamespace made.
std::string SearchAcrossTwoHosts() {
  int to_responder[2];
  int to_searcher[2];
  // to_responder carries 'm' and 's'; to_searcher carries 'u', 'r'/'n' and 'k'/'x'.
  if (pipe(to_responder) != 0 || pipe(to_searcher) != 0) return "no pipes";
  const pid_t responder = fork();
  if (responder == 0) {
    close(to_responder[1]);
    close(to_searcher[0]);
    // _exit ends the child without running the exit handlers it inherited from the parent.
    _exit(ResponderHost(to_responder[0], to_searcher[1]));
  }
  close(to_responder[0]);
  close(to_searcher[1]);
  std::string report;
  if (ReadByte(to_searcher[0]) != 'u') return "responder has no namespace";
  // Moves the veth end dsb into the child's namespace, found by its pid.
  if (!Ip("link set dsb netns " + std::to_string(responder))) return "cannot move dsb";
  WriteByte(to_responder[1], 'm');
  if (ReadByte(to_searcher[0]) != 'r') return "responder not serving";

  // The entry placed first shows that Search appends and does not replace.
  std::vector<SiteRecord> results(1, Record(u"earlier"));
  // 500 ms per reply wait, 5 s overall, at most 256 replies.
  CLanSearchClient({500ms, 5000ms, 256}).Search(kPort, results);
  for (const SiteRecord& r : results) {
    // The long name shows as "site200" when it arrives cut to SITE_NAME_UNITS units.
    report += r.site_name == kSiteName.Left(SITE_NAME_UNITS) ? std::string("site200") : r.site_name.ToUtf8();
    report += "@" + r.address.ToUtf8() + ":" + std::to_string(r.tcp_port) + "/" + r.user.ToUtf8() + "/" +
              r.password.ToUtf8() + (r.tag == DISCOVERY_REQUEST ? "" : "/bad tag") + ";";
  }
  // The same probe goes once to the responder's own address and once to the subnet broadcast
  // address.
  report += "unicast " + ProbeWithBadRequests("10.77.0.2") + ";broadcast " + ProbeWithBadRequests("10.77.0.255");

  // 's' asks the responder host to stop, and it answers 'k' or 'x'.
  WriteByte(to_responder[1], 's');
  report += std::string(";stop ") + ReadByte(to_searcher[0]);
  int status = 0;
  // Reaps the child so that it does not stay behind as a zombie.
  waitpid(responder, &status, 0);
  return report;
}

bool NamespacesAvailable() {
  std::string why_not;
  const bool available = zelvano::testing::CanCreateNetNamespace(&why_not);
  // The reason for skipping goes to stderr.
  if (!available) std::cerr << "skipped: " << why_not << "\n";
  return available;
}

TEST(DiscoveryNamespaceTest, SearchFindsTheResponderOnAnotherHost) {
  if (!NamespacesAvailable()) GTEST_SKIP();
  const auto run =
      zelvano::testing::RunInNetNamespace({{"dsa", "dsb", {"10.77.0.1/24"}, {}, true}}, SearchAcrossTwoHosts);
  ASSERT_TRUE(run.ran) << run.error;
  // Expected: the earlier entry kept, the responder's record with the cut name and its login, only
  // the fence answered on both paths, and a prompt stop.
  EXPECT_EQ(
      "earlier@10.78.0.9:8088//;site200@10.77.0.2:8088/guest/abcdefghijklmnopqrst;"
      "unicast 540;broadcast 540;stop k",
      run.output);
}

// A fake responder on this host: waits for the request, then sends `replies` (a stop flag ends a
// stream of them early).
class ScriptedResponder {
 public:
  // Binds kPort on all addresses, so it receives the search's broadcast.
  explicit ScriptedResponder(std::vector<std::vector<uint8_t>> replies, int repeat_every_ms = 0) {
    socket_.open(ACE_INET_Addr(static_cast<u_short>(kPort), static_cast<ACE_UINT32>(INADDR_ANY)), PF_INET);
    thread_ = std::thread([this, replies, repeat_every_ms] {
      std::vector<uint8_t> buffer(2048);
      ACE_INET_Addr searcher;
      const ACE_Time_Value wait(5);
      // A first datagram that is not 16 bytes, or 5 s with none, ends the thread without sending
      // any reply.
      if (socket_.recv(buffer.data(), buffer.size(), searcher, 0, &wait) != SITE_TAG_SIZE) return;
      do {
        for (const auto& reply : replies) {
          // stop_ is read before every send, so the destructor's join waits at most one pause.
          if (stop_) return;
          socket_.send(reply.data(), reply.size(), searcher);
          // With repeat_every_ms above 0, the list is sent again and again with this pause between
          // replies.
          if (repeat_every_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(repeat_every_ms));
        }
      } while (repeat_every_ms > 0 && !stop_);
    });
  }
  ~ScriptedResponder() {
    // The thread uses the socket, so it is stopped and joined before the socket closes.
    stop_ = true;
    thread_.join();
    socket_.close();
  }

 private:
  ACE_SOCK_Dgram socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::vector<uint8_t> Bytes(const SiteRecord& record) {
  const auto encoded = record.Encode();
  return std::vector<uint8_t>(encoded.begin(), encoded.end());
}

std::string SearchScripted() {
  std::string report;
  {
    SiteRecord foreign = Record(u"foreign");
    foreign.tag[0] ^= 1;
    // foreign is dropped and the search goes on; one and two are kept; the 100-byte datagram ends
    // the search, so three is never taken. Expected: earlier,one,two.
    ScriptedResponder responder({Bytes(foreign), Bytes(Record(u"one")), Bytes(Record(u"two")),
                                 std::vector<uint8_t>(100, 1), Bytes(Record(u"three"))});
    std::vector<SiteRecord> results(1, Record(u"earlier"));
    CLanSearchClient({1000ms, 5000ms, 256}).Search(kPort, results);
    report += "stray ends:" + Names(results);
  }
  {
    ScriptedResponder responder({Bytes(Record(u"a")), Bytes(Record(u"b")), Bytes(Record(u"c")), Bytes(Record(u"d"))});
    std::vector<SiteRecord> results;
    const Clock::time_point start = Clock::now();
    // A cap of 3 with four replies. The search must end after c without waiting out the 2000 ms
    // reply wait, so it has to take less than Scaled(1500ms).
    CLanSearchClient({2000ms, 5000ms, 3}).Search(kPort, results);
    report +=
        std::string(";cap:") + Names(results) + (MillisecondsSince(start) < Scaled(1500ms).count() ? "" : " (waited)");
  }
  {
    // A reply every 20 ms never lets the 2000 ms reply wait run out, so only the 300 ms overall
    // deadline can end this search.
    ScriptedResponder responder({Bytes(Record(u"x"))}, 20);
    std::vector<SiteRecord> results;
    const Clock::time_point start = Clock::now();
    CLanSearchClient({2000ms, 300ms, 256}).Search(kPort, results);
    const long long elapsed = MillisecondsSince(start);
    // Without the deadline the stream of replies would hold the search until the reply cap.
    report += std::string(";deadline:") + (elapsed < Scaled(1500ms).count() ? "kept" : std::to_string(elapsed)) +
              (results.empty() ? " none" : "");
  }
  return report;
}

TEST(DiscoveryNamespaceTest, SearchKeepsWellFormedRepliesWithinItsBounds) {
  if (!NamespacesAvailable()) GTEST_SKIP();
  const auto run = zelvano::testing::RunInNetNamespace({{"sca", "scb", {"10.78.0.1/24"}, {}, true}}, SearchScripted);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ("stray ends:earlier,one,two;cap:a,b,c;deadline:kept", run.output);
}

// Searches that a stream of replies would hold until their hour-long limit, each cancelled from another
// thread: before it began, or once replies came. Each ends, with the replies it took before.
std::string CancelSearches() {
  std::string report;
  // The first pass cancels before Search is called, the second while replies stream in.
  for (const bool before : {true, false}) {
    // Nothing to hear when the search is cancelled before it begins.
    std::unique_ptr<ScriptedResponder> responder;
    if (!before)
      responder = std::make_unique<ScriptedResponder>(std::vector<std::vector<uint8_t>>{Bytes(Record(u"r"))}, 50);
    // A 2 s reply wait, an hour overall and 100000 replies. Against a reply every 50 ms, only
    // Cancel can end this search promptly.
    CLanSearchClient search({2000ms, 3600s, 100000});
    // Cancel before Search: Open sees cancelled_ and returns false, so nothing is sent and results
    // stays empty.
    if (before) search.Cancel();
    std::vector<SiteRecord> results;
    std::atomic<bool> ended{false};
    std::thread searching([&] {
      search.Search(kPort, results);
      ended = true;
    });
    if (!before) {
      // Replies come, a search that holds them would go on.
      std::this_thread::sleep_for(300ms);
      if (ended) report += "(ended by itself)";
      // Cancel shuts down the socket, the pending receive fails, and the reply loop breaks.
      search.Cancel();
    }
    // The search counts as prompt if it ends within 2 s of the cancel.
    const bool prompt = zelvano::testing::WaitUntil([&] { return ended.load(); }, 2s);
    // A search that held on ends once the replies stop.
    responder.reset();
    searching.join();
    report += std::string(report.empty() ? "" : ";") + (before ? "before:" : "during:") + (prompt ? "ended" : "held") +
              (results.empty() ? " none" : " some");
  }
  return report;
}

TEST(DiscoveryNamespaceTest, ACancelledSearchEndsAtOnce) {
  if (!NamespacesAvailable()) GTEST_SKIP();
  const auto run = zelvano::testing::RunInNetNamespace({{"cna", "cnb", {"10.78.1.1/24"}, {}, true}}, CancelSearches);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ("before:ended none;during:ended some", run.output);
}

std::string SearchWithoutAdapter() {
  ACE_SOCK_Dgram listener;
  // Listens on the search port to catch any request the search might send.
  listener.open(ACE_INET_Addr(static_cast<u_short>(kPort), static_cast<ACE_UINT32>(INADDR_ANY)), PF_INET);
  std::vector<SiteRecord> results(1, Record(u"earlier"));
  const Clock::time_point start = Clock::now();
  CLanSearchClient({2000ms, 5000ms, 256}).Search(kPort, results);
  const long long elapsed = MillisecondsSince(start);
  std::vector<uint8_t> buffer(2048);
  ACE_INET_Addr from;
  // Waits 100 ms, despite its name.
  const ACE_Time_Value no_wait(0, 100 * 1000);
  const bool received = listener.recv(buffer.data(), buffer.size(), from, 0, &no_wait) >= 0;
  listener.close();
  // Expected: only "earlier", with no wait and nothing received.
  return Names(results) + (elapsed < Scaled(1000ms).count() ? "" : " (waited)") + (received ? " (sent)" : "");
}

TEST(DiscoveryNamespaceTest, SearchWithoutAdapterSendsNothing) {
  if (!NamespacesAvailable()) GTEST_SKIP();
  // The namespace gets no veth pair.
  const auto run = zelvano::testing::RunInNetNamespace({}, SearchWithoutAdapter);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ("earlier", run.output);
}

// Two responders in one namespace: one announcing the veth's address, one announcing 127.0.0.1. A
// request sent over loopback arrives on lo: only the second answers it. "veth:-,lo:540" when so.
std::string RespondersAnswerOnlyTheirOwnAdapter() {
  CEvent stop(true, false);
  const int veth_port = kPort;
  // Two responders cannot share one port, so the one for loopback uses the next port.
  const int lo_port = kPort + 1;
  std::thread on_veth([&stop] { UdpServiceProc(u"10.79.0.1", kSiteName, 8088, veth_port, u"guest", kPassword, stop); });
  std::thread on_lo([&stop] { UdpServiceProc(u"127.0.0.1", kSiteName, 8088, lo_port, u"guest", kPassword, stop); });
  const Clock::time_point start = Clock::now();
  while ((!UdpPortBound(veth_port) || !UdpPortBound(lo_port)) && MillisecondsSince(start) < 5000) {
    std::this_thread::sleep_for(5ms);
  }
  std::string report;
  for (const auto& [name, port] : {std::pair<const char*, int>{"veth", veth_port}, {"lo", lo_port}}) {
    ACE_SOCK_Dgram socket(ACE_INET_Addr(static_cast<u_short>(0), "127.0.0.1", AF_INET), PF_INET);
    socket.send(DISCOVERY_REQUEST.data(), DISCOVERY_REQUEST.size(),
                ACE_INET_Addr(static_cast<u_short>(port), "127.0.0.1", AF_INET));
    std::vector<uint8_t> buffer(2048);
    ACE_INET_Addr from;
    const ACE_Time_Value wait(1);
    // Waits up to 1 s. A timeout gives -1, reported as "-".
    const ssize_t received = socket.recv(buffer.data(), buffer.size(), from, 0, &wait);
    report += std::string(report.empty() ? "" : ",") + name + ":" +
              (received < 0 ? std::string("-") : std::to_string(received));
    socket.close();
  }
  // One event stops both responders, and each closes its socket before its thread is joined.
  stop.SetEvent();
  on_veth.join();
  on_lo.join();
  return report;
}

TEST(DiscoveryNamespaceTest, ARequestThatDidNotArriveOnTheServiceAdapterGetsNoReply) {
  if (!NamespacesAvailable()) GTEST_SKIP();
  const auto run = zelvano::testing::RunInNetNamespace({{"ova", "ovb", {"10.79.0.1/24"}, {}, true}},
                                                       RespondersAnswerOnlyTheirOwnAdapter);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ("veth:-,lo:540", run.output);
}

}  // namespace
