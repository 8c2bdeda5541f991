/*
 * Keeps download and upload task records in two containers under one root, each with an index from
 * a key of server address, file name and, for indexes keyed by source, source file, to the record
 * holding that key. Records are added at the end or ahead of a key record, updated by key, and
 * removed by leaving a null hole; holes are erased in batches or before positional access, and an
 * index rebuilds itself whenever its container's size differs from the size it recorded. Load
 * reads the file, recovers what it can when that fails, and finds or creates both containers.
 * Saves wait until the downloaded-files registry has saved its pending adds, and SaveChangesNow
 * merges concurrent save requests into as few writes as it can. The free functions at the end run
 * each operation under the document's lock.
 */
#include "xmlconfig/tasks/TaskDocument.h"

#include <algorithm>
#include <utility>

#include "platform/sync/LokiThreading.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"
#include "xmlconfig/framework/XmlDocumentFile.h"
#include "xmlconfig/framework/XmlText.h"

// In the order of TaskRecordAttrs::Field.
TaskRecordAttrs::TaskRecordAttrs(const char16_t* elementName)
    : CXmlPayload(elementName, {
                                   {u"server_ip", XmlAttrType::String, nullptr},
                                   {u"server_port", XmlAttrType::Int, nullptr},
                                   {u"username", XmlAttrType::String, nullptr},
                                   {u"password", XmlAttrType::Secret, nullptr},
                                   {u"task_type", XmlAttrType::Number, nullptr},
                                   {u"filename", XmlAttrType::String, nullptr},
                                   {u"save_pathname", XmlAttrType::String, nullptr},
                                   {u"filesize", XmlAttrType::Number, nullptr},
                                   {u"download_count", XmlAttrType::Number, nullptr},
                                   {u"upload_count", XmlAttrType::Number, nullptr},
                                   {u"block_count", XmlAttrType::Number, nullptr},
                                   {u"write_count", XmlAttrType::Number, nullptr},
                                   {u"read_count", XmlAttrType::Number, nullptr},
                                   {u"source_file", XmlAttrType::String, nullptr},
                                   {u"comment", XmlAttrType::String, nullptr},
                                   {u"finished", XmlAttrType::Int, nullptr},
                                   {u"taskstate", XmlAttrType::Int, nullptr},
                               }) {}

// Returns whether the stored value changed; an equal value is left alone so WriteValues can tell
// whether the cached XML text must go. Setting server_port to 21 when it already holds 21 returns
// false.
bool CTaskNode::SetIntValue(TaskRecordAttrs::Field field, int32_t value) {
  CXmlInt32Attr& attr = FieldAttr<CXmlInt32Attr>(field);
  if (attr.GetValue() == value) return false;
  attr.SetValue(value);
  return true;
}

// Same rule as SetIntValue, for string and secret attributes.
bool CTaskNode::SetText(TaskRecordAttrs::Field field, const CString& text) {
  CXmlStringAttr& attr = FieldAttr<CXmlStringAttr>(field);
  if (attr.GetValue() == text) return false;
  attr.SetValueText(text);
  return true;
}

// Returns true when at least one field changed; the size and counters are narrowed to int32_t
// before they are compared and stored.
bool CTaskNode::WriteValues(const TaskRecordValues& v) {
  // Every value is written, whichever changed.
  bool changed = SetText(TaskRecordAttrs::kServerIp, v.serverIp);
  changed |= SetIntValue(TaskRecordAttrs::kServerPort, v.serverPort);
  changed |= SetText(TaskRecordAttrs::kUsername, v.username);
  changed |= SetText(TaskRecordAttrs::kPassword, v.password);
  changed |= SetIntValue(TaskRecordAttrs::kTaskType, v.taskType);
  changed |= SetText(TaskRecordAttrs::kFilename, v.filename);
  changed |= SetText(TaskRecordAttrs::kSavePathname, v.savePathname);
  changed |= SetIntValue(TaskRecordAttrs::kFilesize, static_cast<int32_t>(v.filesize));
  changed |= SetIntValue(TaskRecordAttrs::kDownloadCount, static_cast<int32_t>(v.downloadCount));
  changed |= SetIntValue(TaskRecordAttrs::kBlockCount, static_cast<int32_t>(v.blockCount));
  changed |= SetIntValue(TaskRecordAttrs::kWriteCount, static_cast<int32_t>(v.writeCount));
  changed |= SetText(TaskRecordAttrs::kSourceFile, v.sourceFile);
  changed |= SetText(TaskRecordAttrs::kComment, v.comment);
  changed |= SetIntValue(TaskRecordAttrs::kFinished, v.finished);
  changed |= SetIntValue(TaskRecordAttrs::kTaskState, v.taskState);
  // The cached XML is cleared only on a change, so AppendXml rebuilds it from the new values.
  if (changed) text_.clear();
  return changed;
}

