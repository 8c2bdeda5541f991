/*
 * Keeps the process's options document as a tree of config nodes under m_root, with option
 * sections found by element name and users and shared folders held as children of their sections.
 * Load reads the file; when the read fails, it recovers whole nodes and sets them onto freshly
 * built defaults. Every change sets m_modified so that a later save can be told apart from a
 * no-op. The getters and setters for each option come from ZELVANO_APP_CONFIG_OPTIONS, expanded
 * twice: once as members that take no lock, and once as free functions that run the member under
 * the document's lock through Locked.
 */
#include "xmlconfig/appconfig/AppConfigDocument.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/sync/LokiThreading.h"
#include "xmlconfig/framework/XmlDocumentFile.h"
#include "xmlconfig/framework/XmlText.h"

namespace {

// These are the element names FindSection looks up; connect_link and connect_limit are only
// searched for inside the connect section.
const char16_t* SectionName(AppConfigSection section) {
  switch (section) {
    case AppConfigSection::Generic: return u"generic";
    case AppConfigSection::Server: return u"server";
    case AppConfigSection::Share: return u"share";
    case AppConfigSection::User: return u"user";
    case AppConfigSection::Connect: return u"connect";
    case AppConfigSection::ConnectLink: return u"connect_link";
    case AppConfigSection::ConnectLimit: return u"connect_limit";
  }
  return u"";
}

// A missing attribute reads as 0, so GetIntOption's `missing` value applies only when the whole
// section is absent.
int IntAttr(const CXmlConfigNode& node, const char16_t* name) {
  const CXmlInt32Attr* attr = node.GetPayloadBase().FindAttr<CXmlInt32Attr>(name);
  return attr != nullptr ? attr->GetValue() : 0;
}

// Sets only an attribute the node's payload already has; any other key is left unwritten without
// notice.
void SetIntAttr(CXmlConfigNode& node, const char16_t* name, int value) {
  if (CXmlInt32Attr* attr = node.GetPayloadBase().FindAttr<CXmlInt32Attr>(name)) attr->SetValue(value);
}

// AddUser and UpdateUser both go through here, so both write the same attribute set; the browse
// right is stored under "seek", as the tests' Seed passes browse in that place.
void WriteUser(CXmlConfigNode& node, const CString& user, const CString& pwd, int seek, int download, int recurse,
               int upload, int disable) {
  node.SetAttr(u"user", user);
  node.SetAttr(u"pwd", pwd);
  SetIntAttr(node, u"seek", seek);
  SetIntAttr(node, u"download", download);
  SetIntAttr(node, u"recurse", recurse);
  SetIntAttr(node, u"upload", upload);
  SetIntAttr(node, u"disable", disable);
}

}  // namespace

// Reached through m_factory both when a file is loaded and when it is recovered.
std::unique_ptr<CXmlConfigNode> CreateAppConfigNode(const CString& tag) {
  return CreateNodeForTag<TreeRootPayload, AppConfigGenericPayload, AppConfigServerPayload, AppConfigSharePayload,
                          AppConfigShareDirPayload, AppConfigUserPayload, AppConfigUserDetailPayload,
                          AppConfigConnPayload, AppConfigConnLinkPayload, AppConfigConnLimitPayload>(tag);
}

std::unique_ptr<CXmlConfigNode> CAppConfigNodeFactory::CreateNode(const CString& tag) const {
  return CreateAppConfigNode(tag);
}

// Uses Loki's SingletonHolder with its default lifetime: the document is built on the first call
// and destroyed at exit, and a call after that throws std::logic_error.
CAppConfigDocument& CAppConfigDocument::Instance() { return Loki::SingletonHolder<CAppConfigDocument>::Instance(); }

bool CAppConfigDocument::Load(const CString& path) {
  // Runs before the read, so what a cut-short save left behind is dealt with before the file
  // itself is opened.
  RemoveInterruptedSaves(path);
  // What an earlier load read goes: a second instance of the same process sees only the file.
  m_root.m_children.clear();
  if (LoadXmlDocumentFile(m_root, m_factory, path) == XmlLoadResult::Loaded) {
    if (m_root.ReadClearSecret()) m_modified = 1;
    return true;
  }
  // Holds the count from PlaceRecoveredNodes, and stays empty when RecoverXmlDocumentFile gives no
  // node list; the guard receives it for its log line.
  std::optional<int> recovered;
  if (std::optional<CXmlConfigNode::Children> nodes =
          RecoverXmlDocumentFile(m_root, m_factory, path, XmlSizeLimit::Default)) {
    recovered = PlaceRecoveredNodes(std::move(*nodes));
  }
  // Defaults are rebuilt here only when nothing was recovered, because PlaceRecoveredNodes has
  // already put what it kept onto fresh defaults; either way a failed read returns false, even
  // after a recovery.
  if (m_guard.HandleFailedLoad(path, recovered) && !recovered) {
    m_root.m_children.clear();
    BuildDefaults();
  }
  return false;
}

