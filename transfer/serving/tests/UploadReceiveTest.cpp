#include <ace/OS_NS_sys_socket.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/log/OperationLog.h"
#include "platform/sync/SingleLock.h"
#include "tests/support/Descriptors.h"
#include "tests/support/LogEntries.h"
#include "tests/support/PrintCString.h"
#include "tests/support/Wait.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/serving/ConnectionRegistry.h"
#include "transfer/serving/tests/ServingTestSupport.h"

namespace zelvano::testing {
namespace {

using namespace std::chrono_literals;

// The uploading peer: answers each PageRequest with that page of `source`, and closes after
// `answer_limit` answers or at a request past the end. With `ahead`, it first waits for that many
// requests before it answers any.
class FakeUploader {
 public:
  FakeUploader(LoopbackListener& listener, std::string source, size_t answer_limit = SIZE_MAX, size_t ahead = 0)
      : source_(std::move(source)), answer_limit_(answer_limit), ahead_(ahead) {
    accepted_ = listener.Connect(peer_);
  }
  ~FakeUploader() { Join(); }

  // The accepted end, for the receiving connection.
  ACE_SOCK_Stream* TakeStream() {
    ACE_SOCK_Stream* stream = accepted_;
    accepted_ = nullptr;
    return stream;
  }
  void Run() {
    thread_ = std::thread([this] {
      size_t answers = 0;
      std::deque<PageRequest> queued;
      const auto receive = [&]() -> std::optional<PageRequest> {
        std::array<uint8_t, PageRequest::kSize> bytes;
        const ReceiveOutcome outcome = ReceiveAll(peer_, bytes.data(), bytes.size(), 10000ms);
        std::lock_guard<std::mutex> lock(mutex_);
        if (outcome != ReceiveOutcome::Complete) {
          if (!end_) end_ = outcome;  // a read after a reset sees the end of the stream
          return std::nullopt;
        }
        requests_.push_back(PageRequest::Decode(bytes.data()));
        return requests_.back();
      };
      while (queued.size() < ahead_) {
        std::optional<PageRequest> request = receive();
        if (!request) break;
        queued.push_back(*request);
      }
      for (;;) {
        std::optional<PageRequest> request;
        if (!queued.empty()) {
          request = queued.front();
          queued.pop_front();
        } else {
          request = receive();
        }
        if (!request) break;
        const uint32_t length = PeerPageLength(source_.size(), request->page_index);
        if (answers == answer_limit_ || length == 0) break;
        const auto header = PageHeader{request->page_index, 0, length}.Encode();
        std::string bytes(header.begin(), header.end());
        bytes += source_.substr(static_cast<size_t>(request->page_index) * 4096, length);
        if (!SendExact(peer_, bytes.data(), bytes.size(), 5000ms)) {
          // A send that fails met the receiver's reset; the reads after it see only the end of the stream.
          std::lock_guard<std::mutex> lock(mutex_);
          if (!end_) end_ = ReceiveOutcome::Failed;
          break;
        }
        ++answers;
      }
      // Closed for sending, then drained, so that unread requests do not turn the close into a reset.
      ACE_OS::shutdown(peer_.get_handle(), SHUT_WR);
      while (receive()) {
      }
      peer_.close();
    });
  }
  // Waits until the receiver has closed the stream (or the uploader gave up).
  void Join() {
    if (thread_.joinable()) thread_.join();
    if (accepted_ != nullptr) {
      accepted_->close();
      delete accepted_;
      accepted_ = nullptr;
    }
  }
  std::vector<PageRequest> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // How the receiver ended the stream: Closed for a normal close, Failed for a reset (or nothing).
  std::optional<ReceiveOutcome> End() {
    std::lock_guard<std::mutex> lock(mutex_);
    return end_;
  }
  std::vector<uint32_t> Indices() {
    std::vector<uint32_t> indices;
    for (const PageRequest& request : Requests()) indices.push_back(request.page_index);
    return indices;
  }

 private:
  std::string source_;
  size_t answer_limit_;
  size_t ahead_;
  ACE_SOCK_Stream peer_;
  ACE_SOCK_Stream* accepted_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<PageRequest> requests_;
  std::optional<ReceiveOutcome> end_;
};

class UploadTest : public ServingTest {
 protected:
  // Hands the uploader's stream to the receiving connection and runs the upload to its end.
  void Upload(CUploadTransferConnection* connection, FakeUploader& uploader) {
    uploader.Run();
    ASSERT_NE(connection->StartWorker(uploader.TakeStream(), 0), 0);
    uploader.Join();
    connection->WaitForWorkers();
  }