// Serializes the record, reusing the text cached by an earlier call while no value has changed
// since, so repeated saves of a long, mostly unchanged task list do not rebuild every record.
void CTaskNode::AppendXml(std::string& out) const {
  if (!text_.empty()) {
    out += text_;
    return;
  }
  // The base class writes into the cache, which is then appended to the output.
  CXmlConfigNode::AppendXml(text_);
  out += text_;
  // A password that could not be protected is tried again at the next save.
  if (FailedToProtectSecret()) text_.clear();
}

// Only the root, the two containers and the two record payloads can be made from a tag here.
std::unique_ptr<CXmlConfigNode> CTaskNodeFactory::CreateNode(const CString& tag) const {
  return CreateNodeForTag<TreeRootPayload, ClientDownloadTasksPayload, ClientUploadTasksPayload,
                          DownloadTaskInfoPayload, UploadTaskInfoPayload>(tag);
}

CTaskDocument& CTaskDocument::Instance() { return Loki::SingletonHolder<CTaskDocument>::Instance(); }

namespace {

// Only the three key fields are filled; every other field keeps its TaskRecordValues default.
TaskRecordValues KeyValues(const CString& serverIp, const CString& filename, const CString& sourceFile) {
  TaskRecordValues values;
  values.serverIp = serverIp;
  values.filename = filename;
  values.sourceFile = sourceFile;
  return values;
}

TaskRecordValues UpdateValues(const CString& serverIp, int serverPort, const CString& username, const CString& password,
                              int taskType, const CString& filename, const CString& savePathname, uint32_t filesize,
                              uint32_t downloadCount, uint32_t blockCount, uint32_t writeCount,
                              const CString& sourceFile, const CString& comment, int finished, int taskState) {
  // Aggregate initialization fills the members in declaration order, so the arguments must stay in
  // that order.
  return TaskRecordValues{serverIp,      serverPort, username,   password,   taskType, filename, savePathname, filesize,
                          downloadCount, blockCount, writeCount, sourceFile, comment,  finished, taskState};
}

}  // namespace

// Joins the key forms of address, file name and, when the index is keyed by source, source file,
// with a NUL between parts so that ("ab","c") and ("a","bc") give different keys.
std::u16string CTaskDocument::RecordIndex::KeyOf(const CString& serverIp, const CString& filename,
                                                 const CString& sourceFile) const {
  std::u16string key = NoCaseKeyText(serverIp);
  key += u'\0';
  key += PathKeyText(filename);
  if (keyedBySource) {
    key += u'\0';
    key += PathKeyText(sourceFile);
  }
  return key;
}

std::u16string CTaskDocument::RecordIndex::KeyOfRecord(const CXmlConfigNode& record) const {
  // Task nodes are read through their typed fields; any other node falls back to the named
  // attributes.
  if (const auto* task = dynamic_cast<const CTaskNode*>(&record)) {
    return KeyOf(task->FieldText(TaskRecordAttrs::kServerIp), task->FieldText(TaskRecordAttrs::kFilename),
                 task->FieldText(TaskRecordAttrs::kSourceFile));
  }
  return KeyOf(record.GetAttr(u"server_ip"), record.GetAttr(u"filename"), record.GetAttr(u"source_file"));
}

// Counts each key's records; an entry keeps a pointer only while its key has exactly one record.
// With two records for the same address and file, count reaches 2 and record becomes null, so
// FindRecord scans the container instead.
void CTaskDocument::RebuildIndex(CXmlConfigNode* container, RecordIndex& index) {
  index.entries.clear();
  index.children = 0;
  if (container == nullptr) return;
  // The child count is recorded so SyncIndex can notice insertions or erasures made outside the
  // index methods.
  index.children = container->m_children.size();
  for (size_t i = 0; i < container->m_children.size(); ++i) {
    CXmlConfigNode* record = ChildNamed(*container, i, index.recordName);
    if (record == nullptr) continue;
    RecordIndex::Entry& entry = index.entries[index.KeyOfRecord(*record)];
    entry.record = ++entry.count == 1 ? record : nullptr;
  }
}

// Sorts recovered nodes by element name into fresh download and upload containers and replaces the
// whole root with those two; nodes with any other name are discarded. Returns how many records
// were kept.
int CTaskDocument::PlaceRecoveredRecords(CXmlConfigNode::Children nodes) {
  auto downloads = std::make_unique<Xml_Config_Node<ClientDownloadTasksPayload>>();
  auto uploads = std::make_unique<Xml_Config_Node<ClientUploadTasksPayload>>();
  for (std::unique_ptr<CXmlConfigNode>& node : nodes) {
    // The name is copied before the node is moved, so the second test still reads a valid name.
    const CString name = node->GetElementName();
    if (SameNoCase(name, u"client_task")) downloads->m_children.push_back(std::move(node));
    if (SameNoCase(name, u"upload_task")) uploads->m_children.push_back(std::move(node));
  }
  const int records = static_cast<int>(downloads->m_children.size() + uploads->m_children.size());
  m_root.m_children.clear();
  m_root.m_children.push_back(std::move(downloads));
  m_root.m_children.push_back(std::move(uploads));
  return records;
}

