// Socket inodes of a process: the link targets of its descriptors and the
// socket link pattern.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log/log.hpp"
#include "os/os.hpp"
#include "sys/ps/ps.hpp"
#include "text/format.hpp"

namespace zel::ps {
namespace {

// Only ASCII '0' to '9' count, so matchSocketLink accepts exactly the digits that the socket link
// pattern allows.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

text::Result<std::vector<std::string>> readDirNames(const std::string& dir, bool directoriesOnly) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return text::Error("open " + dir + ": " + std::strerror(errno));
  int dfd = ::dirfd(d);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end of the listing and on failure, so errno is cleared
    // first and only a changed errno means an error.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        std::string err = "readdirent " + dir + ": " + std::strerror(errno);
        ::closedir(d);
        return text::Error(err);
      }
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // When the listing gives the entry type, it decides alone; DT_UNKNOWN falls through to
    // fstatat.
    if (directoriesOnly && e->d_type != DT_UNKNOWN) {
      if (e->d_type == DT_DIR) names.emplace_back(e->d_name);
      continue;
    }
    struct stat st {};
    // Relative to the open directory, and links are not followed, so a link to a directory does
    // not count as a directory.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since the listing
      std::string err = "lstat " + dir + e->d_name + ": " + std::strerror(errno);
      ::closedir(d);
      return text::Error(err);
    }
    if (!directoriesOnly || S_ISDIR(st.st_mode)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // std::string compares bytes, so "10" sorts before "9".
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> getOpenFiles(ns_pid pid) {
  std::string dir = ProcPath(text::Format("/%d/fd/", pid));
  auto names = readDirNames(dir, false);
  // An unreadable descriptor directory gives the same empty list as a process with no descriptors.
  if (!names) {
    log::Warnln("Error opening ", dir, ":", names.error());
    return {};
  }
  std::vector<std::string> targets;
  targets.reserve(names->size());
  for (const auto& name : *names) {
    auto target = os::Readlink(dir + name);
    // A descriptor closed since the listing fails Readlink and is skipped without a warning.
    if (target) targets.push_back(std::move(*target));
  }
  return targets;
}

std::optional<std::string> matchSocketLink(std::string_view target) {
  constexpr std::string_view kPrefix = "socket:[";
  // substr clamps its length, so a target shorter than the prefix compares unequal instead of
  // throwing.
  if (target.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  size_t i = kPrefix.size();
  size_t start = i;
  while (i < target.size() && isDigit(target[i])) ++i;
  // "socket:[4711]" gives "4711"; "socket:[]" fails because i == start, and "socket:[47" fails
  // because the end is reached first. Text after ']' is not checked.
  if (i == start || i == target.size() || target[i] != ']') return std::nullopt;
  return std::string(target.substr(start, i - start));
}

}  // namespace zel::ps
