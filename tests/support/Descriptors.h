#pragma once

#include <string>

namespace zelvano::testing {

// How many descriptors of this process are open on the file at `host_path`.
int DescriptorsOn(const std::string& host_path);

}  // namespace zelvano::testing