bool CTaskDocument::Load(const CString& path) {
  RemoveInterruptedSaves(path);
  // What an earlier load read goes: a second instance of the same process sees only the file.
  m_root.m_children.clear();
  const bool loaded = LoadXmlDocumentFile(m_root, m_factory, path, XmlSizeLimit::Unlimited) == XmlLoadResult::Loaded;
  // When the normal load fails, recovery is tried; its records, if any, replace the tree, and the
  // count is passed to the guard.
  if (!loaded) {
    std::optional<int> recovered;
    if (std::optional<CXmlConfigNode::Children> nodes =
            RecoverXmlDocumentFile(m_root, m_factory, path, XmlSizeLimit::Unlimited)) {
      recovered = PlaceRecoveredRecords(std::move(*nodes));
    }
    // With nothing recovered and the failure handled by the guard, the tree is emptied, so the
    // branch below creates both containers.
    if (m_guard.HandleFailedLoad(path, recovered) && !recovered) m_root.m_children.clear();
    // Recovered content differs from the file, so it is marked for saving.
    if (recovered) m_modified = 1;
  }
  // Pointers and indexes from an earlier load refer to the cleared tree and are reset before
  // anything uses them.
  m_downloadContainer = nullptr;
  m_uploadContainer = nullptr;
  m_downloadIndex.entries.clear();
  m_uploadIndex.entries.clear();
  m_downloadIndex.holes = 0;
  m_uploadIndex.holes = 0;
  if (m_root.m_children.empty()) {
    GetDownloadContainer();
    GetUploadContainer();
  } else {
    // When a container name appears more than once, the last such child becomes the container.
    for (size_t i = 0; i < m_root.m_children.size(); ++i) {
      if (CXmlConfigNode* node = ChildNamed(m_root, i, u"un_finished_d_task")) m_downloadContainer = node;
      if (CXmlConfigNode* node = ChildNamed(m_root, i, u"un_finished_u_task")) m_uploadContainer = node;
    }
    RebuildIndex(m_downloadContainer, m_downloadIndex);
    RebuildIndex(m_uploadContainer, m_uploadIndex);
  }
  // When the root reports ReadClearSecret, the document is marked modified so the next save
  // rewrites the file.
  if (loaded && m_root.ReadClearSecret()) m_modified = 1;
  return loaded;
}

// The registry is kept as a raw pointer and is not deleted here.
void CTaskDocument::SetDownloadedFiles(CDownloadedFiles* registry, const CString& path) {
  m_downloaded = registry;
  m_downloadedPath = path;
}

// Pending while a registry is set and holds adds not yet saved; both save paths test this.
bool CTaskDocument::HandOffPending() const { return m_downloaded != nullptr && m_downloaded->HasUnsavedAdds(); }

// Saves the registry under its own lock; with nothing pending it reports success without touching
// it.
bool CTaskDocument::SaveDownloadedFiles() {
  if (!HandOffPending()) return true;
  m_downloaded->Lock();
  const bool saved = m_downloaded->SaveIfModified(m_downloadedPath);
  m_downloaded->Unlock();
  return saved;
}

// Refuses while the registry has unsaved adds, so this path does not write the task file ahead of
// the registry's. The write mutex keeps this write and the one in SaveChangesNow from overlapping.
bool CTaskDocument::SaveXmlDocument(const CString& path) {
  if (HandOffPending() || !m_guard.MaySave(path)) return false;
  std::lock_guard<std::mutex> writing(m_writeMutex);
  if (!WriteXmlDocumentFile(m_root, path, &m_savedSize)) return false;
  m_modified = 0;
  m_recordsAdded = false;
  return true;
}