int CAppConfigDocument::PlaceRecoveredNodes(CXmlConfigNode::Children nodes) {
  m_root.m_children.clear();
  BuildDefaults();
  CXmlConfigNode::Children users;
  CXmlConfigNode::Children shares;
  int records = 0;
  std::vector<const CXmlConfigNode*> placed;
  // Puts `node` in the place of the default of its name among `siblings`, unless one took it already.
  const auto place = [&](CXmlConfigNode::Children& siblings, std::unique_ptr<CXmlConfigNode>& node) {
    for (std::unique_ptr<CXmlConfigNode>& slot : siblings) {
      if (!SameNoCase(slot->GetElementName(), node->GetElementName()) ||
          std::find(placed.begin(), placed.end(), slot.get()) != placed.end()) {
        continue;
      }
      // The default slot's children move into the recovered node and the node's own children are
      // dropped. So a recovered connect gets the default connect_link and connect_limit, and any
      // recovered ones already placed into the default connect come along with them.
      node->m_children = std::move(slot->m_children);
      slot = std::move(node);
      // Recording the slot means a second node of the same name finds no free slot; place then
      // returns false, and that duplicate is destroyed along with `nodes` at return.
      placed.push_back(slot.get());
      return true;
    }
    return false;
  };
  for (std::unique_ptr<CXmlConfigNode>& node : nodes) {
    const CString name = node->GetElementName();
    // user_detail and share_dir nodes are collected instead of placed; after the loop they become
    // the whole child list of their sections.
    if (SameNoCase(name, u"user_detail")) {
      users.push_back(std::move(node));
    } else if (SameNoCase(name, u"share_dir")) {
      shares.push_back(std::move(node));
    } else if (SameNoCase(name, u"user") || SameNoCase(name, u"connect")) {
      place(m_root.m_children, node);  // no values of their own
    } else if (place(m_root.m_children, node) || place(FindSection(AppConfigSection::Connect)->m_children, node)) {
      ++records;
    }
  }
  // Example: recovered server, user, two user_detail and one share_dir nodes give 1 + 2 + 1 = 4;
  // the user and connect sections themselves are not counted.
  records += static_cast<int>(users.size() + shares.size());
  FindSection(AppConfigSection::User)->m_children = std::move(users);
  FindSection(AppConfigSection::Share)->m_children = std::move(shares);
  return records;
}

// Appends to the root without emptying it, so Load and PlaceRecoveredNodes clear it first; on a
// filled root, FindSection would keep finding the earlier copies.
void CAppConfigDocument::BuildDefaults() {
  auto connect = std::make_unique<Xml_Config_Node<AppConfigConnPayload>>();
  connect->m_children.push_back(std::make_unique<Xml_Config_Node<AppConfigConnLinkPayload>>());
  connect->m_children.push_back(std::make_unique<Xml_Config_Node<AppConfigConnLimitPayload>>());
  m_root.m_children.push_back(std::make_unique<Xml_Config_Node<AppConfigGenericPayload>>());
  m_root.m_children.push_back(std::make_unique<Xml_Config_Node<AppConfigServerPayload>>());
  m_root.m_children.push_back(std::make_unique<Xml_Config_Node<AppConfigSharePayload>>());
  m_root.m_children.push_back(std::make_unique<Xml_Config_Node<AppConfigUserPayload>>());
  m_root.m_children.push_back(std::move(connect));
  m_modified = 1;
}

// When the guard refuses, false is returned without touching m_lastSaveFailed, so LastSaveFailed
// reflects only saves that were attempted; the flag is mutable so this const method can set it.
bool CAppConfigDocument::SaveXmlDocument(const CString& path) const {
  if (!m_guard.MaySave(path)) return false;
  m_lastSaveFailed = !WriteXmlDocumentFile(m_root, path);
  return !m_lastSaveFailed;
}

