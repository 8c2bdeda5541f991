#include "xmlconfig/tasks/TaskDocument.h"

#include "platform/sync/LokiThreading.h"
#include "xmlconfig/framework/XmlDocumentFile.h"
#include "xmlconfig/framework/XmlText.h"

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

int CTaskNode::IntValue(const char16_t* name) const {
  const CXmlInt32Attr* attr = GetPayloadBase().FindAttr<CXmlInt32Attr>(name);
  return attr != nullptr ? attr->GetValue() : 0;
}

void CTaskNode::SetIntValue(const char16_t* name, int32_t value) {
  if (CXmlInt32Attr* attr = GetPayloadBase().FindAttr<CXmlInt32Attr>(name)) attr->SetValue(value);
}

void CTaskNode::WriteValues(const CString& serverIp, int serverPort, const CString& username,
                            const CString& password, int taskType, const CString& filename,
                            const CString& savePathname, uint32_t filesize, uint32_t downloadCount,
                            uint32_t blockCount, uint32_t writeCount, const CString& sourceFile,
                            const CString& comment, int finished, int taskState) {
  SetAttr(u"server_ip", serverIp);
  SetIntValue(u"server_port", serverPort);
  SetAttr(u"username", username);
  SetAttr(u"password", password);
  SetIntValue(u"task_type", taskType);
  SetAttr(u"filename", filename);
  SetAttr(u"save_pathname", savePathname);
  SetIntValue(u"filesize", static_cast<int32_t>(filesize));
  SetIntValue(u"download_count", static_cast<int32_t>(downloadCount));
  SetIntValue(u"block_count", static_cast<int32_t>(blockCount));
  SetIntValue(u"write_count", static_cast<int32_t>(writeCount));
  SetAttr(u"source_file", sourceFile);
  SetAttr(u"comment", comment);
  SetIntValue(u"finished", finished);
  SetIntValue(u"taskstate", taskState);
}

std::unique_ptr<CXmlConfigNode> CTaskNodeFactory::CreateNode(const CString& tag) const {
  return CreateNodeForTag<__ovelt_tree_root, __client_d_task, __client_u_task, __download_task_info,
                          __upload_task_info>(tag);
}

CTaskDocument& CTaskDocument::Instance() { return Loki::SingletonHolder<CTaskDocument>::Instance(); }

bool CTaskDocument::Load(const CString& path) {
  RemoveInterruptedSaves(path);
  // What an earlier load read goes: a second instance of the same process sees only the file.
  m_root.m_children.clear();
  const bool loaded = LoadXmlDocumentFile(m_root, m_factory, path) == XmlLoadResult::Loaded;
  if (!loaded && m_guard.HandleFailedLoad(path)) m_root.m_children.clear();
  m_downloadContainer = nullptr;
  m_uploadContainer = nullptr;
  if (m_root.m_children.empty()) {
    GetDownloadContainer();
    GetUploadContainer();
  } else {
    for (size_t i = 0; i < m_root.m_children.size(); ++i) {
      if (CXmlConfigNode* node = ChildNamed(m_root, i, u"un_finished_d_task")) m_downloadContainer = node;
      if (CXmlConfigNode* node = ChildNamed(m_root, i, u"un_finished_u_task")) m_uploadContainer = node;
    }
  }
  if (loaded && m_root.ReadClearSecret()) m_modified = 1;
  return loaded;
}

bool CTaskDocument::SaveXmlDocument(const CString& path) const {
  return m_guard.MaySave(path) && WriteXmlDocumentFile(m_root, path);
}

template <typename Container>
CXmlConfigNode* CTaskDocument::GetContainer(CXmlConfigNode*& member) {
  if (member == nullptr) {
    m_root.m_children.push_back(std::make_unique<Xml_Config_Node<Container>>());
    member = m_root.m_children.back().get();
    m_modified = 1;
  }
  return member;
}

CXmlConfigNode* CTaskDocument::GetDownloadContainer() {
  return GetContainer<__client_d_task>(m_downloadContainer);
}

CXmlConfigNode* CTaskDocument::GetUploadContainer() {
  return GetContainer<__client_u_task>(m_uploadContainer);
}

int CTaskDocument::GetDownloadTaskCount() {
  return static_cast<int>(GetDownloadContainer()->m_children.size());
}