  CConnectionRegistry registry_;
};

TEST_F(UploadTest, AnEmptyFileIsCreatedAndNothingIsTransferred) {
  EXPECT_EQ(registry_.RegisterUploadConnection(File("empty.bin"), u"127.0.0.1", 0, u"u"), nullptr);
  EXPECT_EQ(ReadHostFile(HostFile("empty.bin")), "");
  WriteHostFile(HostFile("kept.bin"), "old bytes");
  EXPECT_EQ(registry_.RegisterUploadConnection(File("kept.bin"), u"127.0.0.1", 0, u"u"), nullptr);
  EXPECT_EQ(ReadHostFile(HostFile("kept.bin")), "old bytes");
  EXPECT_TRUE(registry_.GetUploads().empty());
}

// The file is on disk as soon as the last page arrived, before the connection is purged.
TEST_F(UploadTest, AnUploadResumesFromTheBytesPresent) {
  struct Case {
    const char* name;
    size_t present;
    std::vector<uint32_t> pages;
  } cases[] = {
      {"new file", SIZE_MAX, {0, 1, 2}},
      {"whole pages present", 8192, {2}},
      {"part of a page present", 5000, {1, 2}},
  };
  const std::string source = Pattern(10000, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".bin";
    if (c.present != SIZE_MAX) WriteHostFile(HostFile(name), source.substr(0, c.present));
    CUploadTransferConnection* connection = registry_.RegisterUploadConnection(File(name), u"127.0.0.1", 10000, u"u");
    ASSERT_NE(connection, nullptr);
    FakeUploader uploader(listener_, source);
    Upload(connection, uploader);
    EXPECT_EQ(uploader.Indices(), c.pages);
    for (const PageRequest& request : uploader.Requests()) {
      EXPECT_EQ(request.resume_offset, c.present == SIZE_MAX ? 0u : c.present);
      EXPECT_EQ(request.header.type, PEER_REQ_DOWNLOAD);
      EXPECT_TRUE(request.header.user.IsEmpty() && request.header.password.IsEmpty() && request.path.IsEmpty());
    }
    EXPECT_EQ(ReadHostFile(HostFile(name)), source);
    EXPECT_EQ(connection->GetStatus().bytes_received, 10000 - c.pages.front() * 4096);
    registry_.PurgeFinished();
    EXPECT_EQ(ReadHostFile(HostFile(name)), source);
  }
}

// When nothing is missing the file stays as it is, longer or not: each stream is closed normally at
// once, before any request.
TEST_F(UploadTest, AnUploadOntoACompleteFileLeavesItAndFetchesNothing) {
  struct Case {
    size_t on_disk;
    uint32_t size;
  } cases[] = {{10000, 10000}, {8192, 8192}, {20000, 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on_disk);
    const std::string on_disk = Pattern(c.on_disk, 8);
    WriteHostFile(HostFile("f.bin"), on_disk);
    CUploadTransferConnection* connection =
        registry_.RegisterUploadConnection(File("f.bin"), u"127.0.0.1", c.size, u"u");
    ASSERT_NE(connection, nullptr);
    // Two streams, as an uploader's threads open them.
    for (int stream = 0; stream < 2; ++stream) {
      FakeUploader uploader(listener_, Pattern(c.size, 99));
      Upload(connection, uploader);
      EXPECT_TRUE(uploader.Requests().empty());
      EXPECT_EQ(uploader.End(), ReceiveOutcome::Closed);
    }
    EXPECT_EQ(connection->GetStatus().bytes_received, 0u);
    registry_.PurgeFinished();
    EXPECT_EQ(ReadHostFile(HostFile("f.bin")), on_disk);
  }
}

// An uploader that will not resume into a shorter file of that name (it did not send it) ends the
// stream at the first request: the file stays byte for byte, and the stream is reset.
TEST_F(UploadTest, AShorterFileThatTheUploaderDoesNotResumeStaysAsItWas) {
  for (const size_t on_disk_size : {size_t{1}, size_t{5000}, size_t{8192}}) {
    SCOPED_TRACE(on_disk_size);
    const std::string on_disk = Pattern(on_disk_size, 8);
    const std::string name = "short" + std::to_string(on_disk_size) + ".bin";
    WriteHostFile(HostFile(name), on_disk);
    CUploadTransferConnection* connection = registry_.RegisterUploadConnection(File(name), u"127.0.0.1", 10000, u"u");
    ASSERT_NE(connection, nullptr);
    FakeUploader uploader(listener_, Pattern(10000, 99), 0);
    Upload(connection, uploader);
    ASSERT_FALSE(uploader.Requests().empty());
    EXPECT_EQ(uploader.Requests()[0].resume_offset, on_disk_size);
    EXPECT_EQ(uploader.End(), ReceiveOutcome::Failed);
    EXPECT_EQ(ReadHostFile(HostFile(name)), on_disk);
    registry_.PurgeFinished();
    EXPECT_EQ(ReadHostFile(HostFile(name)), on_disk);
  }
}

// A stream ends normally only once the whole file is on the disk; a receiver that gives up resets it.
TEST_F(UploadTest, ANormalCloseComesOnlyAfterTheFileIsOnTheDisk) {
  static std::atomic<int> syncs{0};
  static std::atomic<bool> sync_works{true};
  SetCacheDataSyncForTesting([](CFile& file) {
    ++syncs;
    return sync_works.load() && file.FlushData();
  });
  const std::string source = Pattern(6 * 65536 + 300, 21);
  const uint32_t size = static_cast<uint32_t>(source.size());
  struct Case {
    const char* name;
    bool sync_works;
    size_t answer_limit;
    int streams;
    ReceiveOutcome end;
  } cases[] = {
      {"whole file, synced", true, SIZE_MAX, 1, ReceiveOutcome::Closed},
      {"whole file over three streams, synced", true, SIZE_MAX, 3, ReceiveOutcome::Closed},
      {"whole file, the sync fails", false, SIZE_MAX, 1, ReceiveOutcome::Failed},
      {"the uploader stops early", true, 30, 1, ReceiveOutcome::Failed},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sync_works = c.sync_works;
    const std::string name = "synced" + std::to_string(n++) + ".bin";
    const int said = LogEntriesWith(name);
    CUploadTransferConnection* connection = registry_.RegisterUploadConnection(File(name), u"127.0.0.1", size, u"u");
    ASSERT_NE(connection, nullptr);
    std::vector<std::unique_ptr<FakeUploader>> uploaders;
    for (int i = 0; i < c.streams; ++i) {
      uploaders.push_back(std::make_unique<FakeUploader>(listener_, source, c.answer_limit));
      ASSERT_NE(connection->StartWorker(uploaders.back()->TakeStream(), 0), 0);
    }
    syncs = 0;
    for (auto& uploader : uploaders) uploader->Run();
    for (auto& uploader : uploaders) {
      uploader->Join();
      EXPECT_EQ(uploader->End(), c.end);
    }
    connection->WaitForWorkers();
    EXPECT_EQ(LogEntriesWith(name), said + (c.sync_works ? 0 : 1)) << "a failed flush is said once";
    if (c.end == ReceiveOutcome::Closed) {
      EXPECT_EQ(syncs.load(), 1) << "one sync, before the first normal close";
      EXPECT_EQ(ReadHostFile(HostFile(name)), source);
    }
  }
  SetCacheDataSyncForTesting(nullptr);
  sync_works = true;
}

// An uploader that comes back after its streams ended (a paused task started again) meets a new
// receiving connection, which resumes from what reached the file: every request carries that offset,
// so the uploader counts the whole file.
TEST_F(UploadTest, AStreamAfterTheEarlierOnesEndedResumesFromWhatReachedTheFile) {
  const std::string source = Pattern(20 * 4096, 5);
  const auto size = static_cast<uint32_t>(source.size());
  CUploadTransferConnection* connection = registry_.RegisterUploadConnection(File("r.bin"), u"127.0.0.1", size, u"u");
  ASSERT_NE(connection, nullptr);
  FakeUploader first(listener_, source, 8);
  Upload(connection, first);
  EXPECT_EQ(registry_.FindRunningUpload(File("r.bin"), u"127.0.0.1"), nullptr);
  EXPECT_TRUE(registry_.GetUploads().empty());
  EXPECT_EQ(ReadHostFile(HostFile("r.bin")), source.substr(0, 8 * 4096));

  connection = registry_.RegisterUploadConnection(File("r.bin"), u"127.0.0.1", size, u"u");
  ASSERT_NE(connection, nullptr);
  FakeUploader second(listener_, source);
  Upload(connection, second);
  ASSERT_FALSE(second.Requests().empty());
  EXPECT_EQ(second.Indices().front(), 8u);
  for (const PageRequest& request : second.Requests()) EXPECT_EQ(request.resume_offset, 8u * 4096);
  EXPECT_EQ(ReadHostFile(HostFile("r.bin")), source);
}

TEST_F(UploadTest, TwoUploaderStreamsFillOneFileAskingForEachPageOnce) {
  const std::string source = Pattern(5 * 65536 + 777, 9);
  CUploadTransferConnection* connection =
      registry_.RegisterUploadConnection(File("f.bin"), u"127.0.0.1", static_cast<uint32_t>(source.size()), u"u");
  ASSERT_NE(connection, nullptr);
  FakeUploader first(listener_, source);
  FakeUploader second(listener_, source);
  // Both streams are taken before either uploader answers: a stream taken after the file was complete
  // would find it whole and ask for its last page again.
  ASSERT_NE(connection->StartWorker(first.TakeStream(), 0), 0);
  ASSERT_NE(connection->StartWorker(second.TakeStream(), 0), 0);
  first.Run();
  second.Run();
  first.Join();
  second.Join();
  connection->WaitForWorkers();
  std::vector<uint32_t> all = first.Indices();
  const std::vector<uint32_t> more = second.Indices();
  all.insert(all.end(), more.begin(), more.end());
  std::sort(all.begin(), all.end());
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < (source.size() + 4095) / 4096; ++i) expected.push_back(i);
  EXPECT_EQ(all, expected);
  EXPECT_EQ(ReadHostFile(HostFile("f.bin")), source);
  EXPECT_EQ(connection->GetStatus().bytes_received, source.size());
}

// A connection that breaks keeps every page received before the break; the next upload, after the
// purge, goes on from there.
TEST_F(UploadTest, ABrokenUploadKeepsItsPagesAndTheNextOneResumes) {
  const std::string source = Pattern(40 * 4096 + 100, 10);
  const uint32_t size = static_cast<uint32_t>(source.size());
  CUploadTransferConnection* connection = registry_.RegisterUploadConnection(File("f.bin"), u"127.0.0.1", size, u"u");
  ASSERT_NE(connection, nullptr);
  {
    FakeUploader uploader(listener_, source, 20);
    Upload(connection, uploader);
  }
  registry_.PurgeFinished();
  EXPECT_EQ(ReadHostFile(HostFile("f.bin")), source.substr(0, 20 * 4096));

  connection = registry_.RegisterUploadConnection(File("f.bin"), u"127.0.0.1", size, u"u");
  ASSERT_NE(connection, nullptr);
  FakeUploader uploader(listener_, source);
  Upload(connection, uploader);
  ASSERT_FALSE(uploader.Requests().empty());
  EXPECT_EQ(uploader.Requests().front().page_index, 20u);
  EXPECT_EQ(uploader.Requests().front().resume_offset, 20u * 4096);
  EXPECT_EQ(ReadHostFile(HostFile("f.bin")), source);
}

// The receiver asks for several pages before the first answer arrives. When the uploader closes with
// pages in flight, those pages are fetched again by the next upload; the file arrives whole.
TEST_F(UploadTest, PagesInFlightWhenTheUploaderClosesAreAskedForAgain) {
  const std::string source = Pattern(30 * 4096 + 5, 12);
  const uint32_t size = static_cast<uint32_t>(source.size());
  CUploadTransferConnection* connection = registry_.RegisterUploadConnection(File("f.bin"), u"127.0.0.1", size, u"u");
  ASSERT_NE(connection, nullptr);
  {
    FakeUploader uploader(listener_, source, 2, 4);
    Upload(connection, uploader);
    const std::vector<uint32_t> asked = uploader.Indices();
    ASSERT_GE(asked.size(), 4u) << "requests sent ahead of the answers";
    EXPECT_EQ(std::vector<uint32_t>(asked.begin(), asked.begin() + 4), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(connection->GetStatus().bytes_received, 2u * 4096);
  }
  registry_.PurgeFinished();
  EXPECT_EQ(ReadHostFile(HostFile("f.bin")), source.substr(0, 2 * 4096));

  connection = registry_.RegisterUploadConnection(File("f.bin"), u"127.0.0.1", size, u"u");
  ASSERT_NE(connection, nullptr);
  FakeUploader uploader(listener_, source);
  Upload(connection, uploader);
  ASSERT_FALSE(uploader.Requests().empty());
  EXPECT_EQ(uploader.Requests().front().page_index, 2u);
  EXPECT_EQ(uploader.Indices().size(), 29u) << "each missing page once";
  EXPECT_EQ(ReadHostFile(HostFile("f.bin")), source);
}

// An upload whose file another transfer took after the upload was planned (one serving it, or another
// peer's upload that wrote it) stops at its first page: its stream is reset and the bytes never
// interleave.
TEST_F(UploadTest, TwoPeersUploadingOneNameNeverInterleave) {
  const std::string source = Pattern(70000, 11);
  const std::string other = Pattern(70000, 12);
  const uint32_t size = static_cast<uint32_t>(source.size());
  {
    SCOPED_TRACE("served meanwhile");
    WriteHostFile(HostFile("served.bin"), source.substr(0, 5000));
    CUploadTransferConnection* upload =
        registry_.RegisterUploadConnection(File("served.bin"), u"127.0.0.2", size, u"b");
    ASSERT_NE(upload, nullptr);
    ASSERT_NE(registry_.RegisterDownloadConnection(File("served.bin"), u"127.0.0.3", u"c"), nullptr);
    // One answer: more would meet the reset while they go out.
    FakeUploader uploader(listener_, other, 1);
    Upload(upload, uploader);
    EXPECT_EQ(uploader.End(), ReceiveOutcome::Failed);
    EXPECT_EQ(ReadHostFile(HostFile("served.bin")), source.substr(0, 5000));
  }
  {
    SCOPED_TRACE("written by another upload meanwhile");
    CUploadTransferConnection* late = registry_.RegisterUploadConnection(File("f.bin"), u"127.0.0.2", size, u"b");
    ASSERT_NE(late, nullptr);
    CUploadTransferConnection* first = registry_.RegisterUploadConnection(File("f.bin"), u"127.0.0.1", size, u"a");
    ASSERT_NE(first, nullptr);
    FakeUploader first_uploader(listener_, source);
    Upload(first, first_uploader);
    EXPECT_EQ(first_uploader.End(), ReceiveOutcome::Closed);
    FakeUploader late_uploader(listener_, other, 1);
    Upload(late, late_uploader);
    EXPECT_EQ(late_uploader.End(), ReceiveOutcome::Failed);
    EXPECT_EQ(ReadHostFile(HostFile("f.bin")), source);
  }
  registry_.PurgeFinished();
  EXPECT_TRUE(registry_.GetUploads().empty());
  EXPECT_NE(registry_.RegisterDownloadConnection(File("f.bin"), u"127.0.0.2", u"b"), nullptr);
}

// Before its first page a stream asks for one group of pages and holds nothing of the file: an upload
// that sends nothing leaves no file. The first page makes the file, through one descriptor.
TEST_F(UploadTest, TheFirstPageMakesTheFileThroughOneDescriptor) {
  const std::string source = Pattern(40 * 4096, 14);
  const uint32_t size = static_cast<uint32_t>(source.size());
  const auto read_requests = [](ACE_SOCK_Stream& peer, size_t count) {
    std::vector<uint32_t> indices;
    std::array<uint8_t, PageRequest::kSize> bytes;
    while (indices.size() < count &&
           ReceiveAll(peer, bytes.data(), bytes.size(), 10000ms) == ReceiveOutcome::Complete) {
      indices.push_back(PageRequest::Decode(bytes.data()).page_index);
    }
    return indices;
  };
  const auto answer = [&](ACE_SOCK_Stream& peer, uint32_t index) {
    const auto header = PageHeader{index, 0, 4096}.Encode();
    return SendExact(peer, header.data(), header.size(), 5000ms) &&
           SendExact(peer, source.data() + size_t{index} * 4096, 4096, 5000ms);
  };
  for (const bool sends : {false, true}) {
    SCOPED_TRACE(sends ? "a page arrives" : "nothing arrives");
    const std::string name = sends ? "sent.bin" : "silent.bin";
    CUploadTransferConnection* connection = registry_.RegisterUploadConnection(File(name), u"127.0.0.1", size, u"u");
    ASSERT_NE(connection, nullptr);
    ACE_SOCK_Stream peer;
    ASSERT_NE(connection->StartWorker(listener_.Connect(peer), 0), 0);
    std::vector<uint32_t> asked = read_requests(peer, 16);
    ASSERT_EQ(asked.size(), 16u);
    EXPECT_EQ(asked.front(), 0u);
    EXPECT_FALSE(std::filesystem::exists(HostFile(name)));
    if (!sends) {
      // The uploader ends its side; every request the receiver sent is read to the end of the stream.
      ACE_OS::shutdown(peer.get_handle(), SHUT_WR);
      EXPECT_TRUE(read_requests(peer, SIZE_MAX).empty()) << "no more than one group before the first page";
      peer.close();
      connection->WaitForWorkers();
      registry_.PurgeFinished();
      EXPECT_FALSE(std::filesystem::exists(HostFile(name)));
      continue;
    }
    ASSERT_TRUE(answer(peer, asked.front()));
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(HostFile(name)); }));
    EXPECT_EQ(DescriptorsOn(HostFile(name)), 1);
    // Then every page the receiver asks for, until it closes the stream.
    size_t answered = 1;
    for (;;) {
      while (answered < asked.size()) ASSERT_TRUE(answer(peer, asked[answered++]));
      const std::vector<uint32_t> more = read_requests(peer, 1);
      if (more.empty()) break;
      asked.push_back(more.front());
    }
    EXPECT_EQ(asked.size(), 40u);
    peer.close();
    connection->WaitForWorkers();
    EXPECT_EQ(ReadHostFile(HostFile(name)), source);
    EXPECT_EQ(DescriptorsOn(HostFile(name)), 0);
  }
}