CXmlConfigNode* CAppConfigDocument::FindSection(AppConfigSection section) const {
  // These two sections sit one level down, inside connect, so they are looked up through it; a
  // missing connect gives null.
  if (section == AppConfigSection::ConnectLink || section == AppConfigSection::ConnectLimit) {
    const CXmlConfigNode* connect = FindSection(AppConfigSection::Connect);
    return connect != nullptr ? FindChildNamed(*connect, SectionName(section)) : nullptr;
  }
  return FindChildNamed(m_root, SectionName(section));
}

// `missing` is only the answer for an absent section; a present section without the key gives 0
// through IntAttr.
int CAppConfigDocument::GetIntOption(AppConfigSection section, const char16_t* key, int missing) const {
  const CXmlConfigNode* node = FindSection(section);
  return node != nullptr ? IntAttr(*node, key) : missing;
}

CString CAppConfigDocument::GetTextOption(AppConfigSection section, const char16_t* key,
                                          const char16_t* missing) const {
  const CXmlConfigNode* node = FindSection(section);
  return node != nullptr ? node->GetAttr(key) : CString(missing);
}

void CAppConfigDocument::SetIntOption(AppConfigSection section, const char16_t* key, int value, int missing) {
  // Comparing with the current value first leaves m_modified untouched when nothing changes. For
  // an absent section the current value is `missing`, so setting exactly that value also returns
  // here.
  if (value == GetIntOption(section, key, missing)) return;
  CXmlConfigNode* node = FindSection(section);
  if (node == nullptr) return;
  SetIntAttr(*node, key, value);
  m_modified = 1;
}

void CAppConfigDocument::SetTextOption(AppConfigSection section, const char16_t* key, const CString& value,
                                       const char16_t* missing, bool isPath) {
  const CString current = GetTextOption(section, key, missing);
  // Path options compare with SamePathText, so two spellings that function treats as equal do not
  // mark the document modified.
  if (isPath ? SamePathText(value, current) : value == current) return;
  CXmlConfigNode* node = FindSection(section);
  if (node == nullptr) return;
  node->SetAttr(key, value);
  m_modified = 1;
}

// The Kind argument picks one of these helpers by token pasting; Path reads like Text and differs
// only in Set comparing with SamePathText.
#define ZELVANO_APP_CONFIG_GET_Int(Section, Key, Missing) GetIntOption(Section, Key, Missing)
#define ZELVANO_APP_CONFIG_GET_Text(Section, Key, Missing) GetTextOption(Section, Key, Missing)
#define ZELVANO_APP_CONFIG_GET_Path(Section, Key, Missing) GetTextOption(Section, Key, Missing)
#define ZELVANO_APP_CONFIG_SET_Int(Section, Key, Missing) SetIntOption(Section, Key, value, Missing)
#define ZELVANO_APP_CONFIG_SET_Text(Section, Key, Missing) SetTextOption(Section, Key, value, Missing, false)
#define ZELVANO_APP_CONFIG_SET_Path(Section, Key, Missing) SetTextOption(Section, Key, value, Missing, true)
#define ZELVANO_APP_CONFIG_DEFINE(Name, Section, Key, Kind, Missing)               \
  ZELVANO_APP_CONFIG_VALUE_##Kind CAppConfigDocument::Get##Name() const {          \
    return ZELVANO_APP_CONFIG_GET_##Kind(AppConfigSection::Section, Key, Missing); \
  }                                                                                \
  void CAppConfigDocument::Set##Name(ZELVANO_APP_CONFIG_ARG_##Kind value) {        \
    ZELVANO_APP_CONFIG_SET_##Kind(AppConfigSection::Section, Key, Missing);        \
  }
ZELVANO_APP_CONFIG_OPTIONS(ZELVANO_APP_CONFIG_DEFINE)
#undef ZELVANO_APP_CONFIG_DEFINE

void CAppConfigDocument::GetShareDirs(std::vector<CString>& names, std::vector<CString>& paths) const {
  // Appends without clearing the lists and takes only share_dir children, so names[i] and paths[i]
  // stay paired.
  const CXmlConfigNode* share = FindSection(AppConfigSection::Share);
  if (share == nullptr) return;
  for (size_t i = 0; i < share->m_children.size(); ++i) {
    if (const CXmlConfigNode* dir = ChildNamed(*share, i, u"share_dir")) {
      names.push_back(dir->GetAttr(u"name"));
      paths.push_back(dir->GetAttr(u"full_path"));
    }
  }
}

