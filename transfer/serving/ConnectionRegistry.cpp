/*
 * Keeps the share service's serving connections in two vectors, downloads and uploads, each paired
 * with a hash lookup from peer address and canonical path to connection. Add, Unlist, Remove and
 * Purge keep a vector and its lookup in step. A listed connection is deleted only there, in
 * DiscardNewest or in the destructor. FindUsableDownload and FindRunningUpload delete a spent
 * connection so that the caller registers a fresh one. A global registry pointer, guarded by its
 * own critical section, is set and cleared by the free functions and pinned for a scope by
 * CConnectionRegistryLock.
 */
#include "transfer/serving/ConnectionRegistry.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "common/paths/FileHelpers.h"
#include "common/text/TextHelpers.h"
#include "platform/fs/File.h"
#include "platform/fs/FileAttributes.h"
#include "platform/fs/WindowsPath.h"
#include "platform/sync/SingleLock.h"
#include "transfer/serving/ServingClock.h"
#include "transfer/tasks/TaskInfo.h"
#include "transfer/tasks/TaskRows.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

template <typename... Args>
CString Formatted(const char16_t* format, const Args&... args) {
  CString text;
  text.Format(format, args...);
  return text;
}

// A connection is listed while a worker runs: the running task's image.
int RowImage() { return TaskStateIcon(TASK_STATE_RUNNING); }
constexpr int kTreeImage = 1;

// The lookup key of (path, ip): paths that SameWindowsPath takes for the same give the same key. None
// when the path has no canonical form (it then matches no connection).
std::optional<std::u16string> LookupKey(const CString& path, const CString& ip) {
  // The key joins the ip, '|' and the canonical path, so the same file served to two peers gets
  // two separate entries.
  const std::optional<CString> canonical = CanonicalWindowsPath(path);
  if (!canonical) return std::nullopt;
  std::u16string key(ip.GetString(), static_cast<size_t>(ip.GetLength()));
  key += u'|';
  key.append(canonical->GetString(), static_cast<size_t>(canonical->GetLength()));
  return key;
}

template <typename Lookup>
CTransferConnection* FindIn(const Lookup& lookup, const CString& path, const CString& ip) {
  const std::optional<std::u16string> key = LookupKey(path, ip);
  if (!key) return nullptr;
  const auto found = lookup.find(*key);
  return found == lookup.end() ? nullptr : found->second;
}

// The percentage of a row, in the one form of the task list: two decimals.
CString PercentText(uint32_t shown, uint32_t size) {
  // A size of 0 gives 0.00% instead of dividing by zero; 512 of 2048 bytes gives "25.00%".
  const double percent = size == 0 ? 0.0 : static_cast<double>(shown) * 100.0 / size;
  return Formatted(u"%.2f%%", percent);
}

void InsertRow(IListView& list, CTransferConnection* connection, uint32_t bytes) {
  const TransferStatus status = connection->GetStatus();
  // Unset columns stay empty here; UpdateRow fills done, elapsed, speed and the rest once the row
  // has settled.
  std::vector<CString> columns(CONNECTION_COL_COUNT);
  columns[TASK_COL_NAME] = status.file_name;
  if (status.size > 0) columns[TASK_COL_SIZE] = FormatSizeText(status.size);
  const uint32_t shown = std::min(bytes, status.size);
  columns[TASK_COL_PERCENT] = PercentText(shown, status.size);
  columns[TASK_COL_BLOCKS] = Formatted(u"%u", status.page_count);
  columns[CONNECTION_COL_PEER] = status.peer;
  columns[CONNECTION_COL_USER] = status.user;
  // The connection pointer is the row's data, which RefreshRows uses to find the row again.
  list.InsertRow(list.GetRowCount(), columns, RowImage(), reinterpret_cast<uintptr_t>(connection));
}

void UpdateRow(IListView& list, int row, CTransferConnection* connection, const TransferStatus& status, uint32_t bytes,
               uint32_t now) {
  // Unsigned subtraction survives a tick wrap: a start of 0xFFFFFF00 and a now of 0x100 give an
  // elapsed of 0x200.
  const uint32_t elapsed = now - status.start_tick;
  // Before the settle time, a new row keeps the figures it was inserted with.
  if (elapsed <= GetServingTimeLimits().row_settle_ms) return;
  // Pages may be served more than once: the figures never pass the size.
  const uint32_t shown = std::min(bytes, status.size);
  list.SetItemText(row, TASK_COL_DONE, FormatSizeText(shown));
  list.SetItemText(row, TASK_COL_PERCENT, PercentText(shown, status.size));
  list.SetItemText(row, TASK_COL_ELAPSED, FormatDurationText(elapsed));
  // A settle time shortened below a second counts the part second as one.
  const uint32_t speed = shown / std::max<uint32_t>(elapsed / 1000, 1);
  // The remaining time is skipped when the transfer is complete or the speed is 0, which keeps the
  // division below defined; the column then keeps its earlier text.
  if (shown != status.size && speed > 0) {
    // Whole seconds left times 1000, in 64 bits and clamped to the 32-bit range: 6,000,000 bytes
    // left at 1,500,000 B/s give 4000 ms.
    const uint64_t remaining = uint64_t{(status.size - shown) / speed} * 1000;
    list.SetItemText(
        row, TASK_COL_REMAINING,
        FormatDurationText(static_cast<uint32_t>(std::min<uint64_t>(remaining, std::numeric_limits<uint32_t>::max()))));
  }
  list.SetItemText(row, TASK_COL_SPEED, FormatSizeText(speed) + u"/s");
  list.SetItemText(row, CONNECTION_COL_THREADS, Formatted(u"%d", connection->GetRunningCount()));
}

