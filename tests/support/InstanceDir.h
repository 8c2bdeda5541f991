#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/text/CString.h"
#include "tests/support/TempDir.h"

namespace zelvano::testing {

// The one user of an instance directory, with every right.
inline constexpr char kInstanceUser[] = "full";
inline constexpr char kInstancePassword[] = "pw-full";

// The option values an instance directory's appconfig.xml holds besides the defaults.
struct InstanceOptions {
  bool start_service = true;
  int server_port = 0;  // 0: the default one
  int udp_port = 0;     // 0: the default one
  std::u16string site_name = u"节点";
  int zip_buf = 0;
  int thread_count = 2;
  int retry_seconds = 1;
  int link = 2;
  int data = 2;
};

// The program directory of one instance: its options (needing a login by the one user, three running
// tasks at most, ten retries) with a share "share", a download and an upload directory.
class InstanceDir {
 public:
  explicit InstanceDir(const InstanceOptions& options);

  const std::string& path() const { return dir_.path(); }
  const InstanceOptions& options() const { return options_; }
  std::string Host(const std::string& relative) const { return dir_.Join(relative); }
  // The Windows form of Host(relative).
  CString Win(const std::string& relative) const;

  // The stored progress of the task of `name`, download ("client_task") or upload ("upload_task"),
  // from the task document on disk.
  std::optional<uint32_t> StoredWriteCount(const std::string& name, const std::string& element = "client_task") const;

 private:
  TempDir dir_;
  InstanceOptions options_;
};

}  // namespace zelvano::testing
