#pragma once

#include <cstdint>
#include <vector>

#include "app/options/OptionPage.h"
#include "platform/text/CString.h"

class CLockedUserTable;

// "常规": what the program does at start, the login rule, compression and the update interval.
class CGenericPageModel : public COptionPage {
 public:
  enum ControlId {
    IDC_AUTO_UPDATE = 1000,
    IDC_NEED_LOGIN = 1004,
    IDC_UPDATE_DAYS = 1006,
    IDC_ZIP_BUF = 1024,
    IDC_MINIMIZE = 1025,
    IDC_START_TRANCE = 1026,
    IDC_ADD_VELK = 1027,
    IDC_WRITE_SINGLE_LOG = 1028,
    IDC_START_SERVICE = 1029,
    IDC_USE_UDP = 1030,
  };
  static constexpr uint32_t kMinUpdateDays = 5;
  static constexpr uint32_t kMaxUpdateDays = 15;

  // Reads the options.
  CGenericPageModel();
  void DoDataExchange(CFieldExchange& dx) override;
  void OnOK() override;

  int m_minimize;
  int m_startTrance;
  int m_addVelk;
  int m_writeSingleLog;
  int m_needLogin;
  int m_zipBuf;
  int m_startService;
  int m_useUdp;
  int m_autoUpdate;
  uint32_t m_updateSplitDate;
};

// "网络服务": the share service's port and limits, the site name and the account that discovery
// replies carry. Its list of user names is refilled from the user table at every showing.
class CServerPageModel : public COptionPage {
 public:
  enum ControlId {
    IDC_AUTO_REFRESH = 1000,
    IDC_SITE_NAME = 1004,
    IDC_UDP_PORT = 1006,
    IDC_LISTEN_ADDRESS = 1011,
    IDC_SERVER_PORT = 1032,
    IDC_CONN_PER_SERVER = 1036,
    IDC_MAX_SERVER_TASK = 1037,
    IDC_CONN_PER_SERVER_SPIN = 1038,
    IDC_MAX_SERVER_TASK_SPIN = 1039,
    IDC_DEFAULT_USER = 1045,
  };
  static constexpr uint32_t kMinPort = 4000;
  static constexpr uint32_t kMaxPort = 9000;
  static constexpr uint32_t kMinConnPerServer = 1;
  static constexpr uint32_t kMaxConnPerServer = 10;
  static constexpr uint32_t kMinServerTasks = 1;
  static constexpr uint32_t kMaxServerTasks = 20;
  // The up-down controls beside the two limits.
  static constexpr int kMinSpin = 3;
  static constexpr int kMaxSpin = 10;

  // Reads the options (default_user is read when the list is first filled).
  explicit CServerPageModel(CLockedUserTable& users);
  // Fills the user names and selects entry default_user.
  void OnInitDialog() override;
  // Refills the user names at every later showing, keeping the selected name.
  void OnSetActive() override;
  void DoDataExchange(CFieldExchange& dx) override;
  void OnOK() override;

  // The entries of the default-user list, in the user table's order.
  const std::vector<CString>& GetUserNames() const { return m_userNames; }

  uint32_t m_serverPort;
  uint32_t m_connPerServer;
  uint32_t m_maxServerTask;
  CString m_listenAddress;
  CString m_localSiteName;
  uint32_t m_udpPort;
  // The selected entry of the default-user list; -1 for none.
  int m_defaultUser = -1;

 private:
  void FillUserNames();

  CLockedUserTable& m_users;
  std::vector<CString> m_userNames;
};

// "连接": time-outs, retries, threads and the connection type.
class CLinkPageModel : public COptionPage {
 public:
  enum ControlId {
    IDC_RETRY = 1011,
    IDC_MAX_MISSION = 1012,
    IDC_MAX_RETRY = 1013,
    IDC_NETWORK_TYPE = 1014,
    IDC_TRANCE_LIMIT = 1015,
    IDC_LINK = 1030,
    IDC_DATA = 1031,
    IDC_THREAD_PRIORITY = 1034,
    IDC_THREAD_COUNT = 1035,
  };
  static constexpr uint32_t kMinSeconds = 2;
  static constexpr uint32_t kMaxSeconds = 100;
  static constexpr uint32_t kMinThreads = 1;
  static constexpr uint32_t kMaxThreads = 10;
  static constexpr uint32_t kMinMissions = 1;
  static constexpr uint32_t kMaxMissions = 10;
  static constexpr uint32_t kMinRetries = 1;
  static constexpr uint32_t kMaxRetries = 99;

  // The entries of the connection-type list in the list's (sorted) order: network_type indexes them.
  static const std::vector<CString>& NetworkTypes();
  // The entries of the thread-priority list: thread_priority indexes them.
  static const std::vector<CString>& ThreadPriorities();

  // Reads the options.
  CLinkPageModel();
  void DoDataExchange(CFieldExchange& dx) override;
  void OnOK() override;

  uint32_t m_link;
  uint32_t m_data;
  uint32_t m_retry;
  int m_threadPriority;
  uint32_t m_threadCount;
  uint32_t m_maxMission;
  uint32_t m_maxRetry;
  int m_networkType;
  uint32_t m_tranceLimit;
};

// An address for the service: a dotted IPv4 address or a host name.
bool IsServiceAddressText(const CString& text);
inline constexpr char16_t kNoListenAddressText[] = u"请输入服务的地址!";
inline constexpr char16_t kBadListenAddressFormat[] = u"服务的地址 %s 不正确,请输入一个IP地址!";