void RefreshRows(IListView& list, const std::vector<CTransferConnection*>& connections, bool uploads) {
  for (CTransferConnection* connection : connections) {
    int row = list.FindRowByData(reinterpret_cast<uintptr_t>(connection));
    // A connection with no running worker loses its row, and no row is added for it.
    if (connection->GetRunningCount() == 0) {
      if (row >= 0) list.DeleteRow(row);
      continue;
    }
    const TransferStatus status = connection->GetStatus();
    const uint32_t bytes = uploads ? status.bytes_received : status.bytes_sent;
    if (row < 0) {
      InsertRow(list, connection, bytes);
      // The new row is looked up again by its data; if the list holds no such row, the connection
      // is skipped this round.
      row = list.FindRowByData(reinterpret_cast<uintptr_t>(connection));
      if (row < 0) continue;
    }
    const uint32_t now = ServingTickNow();
    // Rows of connections idle for row_active_ms or longer keep their last figures.
    if (now - connection->GetActivityTick() < GetServingTimeLimits().row_active_ms) {
      UpdateRow(list, row, connection, status, bytes, now);
    }
  }
}

}  // namespace

CConnectionRegistry::~CConnectionRegistry() {
  // Every worker is woken first, so that they all end together.
  for (CTransferConnection* connection : downloads_) connection->ShutdownStreams();
  for (CTransferConnection* connection : uploads_) connection->ShutdownStreams();
  // Deletion starts only after the streams of every connection were shut down.
  for (CTransferConnection* connection : downloads_) delete connection;
  for (CTransferConnection* connection : uploads_) delete connection;
}

void CConnectionRegistry::Add(std::vector<CTransferConnection*>& connections, Lookup& lookup,
                              CTransferConnection* connection, const CString& path, const CString& ip) {
  connections.push_back(connection);
  // A connection whose path has no key still sits in the vector, so purges and refreshes see it,
  // but no find returns it.
  if (const std::optional<std::u16string> key = LookupKey(path, ip)) lookup[*key] = connection;
}

void CConnectionRegistry::Unlist(Lookup& lookup, CTransferConnection* connection) {
  if (const std::optional<std::u16string> key = LookupKey(connection->GetFile(), connection->GetPeer())) {
    const auto found = lookup.find(*key);
    // Add overwrites an entry with the same key, so the entry is erased only while it still points
    // at this connection; unlisting an older duplicate leaves the newer one findable.
    if (found != lookup.end() && found->second == connection) lookup.erase(found);
  }
}

void CConnectionRegistry::Remove(std::vector<CTransferConnection*>& connections, Lookup& lookup,
                                 CTransferConnection* connection) {
  Unlist(lookup, connection);
  std::erase(connections, connection);
  delete connection;
}

void CConnectionRegistry::Purge(std::vector<CTransferConnection*>& connections, Lookup& lookup) {
  std::erase_if(connections, [&lookup](CTransferConnection* connection) {
    if (!connection->AllFinished()) return false;
    Unlist(lookup, connection);
    delete connection;
    return true;
  });
}

CTransferConnection* CConnectionRegistry::FindDownload(const CString& path, const CString& ip) const {
  return FindIn(download_lookup_, path, ip);
}

CUploadTransferConnection* CConnectionRegistry::FindUpload(const CString& path, const CString& ip) const {
  return static_cast<CUploadTransferConnection*>(FindIn(upload_lookup_, path, ip));
}

CTransferConnection* CConnectionRegistry::FindUsableDownload(const CString& path, const CString& ip) {
  CTransferConnection* connection = FindDownload(path, ip);
  // Returned as it is while it has records left to use or a running worker; only one that has used
  // all its records and finished all its workers is removed.
  if (connection == nullptr || !connection->AllRecordsUsed() || !connection->AllFinished()) return connection;
  Remove(downloads_, download_lookup_, connection);
  return nullptr;
}

CUploadTransferConnection* CConnectionRegistry::FindRunningUpload(const CString& path, const CString& ip) {
  CUploadTransferConnection* connection = FindUpload(path, ip);
  // A connection with a running worker is returned; one whose workers have all finished is
  // removed, and null tells the caller to register a new one.
  if (connection == nullptr || !connection->AllFinished()) return connection;
  Remove(uploads_, upload_lookup_, connection);
  return nullptr;
}

