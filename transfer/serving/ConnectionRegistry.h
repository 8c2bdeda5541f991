#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/sync/CriticalSection.h"
#include "platform/text/CString.h"
#include "platform/ui/ListView.h"
#include "platform/ui/TreeView.h"
#include "transfer/serving/TransferConnection.h"
#include "transfer/serving/UploadTransferConnection.h"

// Item data of the two tree items of the registry.
inline constexpr uintptr_t NODE_DOWNLOADING_CONNECTIONS = 601;
inline constexpr uintptr_t NODE_UPLOADING_CONNECTIONS = 602;

// Every serving connection of the share service: downloads served to peers and uploads received from
// them, each in creation order. Apart from the list refreshes of CLockedConnectionRegistry, every
// call is made with the registry's lock held by the caller.
class CConnectionRegistry {
 public:
  CConnectionRegistry() = default;
  // Wakes every worker of every connection, waits for them to end and deletes the connections.
  virtual ~CConnectionRegistry();
  CConnectionRegistry(const CConnectionRegistry&) = delete;
  CConnectionRegistry& operator=(const CConnectionRegistry&) = delete;

  // The connection of (path, ip): the path compared exactly with its drive letter folded, the
  // address exactly. Null when there is none. Found in constant time.
  CTransferConnection* FindDownload(const CString& path, const CString& ip) const;
  CUploadTransferConnection* FindUpload(const CString& path, const CString& ip) const;
  // The download connection of (path, ip) unless it has taken its ten streams and none of its workers
  // runs any longer: such a connection is destroyed first, as the purge would, so that a peer that
  // comes back (a restarted client) is served at once by a new connection.
  CTransferConnection* FindUsableDownload(const CString& path, const CString& ip);
  // The upload connection of (path, ip) while a worker of it still runs. One whose workers have all
  // ended (the uploader paused or lost its streams) is destroyed first, as the purge would, keeping
  // what reached the file: a new stream then gets a new connection that resumes from the file, so the
  // uploader learns where this side stands.
  CUploadTransferConnection* FindRunningUpload(const CString& path, const CString& ip);

  // Creates the serving connection of a peer downloading `path` (reading zip_buf now) and appends it.
  // Null when the file cannot be opened for reading: it is missing, not a regular file, being
  // written by a transfer, or 4 GiB or larger.
  CTransferConnection* RegisterDownloadConnection(const CString& path, const CString& ip, const CString& user);
  // Creates the receiving connection of a peer uploading `file_size` bytes to `path` and appends it.
  // A size of 0 only creates the file when it is missing, and gives null. An existing shorter file is
  // resumed from its size; one that holds `file_size` bytes or more is left as it is. The file is
  // opened when the first page arrives (see CUploadTransferConnection). Null when the file already
  // holds 4 GiB or more.
  CUploadTransferConnection* RegisterUploadConnection(const CString& path, const CString& ip, uint32_t file_size,
                                                      const CString& user);

  // Deletes `connection`, the one created last, whose first stream was refused: it would otherwise
  // hold its file open until the purge.
  void DiscardNewest(CTransferConnection* connection);

  // The two items "正在下载的连接" and "正在上传的连接" under `parent`.
  static void InsertTreeItems(ITreeView& tree, ITreeView::Handle parent);

  // List modes 5 and 6: one row per connection with a running worker.
  void RefreshDownloadList(IListView& list);
  void RefreshUploadList(IListView& list);

  // Deletes every connection none of whose workers runs any longer.
  void PurgeFinished();

  const std::vector<CTransferConnection*>& GetDownloads() const { return downloads_; }
  const std::vector<CTransferConnection*>& GetUploads() const { return uploads_; }

 private:
  using Lookup = std::unordered_map<std::u16string, CTransferConnection*>;
  // Appends `connection` for (path, ip) to `connections` and its lookup.
  static void Add(std::vector<CTransferConnection*>& connections, Lookup& lookup, CTransferConnection* connection,
                  const CString& path, const CString& ip);
  // Takes `connection` out of `lookup`.
  static void Unlist(Lookup& lookup, CTransferConnection* connection);
  // Takes `connection` out of `connections` and its lookup and deletes it.
  static void Remove(std::vector<CTransferConnection*>& connections, Lookup& lookup, CTransferConnection* connection);
  static void Purge(std::vector<CTransferConnection*>& connections, Lookup& lookup);

  std::vector<CTransferConnection*> downloads_;
  std::vector<CTransferConnection*> uploads_;
  // (peer, canonical path) -> connection.
  Lookup download_lookup_;
  Lookup upload_lookup_;
};

// The registry with the lock its users take around their calls. The lock is taken before a
// connection's cache lock and before the app-config lock.
class CLockedConnectionRegistry : public CConnectionRegistry {
 public:
  int Lock() { return lock_.Lock(); }
  void Unlock() { lock_.Unlock(); }

  // As the registry's, taking the lock.
  void RefreshDownloadList(IListView& list);
  void RefreshUploadList(IListView& list);

 private:
  CCriticalSection lock_;
};

// The registry of the running share service. It exists from CreateConnectionRegistry until
// DestroyConnectionRegistry; users reach it only through a CConnectionRegistryLock.
// Creates the registry when there is none.
void CreateConnectionRegistry();
// Takes the registry away (later locks find none), then wakes and waits for every worker and deletes
// it. A hand-over that holds a CConnectionRegistryLock finishes first.
void DestroyConnectionRegistry();

// Holds the registry (when one exists) and its lock for the scope, so that it cannot be destroyed
// meanwhile. A hand-over does its find, create and StartWorker under one such lock.
class CConnectionRegistryLock {
 public:
  CConnectionRegistryLock();
  ~CConnectionRegistryLock();
  CConnectionRegistryLock(const CConnectionRegistryLock&) = delete;
  CConnectionRegistryLock& operator=(const CConnectionRegistryLock&) = delete;

  // Null when the service runs without a registry.
  CLockedConnectionRegistry* Get() const { return registry_; }

 private:
  CLockedConnectionRegistry* registry_;
};
