/*
 * Tests that serve pages of a host file to peers over sockets. A CTransferConnection opens the
 * file through its block cache, and StartWorker hands it a connected stream and a first page
 * index. The worker sends that page unasked, unless the index is past the end, and then answers
 * each PageRequest record with a PageHeader and the page bytes, either raw or compressed. The
 * tests read the peer's end with the shared support helpers and compare what arrives against the
 * file. A second fixture keeps a CConnectionRegistry and checks how many streams one connection
 * takes, when a connection is dropped or replaced, when its file is closed, lookup by peer and
 * path, and the refusal of files that cannot be served.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <ace/Time_Value.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <thread>
#include <vector>

#include "common/codec/ZlibCodec.h"
#include "platform/sync/SingleLock.h"
#include "tests/support/PrintCString.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/serving/ConnectionRegistry.h"
#include "transfer/serving/tests/ServingTestSupport.h"

namespace zelvano::testing {
namespace {

using namespace std::chrono_literals;

using ServeTest = ServingTest;

// Sends one PageRequest record; false when it could not go out within five seconds.
bool RequestPage(ACE_SOCK_Stream& peer, uint32_t index) {
  PageRequest request;
  request.page_index = index;
  return SendRecord(peer, request, 5000ms);
}

// True when the peer's end reads end of stream (the worker closed it) within the time.
bool SeesEndOfStream(ACE_SOCK_Stream& peer, int ms = 5000) {
  char byte;
  // Splits the milliseconds into seconds and microseconds: 5000 gives (5, 0) and 1500 would give
  // (1, 500000). recv_n returns 0 only at end of stream; a timeout gives -1, so a closed stream is
  // told apart from a silent one.
  const ACE_Time_Value limit(ms / 1000, (ms % 1000) * 1000);
  return peer.recv_n(&byte, 1, &limit) == 0;
}

// A file of mixed content: compressible text and random bytes, ending in a short page.
std::string MixedContent(size_t size) {
  std::string bytes = Pattern(size, 3);
  // Every even byte becomes a letter of the repeating 13-character text while odd bytes keep the
  // pattern, so compression shrinks a page without emptying it.
  for (size_t i = 0; i < size; i += 2) bytes[i] = "zelvano page "[i % 13];
  return bytes;
}

TEST_F(ServeTest, PagesServedWithAndWithoutCompressionDecodeToTheFileBytes) {
  const std::string source = MixedContent(3 * 65536 + 1234);
  WriteHostFile(HostFile("f.bin"), source);
  // Rounds up: 3 * 65536 + 1234 = 197842 bytes is 48 full pages plus one of 1234 bytes, 49 in all.
  const uint32_t pages = static_cast<uint32_t>((source.size() + 4095) / 4096);
  for (int zip_buf : {0, 1}) {
    SCOPED_TRACE(zip_buf);
    // The constructor's argument picks the coding: the header check below expects compressed == 0
    // for 0 and 1 for 1.
    CTransferConnection connection(zip_buf);
    ASSERT_TRUE(connection.GetCache().Open(File("f.bin"), CACHE_MODE_READ, 0));
    // SetFile takes the size from the open cache, so the file must be opened first.
    connection.SetFile(File("f.bin"), connection.GetCache().GetFileSize());
    ACE_SOCK_Stream peer;
    ASSERT_EQ(connection.StartWorker(listener_.Connect(peer), 0), 1);

    // The first page comes unasked; its header tells how it is coded.
    const std::optional<PageHeader> header = ReceiveRecord<PageHeader>(peer, 5000ms);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->page_index, 0u);
    EXPECT_EQ(header->compressed, static_cast<uint32_t>(zip_buf));
    std::vector<uint8_t> data(header->length);
    ASSERT_TRUE(ReceiveExact(peer, data.data(), data.size(), 5000ms));
    std::string received;
    if (zip_buf != 0) {
      // A compressed page of this mixed content comes out shorter than a raw page; 1 << 16 bounds
      // the decoded size.
      EXPECT_LT(header->length, 4096u);
      int length = 0;
      auto inflated = DecompressBuffer(data.data(), static_cast<int>(data.size()), &length, 1 << 16);
      ASSERT_TRUE(inflated);
      received.assign(reinterpret_cast<const char*>(inflated.get()), static_cast<size_t>(length));
    } else {
      // Uncompressed, page 0 is a full 4096 bytes because the file is larger than one page.
      EXPECT_EQ(header->length, 4096u);
      received.assign(data.begin(), data.end());
    }
    // The rest in reverse order, as requested.
    std::vector<std::string> later(pages);
    // Counts down and stops at 1, since page 0 already came; with 49 pages, i never wraps below
    // zero.
    for (uint32_t i = pages - 1; i >= 1; --i) {
      ASSERT_TRUE(RequestPage(peer, i));
      std::vector<uint8_t> page(4096);
      // PeerPageLength gives 4096 for every page but the last, which here is 1234 bytes.
      const uint32_t got = ReceivePage(peer, i, PeerPageLength(source.size(), i), page.data(), 5000ms);
      ASSERT_EQ(got, PeerPageLength(source.size(), i));
      later[i].assign(page.begin(), page.begin() + got);
    }
    // Appending by index makes the result equal the file only if every reversed answer landed in
    // its own slot.
    for (uint32_t i = 1; i < pages; ++i) received += later[i];
    EXPECT_EQ(received, source);

    // A later request past the end ends the worker.
    ASSERT_TRUE(RequestPage(peer, pages));
    EXPECT_TRUE(SeesEndOfStream(peer));
    connection.WaitForWorkers();
    // This holds for the compressed run too, so bytes_sent counts file bytes, not coded or header
    // bytes.
    EXPECT_EQ(connection.GetStatus().bytes_sent, source.size());
    peer.close();
  }
}

// Requests that arrive together are answered with exactly the bytes of one answer after another; a
// request past the end among them ends the worker once the answers before it went out.
TEST_F(ServeTest, QueuedRequestsAreAnsweredInOrderByteForByte) {
  const std::string source = MixedContent(5 * 65536 + 777);
  WriteHostFile(HostFile("f.bin"), source);
  // 5 * 65536 + 777 = 328457 bytes gives 81 pages; the last, index 80, holds 777 bytes.
  const uint32_t pages = static_cast<uint32_t>((source.size() + 4095) / 4096);
  struct Case {
    const char* name;
    int zip_buf;
    std::vector<uint32_t> requests;
    bool ends;
  } cases[] = {
      {"a whole window at once", 0, {1, 2, 3, 4, 5, 6}, false},
      {"compressed, scattered and repeated", 1, {40, 3, 3, 17, 0, pages - 1, 2, 64, 9, 33}, false},
      {"past the end among them", 0, {5, 6, pages, 7}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTransferConnection connection(c.zip_buf);
    ASSERT_TRUE(connection.GetCache().Open(File("f.bin"), CACHE_MODE_READ, 0));
    ACE_SOCK_Stream peer;
    // Starting at `pages`, which is past the end, no page comes unasked, so the stream carries
    // only answers.
    ASSERT_EQ(connection.StartWorker(listener_.Connect(peer), pages), 1);  // no first page
    std::vector<uint8_t> requests;
    std::vector<uint8_t> expected;
    for (uint32_t index : c.requests) {
      PageRequest request;
      request.page_index = index;
      const auto bytes = request.Encode();
      requests.insert(requests.end(), bytes.begin(), bytes.end());
      // The past-end request is encoded, then the loop stops: later requests (7 in the last case)
      // are neither sent nor expected, and no answer is expected for it.
      if (index >= pages) break;
      const uint32_t length = PeerPageLength(source.size(), index);
      const auto* data = reinterpret_cast<const uint8_t*>(source.data()) + size_t{index} * 4096;
      PageHeader header;
      header.page_index = index;
      std::vector<uint8_t> body(data, data + length);
      if (c.zip_buf != 0) {
        int packed = 0;
        // The expected body is compressed here with CompressBuffer, so the worker's coded bytes
        // must match it exactly.
        auto compressed = CompressBuffer(data, static_cast<int>(length), &packed);
        ASSERT_TRUE(compressed);
        body.assign(compressed.get(), compressed.get() + packed);
        header.compressed = 1;
      }
      header.length = static_cast<uint32_t>(body.size());
      const auto head = header.Encode();
      expected.insert(expected.end(), head.begin(), head.end());
      expected.insert(expected.end(), body.begin(), body.end());
    }
    // All requests go out in one send, so the worker finds several queued at once.
    ASSERT_TRUE(SendExact(peer, requests.data(), requests.size(), 5000ms));
    std::vector<uint8_t> answers(expected.size());
    ASSERT_TRUE(ReceiveExact(peer, answers.data(), answers.size(), 5000ms));
    EXPECT_EQ(answers, expected);
    if (c.ends) {
      EXPECT_TRUE(SeesEndOfStream(peer));
    } else {
      // 200 ms; a result of -1 means the wait timed out, with neither data nor end of stream.
      const ACE_Time_Value short_wait(0, 200000);
      char byte;
      EXPECT_EQ(peer.recv_n(&byte, 1, &short_wait), -1) << "nothing more, the stream stays open";
    }
    peer.close();
    connection.WaitForWorkers();
  }
}

// Requests that arrive a byte at a time, into a receive queue too small to hold a whole one, are read
// as they arrive and answered.
TEST_F(ServeTest, RequestsTrickledAByteAtATimeAreAnswered) {
  const std::string source = Pattern(4 * 4096, 5);
  WriteHostFile(HostFile("f.bin"), source);
  CTransferConnection connection(0);
  ASSERT_TRUE(connection.GetCache().Open(File("f.bin"), CACHE_MODE_READ, 0));
  ACE_SOCK_Stream peer;
  ACE_SOCK_Stream* served = listener_.Connect(peer);
  int smallest = 1;
  // Asks for the smallest receive queue on the served end; the system may raise the value to its
  // own minimum.
  ASSERT_EQ(served->set_option(SOL_SOCKET, SO_RCVBUF, &smallest, sizeof(smallest)), 0);
  int on = 1;
  // Without Nagle's delay each one-byte send leaves at once instead of waiting to be joined with
  // the next.
  ASSERT_EQ(peer.set_option(IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)), 0);
  // The file has pages 0 to 3, so index 4 sends nothing unasked.
  ASSERT_EQ(connection.StartWorker(served, 4), 1);  // no first page
  for (uint32_t index : {1u, 3u}) {
    SCOPED_TRACE(index);
    PageRequest request;
    request.page_index = index;
    const auto bytes = request.Encode();
    for (uint8_t byte : bytes) {
      ASSERT_TRUE(SendExact(peer, &byte, 1, 5000ms));
      std::this_thread::sleep_for(100us);
    }
    std::vector<uint8_t> page(4096);
    ASSERT_EQ(ReceivePage(peer, index, 4096, page.data(), 5000ms), 4096u);
    EXPECT_EQ(std::string(page.begin(), page.end()), source.substr(index * 4096, 4096));
  }
  peer.close();
  connection.WaitForWorkers();
}

TEST_F(ServeTest, AMissingFirstPageLeavesTheWorkerWaitingForARequest) {
  const std::string source = Pattern(10000, 4);
  WriteHostFile(HostFile("f.bin"), source);
  CTransferConnection connection(0);
  ASSERT_TRUE(connection.GetCache().Open(File("f.bin"), CACHE_MODE_READ, 0));
  ACE_SOCK_Stream peer;
  // 10000 bytes make pages 0 to 2, so 7 is past the end and nothing goes out before a request.
  ASSERT_EQ(connection.StartWorker(listener_.Connect(peer), 7), 1);
  char byte;
  const ACE_Time_Value short_wait(0, 200000);
  EXPECT_EQ(peer.recv_n(&byte, 1, &short_wait), -1) << "nothing is sent, the stream stays open";
  ASSERT_TRUE(RequestPage(peer, 2));
  std::vector<uint8_t> page(4096);
  // Page 2 holds 10000 - 8192 = 1808 bytes.
  ASSERT_EQ(ReceivePage(peer, 2, 10000 - 8192, page.data(), 5000ms), 10000u - 8192);
  EXPECT_EQ(std::string(page.begin(), page.begin() + (10000 - 8192)), source.substr(8192));
  // After answering, the worker still runs, waiting for the next request until the peer closes.
  EXPECT_EQ(connection.GetRunningCount(), 1);
  peer.close();
  connection.WaitForWorkers();
  EXPECT_EQ(connection.GetRunningCount(), 0);
}

// Peers that vanish after their first page pin nothing: a later peer reads the rest of a large file
// through the usual small window of blocks.
TEST_F(ServeTest, VanishedPeersLeaveNoPagePinned) {
  // 2 MiB is 512 pages; at 16 pages per block that makes 32 blocks.
  const std::string source = Pattern(2 * 1024 * 1024, 5);  // 32 blocks
  WriteHostFile(HostFile("big.bin"), source);
  CTransferConnection connection(0);
  ASSERT_TRUE(connection.GetCache().Open(File("big.bin"), CACHE_MODE_READ, 0));
  connection.SetFile(File("big.bin"), static_cast<uint32_t>(source.size()));
  for (uint32_t i = 0; i < 9; ++i) {
    ACE_SOCK_Stream gone;
    // Starts at page i * 48, the first page of every third block: 0, 48, up to 384, in blocks 0 to
    // 24.
    ASSERT_EQ(connection.StartWorker(listener_.Connect(gone), i * 3 * 16), 1);
    std::vector<uint8_t> page(4096);
    ASSERT_EQ(ReceivePage(gone, i * 3 * 16, 4096, page.data(), 5000ms), 4096u);
    gone.close();
  }
  connection.WaitForWorkers();
  ACE_SOCK_Stream peer;
  // 27 * 16 = 432, the first page of block 27, past every block the vanished peers touched.
  const uint32_t first = 27 * 16;
  ASSERT_EQ(connection.StartWorker(listener_.Connect(peer), first), 1);
  std::vector<uint8_t> page(4096);
  for (uint32_t i = first; i < source.size() / 4096; ++i) {
    if (i > first) {
      ASSERT_TRUE(RequestPage(peer, i));
    }
    ASSERT_EQ(ReceivePage(peer, i, 4096, page.data(), 5000ms), 4096u);
    ASSERT_EQ(std::memcmp(page.data(), source.data() + size_t{i} * 4096, 4096), 0);
    // The cache is locked while its count is read; the bound allows one block over
    // MaxCachedBlocks.
    CSingleLock<CLockedBlockCache> lock(&connection.GetCache(), true);
    ASSERT_LE(connection.GetCache().GetCachedBlockCount(), CBlockCache::MaxCachedBlocks + 1) << "page " << i;
  }
  peer.close();
}

class RegistryTest : public ServingTest {
 protected:
  // A stream for `connection` whose peer closes at once; its worker sends page 0 and ends.
  int StartShortWorker(CTransferConnection* connection) {
    ACE_SOCK_Stream peer;
    ACE_SOCK_Stream* stream = listener_.Connect(peer);
    // The peer is closed before the worker starts, so the worker sends page 0 into a closed stream
    // and ends.
    peer.close();
    const int started = connection->StartWorker(stream, 0);
    // A refused stream is closed and freed here; a started one is left to its worker.
    if (started == 0) {
      stream->close();
      delete stream;
    }
    return started;
  }

  CConnectionRegistry registry_;
};

TEST_F(RegistryTest, TheEleventhStreamIsRefusedUntilThePurge) {
  WriteHostFile(HostFile("f.bin"), Pattern(9000, 6));
  CTransferConnection* connection = registry_.RegisterDownloadConnection(File("f.bin"), u"127.0.0.1", u"u");
  ASSERT_NE(connection, nullptr);
  // Nine more streams would pass the lifetime count of ten, as the next check shows.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(StartShortWorker(connection), 1) << i;
  connection->WaitForWorkers();
  EXPECT_EQ(StartShortWorker(connection), 0) << "ten streams in the connection's whole life";

  // The purge removes the used-up connection, so a fresh registration gets a new connection with
  // its own count.
  registry_.PurgeFinished();
  EXPECT_EQ(registry_.FindDownload(File("f.bin"), u"127.0.0.1"), nullptr);
  CTransferConnection* fresh = registry_.RegisterDownloadConnection(File("f.bin"), u"127.0.0.1", u"u");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(StartShortWorker(fresh), 1);
}

TEST_F(RegistryTest, AUsedUpConnectionIsReplacedOnceNoWorkerRuns) {
  WriteHostFile(HostFile("f.bin"), Pattern(9000, 6));
  CTransferConnection* connection = registry_.RegisterDownloadConnection(File("f.bin"), u"127.0.0.1", u"u");
  ASSERT_NE(connection, nullptr);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(StartShortWorker(connection), 1) << i;
  ACE_SOCK_Stream slow;
  // The tenth stream has a live peer, so a worker keeps running after page 0.
  ASSERT_EQ(connection->StartWorker(listener_.Connect(slow), 0), 1);
  std::vector<uint8_t> page(4096);
  ASSERT_EQ(ReceivePage(slow, 0, 4096, page.data(), 5000ms), 4096u);
  // Ten streams taken, one still served: the connection stays, and refuses more.
  EXPECT_EQ(registry_.FindUsableDownload(File("f.bin"), u"127.0.0.1"), connection);
  EXPECT_EQ(StartShortWorker(connection), 0);
  slow.close();
  connection->WaitForWorkers();
  // None runs: a peer that comes back gets a new connection at once, without the purge.
  EXPECT_EQ(registry_.FindUsableDownload(File("f.bin"), u"127.0.0.1"), nullptr);
  EXPECT_TRUE(registry_.GetDownloads().empty());
  CTransferConnection* fresh = registry_.RegisterDownloadConnection(File("f.bin"), u"127.0.0.1", u"u");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(StartShortWorker(fresh), 1);
  // A connection with records left is kept whether or not a worker runs.
  fresh->WaitForWorkers();
  EXPECT_EQ(registry_.FindUsableDownload(File("f.bin"), u"127.0.0.1"), fresh);
}

TEST_F(RegistryTest, TheFileIsClosedWithTheLastWorkerAndOpenedAgainForALaterStream) {
  const std::string source = Pattern(9000, 7);
  WriteHostFile(HostFile("f.bin"), source);
  CTransferConnection* connection = registry_.RegisterDownloadConnection(File("f.bin"), u"127.0.0.1", u"u");
  ASSERT_NE(connection, nullptr);
  ASSERT_EQ(StartShortWorker(connection), 1);
  ASSERT_EQ(StartShortWorker(connection), 1);
  connection->WaitForWorkers();
  {
    // The cache is locked before its open state is read.
    CSingleLock<CLockedBlockCache> lock(&connection->GetCache(), true);
    EXPECT_FALSE(connection->GetCache().IsOpen());
  }
  ACE_SOCK_Stream peer;
  // A stream started after the close opens the file again; page 2 of 9000 bytes holds 808 bytes.
  ASSERT_EQ(connection->StartWorker(listener_.Connect(peer), 2), 1);
  std::vector<uint8_t> page(9000 - 8192);
  ASSERT_EQ(ReceivePage(peer, 2, static_cast<uint32_t>(page.size()), page.data(), 5000ms), page.size());
  EXPECT_EQ(std::string(page.begin(), page.end()), source.substr(8192));
  peer.close();
  connection->WaitForWorkers();
}

TEST_F(RegistryTest, ConnectionsAreFoundByPeerAndExactPath) {
  WriteHostFile(HostFile("A.bin"), "upper");
  WriteHostFile(HostFile("a.bin"), "lower");
  CTransferConnection* upper = registry_.RegisterDownloadConnection(File("A.bin"), u"127.0.0.1", u"");
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(registry_.FindDownload(File("a.bin"), u"127.0.0.1"), nullptr);
  EXPECT_EQ(registry_.FindDownload(File("A.bin"), u"127.0.0.2"), nullptr);
  CString folded = File("A.bin");
  // Only the path's first character is changed, to 'z' when it is 'Z' and to 'c' otherwise, and
  // the lookup still finds the upper-case file, unlike "a.bin" above.
  folded.SetAt(0, folded[0] == u'Z' ? u'z' : u'c');
  EXPECT_EQ(registry_.FindDownload(folded, u"127.0.0.1"), upper);
  EXPECT_EQ(registry_.FindUpload(File("A.bin"), u"127.0.0.1"), nullptr);

  CTransferConnection* lower = registry_.RegisterDownloadConnection(File("a.bin"), u"127.0.0.1", u"");
  ASSERT_NE(lower, nullptr);
  EXPECT_NE(lower, upper);
  // The size is the 5 bytes of "lower", and file_name is the name alone without its folder.
  EXPECT_EQ(lower->GetStatus().size, 5u);
  EXPECT_EQ(lower->GetStatus().file_name, CString(u"a.bin"));
}

TEST_F(RegistryTest, FilesThatCannotBeServedGiveNoConnection) {
  mkdir(HostFile("dir").c_str(), 0755);
  const std::string huge = HostFile("huge.bin");
  WriteHostFile(huge, "");
  // 0x100000000 is 2^32, one byte past what a uint32_t holds; truncate makes the file sparse, so
  // no disk space is used.
  ASSERT_EQ(truncate(huge.c_str(), 0x100000000LL), 0);  // sparse, 4 GiB
  for (const char* name : {"missing.bin", "dir", "huge.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(registry_.RegisterDownloadConnection(File(name), u"127.0.0.1", u""), nullptr);
  }
  for (const char* name : {"dir", "huge.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(registry_.RegisterUploadConnection(File(name), u"127.0.0.1", 100, u""), nullptr);
  }
  struct stat info {};
  ASSERT_EQ(stat(huge.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0x100000000LL) << "a refused upload leaves the file alone";
  // Neither kind of refusal leaves an entry behind.
  EXPECT_TRUE(registry_.GetDownloads().empty());
  EXPECT_TRUE(registry_.GetUploads().empty());
}

}  // namespace
}  // namespace zelvano::testing
