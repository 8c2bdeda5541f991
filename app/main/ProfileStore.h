#pragma once

#include <memory>
#include <string>

#include "platform/text/CString.h"

class wxFileConfig;

// The program's per-user settings: a file of sections and entries, written through at every change.
class CProfileStore {
 public:
  // Opens (or starts) the file at `host_path`; its folder is created when missing.
  explicit CProfileStore(const std::string& host_path);
  ~CProfileStore();
  CProfileStore(const CProfileStore&) = delete;
  CProfileStore& operator=(const CProfileStore&) = delete;

  // "profile.ini" in the per-user folder of the instance lock; empty when there is none.
  static std::string DefaultPath();

  const std::string& GetPath() const { return m_path; }
  CString GetProfileString(const CString& section, const CString& entry, const CString& fallback = CString()) const;
  // False when the file could not be written.
  bool WriteProfileString(const CString& section, const CString& entry, const CString& value);

 private:
  std::string m_path;
  std::unique_ptr<wxFileConfig> m_config;
};

// Where the update check keeps its settings.
inline constexpr char16_t kUpdateSection[] = u"SoftwareUpdate";
inline constexpr char16_t kLastUpdateDateEntry[] = u"LastUpdateDate";
// The URL of the update description; empty: no source, and the check makes no network contact.
inline constexpr char16_t kUpdateUrlEntry[] = u"UpdateUrl";