CTransferConnection* CConnectionRegistry::RegisterDownloadConnection(const CString& path, const CString& ip,
                                                                     const CString& user) {
  // The unique_ptr deletes the connection if the open below fails; ownership leaves it only once
  // Add has listed the connection.
  auto connection = std::make_unique<CTransferConnection>(GetZipBuf());
  CLockedBlockCache& cache = connection->GetCache();
  // The read-mode open refuses anything but a regular file no transfer writes, and files of 4 GiB
  // or more, whose size the wire cannot carry.
  if (!cache.Open(path, CACHE_MODE_READ, 0)) return nullptr;
  connection->SetFile(path, cache.GetFileSize());
  connection->SetPeer(ip, user);
  Add(downloads_, download_lookup_, connection.get(), path, ip);
  return connection.release();
}

CUploadTransferConnection* CConnectionRegistry::RegisterUploadConnection(const CString& path, const CString& ip,
                                                                         uint32_t file_size, const CString& user) {
  // A zero-length upload gets no connection: at most an empty file is created, and a failed create
  // is ignored.
  if (file_size == 0) {
    if (!FileExists(path)) {
      CFile file;
      if (file.Open(path, CFile::modeCreate | CFile::modeWrite)) file.Close();
    }
    return nullptr;
  }
  auto connection = std::make_unique<CUploadTransferConnection>();
  connection->SetFile(path, file_size);
  connection->SetExpectedSize(file_size);
  {
    // OpenFile runs under the connection's cache lock, which is released at the end of the block,
    // before the connection is listed.
    CSingleLock<CLockedBlockCache> lock(&connection->GetCache(), true);
    if (!connection->OpenFile()) return nullptr;
  }
  connection->SetPeer(ip, user);
  Add(uploads_, upload_lookup_, connection.get(), path, ip);
  return connection.release();
}

void CConnectionRegistry::DiscardNewest(CTransferConnection* connection) {
  // Only the last element of either list is discarded; a connection that is last in neither list
  // is left alone.
  for (auto [connections, lookup] : {std::pair{&downloads_, &download_lookup_}, {&uploads_, &upload_lookup_}}) {
    if (connections->empty() || connections->back() != connection) continue;
    Unlist(*lookup, connection);
    connections->pop_back();
    delete connection;
    return;
  }
}

void CConnectionRegistry::InsertTreeItems(ITreeView& tree, ITreeView::Handle parent) {
  tree.InsertItem(parent, u"正在下载的连接", kTreeImage, kTreeImage, NODE_DOWNLOADING_CONNECTIONS);
  tree.InsertItem(parent, u"正在上传的连接", kTreeImage, kTreeImage, NODE_UPLOADING_CONNECTIONS);
  tree.Expand(parent);
}

void CConnectionRegistry::RefreshDownloadList(IListView& list) { RefreshRows(list, downloads_, false); }

void CConnectionRegistry::RefreshUploadList(IListView& list) { RefreshRows(list, uploads_, true); }

void CConnectionRegistry::PurgeFinished() {
  Purge(downloads_, download_lookup_);
  Purge(uploads_, upload_lookup_);
}

void CLockedConnectionRegistry::RefreshDownloadList(IListView& list) {
  // The registry lock is held across the whole walk, so it does not overlap other calls made under
  // that lock.
  CSingleLock<CLockedConnectionRegistry> lock(this, true);
  CConnectionRegistry::RefreshDownloadList(list);
}

void CLockedConnectionRegistry::RefreshUploadList(IListView& list) {
  CSingleLock<CLockedConnectionRegistry> lock(this, true);
  CConnectionRegistry::RefreshUploadList(list);
}

namespace {

// Guards the registry pointer; it outlives every registry.
CCriticalSection& RegistryPointerLock() {
  // A function-local static, so it exists before the first create and is tied to no registry.
  static CCriticalSection lock;
  return lock;
}

CLockedConnectionRegistry* g_connection_registry = nullptr;

}  // namespace

void CreateConnectionRegistry() {
  CSingleLock<CCriticalSection> lock(&RegistryPointerLock(), true);
  if (g_connection_registry == nullptr) g_connection_registry = new CLockedConnectionRegistry();
}

void DestroyConnectionRegistry() {
  CLockedConnectionRegistry* registry;
  {
    CSingleLock<CCriticalSection> lock(&RegistryPointerLock(), true);
    // The pointer is cleared under its lock, but the registry is deleted after that lock is
    // released, so the destructor's wait for workers does not hold the pointer lock; a
    // CConnectionRegistryLock taken meanwhile finds null.
    registry = g_connection_registry;
    g_connection_registry = nullptr;
  }
  delete registry;
}

CConnectionRegistryLock::CConnectionRegistryLock() {
  // The pointer lock is held for the whole scope, so DestroyConnectionRegistry cannot clear the
  // pointer before this object ends; the registry lock is taken second and released first.
  RegistryPointerLock().Lock();
  registry_ = g_connection_registry;
  // With no registry only the pointer lock is held, and Get returns null.
  if (registry_ != nullptr) registry_->Lock();
}

CConnectionRegistryLock::~CConnectionRegistryLock() {
  if (registry_ != nullptr) registry_->Unlock();
  RegistryPointerLock().Unlock();
}
