#include <gtest/gtest.h>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <sys/socket.h>

#include <atomic>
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
using zelvano::testing::WaitUntil;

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
      WaitUntil([&] { return task.AreWorkersIdle(); });
      Advance(10);
      if (task.IsRetryDue()) task.RetryOrFail();
    }
    return task.GetState();
  }
};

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
  task->GetInfo()->write_count = 65536;  // the task sent those bytes in an earlier run
  task->Run();
  ASSERT_TRUE(WaitUntil([&] { return task->AreWorkersIdle(); }));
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
  ASSERT_TRUE(WaitUntil([&] { return task->AreWorkersIdle(); }));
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
  ASSERT_TRUE(WaitUntil([&] { return task->AreWorkersIdle(); }));
  EXPECT_EQ(TASK_STATE_RUNNING, task->GetState());
  EXPECT_EQ(40960u, task->GetBytesDone());
  Advance(10);
  ASSERT_TRUE(task->IsRetryDue());
  task->RetryOrFail();
  ASSERT_TRUE(WaitUntil([&] { return connection >= 2 && task->AreWorkersIdle(); }));
  EXPECT_EQ(TASK_STATE_RUNNING, task->GetState()) << "finished with 25 of its 100000 bytes missing";
  EXPECT_EQ(61440u, task->GetBytesDone());
  Advance(10);
  ASSERT_TRUE(task->IsRetryDue());
  task->RetryOrFail();
  ASSERT_TRUE(WaitUntil([&] { return connection >= 3 && task->AreWorkersIdle(); }));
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
  ASSERT_TRUE(WaitUntil([&] { return after_refusal >= 0 && task->AreWorkersIdle(); }));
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
  EXPECT_TRUE(WaitUntil([&] { return task.Run() == TASK_STATE_FAILED; }));
  receiver.make_dir_ok = true;
  EXPECT_TRUE(WaitUntil([&] { return task.Run() == TASK_STATE_FINISHED; }));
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
  ASSERT_TRUE(WaitUntil([&] { return task->GetState() == TASK_STATE_FINISHED && task->AreWorkersIdle(); }));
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
  ASSERT_TRUE(WaitUntil([&] { return task->GetBytesDone() == 40960; }));
  EXPECT_EQ(1, task->Pause());
  paused.set_value();
  ASSERT_TRUE(WaitUntil([&] { return task->AreWorkersIdle() && refused_while_paused != -1; }));
  EXPECT_EQ(1, refused_while_paused);
  EXPECT_EQ(TASK_STATE_PAUSED, task->GetState());
  task->Start(TASK_STATE_RESUME);
  EXPECT_EQ(TASK_STATE_RUNNING, task->Run());
  // The restarted run's speed counts from the bytes already sent.
  EXPECT_EQ(40960u, task->GetStartBytes());
  ASSERT_TRUE(WaitUntil([&] { return task->GetState() == TASK_STATE_FINISHED && task->AreWorkersIdle(); }));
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
  task->GetInfo()->write_count = 200 * 4096;  // the task sent those bytes in an earlier run
  EXPECT_EQ(TASK_STATE_RUNNING, task->Run());
  EXPECT_EQ(std::nullopt, task->SampleRate());
  ASSERT_TRUE(WaitUntil([&] { return task->GetBytesDone() == 210 * 4096; }));
  Advance(1000);
  EXPECT_EQ(std::optional<uint32_t>(10 * 4096), task->SampleRate());
  finish.set_value();
  task->Pause();
  ASSERT_TRUE(WaitUntil([&] { return task->AreWorkersIdle(); }));
  receiver.Finish();
}

// write_count marks a task that sent pages before: a stored mark survives a run that sent nothing.
TEST_F(UploadTaskTest, SavedRecordKeepsTheMarkOfPagesSent) {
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
  EXPECT_EQ(4096u, record->GetWriteCount());
  EXPECT_EQ(5000u, record->GetFilesize());
  EXPECT_EQ(CString(u"c:\\kept.bin"), record->GetSourceFile());
  doc.Unlock();
}

// How a receiver ends a stream once it has every page it asked for.
enum class StreamEnd { kClose, kReset, kSilence };

