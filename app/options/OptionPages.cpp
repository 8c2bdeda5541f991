/*
 * Page models that read the stored options when constructed, exchange them with dialog fields
 * under range checks, and write them back in OnOK. CServerPageModel also keeps its default-user
 * index matched to a list of user names that it refills from the user table. IsServiceAddressText
 * accepts a dotted IPv4 address or a well-formed host name and is used to check the listen address
 * when the page saves.
 */
#include "app/options/OptionPages.h"

#include <arpa/inet.h>

#include <cctype>
#include <string>

#include "transfer/users/UserTable.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

// A label is 1 to 63 letters, digits or hyphens, with no hyphen at either end. Each char is cast
// to unsigned char because isalnum has undefined behaviour for negative values other than EOF.
bool IsHostNameLabel(const std::string& label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

}  // namespace

bool IsServiceAddressText(const CString& text) {
  const std::string address = text.ToUtf8();
  in_addr parsed{};
  // inet_pton with AF_INET accepts only four dotted decimal parts, such as 192.168.1.5.
  if (inet_pton(AF_INET, address.c_str(), &parsed) == 1) return true;
  // Otherwise a host name, whose last label is not a number (else it was a broken dotted address).
  if (address.empty() || address.size() > 253) return false;
  std::string last;
  size_t start = 0;
  // The text is split at each dot and every label is checked. "a..b" fails on its empty label, and
  // so does "host." on its empty last label.
  for (size_t dot = address.find('.');; dot = address.find('.', start)) {
    last = address.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!IsHostNameLabel(last)) return false;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return last.find_first_not_of("0123456789") != std::string::npos;
}

CGenericPageModel::CGenericPageModel()
    : m_minimize(GetMinimize()),
      m_startTrance(GetStartTrance()),
      m_addVelk(GetAddVelk()),
      m_writeSingleLog(GetWriteSingleLog()),
      m_needLogin(GetNeedLogin()),
      m_zipBuf(GetZipBuf()),
      m_startService(GetStartService()),
      m_useUdp(GetUseUdp()),
      m_autoUpdate(GetAutoUpdate()),
      m_updateSplitDate(static_cast<uint32_t>(GetUpdateSplitDate())) {}

void CGenericPageModel::DoDataExchange(CFieldExchange& dx) {
  dx.Check(IDC_MINIMIZE, m_minimize);
  dx.Check(IDC_START_TRANCE, m_startTrance);
  dx.Check(IDC_ADD_VELK, m_addVelk);
  dx.Check(IDC_WRITE_SINGLE_LOG, m_writeSingleLog);
  dx.Check(IDC_NEED_LOGIN, m_needLogin);
  dx.Check(IDC_ZIP_BUF, m_zipBuf);
  dx.Check(IDC_START_SERVICE, m_startService);
  dx.Check(IDC_USE_UDP, m_useUdp);
  dx.Check(IDC_AUTO_UPDATE, m_autoUpdate);
  dx.Unsigned(IDC_UPDATE_DAYS, m_updateSplitDate, kMinUpdateDays, kMaxUpdateDays);
}

void CGenericPageModel::OnOK() {
  SetAddVelk(m_addVelk);
  SetZipBuf(m_zipBuf);
  SetNeedLogin(m_needLogin);
  SetStartService(m_startService);
  SetStartTrance(m_startTrance);
  SetMinimize(m_minimize);
  SetWriteSingleLog(m_writeSingleLog);
  SetUseUdp(m_useUdp);
  SetAutoUpdate(m_autoUpdate);
  SetUpdateSplitDate(static_cast<int>(m_updateSplitDate));
}

CServerPageModel::CServerPageModel(CLockedUserTable& users)
    : m_serverPort(static_cast<uint32_t>(GetServerPort())),
      m_connPerServer(static_cast<uint32_t>(GetConnPerServer())),
      m_maxServerTask(static_cast<uint32_t>(GetMaxServerTask())),
      m_listenAddress(GetListenAddress()),
      m_localSiteName(GetLocalSiteName()),
      m_udpPort(static_cast<uint32_t>(GetUdpPort())),
      m_users(users) {}

void CServerPageModel::FillUserNames() { m_userNames = m_users.GetNames(); }

void CServerPageModel::OnInitDialog() {
  FillUserNames();
  const int stored = GetDefaultUser();
  // A stored index outside the freshly read names is treated as no selection.
  m_defaultUser = stored >= 0 && stored < static_cast<int>(m_userNames.size()) ? stored : -1;
}

void CServerPageModel::OnSetActive() {
  CString selected;
  const bool had = m_defaultUser >= 0 && m_defaultUser < static_cast<int>(m_userNames.size());
  if (had) selected = m_userNames[static_cast<size_t>(m_defaultUser)];
  FillUserNames();
  m_defaultUser = -1;
  // The remembered name is looked up in the refilled list. Example: "bob" was at 2 and user 0 was
  // removed elsewhere, so "bob" is found at 1. If no entry matches exactly, the selection is
  // cleared.
  for (size_t i = 0; had && i < m_userNames.size() && m_defaultUser < 0; ++i) {
    if (m_userNames[i] == selected) m_defaultUser = static_cast<int>(i);
  }
}