// Merges concurrent requests: each call takes a number, and one saver at a time writes everything
// changed so far, covering every call numbered up to the count when it began. Call 1 starts a save
// covering 1; calls 2 and 3 arrive and wait; when it ends, one of them saves covering 3 and the
// other returns that save's result without writing again.
bool CTaskDocument::SaveChangesNow(const CString& path) {
  std::unique_lock<std::mutex> calls(m_changeSaveMutex);
  const uint64_t call = ++m_changeSaveCalls;
  while (m_changeSavesCovered < call) {
    if (m_changeSaving) {
      // Another thread is saving; coverage is checked again after it finishes, since that save may
      // have begun before this call took its number.
      m_changeSaved.wait(calls);
      continue;
    }
    m_changeSaving = true;
    // Read under the call mutex, so every call numbered up to here arrived before the changes
    // below are gathered.
    const uint64_t covers = m_changeSaveCalls;
    calls.unlock();
    bool ok = true;
    Lock();
    // A record of a finished download that this write would drop is in the registry's file first.
    while (ok && m_modified && HandOffPending()) {
      // The document lock is released while the registry saves so other operations are not held
      // up; the loop repeats because new adds may arrive meanwhile.
      Unlock();
      ok = SaveDownloadedFiles();
      Lock();
    }
    // A save under the mutex that cleared the flag wrote the file before it let the mutex go.
    if (ok && m_modified) {
      ok = m_guard.MaySave(path);
      if (ok) {
        // The last saved size plus an eighth is passed as the size argument: after an 80,000-byte
        // save the next build is given 90,000.
        const std::string bytes = BuildXmlDocumentBytes(m_root, m_savedSize + m_savedSize / 8);
        m_savedSize = bytes.size();
        const bool protectedAll = !m_root.FailedToProtectSecret();
        const bool recordsAdded = m_recordsAdded;
        // Flags are cleared before the write so changes made while the file is written set them
        // again; they are restored below if the write fails.
        m_modified = 0;
        m_recordsAdded = false;
        // The write mutex is held across the write while the document lock is released, so
        // document operations go on while the bytes reach the file.
        std::unique_lock<std::mutex> writing(m_writeMutex);
        Unlock();
        // A password that could not be protected counts as a failure, so the document stays
        // modified and is saved again.
        ok = ReplaceFileContents(path, bytes) && protectedAll;
        writing.unlock();
        Lock();
        if (!ok) {
          m_modified = 1;
          // Records added during the write may already have set the flag; the OR keeps both.
          m_recordsAdded = m_recordsAdded || recordsAdded;
        }
      }
    }
    Unlock();
    calls.lock();
    m_changeSaving = false;
    // The result is published under the call mutex, and every waiter checks its own number against
    // the new coverage.
    m_changeSavesCovered = covers;
    m_lastChangeSaveOk = ok;
    m_changeSaved.notify_all();
  }
  return m_lastChangeSaveOk;
}

// Holes are null children not yet dropped; a container has live records only when it has more
// children than holes.
bool CTaskDocument::HasRecords() const {
  return (m_downloadContainer != nullptr && m_downloadContainer->m_children.size() > m_downloadIndex.holes) ||
         (m_uploadContainer != nullptr && m_uploadContainer->m_children.size() > m_uploadIndex.holes);
}

// Creates the container on first need, appended to the root, with an empty index; the document is
// modified because the tree gained a node.
template <typename Container>
CXmlConfigNode* CTaskDocument::GetContainer(CXmlConfigNode*& member, RecordIndex& index) {
  if (member == nullptr) {
    m_root.m_children.push_back(std::make_unique<Xml_Config_Node<Container>>());
    member = m_root.m_children.back().get();
    index.entries.clear();
    index.children = 0;
    index.holes = 0;
    m_modified = 1;
  }
  return member;
}

CXmlConfigNode* CTaskDocument::DownloadRecords() {
  return GetContainer<ClientDownloadTasksPayload>(m_downloadContainer, m_downloadIndex);
}

CXmlConfigNode* CTaskDocument::UploadRecords() {
  return GetContainer<ClientUploadTasksPayload>(m_uploadContainer, m_uploadIndex);
}

// Erasing the null children moves the remaining pointers but not the nodes, so index entries stay
// valid and only the child count is brought up to date.
void CTaskDocument::DropHoles(CXmlConfigNode* container, RecordIndex& index) {
  if (container == nullptr || index.holes == 0) return;
  std::erase(container->m_children, nullptr);
  index.holes = 0;
  index.children = container->m_children.size();
}

CXmlConfigNode* CTaskDocument::GetDownloadContainer() {
  CXmlConfigNode* container = DownloadRecords();
  DropHoles(container, m_downloadIndex);
  return container;
}

CXmlConfigNode* CTaskDocument::GetUploadContainer() {
  CXmlConfigNode* container = UploadRecords();
  DropHoles(container, m_uploadIndex);
  return container;
}

Xml_Config_Node<TreeRootPayload>& CTaskDocument::GetRoot() {
  DropHoles(m_downloadContainer, m_downloadIndex);
  DropHoles(m_uploadContainer, m_uploadIndex);
  return m_root;
}

// Holes are dropped first, so the count and the positions used by GetDownloadTask cover live
// records only.
int CTaskDocument::GetDownloadTaskCount() { return static_cast<int>(GetDownloadContainer()->m_children.size()); }

