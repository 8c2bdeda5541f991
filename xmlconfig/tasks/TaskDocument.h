#pragma once

#include <cstdint>

#include "platform/sync/MutexHandle.h"
#include "platform/text/CString.h"
#include "common/tasks/TaskTypes.h"
#include "xmlconfig/framework/FileStore.h"
#include "xmlconfig/framework/XmlConfigNode.h"
#include "xmlconfig/framework/XmlRootPayload.h"

class CTaskNode;

// The 17 attributes of a task record, shared by the download and upload records.
class TaskRecordAttrs : public CXmlPayload {
 public:
  using NodeBase = CTaskNode;
  explicit TaskRecordAttrs(const char16_t* elementName);
};

class __download_task_info : public TaskRecordAttrs {
 public:
  static constexpr const char16_t* kTypeName = u"__download_task_info";
  __download_task_info() : TaskRecordAttrs(u"client_task") {}
};

class __upload_task_info : public TaskRecordAttrs {
 public:
  static constexpr const char16_t* kTypeName = u"__upload_task_info";
  __upload_task_info() : TaskRecordAttrs(u"upload_task") {}
};

XMLCONFIG_PAYLOAD(__client_d_task, CXmlPayload, u"un_finished_d_task");
XMLCONFIG_PAYLOAD(__client_u_task, CXmlPayload, u"un_finished_u_task");

// A download or upload record, with the field getters that the task restore uses.
class CTaskNode : public CXmlConfigNode {
 public:
  CString GetServerIp() const { return GetAttr(u"server_ip"); }
  CString GetUsername() const { return GetAttr(u"username"); }
  CString GetPassword() const { return GetAttr(u"password"); }
  CString GetFilename() const { return GetAttr(u"filename"); }
  CString GetSavePathname() const { return GetAttr(u"save_pathname"); }
  CString GetSourceFile() const { return GetAttr(u"source_file"); }
  CString GetComment() const { return GetAttr(u"comment"); }
  int GetServerPort() const { return IntValue(u"server_port"); }
  int GetTaskType() const { return IntValue(u"task_type"); }
  uint32_t GetFilesize() const { return static_cast<uint32_t>(IntValue(u"filesize")); }
  uint32_t GetBlockCount() const { return static_cast<uint32_t>(IntValue(u"block_count")); }
  uint32_t GetWriteCount() const { return static_cast<uint32_t>(IntValue(u"write_count")); }
  int GetTaskState() const { return IntValue(u"taskstate"); }

  // Writes the 15 values of an update; upload_count and read_count keep their values. Integers are
  // stored bit for bit.
  void WriteValues(const CString& serverIp, int serverPort, const CString& username, const CString& password,
                   int taskType, const CString& filename, const CString& savePathname, uint32_t filesize,
                   uint32_t downloadCount, uint32_t blockCount, uint32_t writeCount,
                   const CString& sourceFile, const CString& comment, int finished, int taskState);

 private:
  int IntValue(const char16_t* name) const;
  void SetIntValue(const char16_t* name, int32_t value);
};

class CTaskNodeFactory : public CXmlNodeFactory {
 public:
  std::unique_ptr<CXmlConfigNode> CreateNode(const CString& tag) const override;
};

// task\client_task.xml: the unfinished download records (under "un_finished_d_task") and upload records
// (under "un_finished_u_task"). One re-entrant mutex guards it: the caller holds it around every
// operation but Lock and Unlock.
//
// Download records are keyed by (server_ip, filename, source_file), upload records by
// (server_ip, filename). The address compares without regard to ASCII case, names and paths exactly
// past a drive letter (SamePathText): "A.txt" and "a.txt" are two files. Where several records share a
// key, the operations act on the first.
class CTaskDocument {
 public:
  static CTaskDocument& Instance();

  CTaskDocument() = default;
  virtual ~CTaskDocument() = default;

  // Waits for the mutex without limit; the owning thread may take it again.
  bool Lock() { return m_mutex.Lock(); }
  void Unlock() { m_mutex.Unlock(); }

  // Removes what saves cut short by a crash left (RemoveInterruptedSaves), reads the file into the
  // root, emptied first, then finds the containers (the last of each name) or, for a tree without children,
  // creates both. A file that exists but does not load, or whose root has another name, is moved aside
  // (and logged) before anything can be written over it; the result is then false. A password read in
  // clear marks the document modified.
  virtual bool Load(const CString& path);
  // Writes the document to `path`; false (and logged) when it could not be written whole, or a password
  // in it could not be protected (WriteXmlDocumentFile).
  bool SaveXmlDocument(const CString& path) const;

  int IsModified() const { return m_modified; }
  void SetModified() { m_modified = 1; }

  // The container, appended to the root (and the document marked modified) when missing.
  CXmlConfigNode* GetDownloadContainer();
  CXmlConfigNode* GetUploadContainer();

