#include "transfer/service/PeerRequests.h"

#include <ace/INET_Addr.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <vector>

#include "common/log/OperationLog.h"
#include "common/paths/FileHelpers.h"
#include "common/text/ErrorTexts.h"
#include "platform/fs/FileAttributes.h"
#include "platform/time/TickCount.h"
#include "transfer/browse/BrowseServer.h"
#include "transfer/discovery/ReplyRateLimit.h"
#include "transfer/protocol/PeerRecords.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/protocol/PeerTimeouts.h"
#include "transfer/service/PathRules.h"
#include "transfer/service/RequestThreads.h"
#include "transfer/serving/ConnectionRegistry.h"
#include "transfer/serving/ServiceLoop.h"
#include "transfer/users/UserTable.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long long> g_first_record_timeout_ms{kFirstRecordTimeoutDefault.count()};

// What is left of the first record's time: nothing left still takes what has arrived already.
std::chrono::milliseconds TimeLeft(Clock::time_point deadline) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                  std::chrono::milliseconds(0));
}

// The two kinds of lines that peers cause and that are bounded.
CPeerLogLimit& FailedConnectionLines() {
  static CPeerLogLimit* const limit = new CPeerLogLimit;
  return *limit;
}
CPeerLogLimit& FailedLoginLines() {
  static CPeerLogLimit* const limit = new CPeerLogLimit;
  return *limit;
}

// The accepted stream of a request thread until it is freed or handed over. Either way it is first
// released from the request threads, so that a stop never touches a stream that left this thread.
class RequestStream {
 public:
  explicit RequestStream(ACE_SOCK_Stream* stream) : stream_(stream) {}
  ~RequestStream() { Free(); }
  RequestStream(const RequestStream&) = delete;
  RequestStream& operator=(const RequestStream&) = delete;

  ACE_SOCK_Stream& operator*() const { return *stream_; }
  void Free() {
    if (stream_ == nullptr) return;
    CRequestThreads::Instance().Release(*stream_);
    CloseServiceStream(stream_);
    stream_ = nullptr;
  }
  // Frees the stream with a reset: an uploader must not take a refusal for a normal close, which says
  // that this side holds the file.
  void Reset() {
    if (stream_ != nullptr) SetResetOnClose(stream_);
    Free();
  }
  ACE_SOCK_Stream* HandOver() {
    ACE_SOCK_Stream* stream = stream_;
    CRequestThreads::Instance().Release(*stream);
    stream_ = nullptr;
    return stream;
  }

 private:
  ACE_SOCK_Stream* stream_;
};

// Reads `length` bytes of the first record into `out`: those the service loop read already first,
// then from the socket until `deadline`.
bool ReceiveFirstRecordBytes(ACE_SOCK_Stream& stream, CRecordBuffer* arrived, uint8_t* out, size_t length,
                             Clock::time_point deadline) {
  const size_t taken = arrived != nullptr ? arrived->Take(out, length) : 0;
  return taken == length || ReceiveExact(stream, out + taken, length - taken, TimeLeft(deadline));
}

// Whether a bounded line for the peer of `ip` may be written now.
bool MayLog(CPeerLogLimit& limit, const CString& ip) {
  in_addr address{};
  inet_pton(AF_INET, ip.ToUtf8().c_str(), &address);
  return limit.Allow(ntohl(address.s_addr), GetTickCount());
}

// The dotted text of an IPv4 address in host order.
CString AddressText(uint32_t address) {
  const in_addr network{htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &network, text, sizeof(text));
  return CString::FromUtf8(text);
}

void Log(uint8_t kind, const char16_t* format, std::initializer_list<FormatArg> args) {
  CString line;
  line.FormatList(format, args);
  WriteServiceLog(line.GetString(), kind);
}

std::vector<CString> SharePaths() {
  std::vector<CString> names;
  std::vector<CString> paths;
  GetShareDirs(names, paths);
  return paths;
}

// What became of a request: `refusal` is the line of a failed login or path check; `taken` is false
// when a serving connection did not take the handed-over stream (a bound or the ten-stream rule).
struct Served {
  const char16_t* refusal = nullptr;
  bool taken = true;
};

// The login of a request for `type`, checked only while need_login is on.
bool LoginPasses(bool need_login, const PeerRequestHeader& header) {
  return !need_login || (CheckUserPassword(header.user, header.password) && CheckUserRight(header.user, header.type));
}

