// Kernel facts read from the proc file system.
#pragma once

#include <string>
#include <string_view>

#include "text/result.hpp"

namespace zel::sys {

// The kernel release: <procRoot>/sys/kernel/osrelease up to its first newline.
text::Result<std::string> GetOsRelease(std::string_view procRoot = "/proc");

}  // namespace zel::sys