void CAppConfigDocument::AddShareDir(const CString& name, const CString& fullPath) {
  CXmlConfigNode* share = FindSection(AppConfigSection::Share);
  if (share == nullptr) return;
  auto dir = std::make_unique<Xml_Config_Node<AppConfigShareDirPayload>>();
  dir->SetAttr(u"name", name);
  dir->SetAttr(u"full_path", fullPath);
  share->m_children.push_back(std::move(dir));
  m_modified = 1;
}

void CAppConfigDocument::ClearShareDirs() {
  CXmlConfigNode* share = FindSection(AppConfigSection::Share);
  // Marks the document modified only when there was something to remove.
  if (share == nullptr || share->m_children.empty()) return;
  share->m_children.clear();
  m_modified = 1;
}

// The index counts user_detail children only. Example: with children [user_detail, X, user_detail]
// and index 1, the first child leaves seen at 1 after comparing 0; the third compares 1 == 1 and
// is returned. A negative index returns null before the loop.
CXmlConfigNode* CAppConfigDocument::UserAt(int index) const {
  const CXmlConfigNode* users = FindSection(AppConfigSection::User);
  if (users == nullptr || index < 0) return nullptr;
  int seen = 0;
  for (size_t i = 0; i < users->m_children.size(); ++i) {
    CXmlConfigNode* user = ChildNamed(*users, i, u"user_detail");
    if (user != nullptr && seen++ == index) return user;
  }
  return nullptr;
}

// Counts by the same rule as UserAt, so valid indexes run from 0 to the count minus 1.
int CAppConfigDocument::GetUserCount() const {
  const CXmlConfigNode* users = FindSection(AppConfigSection::User);
  if (users == nullptr) return 0;
  int count = 0;
  for (size_t i = 0; i < users->m_children.size(); ++i) {
    if (ChildNamed(*users, i, u"user_detail") != nullptr) ++count;
  }
  return count;
}

void CAppConfigDocument::AddUser(const CString& user, const CString& pwd, int seek, int download, int recurse,
                                 int upload, int disable) {
  CXmlConfigNode* users = FindSection(AppConfigSection::User);
  if (users == nullptr) return;
  auto node = std::make_unique<Xml_Config_Node<AppConfigUserDetailPayload>>();
  WriteUser(*node, user, pwd, seek, download, recurse, upload, disable);
  // Appended last, so the new user's index is the count before the call.
  users->m_children.push_back(std::move(node));
  m_modified = 1;
}

bool CAppConfigDocument::RemoveUser(const CString& user) {
  // Walks the indexes until UserAt gives null; only the first case-insensitive match is removed,
  // and later users of the same name stay.
  for (int i = 0; CXmlConfigNode* node = UserAt(i); ++i) {
    if (SameNoCase(node->GetAttr(u"user"), user)) return RemoveUserAt(i);
  }
  return false;
}

bool CAppConfigDocument::RemoveUserAt(int index) {
  CXmlConfigNode* node = UserAt(index);
  if (node == nullptr) return false;
  // The user index is not the child position when other children sit among the users, so the node
  // is found by pointer; the section is not null, since UserAt found a user in it.
  CXmlConfigNode::Children& users = FindSection(AppConfigSection::User)->m_children;
  for (auto it = users.begin(); it != users.end(); ++it) {
    if (it->get() == node) {
      users.erase(it);
      break;
    }
  }
  m_modified = 1;
  return true;
}

bool CAppConfigDocument::GetUser(int index, CString& user, CString& pwd, int& seek, int& download, int& recurse,
                                 int& upload, int& disable) const {
  const CXmlConfigNode* node = UserAt(index);
  if (node == nullptr) return false;
  user = node->GetAttr(u"user");
  pwd = node->GetAttr(u"pwd");
  seek = IntAttr(*node, u"seek");
  download = IntAttr(*node, u"download");
  recurse = IntAttr(*node, u"recurse");
  upload = IntAttr(*node, u"upload");
  disable = IntAttr(*node, u"disable");
  return true;
}