// The path rule of a browse (`download` false) or download: inside a shared directory, and without the
// sub-folder right (while need_login is on) no deeper than a share itself for a browse or a file
// directly in a share for a download. Gives the canonical path.
std::optional<CString> SharedPathAllowed(bool need_login, const CString& user, const CString& path, bool download) {
  const SharePlace place = FindSharePlace(path, SharePaths());
  if (place == SharePlace::Outside) return std::nullopt;
  if (need_login && !CheckUserRecurse(user)) {
    const SharePlace deepest = download ? SharePlace::TopLevel : SharePlace::Share;
    if (static_cast<int>(place) > static_cast<int>(deepest)) return std::nullopt;
  }
  return CanonicalRequestPath(path);
}

Served ServeBrowse(RequestStream& stream, bool need_login, const CString& ip, const BrowseRequest& request) {
  const CString& user = request.header.user;
  std::optional<CString> path;
  if (LoginPasses(need_login, request.header)) {
    // An empty path asks for the list of shared directories.
    path = request.path.IsEmpty() ? std::optional<CString>(CString())
                                  : SharedPathAllowed(need_login, user, request.path, false);
  }
  if (!path) {
    stream.Free();
    return {u"用户 %s %s 验证失败"};
  }
  in_addr address{};
  inet_pton(AF_INET, ip.ToUtf8().c_str(), &address);
  AnswerBrowse(stream.HandOver(), ntohl(address.s_addr), *path);
  return {};
}

Served ServeDownload(RequestStream& stream, bool need_login, const CString& ip, const PageRequest& request) {
  const CString& user = request.header.user;
  std::optional<CString> path;
  if (LoginPasses(need_login, request.header)) path = SharedPathAllowed(need_login, user, request.path, true);
  if (!path) {
    stream.Free();
    return {u"用户 ip: %s user: %s 下载权限验证失败"};
  }
  return {nullptr, HandOverDownload(stream.HandOver(), ip, *path, request.page_index, user)};
}

Served ServeMakeDir(RequestStream& stream, bool need_login, const CString&, const MakeDirRequest& request) {
  std::optional<CString> full;
  if (LoginPasses(need_login, request.header)) full = UploadTargetPath(GetUploadDir(), request.path, true);
  if (!full) {
    stream.Free();
    return {u"用户 %s %s 上传目录权限验证失败"};
  }
  MakeDirReply reply;
  const std::optional<FileInfo> info = GetFileInfo(*full);
  if (info ? info->is_directory : CreateDirectoryW(*full)) {
    reply.ok = 1;
    reply.error = ERR_SUCCESS;
  } else {
    // An existing file is no directory: say so instead of reporting success.
    reply.ok = 0;
    reply.error = ERR_CREATE_DIR_FAILED;
  }
  SendRecord(*stream, reply, PeerIoTimeout());
  stream.Free();
  return {};
}

Served ServeUpload(RequestStream& stream, bool need_login, const CString& ip, const UploadRequest& request) {
  std::optional<CString> full;
  if (LoginPasses(need_login, request.header)) full = UploadTargetPath(GetUploadDir(), request.path, false);
  if (!full) {
    stream.Reset();
    return {u"用户 %s %s 上传文件权限验证失败"};
  }
  return {nullptr,
          HandOverUpload(stream.HandOver(), ip, *full, request.first_page, request.file_size, request.header.user)};
}

// Reads the rest of a request, by the first record's `deadline`, and serves it; the request line
// follows whatever happened. The lines of a refused or broken request are bounded per peer.
template <typename Request>
void ReadAndServe(RequestStream& stream, bool need_login, const CString& ip, const PeerRequestHeader& header,
                  CRecordBuffer* arrived, Clock::time_point deadline,
                  Served (*serve)(RequestStream&, bool, const CString&, const Request&), const char16_t* line) {
  std::array<uint8_t, Request::kSize - PeerRequestHeader::kSize> body{};
  std::optional<Request> request;
  if (ReceiveFirstRecordBytes(*stream, arrived, body.data(), body.size(), deadline)) {
    request = Request::DecodeBody(header, body.data());
  }
  CString path;
  if (request) {
    path = request->path;
    const Served served = serve(stream, need_login, ip, *request);
    if (served.refusal != nullptr) {
      if (!MayLog(FailedLoginLines(), ip)) return;
      Log(LOG_KIND_ERROR, served.refusal, {ip, header.user});
    } else if (!served.taken && !MayLog(FailedConnectionLines(), ip)) {
      return;
    }
  } else {
    if (header.type == PEER_REQ_UPLOAD) {
      stream.Reset();
    } else {
      stream.Free();
    }
    if (!MayLog(FailedConnectionLines(), ip)) return;
  }
  Log(LOG_KIND_INFO, line, {ip, header.user, path});
}

