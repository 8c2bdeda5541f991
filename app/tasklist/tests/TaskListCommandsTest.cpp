#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/tasklist/TaskList.h"
#include "app/tasklist/tests/TaskListTestSupport.h"
#include "common/log/OperationLog.h"
#include "common/text/TextHelpers.h"
#include "platform/fs/WindowsPath.h"
#include "tests/support/FakeListView.h"
#include "tests/support/PrintCString.h"
#include "tests/support/TempDir.h"
#include "transfer/tasks/DownloadTaskManager.h"
#include "transfer/tasks/UploadTaskManager.h"
#include "transfer/tasks/tests/TaskFixture.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"
#include "xmlconfig/tasks/TaskDocument.h"

namespace {

using zelvano::testing::FakeFileIconList;
using zelvano::testing::FakeListView;
using zelvano::testing::FakeTaskListHost;
using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;

constexpr char16_t kPeer[] = u"10.9.0.1";

// The lists of every mode and what their commands act on: download tasks a (waiting), b (paused),
// c (failed), d (running); upload tasks e, f, g, h in the same states; three downloaded files, of
// which z is no longer on disk, stored with a doubled separator that their rows do not show; three log
// entries.
struct World {
  explicit World(int mode) {
    const int states[] = {TASK_STATE_WAITING, TASK_STATE_PAUSED, TASK_STATE_FAILED, TASK_STATE_RUNNING};
    for (int i = 0; i < 4; ++i) {
      const CString name(static_cast<char16_t>(u'a' + i));
      CDownloadTask* task =
          downloads.AddTask(kPeer, 8088, u"u", u"p", CString(u"d:\\r\\") + name, TASK_DOWNLOAD_FILE, 100, Local(name));
      task->SetState(states[i]);
      const CString upload_name(static_cast<char16_t>(u'e' + i));
      CUploadTask* upload = uploads.AddTask(kPeer, 8088, u"u", u"p", upload_name, Local(upload_name), TASK_UPLOAD_FILE,
                                            1, Local(upload_name));
      upload->Start(states[i]);
    }
    for (const char* name : {"x", "y", "z"}) {
      WriteHostFile(dir.Join(std::string(name) + ".bin"), name);
      downloaded.Add(CString::FromUtf8(name), Local(u"\\" + CString::FromUtf8(std::string(name) + ".bin")), 1, kPeer,
                     u"d:\\r\\x", u"");
    }
    std::remove(dir.Join("z.bin").c_str());
    mkdir(dir.Join("share").c_str(), 0755);
    WriteHostFile(dir.Join("share/p.txt"), "p");
    for (const char16_t* text : {u"l1", u"l2", u"l3"}) log.Write(text, LOG_KIND_INFO);

    view.SetTaskManagers(&downloads, &uploads);
    view.SetMode(mode);
    view.BuildColumns(mode);
    switch (mode) {
      case LIST_MODE_DOWNLOAD_TASKS:
        for (int i = 0; i < downloads.GetTaskCount(); ++i) downloads.InsertRow(&list, downloads.GetTask(i));
        break;
      case LIST_MODE_UPLOAD_TASKS:
        for (int i = 0; i < uploads.GetTaskCount(); ++i) uploads.InsertRow(&list, uploads.GetTask(i));
        break;
      case LIST_MODE_SHARE_FILES: view.ListDirectory(Local(u"share\\")); break;
      case LIST_MODE_DOWNLOADED_FILES: view.FillDownloadedFiles(); break;
      case LIST_MODE_OPERATION_LOG: view.FillOperationLog(); break;
      default:  // the serving connections: rows of the connection registry
        list.InsertRow(0, {u"", u"served.bin"}, 2, 0);
        break;
    }
  }

  CString Local(const CString& name) const { return HostToWindowsPath(dir.path()) + u"\\" + name; }

  void Select(const std::vector<int>& rows) {
    for (int row : rows) list.rows.at(static_cast<size_t>(row)).selected = true;
  }

