/*
 * Holds the program's menus, toolbar order, command prompts and accelerators as static tables that
 * are built on first use and live until the program exits. Menu and prompt lookups go through
 * std::map, so an unknown id gives null rather than throwing. The menu loader and the toolbar read
 * these tables to build wx windows, and both split each prompt at its first newline.
 */
#include "app/main/MainMenu.h"

#include <map>

#include "app/main/CommandIds.h"

// The map is a function-local static, so it is built once, on the first call, and the returned
// pointer stays valid for the rest of the run. An item with id 0 and a null label is a separator.
// Only the two view items are check items. For the two context-menu resources, LoadPopupMenu uses
// only a popup's items, so labels such as _POP_ are not shown there.
const std::vector<MenuPopupEntry>* GetMenuResource(int id) {
  static const std::map<int, std::vector<MenuPopupEntry>> menus = {
      {kMainMenuResource,
       {
           {u"文件(&F)", {{ID_SITE_ADD, u"添加远程站点(&A)"}, {0, nullptr}, {ID_APP_EXIT, u"退出(&X)"}}},
           {u"任务(&R)",
            {{ID_TASK_START, u"开始任务(&B)"},
             {ID_TASK_PAUSE, u"暂停任务(&P)"},
             {ID_TASK_NEW, u"新建任务(&N)"},
             {ID_TASK_DELETE, u"删除任务(&D)"},
             {0, nullptr},
             {ID_TASK_PROPERTIES, u"任务属性"},
             {ID_TASK_MOVE_UP, u"任务上移"},
             {ID_TASK_MOVE_DOWN, u"任务下移"}}},
           {u"查看(&V)", {{ID_VIEW_TOOLBAR, u"工具栏(&T)", true}, {ID_VIEW_STATUS_BAR, u"状态栏(&S)", true}}},
           {u"工具(&T)", {{ID_TOOLS_OPTIONS, u"选项...(&O)\tAlt+O"}, {ID_TOOLS_CLEAR_LOG, u"清除日志(&C)"}}},
           {u"帮助(&H)",
            {{ID_HELP_CHECK_UPDATE, u"检查程序更新(&U)"}, {0, nullptr}, {ID_APP_ABOUT, u"关于 Zelvano(&A)..."}}},
       }},
      {kSiteMenuResource,
       {
           {u"_POP_",
            {{ID_SITE_PROPERTIES, u"站点属性(&P)"},
             {ID_SITE_DELETE, u"删除站点(&C)"},
             {ID_SITE_REFRESH_DIR, u"刷新目录(&R)"},
             {ID_SITE_DOWNLOAD_DIR, u"下载目录(&M)"},
             {ID_SITE_DOWNLOAD_FILE, u"下载文件(&D)"},
             {ID_SITE_UPLOAD_DIR, u"上传目录(&N)"},
             {ID_SITE_UPLOAD_FILE, u"上传文件(&U)"},
             {ID_SITE_REFRESH_SITES, u"站点刷新(&S)"}}},
       }},
      {kDownloadedMenuResource,
       {
           {u"_POP_DOWNLOADED_",
            {{ID_DOWNLOADED_DELETE, u"删除(&D)..."},
             {0, nullptr},
             {ID_DOWNLOADED_PROPERTIES, u"属性(&P)..."},
             {0, nullptr},
             {ID_DOWNLOADED_OPEN_FILE, u"打开下载的文件(&F)"},
             {ID_DOWNLOADED_OPEN_FOLDER, u"打开文件所在目录(&D)"}}},
       }},
  };
  // For example, 160 gives the site resource, a list of one popup, and a number with no entry
  // gives nullptr.
  const auto it = menus.find(id);
  return it == menus.end() ? nullptr : &it->second;
}

// The order is the left-to-right order of the buttons and also the order of the strip's images:
// SetTrueColorImages gives button i image i, so moving an id here moves its image onto another
// button. There are 14 ids.
const std::vector<int>& GetToolbarButtons() {
  static const std::vector<int> buttons = {
      ID_TASK_START,
      ID_TASK_PAUSE,
      ID_TASK_NEW,
      ID_TASK_DELETE,
      ID_TASK_PROPERTIES,
      ID_TASK_MOVE_UP,
      ID_TASK_MOVE_DOWN,
      ID_DOWNLOADED_OPEN_FILE,
      ID_DOWNLOADED_OPEN_FOLDER,
      ID_TASK_FIND_FILE,
      ID_TASK_DEFAULTS,
      ID_TOOLS_OPTIONS,
      ID_APP_ABOUT,
      ID_APP_EXIT,
  };
  return buttons;
}