int CTaskDocument::GetUploadTaskCount() { return static_cast<int>(GetUploadContainer()->m_children.size()); }

// Both callers pass a container with holes dropped; a child with another name, or one that is not
// a task node, gives null.
CTaskNode* CTaskDocument::RecordAt(CXmlConfigNode* container, int index, const char16_t* recordName) {
  return dynamic_cast<CTaskNode*>(ChildNamed(*container, static_cast<size_t>(index), recordName));
}

CTaskNode* CTaskDocument::GetDownloadTask(int index) {
  if (index < 0) return nullptr;
  return RecordAt(GetDownloadContainer(), index, u"client_task");
}

CTaskNode* CTaskDocument::GetUploadTask(int index) {
  if (index < 0) return nullptr;
  return RecordAt(GetUploadContainer(), index, u"upload_task");
}

// Any size change made outside the index methods, such as through GetRoot, forces a full rebuild.
void CTaskDocument::SyncIndex(CXmlConfigNode* container, RecordIndex& index) {
  if (index.children != container->m_children.size()) RebuildIndex(container, index);
}

CXmlConfigNode* CTaskDocument::FindRecord(CXmlConfigNode* container, RecordIndex& index, const CString& serverIp,
                                          const CString& filename, const CString& sourceFile) {
  SyncIndex(container, index);
  const auto found = index.entries.find(index.KeyOf(serverIp, filename, sourceFile));
  if (found == index.entries.end()) return nullptr;
  RecordIndex::Entry& entry = found->second;
  if (entry.record != nullptr) return entry.record;
  // Several records share the key, or the one left is not known yet: the first in container order.
  for (size_t i = 0; i < container->m_children.size(); ++i) {
    CXmlConfigNode* record = ChildNamed(*container, i, index.recordName);
    if (record != nullptr && SameNoCase(record->GetAttr(u"server_ip"), serverIp) &&
        SamePathText(record->GetAttr(u"filename"), filename) &&
        (!index.keyedBySource || SamePathText(record->GetAttr(u"source_file"), sourceFile))) {
      // The found record is cached only when it is its key's single record; with duplicates the
      // scan runs each time so the first in order is returned.
      if (entry.count == 1) entry.record = record;
      return record;
    }
  }
  return nullptr;
}

// Linear scan by node address; -1 when the record is not a direct child. Holes count as positions,
// matching the raw vector InsertRecords inserts into.
int CTaskDocument::PositionOf(const CXmlConfigNode* container, const CXmlConfigNode* record) {
  for (size_t i = 0; i < container->m_children.size(); ++i) {
    if (container->m_children[i].get() == record) return static_cast<int>(i);
  }
  return -1;
}

CTaskNode* CTaskDocument::FindDownloadTask(const CString& serverIp, const CString& filename,
                                           const CString& sourceFile) {
  return dynamic_cast<CTaskNode*>(FindRecord(DownloadRecords(), m_downloadIndex, serverIp, filename, sourceFile));
}

CTaskNode* CTaskDocument::FindUploadTask(const CString& serverIp, const CString& filename) {
  return dynamic_cast<CTaskNode*>(FindRecord(UploadRecords(), m_uploadIndex, serverIp, filename, CString()));
}

// Not indexed: the file name is ignored and every child is scanned, since the index keys include
// the file name.
bool CTaskDocument::FindDownloadTaskBySource(const CString& serverIp, const CString& sourceFile) {
  const CXmlConfigNode* container = DownloadRecords();
  for (size_t i = 0; i < container->m_children.size(); ++i) {
    const CXmlConfigNode* record = ChildNamed(*container, i, u"client_task");
    if (record != nullptr && SameNoCase(record->GetAttr(u"server_ip"), serverIp) &&
        SamePathText(record->GetAttr(u"source_file"), sourceFile)) {
      return true;
    }
  }
  return false;
}

// Builds all records first, counts them into the index, then inserts them as one block at the
// position, so the container shifts once. With the key record at position 3 and two records given,
// they take positions 3 and 4 and the key record moves to 5.
template <typename Payload>
bool CTaskDocument::InsertRecords(CXmlConfigNode* container, RecordIndex& index, int position,
                                  const std::vector<TaskRecordValues>& records, bool whole) {
  SyncIndex(container, index);
  std::vector<std::unique_ptr<CXmlConfigNode>> made;
  made.reserve(records.size());
  for (const TaskRecordValues& values : records) {
    auto record = std::make_unique<Xml_Config_Node<Payload>>();
    // A whole record takes every field; otherwise only the three key attributes are set.
    if (whole) {
      record->WriteValues(values);
    } else {
      record->SetAttr(u"server_ip", values.serverIp);
      record->SetAttr(u"filename", values.filename);
      record->SetAttr(u"source_file", values.sourceFile);
    }
    RecordIndex::Entry& entry = index.entries[index.KeyOfRecord(*record)];
    // A record inserted ahead of the one known may now be the first of its key.
    entry.record = ++entry.count == 1 ? record.get() : nullptr;
    made.push_back(std::move(record));
  }
  container->m_children.insert(container->m_children.begin() + position, std::make_move_iterator(made.begin()),
                               std::make_move_iterator(made.end()));
  // The recorded count now matches the container, so the next SyncIndex does not rebuild.
  index.children = container->m_children.size();
  // Always returns true; every caller has already checked for a duplicate or for the key record.
  m_modified = 1;
  m_recordsAdded = true;
  return true;
}

