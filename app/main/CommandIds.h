#pragma once

// Command ids of the main menu, the toolbar, the accelerators and the context menus.
constexpr int ID_TOOLS_OPTIONS = 32773;
constexpr int ID_TASK_MOVE_UP = 32774;
constexpr int ID_TASK_MOVE_DOWN = 32775;
constexpr int ID_POOL_SELF_TEST = 32776;
constexpr int ID_SITE_ADD = 32777;
constexpr int ID_SITE_REFRESH_DIR = 32778;
constexpr int ID_SITE_DOWNLOAD_FILE = 32779;
constexpr int ID_SITE_UPLOAD_FILE = 32780;
constexpr int ID_SITE_DOWNLOAD_DIR = 32784;
constexpr int ID_SITE_PROPERTIES = 32785;
constexpr int ID_TASK_FIND_FILE = 32787;
constexpr int ID_TASK_DEFAULTS = 32788;
constexpr int ID_TASK_START = 32792;
constexpr int ID_TASK_PAUSE = 32793;
constexpr int ID_TASK_NEW = 32794;
constexpr int ID_TASK_DELETE = 32795;
constexpr int ID_TASK_PROPERTIES = 32796;
constexpr int ID_SITE_DELETE = 32798;
constexpr int ID_DOWNLOADED_PROPERTIES = 32802;
constexpr int ID_DOWNLOADED_DELETE = 32803;
constexpr int ID_DOWNLOADED_OPEN_FILE = 32804;
constexpr int ID_DOWNLOADED_OPEN_FOLDER = 32805;
constexpr int ID_SITE_UPLOAD_DIR = 32806;
constexpr int ID_TOOLS_CLEAR_LOG = 32807;
constexpr int ID_SITE_REFRESH_SITES = 32808;
constexpr int ID_HELP_CHECK_UPDATE = 32809;

constexpr int ID_EDIT_COPY = 57634;
constexpr int ID_EDIT_CUT = 57635;
constexpr int ID_EDIT_PASTE = 57637;
constexpr int ID_EDIT_UNDO = 57643;
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_APP_EXIT = 57665;
constexpr int ID_NEXT_PANE = 57680;
constexpr int ID_PREV_PANE = 57681;
constexpr int ID_VIEW_TOOLBAR = 59392;
constexpr int ID_VIEW_STATUS_BAR = 59393;

// wx takes menu, tool and key ids below 32767 only: a command's id in wx is its id less this offset,
// which keeps every command id above clear of wx's own ids (4999 to 5999).
inline constexpr int kWxCommandIdOffset = 30000;
constexpr int ToWxCommandId(int id) { return id - kWxCommandIdOffset; }
constexpr int FromWxCommandId(int wx_id) { return wx_id + kWxCommandIdOffset; }
