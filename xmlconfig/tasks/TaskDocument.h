#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/tasks/TaskTypes.h"
#include "platform/sync/MutexHandle.h"
#include "platform/text/CString.h"
#include "xmlconfig/framework/FileStore.h"
#include "xmlconfig/framework/XmlConfigNode.h"
#include "xmlconfig/framework/XmlRootPayload.h"

class CDownloadedFiles;
class CTaskNode;

// The 15 values that an update writes into a task record (upload_count and read_count are not among
// them). Integers are stored bit for bit.
struct TaskRecordValues {
  CString serverIp;
  int serverPort = 0;
  CString username;
  CString password;
  int taskType = 0;
  CString filename;
  CString savePathname;
  uint32_t filesize = 0;
  uint32_t downloadCount = 0;
  uint32_t blockCount = 0;
  uint32_t writeCount = 0;
  CString sourceFile;
  CString comment;
  int finished = 0;
  int taskState = 0;
};

// The 17 attributes of a task record, shared by the download and upload records.
class TaskRecordAttrs : public CXmlPayload {
 public:
  using NodeBase = CTaskNode;
  // The positions of the attributes in the set.
  enum Field : size_t {
    kServerIp,
    kServerPort,
    kUsername,
    kPassword,
    kTaskType,
    kFilename,
    kSavePathname,
    kFilesize,
    kDownloadCount,
    kUploadCount,
    kBlockCount,
    kWriteCount,
    kReadCount,
    kSourceFile,
    kComment,
    kFinished,
    kTaskState,
  };
  explicit TaskRecordAttrs(const char16_t* elementName);
};

class DownloadTaskInfoPayload : public TaskRecordAttrs {
 public:
  static constexpr const char16_t* kTypeName = u"__download_task_info";
  DownloadTaskInfoPayload() : TaskRecordAttrs(u"client_task") {}
};

class UploadTaskInfoPayload : public TaskRecordAttrs {
 public:
  static constexpr const char16_t* kTypeName = u"__upload_task_info";
  UploadTaskInfoPayload() : TaskRecordAttrs(u"upload_task") {}
};

XMLCONFIG_PAYLOAD(ClientDownloadTasksPayload, u"__client_d_task", CXmlPayload, u"un_finished_d_task");
XMLCONFIG_PAYLOAD(ClientUploadTasksPayload, u"__client_u_task", CXmlPayload, u"un_finished_u_task");

// A download or upload record, with the field getters that the task restore uses. The record keeps its
// file text until one of its values changes, so that a save builds only the records that changed.
class CTaskNode : public CXmlConfigNode {
 public:
  void AppendXml(std::string& out) const override;
  void SetAttr(const CString& name, const CString& text) {
    text_.clear();
    CXmlConfigNode::SetAttr(name, text);
  }

  CString GetServerIp() const { return FieldText(TaskRecordAttrs::kServerIp); }
  CString GetUsername() const { return FieldText(TaskRecordAttrs::kUsername); }
  CString GetPassword() const { return FieldText(TaskRecordAttrs::kPassword); }
  CString GetFilename() const { return FieldText(TaskRecordAttrs::kFilename); }
  CString GetSavePathname() const { return FieldText(TaskRecordAttrs::kSavePathname); }
  CString GetSourceFile() const { return FieldText(TaskRecordAttrs::kSourceFile); }
  CString GetComment() const { return FieldText(TaskRecordAttrs::kComment); }
  int GetServerPort() const { return IntValue(TaskRecordAttrs::kServerPort); }
  int GetTaskType() const { return IntValue(TaskRecordAttrs::kTaskType); }
  uint32_t GetFilesize() const { return static_cast<uint32_t>(IntValue(TaskRecordAttrs::kFilesize)); }
  uint32_t GetBlockCount() const { return static_cast<uint32_t>(IntValue(TaskRecordAttrs::kBlockCount)); }
  uint32_t GetWriteCount() const { return static_cast<uint32_t>(IntValue(TaskRecordAttrs::kWriteCount)); }
  int GetTaskState() const { return IntValue(TaskRecordAttrs::kTaskState); }
  // What the stored filesize text held (GetFilesize gives 0 unless it held a number).
  XmlIntText GetFilesizeText() const { return FieldAttr<CXmlInt32Attr>(TaskRecordAttrs::kFilesize).GetTextForm(); }
  // The value of a text attribute (the clear value of the password).
  const CString& FieldText(TaskRecordAttrs::Field field) const { return FieldAttr<CXmlStringAttr>(field).GetValue(); }

  // Writes the 15 values of an update; upload_count and read_count keep their values. Integers are
  // stored bit for bit. True when a value changed.
  bool WriteValues(const TaskRecordValues& values);

 private:
  int IntValue(TaskRecordAttrs::Field field) const { return FieldAttr<CXmlInt32Attr>(field).GetValue(); }
  // The attribute at `field`, of the class that the record's schema gives it.
  template <typename A>
  A& FieldAttr(TaskRecordAttrs::Field field) const {
    return static_cast<A&>(GetPayloadBase().AttrAt(field));
  }
  bool SetIntValue(TaskRecordAttrs::Field field, int32_t value);
  bool SetText(TaskRecordAttrs::Field field, const CString& text);