// A record with the same key already present makes this return false without adding anything.
bool CTaskDocument::AddDownloadTask(const CString& serverIp, const CString& filename, const CString& sourceFile) {
  CXmlConfigNode* container = DownloadRecords();
  if (FindRecord(container, m_downloadIndex, serverIp, filename, sourceFile) != nullptr) return false;
  return InsertRecords<DownloadTaskInfoPayload>(container, m_downloadIndex,
                                                static_cast<int>(container->m_children.size()),
                                                {KeyValues(serverIp, filename, sourceFile)}, false);
}

bool CTaskDocument::AddDownloadTask(const TaskRecordValues& values) {
  CXmlConfigNode* container = DownloadRecords();
  if (FindRecord(container, m_downloadIndex, values.serverIp, values.filename, values.sourceFile) != nullptr) {
    return false;
  }
  return InsertRecords<DownloadTaskInfoPayload>(container, m_downloadIndex,
                                                static_cast<int>(container->m_children.size()), {values}, true);
}

bool CTaskDocument::AddUploadTask(const CString& serverIp, const CString& filename, const CString& sourceFile) {
  CXmlConfigNode* container = UploadRecords();
  if (FindRecord(container, m_uploadIndex, serverIp, filename, sourceFile) != nullptr) return false;
  return InsertRecords<UploadTaskInfoPayload>(container, m_uploadIndex, static_cast<int>(container->m_children.size()),
                                              {KeyValues(serverIp, filename, sourceFile)}, false);
}

bool CTaskDocument::AddUploadTask(const TaskRecordValues& values) {
  CXmlConfigNode* container = UploadRecords();
  if (FindRecord(container, m_uploadIndex, values.serverIp, values.filename, values.sourceFile) != nullptr) {
    return false;
  }
  return InsertRecords<UploadTaskInfoPayload>(container, m_uploadIndex, static_cast<int>(container->m_children.size()),
                                              {values}, true);
}

// The new record is placed just before the key record; false when no record has the key.
bool CTaskDocument::AddDownloadChildTask(const CString& serverIp, const CString& filename, const CString& sourceFile,
                                         const CString& keyServerIp, const CString& keyFilename,
                                         const CString& keySourceFile) {
  CXmlConfigNode* container = DownloadRecords();
  const CXmlConfigNode* key = FindRecord(container, m_downloadIndex, keyServerIp, keyFilename, keySourceFile);
  if (key == nullptr) return false;
  return InsertRecords<DownloadTaskInfoPayload>(container, m_downloadIndex, PositionOf(container, key),
                                                {KeyValues(serverIp, filename, sourceFile)}, false);
}

bool CTaskDocument::AddDownloadChildTasks(const std::vector<TaskRecordValues>& records, const CString& keyServerIp,
                                          const CString& keyFilename, const CString& keySourceFile) {
  CXmlConfigNode* container = DownloadRecords();
  const CXmlConfigNode* key = FindRecord(container, m_downloadIndex, keyServerIp, keyFilename, keySourceFile);
  if (key == nullptr) return false;
  return InsertRecords<DownloadTaskInfoPayload>(container, m_downloadIndex, PositionOf(container, key), records, true);
}

// Upload lookups pass an empty source file, which counts in the key only when the index is keyed
// by source.
bool CTaskDocument::AddUploadChildTask(const CString& serverIp, const CString& filename, const CString& sourceFile,
                                       const CString& keyServerIp, const CString& keyFilename) {
  CXmlConfigNode* container = UploadRecords();
  const CXmlConfigNode* key = FindRecord(container, m_uploadIndex, keyServerIp, keyFilename, CString());
  if (key == nullptr) return false;
  return InsertRecords<UploadTaskInfoPayload>(container, m_uploadIndex, PositionOf(container, key),
                                              {KeyValues(serverIp, filename, sourceFile)}, false);
}

bool CTaskDocument::AddUploadChildTasks(const std::vector<TaskRecordValues>& records, const CString& keyServerIp,
                                        const CString& keyFilename) {
  CXmlConfigNode* container = UploadRecords();
  const CXmlConfigNode* key = FindRecord(container, m_uploadIndex, keyServerIp, keyFilename, CString());
  if (key == nullptr) return false;
  return InsertRecords<UploadTaskInfoPayload>(container, m_uploadIndex, PositionOf(container, key), records, true);
}

