#pragma once

#include <memory>
#include <vector>

#include "platform/sync/CriticalSection.h"
#include "platform/text/CString.h"

// One account of the share service. A right is granted when its value is not 0.
struct UserEntry {
  CString name;
  CString password;
  int browse = 0;    // list the shares
  int download = 0;  // download from the shares
  int recurse = 0;   // reach the sub-folders of a share
  int upload = 0;    // create directories and upload into the upload directory
  int disable = 0;   // not 0: every login fails
  // The stored password could not be opened (its key is lost): `password` is empty text but no empty
  // password, and every login fails until a password is set again.
  bool password_unreadable = false;
};

// The users of the options document, in its order, kept in step with it by every change. Names need
// not be unique: lookups take the first match. Name and password comparisons fold ASCII letters only.
// Takes no lock itself: see CLockedUserTable.
class CUserTable {
 public:
  // Loads the users from the options document.
  CUserTable();
  virtual ~CUserTable();
  CUserTable(const CUserTable&) = delete;
  CUserTable& operator=(const CUserTable&) = delete;

  int GetCount() const;
  // Null for an index outside the table.
  const UserEntry* GetAt(int index) const;
  // Index of the first user of that name; -1 when there is none.
  int FindByName(const CString& name) const;

  // TRUE when the user exists, is not disabled, its password is known and matches.
  bool CheckPassword(const CString& name, const CString& password) const;
  // The stored right of the first user of that name; 0 when there is none. The disable flag is not
  // looked at: a login is checked with CheckPassword first.
  int CanBrowse(const CString& name) const;
  int CanDownload(const CString& name) const;
  int CanRecurse(const CString& name) const;
  int CanUpload(const CString& name) const;

  // Appends the user here and to the options document; nonzero on success.
  int Add(const CString& name, const CString& password, int browse, int download, int recurse, int upload, int disable);
  // Rewrites the user at `index` here and in the options document; nothing when out of range. An
  // unreadable password stays unreadable when the empty text is written back (UpdateUser).
  void Update(int index, const CString& name, const CString& password, int browse, int download, int recurse,
              int upload, int disable);
  // Removes the first user of that name here and in the options document; 1 when found, else 0.
  int Remove(const CString& name);
  // Removes the user at `index` here and in the options document; 1 when in range, else 0.
  int RemoveAt(int index);

 private:
  void Load();
  const UserEntry* Find(const CString& name) const;

  std::vector<std::unique_ptr<UserEntry>> entries_;
};

// The user table of the process with its lock. Every caller holds Lock() around each lookup or change;
// a change takes the options document's lock inside this one.
class CLockedUserTable : public CUserTable {
 public:
  CLockedUserTable() = default;
  ~CLockedUserTable() override = default;

  // Returns 1.
  int Lock() { return lock_.Lock(); }
  void Unlock() { lock_.Unlock(); }

  // The names of every account, in table order, read under the lock.
  std::vector<CString> GetNames();

 private:
  CCriticalSection lock_;
};

// The table of the process: created (and loaded) on first use, destroyed at process exit; a use after
// that throws std::logic_error "Dead Reference Detected".
CLockedUserTable& CreateUserTable();