  // The record's text as AppendXml last built it; empty when a value changed since.
  mutable std::string text_;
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
// key, the operations act on the first. The records of each container are indexed by key, so that a
// find costs the same in a document of 50,000 records as in one of ten.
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
  // (and logged) before anything can be written over it; the result is then false. From a damaged file
  // the document keeps every whole record (RecoverXmlDocumentFile), in file order in the two
  // containers, and is marked modified; the log line of the move tells how many. A password read in
  // clear marks the document modified.
  virtual bool Load(const CString& path);
  // The registry that receives the finished downloads whose records leave this document, and its file
  // (null: none). A finished download is added to the registry before its record is removed, and this
  // document reaches its file only once the registry's added records are in theirs, so that a record
  // leaves the disk only after what it handed on is there.
  void SetDownloadedFiles(CDownloadedFiles* registry, const CString& path);
  // Writes the registry's file when it holds added records not in it yet; called without the mutex
  // (the two locks are never held together). False when that save failed.
  bool SaveDownloadedFiles();

  // Writes the document to `path`; false (and logged) when it could not be written whole, or a password
  // in it could not be protected (WriteXmlDocumentFile). False, writing nothing, while the registry
  // holds added records not in its file (SaveDownloadedFiles first). A save that succeeded clears the
  // modified flag and the record-added flag.
  bool SaveXmlDocument(const CString& path);
  // For a thread that changed records and must know them on the disk before it goes on; called without
  // the mutex. Writes the registry's added records first (SaveDownloadedFiles). Returns once a save
  // that began after the call ended, false when that save failed. The mutex is held while the text is
  // built, not while the file is written, and the changes of callers that come while a file is being
  // written go to the disk together in the next write.
  bool SaveChangesNow(const CString& path);

  int IsModified() const { return m_modified; }
  // True when a record was added since the last save: a task that exists only in memory until then.
  bool HasAddedRecords() const { return m_recordsAdded; }
  // True while either container holds a record.
  bool HasRecords() const;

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
  // Appends a whole record unless one with its key exists.
  bool AddDownloadTask(const TaskRecordValues& values);
  bool AddUploadTask(const TaskRecordValues& values);
  // Inserts whole records, in their order, just before the key record; false when there is none.
  bool AddDownloadChildTasks(const std::vector<TaskRecordValues>& records, const CString& keyServerIp,
                             const CString& keyFilename, const CString& keySourceFile);
  bool AddUploadChildTasks(const std::vector<TaskRecordValues>& records, const CString& keyServerIp,
                           const CString& keyFilename);
  // Inserts a record just before the key record; false when there is no key record.
  bool AddDownloadChildTask(const CString& serverIp, const CString& filename, const CString& sourceFile,
                            const CString& keyServerIp, const CString& keyFilename, const CString& keySourceFile);
  bool AddUploadChildTask(const CString& serverIp, const CString& filename, const CString& sourceFile,
                          const CString& keyServerIp, const CString& keyFilename);

  // Writes the 15 values into the record with the key they hold; nothing when there is none. The
  // document is marked modified only when a value changed.
  void UpdateDownloadTask(const TaskRecordValues& values);
  void UpdateUploadTask(const TaskRecordValues& values);
  void UpdateDownloadTask(const CString& serverIp, int serverPort, const CString& username, const CString& password,
                          int taskType, const CString& filename, const CString& savePathname, uint32_t filesize,
                          uint32_t downloadCount, uint32_t blockCount, uint32_t writeCount, const CString& sourceFile,
                          const CString& comment, int finished, int taskState);
  void UpdateUploadTask(const CString& serverIp, int serverPort, const CString& username, const CString& password,
                        int taskType, const CString& filename, const CString& savePathname, uint32_t filesize,
                        uint32_t downloadCount, uint32_t blockCount, uint32_t writeCount, const CString& sourceFile,
                        const CString& comment, int finished, int taskState);

  bool RemoveDownloadTask(const CString& serverIp, const CString& filename, const CString& sourceFile);
  bool RemoveUploadTask(const CString& serverIp, const CString& filename);
  // Removes every record that names no task type (task_type 0: a record that a crash left with its key
  // only); gives how many went.
  int RemoveUntypedRecords();

  Xml_Config_Node<TreeRootPayload>& GetRoot();

 private:
  // The records of one container by key: how many share each key and, while exactly one does, which.
  struct RecordIndex {
    struct Entry {
      int count = 0;
      CXmlConfigNode* record = nullptr;  // null: not known yet
    };
    const char16_t* recordName;
    bool keyedBySource;  // download records include source_file in their key
    std::unordered_map<std::u16string, Entry> entries;
    // The container's children when the index was last in step: a container changed from outside
    // (through GetRoot) is indexed again.
    size_t children = 0;
    // Empty places among the children, left by removed records until DropHoles.
    size_t holes = 0;
    std::u16string KeyOf(const CString& serverIp, const CString& filename, const CString& sourceFile) const;
    std::u16string KeyOfRecord(const CXmlConfigNode& record) const;
  };