// A write that fails (here past the process's file size limit, as on a full disk) is said in the
// operation log with the file and the reason, and the streams are reset: the uploader must not take
// the upload for done. Whether the failed block comes early or is the last one.
TEST_F(UploadTest, AFailedWriteIsSaidAndResetsTheStream) {
  struct Case {
    const char* name;
    size_t size;
  } cases[] = {{"an early block", 5 * 65536}, {"the last block", 65536 + 9000}};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  sigaction(SIGXFSZ, &ignore, &before);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit kept = limit;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = Pattern(c.size, 15);
    const std::string name = std::string("full ") + c.name + ".bin";
    const int said = LogEntriesWith(name);
    const int reasons = LogEntriesWith(std::strerror(EFBIG));
    CUploadTransferConnection* connection =
        registry_.RegisterUploadConnection(File(name), u"127.0.0.1", static_cast<uint32_t>(c.size), u"u");
    ASSERT_NE(connection, nullptr);
    FakeUploader uploader(listener_, source);
    limit.rlim_cur = 65536 + 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    Upload(connection, uploader);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &kept), 0);
    EXPECT_EQ(uploader.End(), ReceiveOutcome::Failed);
    EXPECT_EQ(LogEntriesWith(name), said + 1);
    EXPECT_EQ(LogEntriesWith(std::strerror(EFBIG)), reasons + 1);
  }
  sigaction(SIGXFSZ, &before, nullptr);
}

