/*
 * Counts this process's open descriptors whose /proc/self/fd link resolves to the given path.
 */
#include "tests/support/Descriptors.h"

#include <filesystem>
#include <system_error>

namespace zelvano::testing {

int DescriptorsOn(const std::string& host_path) {
  int found = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
    std::error_code unread;
    // A link that cannot be read gives an empty path and is not counted; a failed directory step
    // ends the loop with the count so far.
    if (std::filesystem::read_symlink(it->path(), unread) == host_path) ++found;
  }
  return found;
}

}  // namespace zelvano::testing
