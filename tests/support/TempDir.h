#pragma once

#include <map>
#include <string>

namespace zelvano::testing {

// A fresh directory under /tmp, removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string Join(const std::string& relative) const;

 private:
  std::string path_;
};

// Writes bytes to a host file, creating or truncating it. Fails the running test on error.
void WriteHostFile(const std::string& path, const std::string& bytes);
// Reads a whole host file; empty when it cannot be read.
std::string ReadHostFile(const std::string& path);
// Every directory and file below `root`, by relative path, with the file's bytes ("/" marks a
// directory); empty when `root` cannot be read.
std::map<std::string, std::string> ReadHostTree(const std::string& root);

}  // namespace zelvano::testing