// Runs a hand-over: `find` the connection of (path, ip), else `create` one, and start a worker for
// the stream (with `another_when_full`, in a connection created for it when the one found has no free
// stream); the stream is closed (with a reset when `reset_when_refused` says so) and freed when that
// fails or there is no registry.
template <typename Find, typename Create, typename ResetWhenRefused>
bool HandOver(ACE_SOCK_Stream* stream, uint32_t first_page, Find find, Create create, bool another_when_full,
              ResetWhenRefused reset_when_refused) {
  {
    CConnectionRegistryLock lock;
    if (CLockedConnectionRegistry* registry = lock.Get()) {
      CTransferConnection* connection = find(*registry);
      bool created = connection == nullptr;
      if (created) connection = create(*registry);
      if (connection != nullptr && connection->StartWorker(stream, first_page) != 0) return true;
      // Every stream of the one found is taken (several peers of one address fetch the same file):
      // a connection of its own serves this one.
      if (!created && another_when_full) {
        connection = create(*registry);
        created = true;
        if (connection != nullptr && connection->StartWorker(stream, first_page) != 0) return true;
      }
      if (created && connection != nullptr) registry->DiscardNewest(connection);
    }
  }
  if (reset_when_refused()) SetResetOnClose(stream);
  CloseServiceStream(stream);
  return false;
}

}  // namespace

std::chrono::milliseconds FirstRecordTimeout() { return std::chrono::milliseconds(g_first_record_timeout_ms.load()); }

void SetFirstRecordTimeout(std::chrono::milliseconds timeout) { g_first_record_timeout_ms.store(timeout.count()); }

void AnswerBrowse(ACE_SOCK_Stream* stream, uint32_t address, const CString& path) {
  // The answer counts as a request until it ends, so that stopping the service wakes it.
  CRequestThreads& requests = CRequestThreads::Instance();
  if (!requests.Enter(*stream)) {
    CloseServiceStream(stream);
    return;
  }
  const std::vector<CString> shares = SharePaths();
  // The same rule as for the requests themselves: a link that leads out of its share is never served.
  SharedBrowseEntries(
      path, [&shares](const CString& entry_path) { return FindSharePlace(entry_path, shares) != SharePlace::Outside; },
      [stream, address](std::shared_ptr<const CBrowseListing> listing) {
        SendBrowseListing(stream, address, std::move(listing), [stream] {
          CRequestThreads& requests = CRequestThreads::Instance();
          requests.Release(*stream);
          requests.Leave();
        });
      });
}

void WriteServiceLog(const char16_t* text, uint8_t kind) {
  if (text == nullptr) return;
  CLockedOperationLog& log = CLockedOperationLog::Instance();
  log.Lock();
  log.Write(text, kind);
  log.Unlock();
}

bool CheckUserPassword(const CString& user, const CString& password) {
  CLockedUserTable& table = CreateUserTable();
  table.Lock();
  const bool ok = table.CheckPassword(user, password);
  table.Unlock();
  return ok;
}

bool CheckUserRight(const CString& user, uint32_t type) {
  CLockedUserTable& table = CreateUserTable();
  table.Lock();
  int right = 0;
  switch (type) {
    case PEER_REQ_BROWSE: right = table.CanBrowse(user); break;
    case PEER_REQ_DOWNLOAD: right = table.CanDownload(user); break;
    case PEER_REQ_MAKE_DIR:
    case PEER_REQ_UPLOAD: right = table.CanUpload(user); break;
    default: break;
  }
  table.Unlock();
  return right != 0;
}

bool CheckUserRecurse(const CString& user) {
  CLockedUserTable& table = CreateUserTable();
  table.Lock();
  const int right = table.CanRecurse(user);
  table.Unlock();
  return right != 0;
}

bool HandOverDownload(ACE_SOCK_Stream* stream, const CString& ip, const CString& path, uint32_t page_index,
                      const CString& user) {
  return HandOver(
      stream, page_index, [&](CLockedConnectionRegistry& registry) { return registry.FindUsableDownload(path, ip); },
      [&](CLockedConnectionRegistry& registry) { return registry.RegisterDownloadConnection(path, ip, user); }, true,
      [] { return false; });
}

