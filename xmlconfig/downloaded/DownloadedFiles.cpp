/*
 * Keeps the list of finished downloads in memory and moves it to and from one binary file.
 * Serialize and SaveIfModified drive Load and Save; Load first clears leftovers of crashed saves,
 * then reads, and lets the document guard move a damaged file aside. Add, Remove and Contains
 * change or search the records and keep the modified flag and add counter that SaveIfModified and
 * HasUnsavedAdds look at. CDownloadedFiles gives one shared instance.
 */
#include "xmlconfig/downloaded/DownloadedFiles.h"

#include "common/archive/ArchiveHelpers.h"
#include "common/paths/PathHelpers.h"
#include "common/text/TextHelpers.h"
#include "platform/archive/Archive.h"
#include "platform/sync/LokiThreading.h"
#include "platform/time/CTime.h"
#include "xmlconfig/framework/FileStore.h"
#include "xmlconfig/framework/XmlText.h"

namespace {

// Image index used for both the normal and the selected state of the tree node.
constexpr int kTreeImage = 6;
constexpr uintptr_t kTreeItemData = 500;  // the tree item data of the downloaded-files node

}  // namespace

bool CDownloadedFileList::Serialize(int mode, const CString& path) { return mode == 0 ? Load(path) : Save(path); }

bool CDownloadedFileList::SaveIfModified(const CString& path) {
  // Nothing changed: no write, and the result counts as success.
  if (m_modified == 0) return true;
  if (!Save(path)) return false;
  m_modified = 0;
  return true;
}

bool CDownloadedFileList::Load(const CString& path) {
  RemoveInterruptedSaves(path);
  if (ReadRecords(path)) return true;
  // A damaged file is kept aside rather than written over; the records read from it whole are written
  // to a new file at the next save.
  if (m_guard.HandleFailedLoad(path)) m_modified = 1;
  return false;
}

bool CDownloadedFileList::ReadRecords(const CString& path) {
  std::optional<std::string> bytes = ReadWholeFile(path);
  if (!bytes) return false;
  CArchive ar(std::vector<uint8_t>(bytes->begin(), bytes->end()));
  bytes.reset();
  int32_t count = 0;
  if (!ar.ReadInt32(&count) || count < 0) return false;
  if (count == 0) return ar.BytesLeft() == 0;
  // Clearing comes after the count is read, so a file that fails at its count keeps the records
  // already in memory, and one that fails later keeps only those read whole.
  m_records.clear();
  // Records are appended only once read whole; nothing is reserved from the count.
  for (int32_t i = 0; i < count; ++i) {
    auto record = std::make_unique<DownloadedFileRecord>();
    // The order is server_ip, filename, size, local_path, source_path, comment, time: the order
    // Save writes, not the order of the struct.
    if (!ReadStringFromArchive(ar, &record->server_ip) || !ReadStringFromArchive(ar, &record->filename) ||
        !ar.ReadUInt32(&record->size) || !ReadStringFromArchive(ar, &record->local_path) ||
        !ReadStringFromArchive(ar, &record->source_path) || !ReadStringFromArchive(ar, &record->comment) ||
        !ReadSystemTimeFromArchive(ar, &record->time)) {
      return false;
    }
    m_records.push_back(std::move(record));
  }
  return ar.BytesLeft() == 0;
}

bool CDownloadedFileList::Save(const CString& path) {
  // The add count is taken before the bytes are built, so an Add made after this point still
  // counts as unsaved once the save ends.
  const uint64_t adds = m_adds.load();
  CArchive ar;
  ar.WriteInt32(static_cast<int32_t>(m_records.size()));
  for (const auto& record : m_records) {
    WriteStringToArchive(ar, record->server_ip);
    WriteStringToArchive(ar, record->filename);
    ar.WriteUInt32(record->size);
    WriteStringToArchive(ar, record->local_path);
    WriteStringToArchive(ar, record->source_path);
    WriteStringToArchive(ar, record->comment);
    WriteSystemTimeToArchive(ar, record->time);
  }
  const std::vector<uint8_t>& bytes = ar.GetBytes();
  // The guard is asked only after serializing; a refusal or a failed write leaves the file,
  // m_savedAdds and m_modified as they were.
  if (!m_guard.MaySave(path) ||
      !ReplaceFileContents(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    return false;
  }
  m_savedAdds.store(adds);
  return true;
}

void CDownloadedFileList::Add(const CString& filename, const CString& localPath, uint32_t size, const CString& serverIp,
                              const CString& sourcePath, const CString& comment) {
  auto record = std::make_unique<DownloadedFileRecord>();
  record->filename = filename;
  record->local_path = localPath;
  record->size = size;
  record->server_ip = serverIp;
  record->source_path = sourcePath;
  record->comment = comment;
  GetLocalTime(&record->time);
  m_records.push_back(std::move(record));
  m_modified = 1;
  ++m_adds;
}

bool CDownloadedFileList::Remove(const CString& filename, const CString& localPath) {
  for (auto it = m_records.begin(); it != m_records.end(); ++it) {
    // Only the first match is erased; duplicates of the same pair need one call each.
    if (SamePathText((*it)->filename, filename) && SamePathText((*it)->local_path, localPath)) {
      m_records.erase(it);
      m_modified = 1;
      return true;
    }
  }
  return false;
}

bool CDownloadedFileList::Contains(const CString& serverIp, const CString& sourcePath) const {
  for (const auto& record : m_records) {
    if (SameNoCase(record->server_ip, serverIp) && SamePathText(record->source_path, sourcePath)) return true;
  }
  return false;
}

std::vector<CDownloadedFileList::RecordKey> CDownloadedFileList::FillListView(IListView& list,
                                                                              IFileIconList& icons) const {
  std::vector<RecordKey> keys;
  for (int i = 0; i < GetCount(); ++i) {
    const DownloadedFileRecord& record = *m_records[static_cast<size_t>(i)];
    // Programs and files without an extension get an icon of their own; other files share one per
    // extension.
    CString key = GetFileExtension(record.local_path);
    // For "a.txt" the key is "txt"; for "setup.exe" or "README" it is the whole local path, so
    // each such file asks for its own icon.
    if (key.IsEmpty() || SameNoCase(key, u"exe")) key = record.local_path;
    const int image = icons.GetFileIconIndex(key, record.local_path);
    // After the push keys.size() is i + 1, the item data of this row: row 0 carries 1.
    keys.push_back(RecordKey{record.filename, record.local_path});
    list.InsertRow(i,
                   {record.filename, DisplayPath(record.local_path), FormatSizeText(record.size), record.server_ip,
                    record.comment, CTime(record.time).Format(u"%Y-%m-%d %H:%M:%S")},
                   image, keys.size());
  }
  return keys;
}

void CDownloadedFileList::AddTreeNode(ITreeView& tree, ITreeView::Handle parent) {
  tree.InsertItem(parent, u"已经下载的文件", kTreeImage, kTreeImage, kTreeItemData);
}

// Loki's SingletonHolder creates the object on the first call and returns that same object
// afterwards.
CDownloadedFiles& CDownloadedFiles::Instance() { return Loki::SingletonHolder<CDownloadedFiles>::Instance(); }
