#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "tests/support/PrintCString.h"
#include "transfer/tasks/TaskTick.h"
#include "transfer/tasks/UploadTask.h"
#include "transfer/tasks/tests/TaskFixture.h"
#include "transfer/tasks/tests/TestPeer.h"
#include "transfer/tasks/tests/UploadReceiver.h"
#include "xmlconfig/tasks/TaskDocument.h"

namespace {

using zelvano::testing::PatternBytes;
using zelvano::testing::UploadReceiver;

class UploadTaskTest : public zelvano::testing::TaskTest {
 protected:
  // A file task sending `bytes` (written to a local file) as `remote` to 127.0.0.1:port.
  std::unique_ptr<CUploadTask> MakeFileTask(int port, const std::string& bytes, const CString& remote = u"up.bin") {
    zelvano::testing::WriteHostFile(dir_.Join("source.bin"), bytes);
    auto task = std::make_unique<CUploadTask>();
    TaskInfo* info = task->GetInfo();
    info->server_ip = u"127.0.0.1";
    info->server_port = port;
    info->username = u"user";
    info->password = u"pw";
    info->task_type = TASK_UPLOAD_FILE;
    info->filename = remote;
    info->source_file = WinPath("source.bin");
    info->save_pathname = info->source_file;
    info->filesize = static_cast<uint32_t>(bytes.size());
    info->block_count = PageCountForSize(info->filesize);
    return task;
  }