  TempDir dir;
  FakeListView list;
  FakeFileIconList icons;
  FakeTaskListHost host;
  CLockedOperationLog log{HostToWindowsPath(dir.Join("op.log"))};
  CDownloadedFiles downloaded;
  CDownloadTaskManager downloads;
  CUploadTaskManager uploads;
  CTaskList view{list, icons, host, log, downloaded};
};

// What a world holds, to compare before and after a command.
struct Snapshot {
  std::vector<std::string> tasks;  // in list order, downloads then uploads
  std::map<std::string, int> states;
  std::map<std::string, std::string> logins;  // port/user/password
  std::set<std::string> records;              // tasks with a record in the task document
  std::vector<std::string> rows;
  size_t log_entries = 0;
  int downloaded = 0;
};

Snapshot Take(World& w) {
  Snapshot s;
  auto note = [&](CTransferTask* task, bool has_record) {
    const TaskInfo* info = task->GetInfo();
    const std::string name = info->filename.ToUtf8();
    s.tasks.push_back(name);
    s.states[name] = task->GetState();
    s.logins[name] = std::to_string(info->server_port) + "/" + info->username.ToUtf8() + "/" + info->password.ToUtf8();
    if (has_record) s.records.insert(name);
  };
  CTaskDocument& document = CTaskDocument::Instance();
  for (int i = 0; i < w.downloads.GetTaskCount(); ++i) note(w.downloads.GetTask(i), true);
  for (int i = 0; i < w.uploads.GetTaskCount(); ++i) note(w.uploads.GetTask(i), true);
  // Records of tasks gone from the lists.
  for (char c = 'a'; c <= 'h'; ++c) {
    const CString name(static_cast<char16_t>(c));
    const bool has = c <= 'd' ? document.FindDownloadTask(kPeer, name, CString(u"d:\\r\\") + name) != nullptr
                              : document.FindUploadTask(kPeer, name) != nullptr;
    if (has) {
      s.records.insert(name.ToUtf8());
    } else {
      s.records.erase(name.ToUtf8());
    }
  }
  const bool task_rows = w.view.GetMode() == LIST_MODE_DOWNLOAD_TASKS || w.view.GetMode() == LIST_MODE_UPLOAD_TASKS;
  for (const auto& row : w.list.rows) {
    const CString& text = row.columns.at(task_rows ? 1 : 0);
    s.rows.push_back(text.ToUtf8());
  }
  s.log_entries = w.log.records().size();
  s.downloaded = w.downloaded.GetCount();
  return s;
}

// The changes from `before` to `after`, and what the host was asked, as words; the world's folder
// shows as "$".
std::string Describe(const Snapshot& before, const Snapshot& after, const World& w) {
  std::vector<std::string> words;
  std::vector<std::string> kept;
  for (const std::string& name : before.tasks) {
    if (after.states.count(name) == 0) {
      words.push_back("-" + name);
      continue;
    }
    kept.push_back(name);
    if (after.states.at(name) != before.states.at(name)) {
      words.push_back(name + ":" + std::to_string(after.states.at(name)));
    }
    if (after.logins.at(name) != before.logins.at(name)) words.push_back(name + "=" + after.logins.at(name));
  }
  if (kept != after.tasks) {
    std::string order = "order:";
    for (const std::string& name : after.tasks) order += name;
    words.push_back(order);
  }
  for (const std::string& name : before.records) {
    if (after.records.count(name) == 0) words.push_back("norec:" + name);
  }
  if (after.rows != before.rows) {
    std::string rows = "rows:";
    for (size_t i = 0; i < after.rows.size(); ++i) rows += (i ? "," : "") + after.rows[i];
    words.push_back(rows);
  }
  if (after.log_entries != before.log_entries) words.push_back("log:" + std::to_string(after.log_entries));
  if (after.downloaded != before.downloaded) words.push_back("dl:" + std::to_string(after.downloaded));
  const std::string folder = HostToWindowsPath(w.dir.path()).ToUtf8();
  for (std::string event : w.host.events) {
    if (const size_t at = event.find(folder); at != std::string::npos) event.replace(at, folder.size(), "$");
    words.push_back(event);
  }
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

using Command = void (CTaskList::*)();

struct CommandInfo {
  const char* name;
  Command run;
  std::set<int> modes;  // where it acts
};

const std::vector<CommandInfo>& Commands() {
  static const std::vector<CommandInfo> commands = {
      {"start", &CTaskList::OnStartTask, {1, 2}},
      {"pause", &CTaskList::OnPauseTask, {1, 2}},
      {"delete", &CTaskList::OnDeleteTask, {1, 2}},
      {"up", &CTaskList::OnMoveTaskUp, {1, 2}},
      {"down", &CTaskList::OnMoveTaskDown, {1, 2}},
      {"properties", &CTaskList::OnTaskProperties, {1, 2}},
      {"downloaded properties", &CTaskList::OnDownloadedProperties, {1, 2, 3, 4, 5, 6, 7}},
      {"delete downloaded", &CTaskList::OnDeleteDownloaded, {4}},
      {"open file", &CTaskList::OnOpenDownloadedFile, {4}},
      {"open folder", &CTaskList::OnOpenContainingFolder, {4}},
      {"clear log", &CTaskList::OnClearLog, {7}},
  };
  return commands;
}

const CommandInfo& CommandNamed(const std::string& name) {
  for (const CommandInfo& command : Commands()) {
    if (name == command.name) return command;
  }
  throw std::logic_error("no command " + name);
}

class TaskListCommandsTest : public zelvano::testing::TaskTest {
 protected:
  // Runs the command in a fresh world of that mode with those rows selected; gives what changed.
  std::string Run(const std::string& command, int mode, const std::vector<int>& selected) {
    World world(mode);
    world.host.sheet_answer = TaskSheetFields{};
    world.host.sheet_answer->port = 9001;
    world.host.sheet_answer->user_name = u"u2";
    world.host.sheet_answer->password = u"p2";
    world.Select(selected);
    const Snapshot before = Take(world);
    (world.view.*CommandNamed(command).run)();
    EXPECT_EQ(0, world.host.busy_depth);
    return Describe(before, Take(world), world);
  }
};

TEST_F(TaskListCommandsTest, CommandTable) {
  struct Case {
    const char* command;
    int mode;
    std::vector<int> selected;
    const char* effect;
  };
  std::vector<Case> cases = {
      // Start: paused and failed tasks of every selected row are asked to start.
      {"start", 1, {0, 1, 2, 3}, "b:4 c:4"},
      {"start", 2, {1}, "f:4"},
      {"start", 1, {}, ""},
      // Pause: only the first selected row, only a running task, a download only once its workers started.
      {"pause", 2, {3}, "h:2"},
      {"pause", 2, {1, 3}, ""},
      {"pause", 1, {3}, ""},
      // Delete: waiting, paused and failed tasks leave with their records and rows; running ones stay.
      {"delete", 1, {0, 1, 2}, "-a -b -c norec:a norec:b norec:c rows:d busy busy busy"},
      {"delete", 1, {1, 3}, "-b norec:b rows:a,c,d busy"},
      {"delete", 2, {2, 3}, "-g norec:g rows:e,f,h busy"},
      {"delete", 2, {}, ""},
      // Moves: not past the ends, not a running task; list and rows move together.
      {"up", 1, {0}, ""},
      {"up", 1, {1}, "order:bacdefgh rows:b,a,c,d"},
      {"up", 1, {3}, ""},
      {"up", 2, {2}, "order:abcdegfh rows:e,g,f,h"},
      {"down", 1, {3}, ""},
      {"down", 1, {2}, "order:abdcefgh rows:a,b,d,c"},
      {"down", 1, {1}, "order:acbdefgh rows:a,c,b,d"},
      {"down", 2, {3}, ""},
      {"down", 2, {0}, "order:abcdfegh rows:f,e,g,h"},
      // Properties: the sheet of the first selected task; OK writes back port, user and password.
      {"properties", 1, {}, ""},
      {"properties", 1, {1, 2}, "b=9001/u2/p2 sheet:0"},
      {"properties", 2, {3}, "h=9001/u2/p2 sheet:1"},
      // Downloaded files: no question; the file stays on disk; a missing file opens nothing. The
      // records and the files are found by their stored paths, not by the texts shown.
      {"delete downloaded", 4, {0, 2}, "rows:y dl:1"},
      {"delete downloaded", 4, {}, ""},
      {"open file", 4, {0}, "open:$\\\\x.bin"},
      {"open file", 4, {2}, ""},
      {"open file", 4, {}, ""},
      {"open folder", 4, {1}, "folder:$\\\\y.bin"},
      {"open folder", 4, {2}, ""},
      {"clear log", 7, {}, "rows: log:0"},
  };
  // The sheet of the downloaded files opens in any mode; everything else does nothing outside its modes.
  for (const CommandInfo& command : Commands()) {
    for (int mode = 1; mode <= 7; ++mode) {
      if (command.modes.count(mode) == 0) cases.push_back({command.name, mode, {0}, ""});
    }
  }
  for (int mode = 1; mode <= 7; ++mode) cases.push_back({"downloaded properties", mode, {0}, "sheet:2"});

  for (const Case& c : cases) {
    EXPECT_EQ(c.effect, Run(c.command, c.mode, c.selected))
        << c.command << " in mode " << c.mode << " with " << c.selected.size() << " rows selected";
  }
}

TEST_F(TaskListCommandsTest, PropertiesShowTheTaskAndDropTheEditOfATaskDeletedMeanwhile) {
  World world(LIST_MODE_DOWNLOAD_TASKS);
  world.Select({1});
  CDownloadTask* task = world.downloads.GetTask(1);
  world.host.sheet_answer = TaskSheetFields{};
  world.host.sheet_answer->port = 1;
  world.view.OnTaskProperties();
  ASSERT_EQ(1u, world.host.shown_sheets.size());
  const TaskSheetFields& shown = world.host.shown_sheets[0];
  EXPECT_EQ(u"d:\\r\\b", shown.source_file);
  EXPECT_EQ(world.Local(u"b"), shown.save_as);
  EXPECT_EQ(0, shown.threads);
  EXPECT_EQ(kPeer, shown.server);
  EXPECT_EQ(8088u, shown.port);
  EXPECT_EQ(u"u", shown.user_name);
  EXPECT_EQ(u"p", shown.password);
  EXPECT_EQ(1, task->GetInfo()->server_port);

  // Cancelled: nothing changes.
  world.host.sheet_answer.reset();
  world.view.OnTaskProperties();
  EXPECT_EQ(1, task->GetInfo()->server_port);

  // The tick deletes the task while the sheet is up: the edit is dropped.
  world.host.sheet_answer = TaskSheetFields{};
  world.host.sheet_answer->port = 2;
  world.host.while_sheet_open = [&] { ASSERT_TRUE(world.downloads.RemoveTask(task)); };
  world.view.OnTaskProperties();
  EXPECT_EQ(3, world.downloads.GetTaskCount());
  EXPECT_EQ(3u, world.host.shown_sheets.size());
}

TEST_F(TaskListCommandsTest, MovedRowKeepsItsTextsImageDataAndSelection) {
  World world(LIST_MODE_DOWNLOAD_TASKS);
  world.list.rows[1].image = 5;
  world.list.rows[1].columns.at(11) = u"note";
  const FakeListView::Row moved = world.list.rows[1];
  world.Select({1});
  world.view.OnMoveTaskDown();
  ASSERT_EQ(4u, world.list.rows.size());
  const FakeListView::Row& row = world.list.rows[2];
  EXPECT_EQ(moved.columns, row.columns);
  EXPECT_EQ(5, row.image);
  EXPECT_EQ(moved.data, row.data);
  EXPECT_TRUE(row.selected);
  EXPECT_TRUE(row.focused);
  EXPECT_EQ(std::vector<int>{2}, world.list.GetSelectedRows());
}

TEST_F(TaskListCommandsTest, SelectedTaskOnlyInItsModeAndOnlyWhileItsManagerHoldsIt) {
  World world(LIST_MODE_DOWNLOAD_TASKS);
  EXPECT_EQ(nullptr, world.view.GetSelectedDownloadTask());
  world.Select({2});
  EXPECT_EQ(world.downloads.GetTask(2), world.view.GetSelectedDownloadTask());
  EXPECT_EQ(nullptr, world.view.GetSelectedUploadTask());
  // A row whose data is no task of the manager.
  world.list.rows[2].data = 0;
  EXPECT_EQ(nullptr, world.view.GetSelectedDownloadTask());

  // Another pair of managers is taken only as a whole new pair.
  CDownloadTaskManager other_downloads;
  CUploadTaskManager other_uploads;
  world.list.rows[2].data = reinterpret_cast<uintptr_t>(world.downloads.GetTask(2));
  world.view.SetTaskManagers(&other_downloads, &world.uploads);
  EXPECT_NE(nullptr, world.view.GetSelectedDownloadTask());
  world.view.SetTaskManagers(&other_downloads, nullptr);
  EXPECT_NE(nullptr, world.view.GetSelectedDownloadTask());
  world.view.SetTaskManagers(&other_downloads, &other_uploads);
  EXPECT_EQ(nullptr, world.view.GetSelectedDownloadTask());
}

// A history of a 2,000-file folder shows a row for each record; deleting every row leaves none in the
// registry, in the list shown again, nor in the file saved and read back.
TEST_F(TaskListCommandsTest, DeletingEveryRowOfALongHistoryLeavesNoRecord) {
  World world(LIST_MODE_DOWNLOADED_FILES);
  for (int i = 0; i < 2000; ++i) {
    const CString name = CString(u"f") + IntToText(i) + u".txt";
    world.downloaded.Add(name, world.Local(u"folder\\" + name), 1, kPeer, u"d:\\r\\folder\\" + name, u"");
  }
  world.view.FillDownloadedFiles();
  ASSERT_EQ(world.list.rows.size(), 2003u);
  for (FakeListView::Row& row : world.list.rows) row.selected = true;
  world.view.OnDeleteDownloaded();
  EXPECT_TRUE(world.list.rows.empty());
  EXPECT_EQ(world.downloaded.GetCount(), 0);
  EXPECT_FALSE(world.downloaded.Contains(kPeer, u"d:\\r\\folder\\f1999.txt"));
  world.view.FillDownloadedFiles();
  EXPECT_TRUE(world.list.rows.empty());
  const CString saved = HostToWindowsPath(world.dir.Join("downloaded.dat"));
  ASSERT_TRUE(world.downloaded.SaveIfModified(saved));
  CDownloadedFileList read;
  EXPECT_TRUE(read.Serialize(0, saved));
  EXPECT_EQ(read.GetCount(), 0);
}

TEST_F(TaskListCommandsTest, ClearLogEmptiesTheLogFile) {
  World world(LIST_MODE_OPERATION_LOG);
  // Written to the file first, as at a batch or at exit.
  const CString path = HostToWindowsPath(world.dir.Join("clear.log"));
  {
    CLockedOperationLog stored(path);
    stored.Write(u"stored", LOG_KIND_ERROR);
  }
  ASSERT_NE("", zelvano::testing::ReadHostFile(world.dir.Join("clear.log")));
  CLockedOperationLog log(path);
  ASSERT_EQ(1u, log.records().size());
  FakeListView list;
  FakeFileIconList icons;
  FakeTaskListHost host;
  CTaskList view(list, icons, host, log, world.downloaded);
  view.SetMode(LIST_MODE_OPERATION_LOG);
  view.FillOperationLog();
  ASSERT_EQ(1u, list.rows.size());
  view.OnClearLog();
  EXPECT_TRUE(list.rows.empty());
  EXPECT_TRUE(log.records().empty());
  EXPECT_EQ("", zelvano::testing::ReadHostFile(world.dir.Join("clear.log")));
}

}  // namespace
