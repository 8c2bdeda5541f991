#pragma once

#include <vector>

#include "platform/sync/CriticalSection.h"
#include "platform/text/CString.h"
#include "xmlconfig/appconfig/AppConfigOptions.h"
#include "xmlconfig/appconfig/AppConfigPayloads.h"
#include "xmlconfig/framework/FileStore.h"
#include "xmlconfig/framework/XmlConfigNode.h"
#include "xmlconfig/framework/XmlRootPayload.h"

class CAppConfigNodeFactory : public CXmlNodeFactory {
 public:
  std::unique_ptr<CXmlConfigNode> CreateNode(const CString& tag) const override;
};

// The node factory of the options document.
std::unique_ptr<CXmlConfigNode> CreateAppConfigNode(const CString& tag);

// config\appconfig.xml: every option, the shared directories and the users. Its operations take no
// lock; the global accessors of the same names take the document's lock around one operation each.
class CAppConfigDocument {
 public:
  static CAppConfigDocument& Instance();

  CAppConfigDocument() = default;
  virtual ~CAppConfigDocument() = default;

  // Removes what saves cut short by a crash left (RemoveInterruptedSaves) and reads the file into the
  // root, emptied first. A file that exists but does not load, or whose root has
  // another name, is moved aside (and logged), and the document starts with the defaults; the result
  // is then false. From a damaged file it keeps what reads whole (RecoverXmlDocumentFile): each
  // section of options whose element is whole, and every whole user and shared folder; the log line
  // of the move tells how many of those. A password read in clear marks the document modified, so that it is stored
  // protected.
  virtual bool Load(const CString& path);
  // Builds the default sections and marks the document modified.
  void BuildDefaults();
  // Writes the document to `path`; false (and logged) when it could not be written whole, or a password
  // in it could not be protected (WriteXmlDocumentFile).
  bool SaveXmlDocument(const CString& path) const;
  // The last save failed: the file lacks changes of the document until a save works.
  bool LastSaveFailed() const { return m_lastSaveFailed; }

  void SetFilePath(const CString& path) { m_filePath = path; }
  CString GetFilePath() const { return m_filePath; }
  bool Lock() {
    m_lock.Lock();
    return true;
  }
  void Unlock() { m_lock.Unlock(); }
  int IsModified() const { return m_modified; }

  // The first section of that name (case-insensitive); connect_link and connect_limit are looked for
  // in the connect section. Null when missing.
  CXmlConfigNode* FindSection(AppConfigSection section) const;

#define ZELVANO_APP_CONFIG_DECLARE(Name, Section, Key, Kind, Missing) \
  ZELVANO_APP_CONFIG_VALUE_##Kind Get##Name() const;                  \
  void Set##Name(ZELVANO_APP_CONFIG_ARG_##Kind value);
  ZELVANO_APP_CONFIG_OPTIONS(ZELVANO_APP_CONFIG_DECLARE)
#undef ZELVANO_APP_CONFIG_DECLARE

  // Shared directories, in document order: appends each one's name and full path to the lists.
  void GetShareDirs(std::vector<CString>& names, std::vector<CString>& paths) const;
  void AddShareDir(const CString& name, const CString& fullPath);
  // Deletes every child of the share section.
  void ClearShareDirs();

  // Users are the user_detail entries of the user section, in document order, counted from 0.
  int GetUserCount() const;
  void AddUser(const CString& user, const CString& pwd, int seek, int download, int recurse, int upload, int disable);
  // Removes the first user of that name (case-insensitive).
  bool RemoveUser(const CString& user);
  // Removes the user at that index.
  bool RemoveUserAt(int index);
  // False, results untouched, when there is no user at that index.
  bool GetUser(int index, CString& user, CString& pwd, int& seek, int& download, int& recurse, int& upload,
               int& disable) const;
  bool UpdateUser(int index, const CString& user, const CString& pwd, int seek, int download, int recurse, int upload,
                  int disable);
  // True when the stored password of the user at that index cannot be opened (its key is lost or the
  // value is damaged) and no password that is not empty was set since: GetUser gives it as empty text,
  // but it is no empty password, and the account must refuse every login.
  bool IsUserPasswordUnreadable(int index) const;

  Xml_Config_Node<TreeRootPayload>& GetRoot() { return m_root; }
  const Xml_Config_Node<TreeRootPayload>& GetRoot() const { return m_root; }

 private:
  int GetIntOption(AppConfigSection section, const char16_t* key, int missing) const;
  CString GetTextOption(AppConfigSection section, const char16_t* key, const char16_t* missing) const;
  void SetIntOption(AppConfigSection section, const char16_t* key, int value, int missing);
  void SetTextOption(AppConfigSection section, const char16_t* key, const CString& value, const char16_t* missing,
                     bool isPath);
  // The user_detail entry at `index`, or null.
  CXmlConfigNode* UserAt(int index) const;
  // Builds the defaults, with the sections, users and shared folders among `nodes` in their places;
  // gives how many of those there are.
  int PlaceRecoveredNodes(CXmlConfigNode::Children nodes);

  Xml_Config_Node<TreeRootPayload> m_root;
  CAppConfigNodeFactory m_factory;
  int m_modified = 0;
  mutable bool m_lastSaveFailed = false;
  CString m_filePath;
  CCriticalSection m_lock;
  CDocumentFileGuard m_guard;
};

// The accessors on the document object, each under the document's lock.
#define ZELVANO_APP_CONFIG_DECLARE_GLOBAL(Name, Section, Key, Kind, Missing) \
  ZELVANO_APP_CONFIG_VALUE_##Kind Get##Name();                               \
  void Set##Name(ZELVANO_APP_CONFIG_ARG_##Kind value);
ZELVANO_APP_CONFIG_OPTIONS(ZELVANO_APP_CONFIG_DECLARE_GLOBAL)
#undef ZELVANO_APP_CONFIG_DECLARE_GLOBAL

void GetShareDirs(std::vector<CString>& names, std::vector<CString>& paths);
void AddShareDir(const CString& name, const CString& fullPath);
void ClearShareDirs();
int GetUserCount();
void AddUser(const CString& user, const CString& pwd, int seek, int download, int recurse, int upload, int disable);
bool RemoveUser(const CString& user);
bool RemoveUserAt(int index);
bool GetUser(int index, CString& user, CString& pwd, int& seek, int& download, int& recurse, int& upload, int& disable);
bool UpdateUser(int index, const CString& user, const CString& pwd, int seek, int download, int recurse, int upload,
                int disable);
bool IsUserPasswordUnreadable(int index);

// The thread priority for the thread_priority option: 1 below normal (-1), 2 lowest (-2), 3 idle (-15),
// anything else normal (0).
int ThreadPriorityFromConfig(int value);