  // Children of the container, of whatever element.
  int GetDownloadTaskCount();
  int GetUploadTaskCount();
  // The record at `index`, or null (also for a child of another element).
  CTaskNode* GetDownloadTask(int index);
  CTaskNode* GetUploadTask(int index);

  CTaskNode* FindDownloadTask(const CString& serverIp, const CString& filename, const CString& sourceFile);
  CTaskNode* FindUploadTask(const CString& serverIp, const CString& filename);
  bool FindDownloadTaskBySource(const CString& serverIp, const CString& sourceFile);

  // Appends a record with these values unless one with the key exists.
  bool AddDownloadTask(const CString& serverIp, const CString& filename, const CString& sourceFile);
  bool AddUploadTask(const CString& serverIp, const CString& filename, const CString& sourceFile);
  // Inserts a record just before the key record; false when there is no key record.
  bool AddDownloadChildTask(const CString& serverIp, const CString& filename, const CString& sourceFile,
                            const CString& keyServerIp, const CString& keyFilename,
                            const CString& keySourceFile);
  bool AddUploadChildTask(const CString& serverIp, const CString& filename, const CString& sourceFile,
                          const CString& keyServerIp, const CString& keyFilename);

  // Writes the 15 values into the record with the key they hold; nothing when there is none.
  void UpdateDownloadTask(const CString& serverIp, int serverPort, const CString& username,
                          const CString& password, int taskType, const CString& filename,
                          const CString& savePathname, uint32_t filesize, uint32_t downloadCount,
                          uint32_t blockCount, uint32_t writeCount, const CString& sourceFile,
                          const CString& comment, int finished, int taskState);
  void UpdateUploadTask(const CString& serverIp, int serverPort, const CString& username,
                        const CString& password, int taskType, const CString& filename,
                        const CString& savePathname, uint32_t filesize, uint32_t downloadCount,
                        uint32_t blockCount, uint32_t writeCount, const CString& sourceFile,
                        const CString& comment, int finished, int taskState);

  bool RemoveDownloadTask(const CString& serverIp, const CString& filename, const CString& sourceFile);
  bool RemoveUploadTask(const CString& serverIp, const CString& filename);

  Xml_Config_Node<__ovelt_tree_root>& GetRoot() { return m_root; }
  const Xml_Config_Node<__ovelt_tree_root>& GetRoot() const { return m_root; }

 private:
  template <typename Container>
  CXmlConfigNode* GetContainer(CXmlConfigNode*& member);
  CTaskNode* RecordAt(CXmlConfigNode* container, int index, const char16_t* recordName);
  // The position in the container of the first matching record, or -1.
  int FindRecord(CXmlConfigNode* container, const char16_t* recordName, const CString& serverIp,
                 const CString& filename, const CString* sourceFile);
  template <typename Payload>
  bool AddRecord(CXmlConfigNode* container, int position, const CString& serverIp, const CString& filename,
                 const CString& sourceFile);
  bool RemoveRecordAt(CXmlConfigNode* container, int position);

  Xml_Config_Node<__ovelt_tree_root> m_root;
  CTaskNodeFactory m_factory;
  int m_modified = 0;
  CXmlConfigNode* m_downloadContainer = nullptr;  // inside the tree
  CXmlConfigNode* m_uploadContainer = nullptr;    // inside the tree
  CMutexHandle m_mutex;
  CDocumentFileGuard m_guard;
};

// The task document's operations under its mutex, for the tasks and their managers.
bool AddDownloadTaskRecord(const CString& serverIp, const CString& filename, const CString& sourceFile);
bool AddDownloadChildTaskRecord(const CString& serverIp, const CString& filename, const CString& sourceFile,
                                const CString& keyServerIp, const CString& keyFilename,
                                const CString& keySourceFile);
bool AddUploadTaskRecord(const CString& serverIp, const CString& filename, const CString& sourceFile);
bool AddUploadChildTaskRecord(const CString& serverIp, const CString& filename, const CString& sourceFile,
                              const CString& keyServerIp, const CString& keyFilename);
void UpdateDownloadTaskRecord(const CString& serverIp, int serverPort, const CString& username,
                              const CString& password, int taskType, const CString& filename,
                              const CString& savePathname, uint32_t filesize, uint32_t downloadCount,
                              uint32_t blockCount, uint32_t writeCount, const CString& sourceFile,
                              const CString& comment, int finished, int taskState);
void UpdateUploadTaskRecord(const CString& serverIp, int serverPort, const CString& username,
                            const CString& password, int taskType, const CString& filename,
                            const CString& savePathname, uint32_t filesize, uint32_t downloadCount,
                            uint32_t blockCount, uint32_t writeCount, const CString& sourceFile,
                            const CString& comment, int finished, int taskState);
bool RemoveDownloadTaskRecord(const CString& serverIp, const CString& filename, const CString& sourceFile);
bool RemoveUploadTaskRecord(const CString& serverIp, const CString& filename);