  // Empty places that a container keeps before they are dropped together.
  static constexpr size_t kHolesKept = 1024;

  // Makes the root hold the two containers with the download and upload records among `nodes`, in
  // their order; gives how many there are.
  int PlaceRecoveredRecords(CXmlConfigNode::Children nodes);
  template <typename Container>
  CXmlConfigNode* GetContainer(CXmlConfigNode*& member, RecordIndex& index);
  // The containers, with the empty places of removed records (the public getters drop them first).
  CXmlConfigNode* DownloadRecords();
  CXmlConfigNode* UploadRecords();
  static void DropHoles(CXmlConfigNode* container, RecordIndex& index);
  void RebuildIndex(CXmlConfigNode* container, RecordIndex& index);
  // Rebuilds the index when the container's children changed from outside.
  void SyncIndex(CXmlConfigNode* container, RecordIndex& index);
  CTaskNode* RecordAt(CXmlConfigNode* container, int index, const char16_t* recordName);
  // The first record with the key, or null.
  CXmlConfigNode* FindRecord(CXmlConfigNode* container, RecordIndex& index, const CString& serverIp,
                             const CString& filename, const CString& sourceFile);
  // The position of `record` in the container, or -1.
  static int PositionOf(const CXmlConfigNode* container, const CXmlConfigNode* record);
  template <typename Payload>
  bool InsertRecords(CXmlConfigNode* container, RecordIndex& index, int position,
                     const std::vector<TaskRecordValues>& records, bool whole);
  bool UpdateRecord(CXmlConfigNode* container, RecordIndex& index, const TaskRecordValues& values);
  bool RemoveRecord(CXmlConfigNode* container, RecordIndex& index, CXmlConfigNode* record);

  // True while the registry holds added records that its file lacks.
  bool HandOffPending() const;

  Xml_Config_Node<TreeRootPayload> m_root;
  CTaskNodeFactory m_factory;
  int m_modified = 0;
  bool m_recordsAdded = false;
  size_t m_savedSize = 0;                         // the size of the last file written
  CXmlConfigNode* m_downloadContainer = nullptr;  // inside the tree
  CXmlConfigNode* m_uploadContainer = nullptr;    // inside the tree
  RecordIndex m_downloadIndex{u"client_task", true, {}};
  RecordIndex m_uploadIndex{u"upload_task", false, {}};
  CMutexHandle m_mutex;
  CDocumentFileGuard m_guard;
  CDownloadedFiles* m_downloaded = nullptr;
  CString m_downloadedPath;
  // Taken under m_mutex before the file is written, so that the file gets the texts in the order they
  // were built.
  std::mutex m_writeMutex;
  // SaveChangesNow: the calls so far, how many of them a save that ended covered, whether one writes now.
  std::mutex m_changeSaveMutex;
  std::condition_variable m_changeSaved;
  uint64_t m_changeSaveCalls = 0;
  uint64_t m_changeSavesCovered = 0;
  bool m_changeSaving = false;
  bool m_lastChangeSaveOk = true;
};

// The task document's operations under its mutex, for the tasks and their managers.
bool AddDownloadTaskRecord(const CString& serverIp, const CString& filename, const CString& sourceFile);
bool AddDownloadTaskRecord(const TaskRecordValues& values);
bool AddDownloadChildTaskRecords(const std::vector<TaskRecordValues>& records, const CString& keyServerIp,
                                 const CString& keyFilename, const CString& keySourceFile);
bool AddUploadTaskRecord(const TaskRecordValues& values);
bool AddUploadChildTaskRecords(const std::vector<TaskRecordValues>& records, const CString& keyServerIp,
                               const CString& keyFilename);
void UpdateDownloadTaskRecord(const TaskRecordValues& values);
void UpdateUploadTaskRecord(const TaskRecordValues& values);
bool AddDownloadChildTaskRecord(const CString& serverIp, const CString& filename, const CString& sourceFile,
                                const CString& keyServerIp, const CString& keyFilename, const CString& keySourceFile);
bool AddUploadTaskRecord(const CString& serverIp, const CString& filename, const CString& sourceFile);
bool AddUploadChildTaskRecord(const CString& serverIp, const CString& filename, const CString& sourceFile,
                              const CString& keyServerIp, const CString& keyFilename);
void UpdateDownloadTaskRecord(const CString& serverIp, int serverPort, const CString& username, const CString& password,
                              int taskType, const CString& filename, const CString& savePathname, uint32_t filesize,
                              uint32_t downloadCount, uint32_t blockCount, uint32_t writeCount,
                              const CString& sourceFile, const CString& comment, int finished, int taskState);
void UpdateUploadTaskRecord(const CString& serverIp, int serverPort, const CString& username, const CString& password,
                            int taskType, const CString& filename, const CString& savePathname, uint32_t filesize,
                            uint32_t downloadCount, uint32_t blockCount, uint32_t writeCount, const CString& sourceFile,
                            const CString& comment, int finished, int taskState);
bool RemoveDownloadTaskRecord(const CString& serverIp, const CString& filename, const CString& sourceFile);
bool RemoveUploadTaskRecord(const CString& serverIp, const CString& filename);
