/*
 * Creates a uniquely named directory under /tmp with mkdtemp and removes the whole tree on
 * destruction. Alongside come helpers that write and read whole host files and a snapshot of a
 * directory tree that tests can compare as a map.
 */
#include "tests/support/TempDir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace zelvano::testing {

TempDir::TempDir() {
  std::string pattern = "/tmp/zelvano-test-XXXXXX";
  // mkdtemp replaces the X characters in place. On failure the test is marked failed, and path_
  // names no created directory.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors are ignored, so a failed cleanup cannot throw from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Join(const std::string& relative) const { return path_ + "/" + relative; }

void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, the same as an empty file.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> ReadHostTree(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  // When the root cannot be opened, the error is set and the loop does not run, giving an empty
  // map. Keys are relative paths, e.g. "a/b.txt".
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
    tree[std::filesystem::relative(entry.path(), root).string()] =
        entry.is_directory() ? "/" : ReadHostFile(entry.path().string());
  }
  return tree;
}

}  // namespace zelvano::testing