void CServerPageModel::DoDataExchange(CFieldExchange& dx) {
  dx.Unsigned(IDC_SERVER_PORT, m_serverPort, kMinPort, kMaxPort);
  dx.Unsigned(IDC_CONN_PER_SERVER, m_connPerServer, kMinConnPerServer, kMaxConnPerServer);
  dx.Unsigned(IDC_MAX_SERVER_TASK, m_maxServerTask, kMinServerTasks, kMaxServerTasks);
  dx.Text(IDC_LISTEN_ADDRESS, m_listenAddress);
  // The address check runs only when saving and after the earlier fields passed, so the first
  // failing field reports.
  if (dx.saving() && !dx.failed()) {
    if (m_listenAddress.IsEmpty()) {
      dx.Fail(IDC_LISTEN_ADDRESS, kNoListenAddressText);
    } else if (!IsServiceAddressText(m_listenAddress)) {
      dx.Fail(IDC_LISTEN_ADDRESS, FormatText(kBadListenAddressFormat, m_listenAddress));
    }
  }
  dx.Text(IDC_SITE_NAME, m_localSiteName);
  dx.Unsigned(IDC_UDP_PORT, m_udpPort, kMinPort, kMaxPort);
  dx.ListIndex(IDC_DEFAULT_USER, m_defaultUser);
}

void CServerPageModel::OnOK() {
  SetServerPort(static_cast<int>(m_serverPort));
  SetConnPerServer(static_cast<int>(m_connPerServer));
  SetMaxServerTask(static_cast<int>(m_maxServerTask));
  SetListenAddress(m_listenAddress);
  SetLocalSiteName(m_localSiteName);
  SetUdpPort(static_cast<int>(m_udpPort));
  // The index is range-checked again before storing, so only a valid entry or -1 is written.
  SetDefaultUser(m_defaultUser >= 0 && m_defaultUser < static_cast<int>(m_userNames.size()) ? m_defaultUser : -1);
}

const std::vector<CString>& CLinkPageModel::NetworkTypes() {
  // The stored network type is an index into this list, so reordering or inserting entries changes
  // what stored values mean.
  static const std::vector<CString> types = {
      u"128k ISDN",   u"14.4K Modem",    u"256K Cable/DSL", u"28.8K Modem", u"300K Cable/DSL",
      u"33.6K Modem", u"512K Cable/DSL", u"56K Modem/ISDN", u"LAN 10M",     u"T1",
      u"其它"};
  return types;
}

const std::vector<CString>& CLinkPageModel::ThreadPriorities() {
  static const std::vector<CString> priorities = {u"标准", u"低于标准", u"低", u"空闲"};
  return priorities;
}

CLinkPageModel::CLinkPageModel()
    : m_link(static_cast<uint32_t>(GetLink())),
      m_data(static_cast<uint32_t>(GetData())),
      m_retry(static_cast<uint32_t>(GetRetry())),
      m_threadPriority(GetThreadPriority()),
      m_threadCount(static_cast<uint32_t>(GetThreadCount())),
      m_maxMission(static_cast<uint32_t>(GetMaxMission())),
      m_maxRetry(static_cast<uint32_t>(GetMaxRetry())),
      m_networkType(GetNetworkType()),
      m_tranceLimit(static_cast<uint32_t>(GetTranceLimit())) {}

void CLinkPageModel::DoDataExchange(CFieldExchange& dx) {
  dx.Unsigned(IDC_LINK, m_link, kMinSeconds, kMaxSeconds);
  dx.Unsigned(IDC_DATA, m_data, kMinSeconds, kMaxSeconds);
  dx.Unsigned(IDC_RETRY, m_retry, kMinSeconds, kMaxSeconds);
  dx.ListIndex(IDC_THREAD_PRIORITY, m_threadPriority);
  dx.Unsigned(IDC_THREAD_COUNT, m_threadCount, kMinThreads, kMaxThreads);
  dx.Unsigned(IDC_MAX_MISSION, m_maxMission, kMinMissions, kMaxMissions);
  dx.Unsigned(IDC_MAX_RETRY, m_maxRetry, kMinRetries, kMaxRetries);
  dx.ListIndex(IDC_NETWORK_TYPE, m_networkType);
  // The limit gets no range, unlike the other numeric fields.
  dx.Unsigned(IDC_TRANCE_LIMIT, m_tranceLimit);
}

void CLinkPageModel::OnOK() {
  SetLink(static_cast<int>(m_link));
  SetData(static_cast<int>(m_data));
  SetMaxMission(static_cast<int>(m_maxMission));
  SetMaxRetry(static_cast<int>(m_maxRetry));
  SetNetworkType(m_networkType);
  SetRetry(static_cast<int>(m_retry));
  SetTranceLimit(static_cast<int>(m_tranceLimit));
  SetThreadCount(static_cast<int>(m_threadCount));
  SetThreadPriority(m_threadPriority);
}
