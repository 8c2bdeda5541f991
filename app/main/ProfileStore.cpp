/*
 * Keeps per-user settings in a wxFileConfig backed by an ini-style file, or by an empty in-memory
 * stream when no path is given. Every write is flushed at once, so the file follows each change.
 * Entries are addressed as /section/entry. Environment-variable expansion is off, so values read
 * back exactly as they were stored.
 */
#include "app/main/ProfileStore.h"

#include <sys/stat.h>

#include <cerrno>

#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "app/toolkit/WxText.h"
#include "platform/fs/InstanceLock.h"

namespace {

// Creates every missing folder of `path` (0700); false when one cannot be made.
bool MakeFolders(const std::string& path) {
  // The search starts at index 1 to skip a leading slash, so "/a/b" makes "/a" and then "/a/b". A
  // relative path "a/b" makes "a" and then "a/b". The last pass uses substr with npos, which is
  // the whole path, and then returns true.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string level = path.substr(0, slash);
    // EEXIST counts as success, so folders that already exist are not an error.
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "/x/profile.ini" gives "/x". Both "profile.ini" and "/profile.ini" give an empty string, and
  // then no folder is made.
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

wxString EntryPath(const CString& section, const CString& entry) { return "/" + ToWx(section) + "/" + ToWx(entry); }

}  // namespace

CProfileStore::CProfileStore(const std::string& host_path) : m_path(host_path) {
  // A file that cannot be read gives an empty profile, without the log window wx would show.
  wxLogNull quiet;
  if (host_path.empty()) {
    // No per-user folder: settings live as long as the process.
    wxMemoryInputStream nothing(nullptr, 0);
    m_config = std::make_unique<wxFileConfig>(nothing);
  } else {
    const std::string folder = FolderOf(host_path);
    if (!folder.empty()) MakeFolders(folder);
    m_config = std::make_unique<wxFileConfig>(wxString(), wxString(), wxString::FromUTF8(host_path), wxString(),
                                              wxCONFIG_USE_LOCAL_FILE);
  }
  m_config->SetExpandEnvVars(false);
}

CProfileStore::~CProfileStore() = default;

std::string CProfileStore::DefaultPath() {
  const std::string folder = GetInstanceLockDirectory();
  // With no per-user folder the path is empty, and the constructor then keeps the settings in
  // memory only.
  return folder.empty() ? std::string() : folder + "/profile.ini";
}

CString CProfileStore::GetProfileString(const CString& section, const CString& entry, const CString& fallback) const {
  wxString value;
  // A missing entry gives the fallback. An entry that is present but empty gives an empty string.
  if (!m_config->Read(EntryPath(section, entry), &value)) return fallback;
  return FromWx(value);
}

bool CProfileStore::WriteProfileString(const CString& section, const CString& entry, const CString& value) {
  wxLogNull quiet;
  if (!m_config->Write(EntryPath(section, entry), ToWx(value))) return false;
  // Flush writes the whole file, so its result tells whether the change reached disk.
  return m_config->Flush();
}
