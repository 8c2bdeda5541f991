#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/tasklist/TaskList.h"
#include "platform/text/CString.h"

namespace zelvano::testing {

// The window and desktop of the task list, recording what it is asked to do.
class FakeTaskListHost : public ITaskListHost {
 public:
  void UseImages(TaskListImages kind) override { images.push_back(kind); }
  std::optional<ShellFileInfo> GetShellFileInfo(const CString& path) override {
    const int slash = path.ReverseFind(u'\\');
    const CString name = path.Mid(slash + 1);
    if (unknown_names.count(name) != 0) return std::nullopt;
    return ShellFileInfo{name, CString(u"type of ") + name};
  }
  bool ShowTaskSheet(TaskSheetFields& fields) override {
    shown_sheets.push_back(fields);
    events.push_back("sheet:" + std::to_string(fields.category));
    if (while_sheet_open) while_sheet_open();
    if (!sheet_answer) return false;
    fields.port = sheet_answer->port;
    fields.user_name = sheet_answer->user_name;
    fields.password = sheet_answer->password;
    return true;
  }
  void OpenFile(const CString& path) override { events.push_back("open:" + path.ToUtf8()); }
  void ShowInFolder(const CString& path) override { events.push_back("folder:" + path.ToUtf8()); }
  void BeginBusy() override {
    ++busy_depth;
    events.push_back("busy");
  }
  void EndBusy() override { --busy_depth; }

  std::vector<TaskListImages> images;
  std::set<CString> unknown_names;  // entries the shell knows nothing of
  std::vector<TaskSheetFields> shown_sheets;
  // The sheet's OK answer (port, user name and password taken); nothing: cancelled.
  std::optional<TaskSheetFields> sheet_answer;
  std::function<void()> while_sheet_open;
  std::vector<std::string> events;
  int busy_depth = 0;
};

}  // namespace zelvano::testing
