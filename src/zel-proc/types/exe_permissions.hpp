// The permission test of the running executable.
#pragma once

#include <string>
#include <string_view>

#include "text/result.hpp"

namespace zel::types {

inline constexpr std::string_view kExpectedExePermissions = "r-x------";

// The nine permission characters of a mode ("rwxr-x---"); set-id, sticky and
// file type bits take no part.
std::string PermissionString(unsigned mode);

// Fails unless the file at `path` (links followed) has exactly the
// permissions `expected`.
text::Status CheckExePermissions(const std::string& path,
                                 std::string_view expected = kExpectedExePermissions);

}  // namespace zel::types
