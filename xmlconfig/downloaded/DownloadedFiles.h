#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sync/CriticalSection.h"
#include "platform/text/CString.h"
#include "platform/time/SystemTime.h"
#include "platform/ui/ListView.h"
#include "platform/ui/TreeView.h"
#include "xmlconfig/framework/FileStore.h"

// One finished download.
struct DownloadedFileRecord {
  CString filename;
  CString local_path;
  uint32_t size = 0;
  CString server_ip;
  CString source_path;
  CString comment;
  SYSTEMTIME time{};  // local time at which the record was added
};

// The history of finished downloads, kept in task\downloaded.dat: a little-endian int32 count, then per
// record server_ip, filename, the u32 size, local path, source path, comment (each text an int32 count
// of UTF-16 units and the units) and the 16-byte SYSTEMTIME.
class CDownloadedFileList {
 public:
  CDownloadedFileList() = default;
  virtual ~CDownloadedFileList() = default;
  CDownloadedFileList(const CDownloadedFileList&) = delete;
  CDownloadedFileList& operator=(const CDownloadedFileList&) = delete;

  // Mode 0 loads the file at `path`, any other mode writes it. A load first removes what saves cut
  // short by a crash left (RemoveInterruptedSaves). A load with a count above 0 replaces the records
  // with those read completely; it stops at the end of the data or at a length that asks for more than
  // is left. A file that exists but does not load whole (cut short, a negative count, bytes after the
  // last record) is moved aside under "downloaded.dat.bad" and logged, as the XML documents are, and
  // the records read from it are marked modified, so that the next save writes them to a new file;
  // the result is then false. A loaded file leaves the modified flag alone. A write replaces the file
  // whole; false (and logged) when it failed, or when a damaged file could not be moved aside.
  bool Serialize(int mode, const CString& path);
  // Writes the file when the records changed since they were loaded or last saved, also when none is
  // left, so that deleted records stay deleted. A save that succeeded clears the modified flag.
  bool SaveIfModified(const CString& path);

  // Appends a record stamped with the current local time.
  void Add(const CString& filename, const CString& localPath, uint32_t size, const CString& serverIp,
           const CString& sourcePath, const CString& comment);
  // Removes the first record with this name and local path (both exact past a drive letter).
  bool Remove(const CString& filename, const CString& localPath);
  // True when a record has this server address (ASCII case folded) and source path (exact past a drive
  // letter).
  bool Contains(const CString& serverIp, const CString& sourcePath) const;
  int GetCount() const { return static_cast<int>(m_records.size()); }
  int IsModified() const { return m_modified; }
  // True while a record added is not in the file yet. Read without the lock (the task document asks
  // it under its own mutex): a record added before that mutex was taken is seen.
  bool HasUnsavedAdds() const { return m_adds.load() != m_savedAdds.load(); }
  const DownloadedFileRecord& GetRecord(int index) const { return *m_records.at(static_cast<size_t>(index)); }

  // What finds a shown record again: its stored name and local path.
  struct RecordKey {
    CString filename;
    CString local_path;
  };
  // Fills the list with every record, oldest first, so that each record that refuses a download can
  // be seen and deleted: name (with the file's icon), local path (as DisplayPath shows it), size,
  // server address, comment and the time. Gives the keys of the records shown; a row's item data is
  // its record's index there plus 1.
  std::vector<RecordKey> FillListView(IListView& list, IFileIconList& icons) const;
  // Inserts the tree node of the downloaded files under `parent`.
  static void AddTreeNode(ITreeView& tree, ITreeView::Handle parent);

 private:
  bool Load(const CString& path);
  // Reads the records of the file; false when it cannot be read or is not whole.
  bool ReadRecords(const CString& path);
  bool Save(const CString& path);

  int m_modified = 0;
  // Records added so far, and how many of them the last save that succeeded wrote.
  std::atomic<uint64_t> m_adds{0};
  std::atomic<uint64_t> m_savedAdds{0};
  std::vector<std::unique_ptr<DownloadedFileRecord>> m_records;
  CDocumentFileGuard m_guard;
};

// The registry object, with the lock that every caller holds around its use. Never held together with
// the task document's mutex.
class CDownloadedFiles : public CDownloadedFileList {
 public:
  static CDownloadedFiles& Instance();

  void Lock() { m_lock.Lock(); }
  void Unlock() { m_lock.Unlock(); }

 private:
  CCriticalSection m_lock;
};