  // Runs the manager's retry step until the task leaves the running state or `rounds` ticks passed.
  static int DriveRetries(CUploadTask& task, int rounds) {
    for (int i = 0; i < rounds && task.GetState() == TASK_STATE_RUNNING; ++i) {
      WaitFor([&] { return task.AreWorkersIdle(); });
      Advance(10);
      if (task.IsRetryDue()) task.RetryOrFail();
    }
    return task.GetState();
  }
};

TEST_F(UploadTaskTest, EmptyFileIsAnnouncedAndFinishes) {
  UploadReceiver receiver([](ACE_SOCK_Stream&, const UploadRequest&) {});
  auto task = MakeFileTask(receiver.port(), "");
  EXPECT_EQ(TASK_STATE_RUNNING, task->Run());
  ASSERT_TRUE(WaitFor([&] { return task->GetState() == TASK_STATE_FINISHED && task->AreWorkersIdle(); }));
  ASSERT_EQ(1u, receiver.announcements().size());
  EXPECT_EQ(0u, receiver.announcements()[0].file_size);
  EXPECT_EQ(CString(u"up.bin"), receiver.announcements()[0].path);
  EXPECT_EQ(0u, receiver.announcements()[0].first_page);
}

TEST_F(UploadTaskTest, ReceiverThatHoldsPartOfTheFileGetsTheRestAndTheTaskFinishes) {
  const std::string bytes = PatternBytes(100000, 7);
  std::string received;
  UploadReceiver receiver([&](ACE_SOCK_Stream& stream, const UploadRequest& request) {
    EXPECT_EQ(100000u, request.file_size);
    for (uint32_t index = 16; index <= 24; ++index) {
      std::optional<std::string> page = UploadReceiver::AskPage(stream, index, 65536);
      if (!page) return;
      received += *page;
    }
  });
  auto task = MakeFileTask(receiver.port(), bytes);
  task->Run();
  ASSERT_TRUE(WaitFor([&] { return task->AreWorkersIdle(); }));
  receiver.Finish();
  EXPECT_EQ(bytes.substr(65536), received);
  EXPECT_EQ(TASK_STATE_FINISHED, task->GetState());
  EXPECT_EQ(100000u, task->GetBytesDone());
}

// A receiver that sends several requests, out of order, before it reads the answers: each answer
// comes in the order asked and names its page, and the file arrives whole.
TEST_F(UploadTaskTest, RequestsSentAheadAndOutOfOrderAreAnsweredInTheirOrder) {
  using namespace std::chrono_literals;
  const std::string bytes = PatternBytes(100000, 4);
  std::string received(bytes.size(), '\0');
  std::atomic<bool> whole{false};
  UploadReceiver receiver([&](ACE_SOCK_Stream& stream, const UploadRequest&) {
    const std::vector<std::vector<uint32_t>> batches = {
        {24, 3, 0, 17, 5, 1}, {2, 23, 4, 6, 22, 7}, {8, 21, 9, 10, 20, 11}, {12, 19, 13, 14, 18, 15}, {16}};
    for (const std::vector<uint32_t>& batch : batches) {
      for (const uint32_t index : batch) {
        PageRequest request;
        request.page_index = index;
        if (!SendRecord(stream, request, 5s)) return;
      }
      for (const uint32_t index : batch) {
        const std::optional<PageHeader> header = ReceiveRecord<PageHeader>(stream, 5s);
        const uint32_t length = PeerPageLength(static_cast<uint32_t>(bytes.size()), index);
        if (!header || header->page_index != index || header->length != length) return;
        if (!ReceiveExact(stream, received.data() + index * 4096, length, 5s)) return;
      }
    }
    whole = true;
  });
  auto task = MakeFileTask(receiver.port(), bytes);
  task->Run();
  ASSERT_TRUE(WaitFor([&] { return task->AreWorkersIdle(); }));
  receiver.Finish();
  EXPECT_TRUE(whole);
  EXPECT_EQ(bytes, received);
  EXPECT_EQ(TASK_STATE_FINISHED, task->GetState());
}

// The receiver started over with a larger resume point (its connection was re-created): the pages sent
// before count only through that point, so the task finishes only when every byte is there.
TEST_F(UploadTaskTest, NewResumePointStartsTheCountAgain) {
  const std::string bytes = PatternBytes(100000, 3);
  std::atomic<int> connection{0};
  UploadReceiver receiver([&](ACE_SOCK_Stream& stream, const UploadRequest&) {
    const int n = connection++;
    const uint32_t first = n == 0 ? 0 : n == 1 ? 10 : 15;
    const uint32_t last = n == 0 ? 9 : n == 1 ? 14 : 24;
    for (uint32_t index = first; index <= last; ++index) {
      if (!UploadReceiver::AskPage(stream, index, first * 4096)) return;
    }
  });
  SetMaxRetry(5);
  auto task = MakeFileTask(receiver.port(), bytes);
  task->Run();
  ASSERT_TRUE(WaitFor([&] { return task->AreWorkersIdle(); }));
  EXPECT_EQ(TASK_STATE_RUNNING, task->GetState());
  EXPECT_EQ(40960u, task->GetBytesDone());
  Advance(10);
  ASSERT_TRUE(task->IsRetryDue());
  task->RetryOrFail();
  ASSERT_TRUE(WaitFor([&] { return connection >= 2 && task->AreWorkersIdle(); }));
  EXPECT_EQ(TASK_STATE_RUNNING, task->GetState()) << "finished with 25 of its 100000 bytes missing";
  EXPECT_EQ(61440u, task->GetBytesDone());
  Advance(10);
  ASSERT_TRUE(task->IsRetryDue());
  task->RetryOrFail();
  ASSERT_TRUE(WaitFor([&] { return connection >= 3 && task->AreWorkersIdle(); }));
  EXPECT_EQ(TASK_STATE_FINISHED, task->GetState());
  EXPECT_EQ(2, task->GetInfo()->retries_done);
}

TEST_F(UploadTaskTest, RequestPastTheEndEndsTheWorkerAndTheTaskFailsOnceIdle) {
  std::atomic<int> after_refusal{-1};
  UploadReceiver receiver([&](ACE_SOCK_Stream& stream, const UploadRequest&) {
    ASSERT_TRUE(UploadReceiver::AskPage(stream, 0, 0));
    EXPECT_FALSE(UploadReceiver::AskPage(stream, 3, 0));  // a 10000-byte file has pages 0 to 2
    char byte = 0;
    after_refusal = static_cast<int>(stream.recv(&byte, 1));  // 0: the sender closed
  });
  auto task = MakeFileTask(receiver.port(), PatternBytes(10000, 1));
  task->Run();
  ASSERT_TRUE(WaitFor([&] { return after_refusal >= 0 && task->AreWorkersIdle(); }));
  EXPECT_EQ(0, after_refusal.load());
  EXPECT_EQ(0, task->GetInfo()->pending_retries);
  // No retry is pending and data is missing: the task cannot go on and fails instead of staying running.
  EXPECT_FALSE(task->IsRetryDue());
  EXPECT_EQ(TASK_STATE_FAILED, task->GetState());
}

TEST_F(UploadTaskTest, UnreachableReceiverFailsAfterItsRetries) {
  int port = 0;
  {
    UploadReceiver closed;
    port = closed.port();
  }
  SetMaxRetry(2);
  auto task = MakeFileTask(port, PatternBytes(5000, 2));
  task->Run();
  EXPECT_EQ(TASK_STATE_FAILED, DriveRetries(*task, 10));
  EXPECT_EQ(2, task->GetInfo()->retries_done);
}

TEST_F(UploadTaskTest, DirectoryTaskFailsWhileRefusedAndFinishesWhenMade) {
  UploadReceiver receiver;
  receiver.make_dir_ok = false;
  CUploadTask task;
  TaskInfo* info = task.GetInfo();
  info->server_ip = u"127.0.0.1";
  info->server_port = receiver.port();
  info->username = u"user";
  info->task_type = TASK_UPLOAD_DIR;
  info->filename = u"top\\sub";
  // The request runs on its own thread: a Run after it ended takes the answer.
  EXPECT_EQ(TASK_STATE_WAITING, task.Run());
  EXPECT_TRUE(WaitFor([&] { return task.Run() == TASK_STATE_FAILED; }));
  receiver.make_dir_ok = true;
  EXPECT_TRUE(WaitFor([&] { return task.Run() == TASK_STATE_FINISHED; }));
  EXPECT_EQ((std::vector<std::u16string>{u"top\\sub", u"top\\sub"}), receiver.made_dirs());
}

TEST_F(UploadTaskTest, FailedTaskStartsAgainOnceItsSourceIsBack) {
  UploadReceiver receiver;
  const std::string bytes = PatternBytes(300000, 5);
  auto task = MakeFileTask(receiver.port(), bytes);
  ASSERT_EQ(0, std::remove(dir_.Join("source.bin").c_str()));
  EXPECT_EQ(TASK_STATE_FAILED, task->Run());
  zelvano::testing::WriteHostFile(dir_.Join("source.bin"), bytes);
  task->Start(TASK_STATE_RESUME);
  EXPECT_EQ(TASK_STATE_RUNNING, task->Run());
  ASSERT_TRUE(WaitFor([&] { return task->GetState() == TASK_STATE_FINISHED && task->AreWorkersIdle(); }));
  EXPECT_EQ(bytes, receiver.file(u"up.bin")->bytes);
}

TEST_F(UploadTaskTest, PausedTaskRestartsItsJobsAndCompletes) {
  const std::string bytes = PatternBytes(1 << 20, 9);
  std::promise<void> paused;
  std::shared_future<void> paused_seen = paused.get_future().share();
  std::atomic<int> connection{0};
  // What the paused uploader did with a page asked for: -1 not asked yet, 1 refused, 0 sent.
  std::atomic<int> refused_while_paused{-1};
  std::string received(bytes.size(), '\0');
  UploadReceiver receiver([&](ACE_SOCK_Stream& stream, const UploadRequest&) {
    const int n = connection++;
    const uint32_t first = n == 0 ? 0 : 10;
    const uint32_t last = n == 0 ? 9 : 255;
    for (uint32_t index = first; index <= last; ++index) {
      std::optional<std::string> page = UploadReceiver::AskPage(stream, index, first * 4096);
      if (!page) return;
      received.replace(index * 4096, page->size(), *page);
    }
    if (n == 0) {
      paused_seen.wait_for(std::chrono::seconds(10));
      refused_while_paused = UploadReceiver::AskPage(stream, 10, 0) ? 0 : 1;
    }
  });
  SetThreadCount(1);
  auto task = MakeFileTask(receiver.port(), bytes);
  EXPECT_EQ(TASK_STATE_RUNNING, task->Run());
  ASSERT_TRUE(WaitFor([&] { return task->GetBytesDone() == 40960; }));
  EXPECT_EQ(1, task->Pause());
  paused.set_value();
  ASSERT_TRUE(WaitFor([&] { return task->AreWorkersIdle() && refused_while_paused != -1; }));
  EXPECT_EQ(1, refused_while_paused);
  EXPECT_EQ(TASK_STATE_PAUSED, task->GetState());
  task->Start(TASK_STATE_RESUME);
  EXPECT_EQ(TASK_STATE_RUNNING, task->Run());
  // The restarted run's speed counts from the bytes already sent.
  EXPECT_EQ(40960u, task->GetStartBytes());
  ASSERT_TRUE(WaitFor([&] { return task->GetState() == TASK_STATE_FINISHED && task->AreWorkersIdle(); }));
  receiver.Finish();
  EXPECT_EQ(2, connection.load());
  EXPECT_EQ(bytes, received);
}

// A receiver that holds the first pages already (an upload started again after the program ended)
// moves the count at once; the rate counts only the pages this run sent.
TEST_F(UploadTaskTest, RateOfAResumedUploadCountsOnlyWhatThisRunSent) {
  const std::string bytes = PatternBytes(1 << 20, 3);
  std::promise<void> finish;
  std::shared_future<void> finished = finish.get_future().share();
  UploadReceiver receiver([&](ACE_SOCK_Stream& stream, const UploadRequest&) {
    for (uint32_t index = 200; index < 210; ++index) {
      if (!UploadReceiver::AskPage(stream, index, 200 * 4096)) return;
    }
    finished.wait_for(std::chrono::seconds(20));
  });
  SetThreadCount(1);
  auto task = MakeFileTask(receiver.port(), bytes);
  EXPECT_EQ(TASK_STATE_RUNNING, task->Run());
  EXPECT_EQ(std::nullopt, task->SampleRate());
  ASSERT_TRUE(WaitFor([&] { return task->GetBytesDone() == 210 * 4096; }));
  Advance(1000);
  EXPECT_EQ(std::optional<uint32_t>(10 * 4096), task->SampleRate());
  finish.set_value();
  task->Pause();
  ASSERT_TRUE(WaitFor([&] { return task->AreWorkersIdle(); }));
  receiver.Finish();
}

TEST_F(UploadTaskTest, SavedRecordHoldsZerosForTheDownloadCounters) {
  CTaskDocument& doc = CTaskDocument::Instance();
  AddUploadTaskRecord(u"10.1.1.1", u"kept.bin", u"c:\\kept.bin");
  {
    CUploadTask task;
    TaskInfo* info = task.GetInfo();
    info->server_ip = u"10.1.1.1";
    info->server_port = 9;
    info->task_type = TASK_UPLOAD_FILE;
    info->filename = u"kept.bin";
    info->source_file = u"c:\\kept.bin";
    info->filesize = 5000;
    info->write_count = 4096;
    info->block_count = 2;
    task.Start(TASK_STATE_FAILED);
  }
  doc.Lock();
  CTaskNode* record = doc.FindUploadTask(u"10.1.1.1", u"kept.bin");
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(TASK_STATE_FAILED, record->GetTaskState()) << "a failed task stays failed";
  EXPECT_EQ(0u, record->GetWriteCount());
  EXPECT_EQ(5000u, record->GetFilesize());
  EXPECT_EQ(CString(u"c:\\kept.bin"), record->GetSourceFile());
  doc.Unlock();
}

// A failed upload whose port the user corrected reaches the receiver when started again.
TEST_F(UploadTaskTest, EditedPortReachesTheRestartedWorkers) {
  int closed_port = 0;
  {
    UploadReceiver closed;
    closed_port = closed.port();
  }
  SetMaxRetry(0);
  const std::string bytes = PatternBytes(300000, 23);
  auto task = MakeFileTask(closed_port, bytes);
  task->Run();
  EXPECT_EQ(TASK_STATE_FAILED, DriveRetries(*task, 10));
  UploadReceiver receiver;
  {
    CTaskLock lock(*task);
    task->GetInfo()->server_port = receiver.port();
  }
  task->Start(TASK_STATE_RESUME);
  EXPECT_EQ(TASK_STATE_RUNNING, task->Run());
  ASSERT_TRUE(WaitFor([&] { return task->GetState() == TASK_STATE_FINISHED && task->AreWorkersIdle(); }));
  EXPECT_EQ(bytes, receiver.file(u"up.bin")->bytes);
}

}  // namespace