// Each value is the status-bar text, a newline, then the tooltip text. Callers split it at the
// first newline. The find-file, about, exit and view commands have different halves, and the rest
// repeat the same text. The values are string literals, so the pointer never dangles.
const char16_t* GetCommandPrompt(int id) {
  static const std::map<int, const char16_t*> prompts = {
      {ID_TOOLS_OPTIONS, u"应用程序配置\n应用程序配置"},
      {ID_TASK_MOVE_UP, u"任务上移\n任务上移"},
      {ID_TASK_MOVE_DOWN, u"任务下移\n任务下移"},
      {ID_SITE_ADD, u"添加远程站点\n添加远程站点"},
      {ID_SITE_REFRESH_DIR, u"刷新远程目录\n刷新远程目录"},
      {ID_SITE_DOWNLOAD_DIR, u"下载目录\n下载目录"},
      {ID_SITE_PROPERTIES, u"站点属性\n站点属性"},
      {ID_TASK_FIND_FILE, u"查找文件\n查找下载文件"},
      {ID_TASK_DEFAULTS, u"任务缺省设置\n任务缺省设置"},
      {ID_TASK_START, u"开始任务\n开始任务"},
      {ID_TASK_PAUSE, u"暂停下载任务\n暂停下载任务"},
      {ID_TASK_NEW, u"新建下载任务\n新建下载任务"},
      {ID_TASK_DELETE, u"删除下载任务\n删除下载任务"},
      {ID_TASK_PROPERTIES, u"任务属性\n任务属性"},
      {ID_DOWNLOADED_PROPERTIES, u"下载文件属性\n下载文件属性"},
      {ID_DOWNLOADED_DELETE, u"删除下载的文件\n删除下载的文件"},
      {ID_DOWNLOADED_OPEN_FILE, u"打开下载的文件\n打开下载的文件"},
      {ID_DOWNLOADED_OPEN_FOLDER, u"打开文件所在目录\n打开文件所在目录"},
      {ID_TOOLS_CLEAR_LOG, u"清除应用程序操作日志\n清除应用程序操作日志"},
      {ID_SITE_REFRESH_SITES, u"刷新站点信息\n刷新站点信息"},
      {ID_HELP_CHECK_UPDATE, u"检查程序更新\n检查程序更新"},
      // The standard commands' prompts.
      {ID_APP_ABOUT, u"显示程序信息、版本号和版权\n关于"},
      {ID_APP_EXIT, u"退出应用程序；提示保存文档\n退出"},
      {ID_VIEW_TOOLBAR, u"显示或隐藏工具栏\n切换工具栏"},
      {ID_VIEW_STATUS_BAR, u"显示或隐藏状态栏\n切换状态栏"},
  };
  const auto it = prompts.find(id);
  return it == prompts.end() ? nullptr : it->second;
}

// Modifiers are bit flags, so combinations join with |. Copy, paste, cut and undo each have two
// keys (for example Ctrl+C and Ctrl+Insert for copy). Alt+O matches the "\tAlt+O" shown in the
// options item's label.
const std::vector<AcceleratorEntry>& GetMainAccelerators() {
  static const std::vector<AcceleratorEntry> keys = {
      {kAccelCtrl, AcceleratorKey::C, ID_EDIT_COPY},        {kAccelAlt, AcceleratorKey::O, ID_TOOLS_OPTIONS},
      {kAccelCtrl, AcceleratorKey::V, ID_EDIT_PASTE},       {kAccelAlt, AcceleratorKey::Backspace, ID_EDIT_UNDO},
      {kAccelShift, AcceleratorKey::Delete, ID_EDIT_CUT},   {kAccelNone, AcceleratorKey::F6, ID_NEXT_PANE},
      {kAccelShift, AcceleratorKey::F6, ID_PREV_PANE},      {kAccelCtrl, AcceleratorKey::Insert, ID_EDIT_COPY},
      {kAccelShift, AcceleratorKey::Insert, ID_EDIT_PASTE}, {kAccelCtrl, AcceleratorKey::X, ID_EDIT_CUT},
      {kAccelCtrl, AcceleratorKey::Z, ID_EDIT_UNDO},
  };
  return keys;
}