// A receive record is free again once its worker ended, so an uploader may reconnect many times.
// The uploader learns nothing more than that its stream ended: by then the whole file is written,
// flushed and closed, without waiting for the purge.
TEST_F(UploadTest, TheFileIsWrittenAndClosedBeforeTheLastStreamEnds) {
  const std::string source = Pattern(3 * 65536 + 999, 13);
  CUploadTransferConnection* connection =
      registry_.RegisterUploadConnection(File("done.bin"), u"127.0.0.1", static_cast<uint32_t>(source.size()), u"u");
  ASSERT_NE(connection, nullptr);
  FakeUploader uploader(listener_, source);
  uploader.Run();
  ASSERT_NE(connection->StartWorker(uploader.TakeStream(), 0), 0);
  uploader.Join();
  {
    CSingleLock<CLockedBlockCache> lock(&connection->GetCache(), true);
    EXPECT_FALSE(connection->GetCache().IsOpen());
  }
  EXPECT_EQ(ReadHostFile(HostFile("done.bin")), source);
  connection->WaitForWorkers();
}

TEST_F(UploadTest, ReceiveRecordsAreReusedOnceTheirWorkersEnded) {
  const std::string source = Pattern(12 * 4096, 12);
  CUploadTransferConnection* connection =
      registry_.RegisterUploadConnection(File("f.bin"), u"127.0.0.1", static_cast<uint32_t>(source.size()), u"u");
  ASSERT_NE(connection, nullptr);
  for (int i = 0; i < 12; ++i) {
    FakeUploader uploader(listener_, source, 1);  // one page per connection
    Upload(connection, uploader);
  }
  EXPECT_EQ(ReadHostFile(HostFile("f.bin")), source);
}

}  // namespace
}  // namespace zelvano::testing
