// Operating-system helpers.
#pragma once

#include <string>

#include "text/result.hpp"

namespace zel::os {

// The target of the symbolic link at path, read with a buffer that grows
// until the whole target fits. Error: "readlink <path>: <system error>".
text::Result<std::string> Readlink(const std::string& path);

}  // namespace zel::os