bool HandOverUpload(ACE_SOCK_Stream* stream, const CString& ip, const CString& path, uint32_t first_page,
                    uint32_t file_size, const CString& user) {
  // Uploads that take their whole share leave the rest of the connections to browses and downloads.
  if (!CServiceLoop::Instance().TakeUploadPlace(stream)) {
    SetResetOnClose(stream);
    CloseServiceStream(stream);
    return false;
  }
  return HandOver(
      stream, first_page,
      [&](CLockedConnectionRegistry& registry) -> CTransferConnection* { return registry.FindRunningUpload(path, ip); },
      [&](CLockedConnectionRegistry& registry) -> CTransferConnection* {
        return registry.RegisterUploadConnection(path, ip, file_size, user);
      },
      false,
      // An empty file that is there is the whole upload: its stream ends normally.
      [&] { return file_size > 0 || !FileExists(path); });
}

void PeerConnectionProc(ACE_SOCK_Stream* stream) {
  const uint32_t address = PeerAddressOf(*stream);
  if (address == 0) {
    RequestStream(stream).Free();
    WriteServiceLog(u"取得远程连接ip地址失败", LOG_KIND_ERROR);
    return;
  }
  PeerConnectionProc(stream, address, Clock::now() + FirstRecordTimeout());
}

size_t FirstRecordLength(const uint8_t* queued, size_t count) {
  if (count < PeerRequestHeader::kSize) return PeerRequestHeader::kSize;
  switch (PeerRequestHeader::Decode(queued).type) {
    case PEER_REQ_BROWSE: return BrowseRequest::kSize;
    case PEER_REQ_DOWNLOAD: return PageRequest::kSize;
    case PEER_REQ_MAKE_DIR: return MakeDirRequest::kSize;
    case PEER_REQ_UPLOAD: return UploadRequest::kSize;
    default: return PeerRequestHeader::kSize;
  }
}

void LogPeerLinesHeldBack(bool final) {
  const uint32_t now = GetTickCount();
  if (const std::optional<int> count = FailedConnectionLines().TakeHeldBack(now, final)) {
    Log(LOG_KIND_INFO, u"一分钟内另有 %d 个远程连接失败,未逐条记录", {*count});
  }
  if (const std::optional<int> count = FailedLoginLines().TakeHeldBack(now, final)) {
    Log(LOG_KIND_ERROR, u"一分钟内另有 %d 个远程连接验证失败,未逐条记录", {*count});
  }
}

void PeerConnectionProc(ACE_SOCK_Stream* raw_stream, uint32_t address, Clock::time_point deadline,
                        CRecordBuffer* arrived) {
  RequestStream stream(raw_stream);
  const bool need_login = GetNeedLogin() != 0;
  const CString ip = AddressText(address);
  std::array<uint8_t, PeerRequestHeader::kSize> header_bytes{};
  std::optional<PeerRequestHeader> header;
  if (ReceiveFirstRecordBytes(*stream, arrived, header_bytes.data(), header_bytes.size(), deadline)) {
    header = PeerRequestHeader::Decode(header_bytes.data());
  }
  if (!header) {
    stream.Free();
    if (MayLog(FailedConnectionLines(), ip)) Log(LOG_KIND_INFO, u"从远程连接 %s 接收数据失败,操作结束.", {ip});
    return;
  }
  switch (header->type) {
    case 0:
      stream.Free();
      if (MayLog(FailedConnectionLines(), ip)) Log(LOG_KIND_INFO, u"未识别的远程连接请求 %s", {ip});
      return;
    case PEER_REQ_BROWSE:
      ReadAndServe<BrowseRequest>(stream, need_login, ip, *header, arrived, deadline, &ServeBrowse,
                                  u"远程连接 %s 用户 %s 请求浏览目录 %s");
      return;
    case PEER_REQ_DOWNLOAD:
      ReadAndServe<PageRequest>(stream, need_login, ip, *header, arrived, deadline, &ServeDownload,
                                u"远程连接 %s 用户 %s 请求下载文件 %s");
      return;
    case PEER_REQ_MAKE_DIR:
      ReadAndServe<MakeDirRequest>(stream, need_login, ip, *header, arrived, deadline, &ServeMakeDir,
                                   u"远程连接 %s 用户 %s 请求上传目录 %s");
      return;
    case PEER_REQ_UPLOAD:
      ReadAndServe<UploadRequest>(stream, need_login, ip, *header, arrived, deadline, &ServeUpload,
                                  u"远程连接 %s 用户 %s 请求上传文件 %s");
      return;
    default:
      stream.Free();
      if (MayLog(FailedConnectionLines(), ip)) Log(LOG_KIND_INFO, u"远程连接 %s 请求未识别", {ip});
      return;
  }
}