int CTaskDocument::GetUploadTaskCount() { return static_cast<int>(GetUploadContainer()->m_children.size()); }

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

int CTaskDocument::FindRecord(CXmlConfigNode* container, const char16_t* recordName, const CString& serverIp,
                              const CString& filename, const CString* sourceFile) {
  for (size_t i = 0; i < container->m_children.size(); ++i) {
    const CXmlConfigNode* record = ChildNamed(*container, i, recordName);
    if (record != nullptr && SameNoCase(record->GetAttr(u"server_ip"), serverIp) &&
        SamePathText(record->GetAttr(u"filename"), filename) &&
        (sourceFile == nullptr || SamePathText(record->GetAttr(u"source_file"), *sourceFile))) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

CTaskNode* CTaskDocument::FindDownloadTask(const CString& serverIp, const CString& filename,
                                           const CString& sourceFile) {
  CXmlConfigNode* container = GetDownloadContainer();
  const int at = FindRecord(container, u"client_task", serverIp, filename, &sourceFile);
  return at < 0 ? nullptr : RecordAt(container, at, u"client_task");
}

CTaskNode* CTaskDocument::FindUploadTask(const CString& serverIp, const CString& filename) {
  CXmlConfigNode* container = GetUploadContainer();
  const int at = FindRecord(container, u"upload_task", serverIp, filename, nullptr);
  return at < 0 ? nullptr : RecordAt(container, at, u"upload_task");
}

bool CTaskDocument::FindDownloadTaskBySource(const CString& serverIp, const CString& sourceFile) {
  const CXmlConfigNode* container = GetDownloadContainer();
  for (size_t i = 0; i < container->m_children.size(); ++i) {
    const CXmlConfigNode* record = ChildNamed(*container, i, u"client_task");
    if (record != nullptr && SameNoCase(record->GetAttr(u"server_ip"), serverIp) &&
        SamePathText(record->GetAttr(u"source_file"), sourceFile)) {
      return true;
    }
  }
  return false;
}

template <typename Payload>
bool CTaskDocument::AddRecord(CXmlConfigNode* container, int position, const CString& serverIp,
                              const CString& filename, const CString& sourceFile) {
  auto record = std::make_unique<Xml_Config_Node<Payload>>();
  record->SetAttr(u"server_ip", serverIp);
  record->SetAttr(u"filename", filename);
  record->SetAttr(u"source_file", sourceFile);
  container->m_children.insert(container->m_children.begin() + position, std::move(record));
  m_modified = 1;
  return true;
}

bool CTaskDocument::AddDownloadTask(const CString& serverIp, const CString& filename,
                                    const CString& sourceFile) {
  CXmlConfigNode* container = GetDownloadContainer();
  if (FindRecord(container, u"client_task", serverIp, filename, &sourceFile) >= 0) return false;
  return AddRecord<__download_task_info>(container, static_cast<int>(container->m_children.size()), serverIp,
                                         filename, sourceFile);
}

bool CTaskDocument::AddUploadTask(const CString& serverIp, const CString& filename,
                                  const CString& sourceFile) {
  CXmlConfigNode* container = GetUploadContainer();
  if (FindRecord(container, u"upload_task", serverIp, filename, nullptr) >= 0) return false;
  return AddRecord<__upload_task_info>(container, static_cast<int>(container->m_children.size()), serverIp,
                                       filename, sourceFile);
}

bool CTaskDocument::AddDownloadChildTask(const CString& serverIp, const CString& filename,
                                         const CString& sourceFile, const CString& keyServerIp,
                                         const CString& keyFilename, const CString& keySourceFile) {
  CXmlConfigNode* container = GetDownloadContainer();
  const int key = FindRecord(container, u"client_task", keyServerIp, keyFilename, &keySourceFile);
  if (key < 0) return false;
  return AddRecord<__download_task_info>(container, key, serverIp, filename, sourceFile);
}

bool CTaskDocument::AddUploadChildTask(const CString& serverIp, const CString& filename,
                                       const CString& sourceFile, const CString& keyServerIp,
                                       const CString& keyFilename) {
  CXmlConfigNode* container = GetUploadContainer();
  const int key = FindRecord(container, u"upload_task", keyServerIp, keyFilename, nullptr);
  if (key < 0) return false;
  return AddRecord<__upload_task_info>(container, key, serverIp, filename, sourceFile);
}

void CTaskDocument::UpdateDownloadTask(const CString& serverIp, int serverPort, const CString& username,
                                       const CString& password, int taskType, const CString& filename,
                                       const CString& savePathname, uint32_t filesize, uint32_t downloadCount,
                                       uint32_t blockCount, uint32_t writeCount, const CString& sourceFile,
                                       const CString& comment, int finished, int taskState) {
  CTaskNode* record = FindDownloadTask(serverIp, filename, sourceFile);
  if (record == nullptr) return;
  record->WriteValues(serverIp, serverPort, username, password, taskType, filename, savePathname, filesize,
                      downloadCount, blockCount, writeCount, sourceFile, comment, finished, taskState);
  m_modified = 1;
}

void CTaskDocument::UpdateUploadTask(const CString& serverIp, int serverPort, const CString& username,
                                     const CString& password, int taskType, const CString& filename,
                                     const CString& savePathname, uint32_t filesize, uint32_t downloadCount,
                                     uint32_t blockCount, uint32_t writeCount, const CString& sourceFile,
                                     const CString& comment, int finished, int taskState) {
  CTaskNode* record = FindUploadTask(serverIp, filename);
  if (record == nullptr) return;
  record->WriteValues(serverIp, serverPort, username, password, taskType, filename, savePathname, filesize,
                      downloadCount, blockCount, writeCount, sourceFile, comment, finished, taskState);
  m_modified = 1;
}

bool CTaskDocument::RemoveRecordAt(CXmlConfigNode* container, int position) {
  if (position < 0) return false;
  container->m_children.erase(container->m_children.begin() + position);
  m_modified = 1;
  return true;
}

bool CTaskDocument::RemoveDownloadTask(const CString& serverIp, const CString& filename,
                                       const CString& sourceFile) {
  CXmlConfigNode* container = GetDownloadContainer();
  return RemoveRecordAt(container, FindRecord(container, u"client_task", serverIp, filename, &sourceFile));
}

bool CTaskDocument::RemoveUploadTask(const CString& serverIp, const CString& filename) {
  CXmlConfigNode* container = GetUploadContainer();
  return RemoveRecordAt(container, FindRecord(container, u"upload_task", serverIp, filename, nullptr));
}

namespace {

// Runs one document operation under the document's mutex.
template <typename F>
auto Locked(F&& operation) {
  CTaskDocument& doc = CTaskDocument::Instance();
  struct Unlocker {
    CTaskDocument& doc;
    ~Unlocker() { doc.Unlock(); }
  };
  doc.Lock();
  Unlocker unlocker{doc};
  return operation(doc);
}

}  // namespace

bool AddDownloadTaskRecord(const CString& serverIp, const CString& filename, const CString& sourceFile) {
  return Locked([&](CTaskDocument& doc) { return doc.AddDownloadTask(serverIp, filename, sourceFile); });
}

bool AddDownloadChildTaskRecord(const CString& serverIp, const CString& filename, const CString& sourceFile,
                                const CString& keyServerIp, const CString& keyFilename,
                                const CString& keySourceFile) {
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

void UpdateDownloadTaskRecord(const CString& serverIp, int serverPort, const CString& username,
                              const CString& password, int taskType, const CString& filename,
                              const CString& savePathname, uint32_t filesize, uint32_t downloadCount,
                              uint32_t blockCount, uint32_t writeCount, const CString& sourceFile,
                              const CString& comment, int finished, int taskState) {
  Locked([&](CTaskDocument& doc) {
    doc.UpdateDownloadTask(serverIp, serverPort, username, password, taskType, filename, savePathname,
                           filesize, downloadCount, blockCount, writeCount, sourceFile, comment, finished,
                           taskState);
  });
}

void UpdateUploadTaskRecord(const CString& serverIp, int serverPort, const CString& username,
                            const CString& password, int taskType, const CString& filename,
                            const CString& savePathname, uint32_t filesize, uint32_t downloadCount,
                            uint32_t blockCount, uint32_t writeCount, const CString& sourceFile,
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