// False when no record has the key or when every value was already equal; the values' own key
// fields select the record.
bool CTaskDocument::UpdateRecord(CXmlConfigNode* container, RecordIndex& index, const TaskRecordValues& values) {
  CTaskNode* record =
      dynamic_cast<CTaskNode*>(FindRecord(container, index, values.serverIp, values.filename, values.sourceFile));
  if (record == nullptr || !record->WriteValues(values)) return false;
  m_modified = 1;
  return true;
}

// The result of UpdateRecord is dropped here.
void CTaskDocument::UpdateDownloadTask(const TaskRecordValues& values) {
  UpdateRecord(DownloadRecords(), m_downloadIndex, values);
}

void CTaskDocument::UpdateUploadTask(const TaskRecordValues& values) {
  UpdateRecord(UploadRecords(), m_uploadIndex, values);
}

void CTaskDocument::UpdateDownloadTask(const CString& serverIp, int serverPort, const CString& username,
                                       const CString& password, int taskType, const CString& filename,
                                       const CString& savePathname, uint32_t filesize, uint32_t downloadCount,
                                       uint32_t blockCount, uint32_t writeCount, const CString& sourceFile,
                                       const CString& comment, int finished, int taskState) {
  UpdateDownloadTask(UpdateValues(serverIp, serverPort, username, password, taskType, filename, savePathname, filesize,
                                  downloadCount, blockCount, writeCount, sourceFile, comment, finished, taskState));
}

void CTaskDocument::UpdateUploadTask(const CString& serverIp, int serverPort, const CString& username,
                                     const CString& password, int taskType, const CString& filename,
                                     const CString& savePathname, uint32_t filesize, uint32_t downloadCount,
                                     uint32_t blockCount, uint32_t writeCount, const CString& sourceFile,
                                     const CString& comment, int finished, int taskState) {
  UpdateUploadTask(UpdateValues(serverIp, serverPort, username, password, taskType, filename, savePathname, filesize,
                                downloadCount, blockCount, writeCount, sourceFile, comment, finished, taskState));
}

// Returns false for a null record or one not in this container, leaving the index untouched.
bool CTaskDocument::RemoveRecord(CXmlConfigNode* container, RecordIndex& index, CXmlConfigNode* record) {
  const int position = record == nullptr ? -1 : PositionOf(container, record);
  if (position < 0) return false;
  const auto entry = index.entries.find(index.KeyOfRecord(*record));
  if (entry != index.entries.end()) {
    // The last record of a key removes the entry; otherwise the pointer is cleared, since it may
    // have been this record, and FindRecord finds the one left by scanning.
    if (--entry->second.count == 0) {
      index.entries.erase(entry);
    } else {
      entry->second.record = nullptr;
    }
  }
  // Its place is left empty, and the empty places are dropped together: removing the records of a
  // long queue one by one from its front does not move all the others each time.
  container->m_children[static_cast<size_t>(position)].reset();
  // Once kHolesKept holes have gathered, they are erased together.
  if (++index.holes >= kHolesKept) DropHoles(container, index);
  m_modified = 1;
  return true;
}

bool CTaskDocument::RemoveDownloadTask(const CString& serverIp, const CString& filename, const CString& sourceFile) {
  CXmlConfigNode* container = DownloadRecords();
  return RemoveRecord(container, m_downloadIndex,
                      FindRecord(container, m_downloadIndex, serverIp, filename, sourceFile));
}

bool CTaskDocument::RemoveUploadTask(const CString& serverIp, const CString& filename) {
  CXmlConfigNode* container = UploadRecords();
  return RemoveRecord(container, m_uploadIndex, FindRecord(container, m_uploadIndex, serverIp, filename, CString()));
}

// Removes every task record whose task type is 0 from both containers and returns how many were
// removed.
int CTaskDocument::RemoveUntypedRecords() {
  int removed = 0;
  for (auto [container, index] :
       {std::pair{GetDownloadContainer(), &m_downloadIndex}, std::pair{GetUploadContainer(), &m_uploadIndex}}) {
    auto& children = container->m_children;
    const size_t before = children.size();
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [&](const std::unique_ptr<CXmlConfigNode>& child) {
                                    const auto* record = dynamic_cast<const CTaskNode*>(child.get());
                                    return record != nullptr && record->GetTaskType() == 0;
                                  }),
                   children.end());
    removed += static_cast<int>(before - children.size());
    // The index held pointers to erased records and is rebuilt from what is left.
    RebuildIndex(container, *index);
  }
  if (removed > 0) m_modified = 1;
  return removed;
}