void EndStream(ACE_SOCK_Stream& stream, StreamEnd end) {
  if (end == StreamEnd::kReset) {
    linger hard{1, 0};
    stream.set_option(SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  } else if (end == StreamEnd::kSilence) {
    // Holds the stream until the uploader gives up on it (after its data limit, which slow builds
    // stretch as they stretch this wait).
    char byte = 0;
    ACE_Time_Value wait(static_cast<time_t>(zelvano::testing::Scaled(std::chrono::seconds(10)).count() / 1000), 0);
    stream.recv(&byte, 1, &wait);
  }
}

// Every page sent is not yet a finished upload: only the receiver's normal close of the stream says it
// holds them. A reset or a silence leaves the task running for a retry, and the retry's receiver, which
// holds the whole file and closes that stream and a fresh one at once, finishes it.
TEST_F(UploadTaskTest, FinishesOnlyWhenTheReceiverClosesNormally) {
  const struct {
    const char* name;
    StreamEnd end;
    int connections;
  } cases[] = {{"close", StreamEnd::kClose, 1}, {"reset", StreamEnd::kReset, 3}, {"silence", StreamEnd::kSilence, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = PatternBytes(10000, 11);
    std::atomic<int> connection{0};
    std::string received(bytes.size(), '\0');
    // Set once the first stream's receiver is done with `received`.
    std::atomic<bool> first_done{false};
    UploadReceiver receiver([&](ACE_SOCK_Stream& stream, const UploadRequest&) {
      if (connection++ > 0) return;  // holds the whole file: closes at once
      struct SetOnReturn {
        std::atomic<bool>& flag;
        ~SetOnReturn() { flag = true; }
      } done{first_done};
      for (uint32_t index = 0; index < 3; ++index) {
        std::optional<std::string> page = UploadReceiver::AskPage(stream, index, 0);
        if (!page) return;
        received.replace(index * 4096, page->size(), *page);
      }
      EndStream(stream, c.end);
    });
    auto task = MakeFileTask(receiver.port(), bytes);
    task->Run();
    ASSERT_TRUE(WaitUntil([&] { return first_done && task->AreWorkersIdle(); }));
    EXPECT_EQ(bytes, received);
    if (c.connections > 1) {
      EXPECT_EQ(TASK_STATE_RUNNING, task->GetState()) << "finished on the counts alone";
      EXPECT_EQ(1, task->GetInfo()->pending_retries);
    }
    EXPECT_EQ(TASK_STATE_FINISHED, DriveRetries(*task, 10));
    EXPECT_EQ(c.connections, connection.load());
  }
}

// Streams that failed are made good by a later one, whichever thread runs it: when every stream of
// the first run is reset before all pages went out, the first retry, whose stream and fresh stream the
// receiver (now holding the file) closes at once, finishes the task.
TEST_F(UploadTaskTest, ARetryAfterEveryStreamFailedFinishes) {
  SetThreadCount(2);
  const std::string bytes = PatternBytes(2 * kSingleThreadBelowBytes, 13);
  const uint32_t pages = PageCountForSize(static_cast<uint32_t>(bytes.size()));
  std::atomic<int> connection{0};
  std::atomic<uint32_t> next_page{0};
  UploadReceiver receiver([&](ACE_SOCK_Stream& stream, const UploadRequest&) {
    if (connection++ >= 2) return;  // holds the whole file: closes at once
    // The two streams share out the pages but the last, then both are reset.
    for (uint32_t index = next_page++; index + 1 < pages; index = next_page++) {
      if (!UploadReceiver::AskPage(stream, index, 0)) return;
    }
    EndStream(stream, StreamEnd::kReset);
  });
  auto task = MakeFileTask(receiver.port(), bytes);
  task->Run();
  ASSERT_TRUE(WaitUntil([&] { return connection >= 2 && task->AreWorkersIdle(); }));
  EXPECT_EQ(TASK_STATE_RUNNING, task->GetState());
  EXPECT_EQ(TASK_STATE_FINISHED, DriveRetries(*task, 10));
  EXPECT_EQ(4, connection.load());
}

// An empty file is finished, as any other, only on the receiver's word: a close at once counts when a
// fresh connection is closed at once too. A receiver that cannot take the fresh one (killed right after
// it read the announcement, which closes the stream as a receiver holding the file does) leaves the
// task unfinished.
TEST_F(UploadTaskTest, AnEmptyFileIsFinishedOnlyWhenAFreshConnectionConfirmsIt) {
  const struct {
    const char* name;
    bool confirms;
  } cases[] = {{"the receiver holds it", true}, {"the receiver is gone after the announcement", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploadReceiver receiver([&](ACE_SOCK_Stream& stream, const UploadRequest&) {
      if (!c.confirms && receiver.uploads > 1) EndStream(stream, StreamEnd::kReset);
    });
    auto task = MakeFileTask(receiver.port(), "");
    EXPECT_EQ(TASK_STATE_RUNNING, task->Run());
    ASSERT_TRUE(WaitUntil([&] { return receiver.uploads >= 2 && task->AreWorkersIdle(); }));
    receiver.Finish();
    ASSERT_EQ(2u, receiver.announcements().size());
    for (const UploadRequest& announcement : receiver.announcements()) {
      EXPECT_EQ(0u, announcement.file_size);
      EXPECT_EQ(CString(u"up.bin"), announcement.path);
      EXPECT_EQ(0u, announcement.first_page);
    }
    EXPECT_EQ(c.confirms ? TASK_STATE_FINISHED : TASK_STATE_RUNNING, task->GetState());
  }
}

// A receiver killed right after it read the announcement also ends the stream before any request. The
// worker takes that for a receiver holding the whole file only when a fresh connection is closed at
// once too; here the receiver, started again, asks for the page it lacks instead, and the file arrives
// whole.
TEST_F(UploadTaskTest, AStreamClosedAtOnceIsNoFinishedUploadUntilAFreshOneIs) {
  const std::string bytes = PatternBytes(10000, 14);
  std::string received(bytes.size(), '\0');
  std::atomic<int> connection{0};
  std::atomic<bool> first_done{false};
  std::atomic<int> pages_in{0};
  UploadReceiver receiver([&](ACE_SOCK_Stream& stream, const UploadRequest&) {
    const int number = connection++;
    if (number == 1) return;  // killed after the announcement
    const uint32_t first = number == 0 ? 0 : 2;
    const uint32_t end = number == 0 ? 2 : 3;
    for (uint32_t index = first; index < end; ++index) {
      std::optional<std::string> page = UploadReceiver::AskPage(stream, index, first * 4096);
      if (!page) return;
      received.replace(index * 4096, page->size(), *page);
      ++pages_in;
    }
    if (number == 0) {
      first_done = true;
      EndStream(stream, StreamEnd::kReset);
    }
  });
  auto task = MakeFileTask(receiver.port(), bytes);
  task->Run();
  ASSERT_TRUE(WaitUntil([&] { return first_done && task->AreWorkersIdle(); }));
  EXPECT_EQ(TASK_STATE_RUNNING, task->GetState());
  EXPECT_EQ(TASK_STATE_FINISHED, DriveRetries(*task, 10));
  EXPECT_EQ(3, connection.load());
  ASSERT_TRUE(WaitUntil([&] { return pages_in == 3; }));
  EXPECT_EQ(bytes, received);
}

// A task that never sent a page does not write over, or into, a file the receiver holds: it fails at
// once, sends nothing, and says why (a receiver that closes at once may also have refused it). A task
// that sent pages before goes on from the receiver's point, or finishes when the receiver holds
// everything.
TEST_F(UploadTaskTest, AFreshTaskNeverWritesIntoAFileTheReceiverHolds) {
  const struct {
    const char* name;
    bool sent_before;
    bool closes_at_once;  // else the receiver asks to resume at 4096
    int state;
    int pages_sent;
  } cases[] = {
      {"fresh, receiver resumes", false, false, TASK_STATE_FAILED, 0},
      {"fresh, receiver holds all", false, true, TASK_STATE_FAILED, 0},
      {"sent before, receiver resumes", true, false, TASK_STATE_FINISHED, 2},
      {"sent before, receiver holds all", true, true, TASK_STATE_FINISHED, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> pages_sent{0};
    UploadReceiver receiver([&](ACE_SOCK_Stream& stream, const UploadRequest&) {
      if (c.closes_at_once) return;
      for (uint32_t index = 1; index < 3; ++index) {
        if (!UploadReceiver::AskPage(stream, index, 4096)) return;
        ++pages_sent;
      }
    });
    auto task = MakeFileTask(receiver.port(), PatternBytes(10000, 12), u"dir\\dup.txt");
    if (c.sent_before) task->GetInfo()->write_count = 4096;
    task->Run();
    ASSERT_TRUE(WaitUntil([&] { return receiver.uploads >= 1 && task->AreWorkersIdle(); }));
    receiver.Finish();
    EXPECT_FALSE(task->IsRetryDue());
    EXPECT_EQ(c.state, task->GetState());
    EXPECT_EQ(c.pages_sent, pages_sent.load());
    // A task that sent pages before takes a close at once for the whole file only on a fresh connection.
    EXPECT_EQ(c.sent_before && c.closes_at_once ? 2 : 1, receiver.uploads.load());
    const std::optional<CString> note = task->TakeFailureNote();
    if (c.state == TASK_STATE_FAILED && !c.closes_at_once) {
      ASSERT_TRUE(note.has_value());
      EXPECT_EQ(CString(u"上传失败, 对方已有同名文件: dir\\dup.txt"), *note);
    } else {
      EXPECT_FALSE(note.has_value());
    }
    EXPECT_EQ(c.state == TASK_STATE_FAILED && c.closes_at_once ? TaskFailure::kRefused : TaskFailure::kNone,
              task->GetLastFailure());
  }
}

// Once a page went out, the record says so, and the task counts as one that sent pages when it is
// restored.
TEST_F(UploadTaskTest, TheRecordMarksATaskThatSentPages) {
  UploadReceiver receiver([&](ACE_SOCK_Stream& stream, const UploadRequest&) {
    UploadReceiver::AskPage(stream, 0, 0);
    EndStream(stream, StreamEnd::kReset);
  });
  SetMaxRetry(0);
  auto task = MakeFileTask(receiver.port(), PatternBytes(10000, 13), u"marked.bin");
  AddUploadTaskRecord(u"127.0.0.1", u"marked.bin", task->GetInfo()->source_file);
  task->SaveProgress();
  CTaskDocument& doc = CTaskDocument::Instance();
  doc.Lock();
  ASSERT_NE(nullptr, doc.FindUploadTask(u"127.0.0.1", u"marked.bin"));
  EXPECT_EQ(0u, doc.FindUploadTask(u"127.0.0.1", u"marked.bin")->GetWriteCount());
  doc.Unlock();
  task->Run();
  EXPECT_EQ(TASK_STATE_FAILED, DriveRetries(*task, 10));
  task->SaveProgress();
  doc.Lock();
  EXPECT_EQ(4096u, doc.FindUploadTask(u"127.0.0.1", u"marked.bin")->GetWriteCount());
  doc.RemoveUploadTask(u"127.0.0.1", u"marked.bin");
  doc.Unlock();
}

// A pause ends the wait on a receiver that stopped asking at once, not after the data limit.
TEST_F(UploadTaskTest, APauseEndsTheWaitOnAStalledReceiverAtOnce) {
  SetData(600);  // far beyond any wait of the test: only the stop can end the receive in time
  std::atomic<bool> asked{false};
  UploadReceiver receiver([&](ACE_SOCK_Stream& stream, const UploadRequest&) {
    UploadReceiver::AskPage(stream, 0, 0);
    asked = true;
    EndStream(stream, StreamEnd::kSilence);
  });
  auto task = MakeFileTask(receiver.port(), PatternBytes(10000, 14));
  task->Run();
  ASSERT_TRUE(WaitUntil([&] { return asked.load(); }));
  task->Pause();
  EXPECT_TRUE(WaitUntil([&] { return task->AreWorkersIdle(); }));
  EXPECT_EQ(TASK_STATE_PAUSED, task->GetState());
}

// Deleting a directory task whose receiver holds back its answer ends the request's thread at once.
TEST_F(UploadTaskTest, DeletingADirectoryTaskEndsItsRequest) {
  ACE_SOCK_Acceptor acceptor;
  ACE_INET_Addr local(static_cast<u_short>(0), "127.0.0.1", AF_INET);
  ASSERT_EQ(0, acceptor.open(local, 1, AF_INET));
  ACE_INET_Addr bound;
  acceptor.get_local_addr(bound);
  ACE_SOCK_Stream held;
  std::atomic<bool> accepted{false};
  std::thread accept_thread([&] {
    ACE_Time_Value wait(20, 0);
    if (acceptor.accept(held, nullptr, &wait) == 0) accepted = true;
  });
  auto task = std::make_unique<CUploadTask>();
  TaskInfo* info = task->GetInfo();
  info->server_ip = u"127.0.0.1";
  info->server_port = bound.get_port_number();
  info->task_type = TASK_UPLOAD_DIR;
  info->filename = u"held";
  EXPECT_EQ(TASK_STATE_WAITING, task->Run());
  accept_thread.join();
  ASSERT_TRUE(accepted.load());
  auto deleted = std::async(std::launch::async, [&] { task.reset(); });
  EXPECT_EQ(std::future_status::ready, deleted.wait_for(zelvano::testing::Scaled(std::chrono::seconds(20))));
  deleted.get();
  held.close();
  acceptor.close();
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
  ASSERT_TRUE(WaitUntil([&] { return task->GetState() == TASK_STATE_FINISHED && task->AreWorkersIdle(); }));
  EXPECT_EQ(bytes, receiver.file(u"up.bin")->bytes);
}

}  // namespace
