/*
 * Turns a file mode's nine permission bits into text and compares the stat()ed file's text with an
 * expected pattern. A stat() failure or a mismatch gives an error that names the path.
 */
#include "zel-proc/types/exe_permissions.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "text/format.hpp"

namespace zel::types {

std::string PermissionString(unsigned mode) {
  static const char kLetters[] = "rwx";
  std::string out(9, '-');
  for (int k = 0; k < 9; ++k) {
    // The mask 0400 shifted right by k walks owner r, w, x, then group, then other, and k % 3
    // picks the letter; mode 0750 gives rwxr-x---.
    if (mode & (0400u >> k)) out[static_cast<size_t>(k)] = kLetters[k % 3];
  }
  return out;
}

text::Status CheckExePermissions(const std::string& path, std::string_view expected) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return text::Error(text::Format("Could not stat() file %q: %s", path, std::strerror(errno)));
  }
  std::string perms = PermissionString(st.st_mode);
  if (perms == expected) return {};
  return text::Error(
      text::Format("File permissions for %q are %q and expected %q", path, perms, expected));
}

}  // namespace zel::types