namespace {

// Runs one document operation under the document's mutex.
template <typename F>
auto Locked(F&& operation) {
  CTaskDocument& doc = CTaskDocument::Instance();
  // Its destructor unlocks the document when the operation returns and when it throws alike.
  struct Unlocker {
    CTaskDocument& doc;
    ~Unlocker() { doc.Unlock(); }
  };
  doc.Lock();
  Unlocker unlocker{doc};
  // The return type follows the operation: bool for adds and removes, void for updates.
  return operation(doc);
}

}  // namespace

// Each exported function below runs one document call as a single locked operation.
bool AddDownloadTaskRecord(const CString& serverIp, const CString& filename, const CString& sourceFile) {
  return Locked([&](CTaskDocument& doc) { return doc.AddDownloadTask(serverIp, filename, sourceFile); });
}

bool AddDownloadTaskRecord(const TaskRecordValues& values) {
  return Locked([&](CTaskDocument& doc) { return doc.AddDownloadTask(values); });
}

bool AddDownloadChildTaskRecords(const std::vector<TaskRecordValues>& records, const CString& keyServerIp,
                                 const CString& keyFilename, const CString& keySourceFile) {
  return Locked(
      [&](CTaskDocument& doc) { return doc.AddDownloadChildTasks(records, keyServerIp, keyFilename, keySourceFile); });
}

bool AddUploadTaskRecord(const TaskRecordValues& values) {
  return Locked([&](CTaskDocument& doc) { return doc.AddUploadTask(values); });
}

bool AddUploadChildTaskRecords(const std::vector<TaskRecordValues>& records, const CString& keyServerIp,
                               const CString& keyFilename) {
  return Locked([&](CTaskDocument& doc) { return doc.AddUploadChildTasks(records, keyServerIp, keyFilename); });
}

void UpdateDownloadTaskRecord(const TaskRecordValues& values) {
  Locked([&](CTaskDocument& doc) { doc.UpdateDownloadTask(values); });
}

void UpdateUploadTaskRecord(const TaskRecordValues& values) {
  Locked([&](CTaskDocument& doc) { doc.UpdateUploadTask(values); });
}

bool AddDownloadChildTaskRecord(const CString& serverIp, const CString& filename, const CString& sourceFile,
                                const CString& keyServerIp, const CString& keyFilename, const CString& keySourceFile) {
  return Locked([&](CTaskDocument& doc) {
    return doc.AddDownloadChildTask(serverIp, filename, sourceFile, keyServerIp, keyFilename, keySourceFile);
  });
}

bool AddUploadTaskRecord(const CString& serverIp, const CString& filename, const CString& sourceFile) {
  return Locked([&](CTaskDocument& doc) { return doc.AddUploadTask(serverIp, filename, sourceFile); });
}

bool AddUploadChildTaskRecord(const CString& serverIp, const CString& filename, const CString& sourceFile,
                              const CString& keyServerIp, const CString& keyFilename) {
  return Locked([&](CTaskDocument& doc) {
    return doc.AddUploadChildTask(serverIp, filename, sourceFile, keyServerIp, keyFilename);
  });
}

void UpdateDownloadTaskRecord(const CString& serverIp, int serverPort, const CString& username, const CString& password,
                              int taskType, const CString& filename, const CString& savePathname, uint32_t filesize,
                              uint32_t downloadCount, uint32_t blockCount, uint32_t writeCount,
                              const CString& sourceFile, const CString& comment, int finished, int taskState) {
  Locked([&](CTaskDocument& doc) {
    doc.UpdateDownloadTask(serverIp, serverPort, username, password, taskType, filename, savePathname, filesize,
                           downloadCount, blockCount, writeCount, sourceFile, comment, finished, taskState);
  });
}

void UpdateUploadTaskRecord(const CString& serverIp, int serverPort, const CString& username, const CString& password,
                            int taskType, const CString& filename, const CString& savePathname, uint32_t filesize,
                            uint32_t downloadCount, uint32_t blockCount, uint32_t writeCount, const CString& sourceFile,
                            const CString& comment, int finished, int taskState) {
  Locked([&](CTaskDocument& doc) {
    doc.UpdateUploadTask(serverIp, serverPort, username, password, taskType, filename, savePathname, filesize,
                         downloadCount, blockCount, writeCount, sourceFile, comment, finished, taskState);
  });
}

bool RemoveDownloadTaskRecord(const CString& serverIp, const CString& filename, const CString& sourceFile) {
  return Locked([&](CTaskDocument& doc) { return doc.RemoveDownloadTask(serverIp, filename, sourceFile); });
}

bool RemoveUploadTaskRecord(const CString& serverIp, const CString& filename) {
  return Locked([&](CTaskDocument& doc) { return doc.RemoveUploadTask(serverIp, filename); });
}
