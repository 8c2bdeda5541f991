/*
 * Maps each list mode to its columns and its kind of small images, and checks the mode range. The
 * column tables are function-local statics built on first use and returned by reference, so a
 * caller may keep the reference for the life of the process.
 */
#include "app/tasklist/TaskListModes.h"

#include "app/tasklist/TaskListPane.h"

namespace {

using Columns = std::vector<TaskListColumnSpec>;

// The first nine columns of the task and connection lists; the image column and the name column show
// header images 0 and 1.
Columns TransferColumns(std::initializer_list<const char16_t*> last_three) {
  // Nine fixed columns plus the three given make twelve; only the first two show header images.
  Columns columns = {{u"", 40, 0},          {u"文件名", 200, 1}, {u"大小", 80, -1},
                     {u"完成数", 80, -1},   {u"百分比", 80, -1}, {u"用时", 80, -1},
                     {u"剩余时间", 80, -1}, {u"速度", 80, -1},   {u"块数", 80, -1}};
  for (const char16_t* title : last_three) columns.push_back({title, 80, -1});
  return columns;
}

}  // namespace

bool IsListMode(int mode) { return mode >= LIST_MODE_DOWNLOAD_TASKS && mode <= LIST_MODE_OPERATION_LOG; }

const std::vector<TaskListColumnSpec>& ColumnsForMode(int mode) {
  static const Columns kNone;
  static const Columns kTasks = TransferColumns({u"重试次数", u"文件位置", u"注释"});
  static const Columns kConnections = TransferColumns({u"ip地址", u"用户", u"线程数"});
  static const Columns kShareFiles = {
      {u"文件名称", 300, -1}, {u"类型", 200, -1}, {u"大小", 80, -1}, {u"修改时间", 150, -1}};
  static const Columns kDownloadedFiles = {{u"文件名称", 100, -1}, {u"本地文件名称", 300, -1}, {u"大小", 80, -1},
                                           {u"服务器ip", 100, -1}, {u"注释", 150, -1},         {u"下载时间", 80, -1}};
  static const Columns kLog = {{u"类型", 80, -1}, {u"日期时间", 150, -1}, {u"描述说明", 380, -1}};
  // Modes 1 and 2 share one table and modes 5 and 6 another; the two differ only in their last
  // three columns.
  switch (mode) {
    case LIST_MODE_DOWNLOAD_TASKS:
    case LIST_MODE_UPLOAD_TASKS: return kTasks;
    case LIST_MODE_SHARE_FILES: return kShareFiles;
    case LIST_MODE_DOWNLOADED_FILES: return kDownloadedFiles;
    case LIST_MODE_DOWNLOADING_CONNECTIONS:
    case LIST_MODE_UPLOADING_CONNECTIONS: return kConnections;
    case LIST_MODE_OPERATION_LOG: return kLog;
    default: return kNone;
  }
}

TaskListImages ImagesForMode(int mode) {
  // Only modes 3 and 4 use the file icons; every other value, out-of-range ones included, gets the
  // row images.
  return mode == LIST_MODE_SHARE_FILES || mode == LIST_MODE_DOWNLOADED_FILES ? TaskListImages::FileIcons
                                                                             : TaskListImages::Rows;
}