bool CAppConfigDocument::UpdateUser(int index, const CString& user, const CString& pwd, int seek, int download,
                                    int recurse, int upload, int disable) {
  CXmlConfigNode* node = UserAt(index);
  if (node == nullptr) return false;
  // All seven attributes are rewritten, so a caller changing one right must pass the others back
  // as it read them.
  WriteUser(*node, user, pwd, seek, download, recurse, upload, disable);
  m_modified = 1;
  return true;
}

bool CAppConfigDocument::IsUserPasswordUnreadable(int index) const {
  const CXmlConfigNode* node = UserAt(index);
  // False when there is no user at that index or its pwd is not a secret attribute.
  const CXmlSecretAttr* pwd = node ? node->GetPayloadBase().FindAttr<CXmlSecretAttr>(u"pwd") : nullptr;
  return pwd != nullptr && pwd->IsUnreadable();
}

namespace {

// Runs one document operation under the document's lock.
template <typename F>
auto Locked(F&& operation) {
  CAppConfigDocument& doc = CAppConfigDocument::Instance();
  struct Unlocker {
    CAppConfigDocument& doc;
    ~Unlocker() { doc.Unlock(); }
  };
  // The lock is taken before the Unlocker exists, and the Unlocker's destructor releases it even
  // when the operation throws, so each Lock is matched by one Unlock.
  doc.Lock();
  Unlocker unlocker{doc};
  // This also serves void operations, since returning a void expression is allowed and auto then
  // deduces void.
  return operation(doc);
}

}  // namespace

// The lambda runs inside Locked before Set returns, so capturing `value` by reference reaches the
// caller's argument.
#define ZELVANO_APP_CONFIG_DEFINE_GLOBAL(Name, Section, Key, Kind, Missing) \
  ZELVANO_APP_CONFIG_VALUE_##Kind Get##Name() {                             \
    return Locked([](CAppConfigDocument& doc) { return doc.Get##Name(); }); \
  }                                                                         \
  void Set##Name(ZELVANO_APP_CONFIG_ARG_##Kind value) {                     \
    Locked([&value](CAppConfigDocument& doc) { doc.Set##Name(value); });    \
  }
ZELVANO_APP_CONFIG_OPTIONS(ZELVANO_APP_CONFIG_DEFINE_GLOBAL)
#undef ZELVANO_APP_CONFIG_DEFINE_GLOBAL

void GetShareDirs(std::vector<CString>& names, std::vector<CString>& paths) {
  Locked([&](CAppConfigDocument& doc) { doc.GetShareDirs(names, paths); });
}

void AddShareDir(const CString& name, const CString& fullPath) {
  Locked([&](CAppConfigDocument& doc) { doc.AddShareDir(name, fullPath); });
}

void ClearShareDirs() {
  Locked([](CAppConfigDocument& doc) { doc.ClearShareDirs(); });
}

// Each free function holds the lock for its one operation only; a count followed by a removal, as
// in a loop, can interleave with other threads between the two calls.
int GetUserCount() {
  return Locked([](CAppConfigDocument& doc) { return doc.GetUserCount(); });
}

void AddUser(const CString& user, const CString& pwd, int seek, int download, int recurse, int upload, int disable) {
  Locked([&](CAppConfigDocument& doc) { doc.AddUser(user, pwd, seek, download, recurse, upload, disable); });
}

bool RemoveUser(const CString& user) {
  return Locked([&](CAppConfigDocument& doc) { return doc.RemoveUser(user); });
}

bool RemoveUserAt(int index) {
  return Locked([&](CAppConfigDocument& doc) { return doc.RemoveUserAt(index); });
}

bool GetUser(int index, CString& user, CString& pwd, int& seek, int& download, int& recurse, int& upload,
             int& disable) {
  return Locked(
      [&](CAppConfigDocument& doc) { return doc.GetUser(index, user, pwd, seek, download, recurse, upload, disable); });
}

bool UpdateUser(int index, const CString& user, const CString& pwd, int seek, int download, int recurse, int upload,
                int disable) {
  return Locked([&](CAppConfigDocument& doc) {
    return doc.UpdateUser(index, user, pwd, seek, download, recurse, upload, disable);
  });
}

bool IsUserPasswordUnreadable(int index) {
  return Locked([&](CAppConfigDocument& doc) { return doc.IsUserPasswordUnreadable(index); });
}

int ThreadPriorityFromConfig(int value) {
  switch (value) {
    case 1: return -1;
    case 2: return -2;
    case 3: return -15;
    default: return 0;
  }
}
