/*
 * Keeps an in-memory list of user entries read from the stored config, with case-insensitive
 * lookup by name, a password check and per-user rights. Add, Update, Remove and RemoveAt change
 * the in-memory list first and then pass the same change to the stored config. CLockedUserTable is
 * the shared instance, and GetNames holds its lock while it copies the names.
 */
#include "transfer/users/UserTable.h"

#include "platform/sync/LokiThreading.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

CUserTable::CUserTable() { Load(); }

CUserTable::~CUserTable() = default;

void CUserTable::Load() {
  const int count = GetUserCount();
  for (int i = 0; i < count; ++i) {
    auto entry = std::make_unique<UserEntry>();
    // An entry that GetUser cannot read is skipped, so the table holds only users it could read.
    if (!GetUser(i, entry->name, entry->password, entry->browse, entry->download, entry->recurse, entry->upload,
                 entry->disable)) {
      continue;
    }
    // An unreadable stored password makes CheckPassword reject that user, whatever is typed.
    entry->password_unreadable = IsUserPasswordUnreadable(i);
    entries_.push_back(std::move(entry));
  }
}

int CUserTable::GetCount() const { return static_cast<int>(entries_.size()); }

const UserEntry* CUserTable::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return entries_[static_cast<size_t>(index)].get();
}

int CUserTable::FindByName(const CString& name) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Case is ignored, so "Up" finds "up". The first match wins, and -1 means no match.
    if (entries_[i]->name.CompareNoCase(name.view()) == 0) return static_cast<int>(i);
  }
  return -1;
}

// GetAt turns -1 into nullptr, so an unknown name gives null.
const UserEntry* CUserTable::Find(const CString& name) const { return GetAt(FindByName(name)); }

bool CUserTable::CheckPassword(const CString& name, const CString& password) const {
  const UserEntry* entry = Find(name);
  // The user must not be disabled, and the password comparison also ignores case.
  return entry != nullptr && entry->disable == 0 && !entry->password_unreadable &&
         entry->password.CompareNoCase(password.view()) == 0;
}

int CUserTable::CanBrowse(const CString& name) const {
  const UserEntry* entry = Find(name);
  // An unknown user gets 0, the same as a user denied this right.
  return entry ? entry->browse : 0;
}

int CUserTable::CanDownload(const CString& name) const {
  const UserEntry* entry = Find(name);
  return entry ? entry->download : 0;
}

int CUserTable::CanRecurse(const CString& name) const {
  const UserEntry* entry = Find(name);
  return entry ? entry->recurse : 0;
}

int CUserTable::CanUpload(const CString& name) const {
  const UserEntry* entry = Find(name);
  return entry ? entry->upload : 0;
}

int CUserTable::Add(const CString& name, const CString& password, int browse, int download, int recurse, int upload,
                    int disable) {
  entries_.push_back(
      std::make_unique<UserEntry>(UserEntry{name, password, browse, download, recurse, upload, disable}));
  // Always returns 1.
  AddUser(name, password, browse, download, recurse, upload, disable);
  return 1;
}

void CUserTable::Update(int index, const CString& name, const CString& password, int browse, int download, int recurse,
                        int upload, int disable) {
  if (index < 0 || index >= GetCount()) return;
  *entries_[static_cast<size_t>(index)] = UserEntry{name, password, browse, download, recurse, upload, disable};
  UpdateUser(index, name, password, browse, download, recurse, upload, disable);
  // The assignment above clears password_unreadable, so it is read back from the stored user after
  // the update.
  entries_[static_cast<size_t>(index)]->password_unreadable = IsUserPasswordUnreadable(index);
}

int CUserTable::Remove(const CString& name) {
  const int index = FindByName(name);
  if (index < 0) return 0;
  entries_.erase(entries_.begin() + index);
  RemoveUser(name);
  return 1;
}

int CUserTable::RemoveAt(int index) {
  if (index < 0 || index >= GetCount()) return 0;
  entries_.erase(entries_.begin() + index);
  RemoveUserAt(index);
  return 1;
}

// Loki's SingletonHolder creates one shared instance on first call.
CLockedUserTable& CreateUserTable() { return Loki::SingletonHolder<CLockedUserTable>::Instance(); }

std::vector<CString> CLockedUserTable::GetNames() {
  // The lock is held across the loop, so every name comes from one state of the table.
  Lock();
  std::vector<CString> names;
  for (int i = 0; i < GetCount(); ++i) {
    if (const UserEntry* user = GetAt(i)) names.push_back(user->name);
  }
  Unlock();
  return names;
}
