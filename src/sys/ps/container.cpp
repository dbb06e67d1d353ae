// Container names: a label for a process in a foreign network namespace,
// made from its environment (HOSTNAME) or its devices control group (Docker
// id or LXC name).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sys/ps/ns.hpp"
#include "text/format.hpp"
#include "text/strings.hpp"

namespace zel::ps {
namespace {

// Environment entries are NUL-separated name=value texts.
constexpr std::string_view kHostnameEntry = "HOSTNAME=";
// Control-group lines look like "<hierarchy>:devices:/docker/<id>"; positiveHierarchy checks the
// number before the first colon.
constexpr std::string_view kDockerPattern = ":devices:/docker/";
constexpr std::string_view kLxcPattern = ":devices:/lxc/";
// The name after the /lxc/ pattern must be followed by this path.
constexpr std::string_view kLxcSuffix = "/system.slice/";

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  // Interrupted reads are retried; any other read failure gives nullopt, as a failed open does.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

// An empty string passes.
bool isHex(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

// A decimal integer with an optional sign that fits 64 bits and is above 0.
bool positiveHierarchy(std::string_view s) {
  if (!s.empty() && s[0] == '-') return false;  // never above 0, whatever follows
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Refuses a digit that would push v past INT64_MAX: 9223372036854775807 passes, but
    // 9223372036854775808 fails.
    if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) return false;
    v = v * 10 + d;
  }
  return v > 0;
}

// Where the control-group line holding `pos` starts.
size_t lineStart(std::string_view s, size_t pos) {
  // pos must be above 0; both callers refuse a match at 0 first, so pos - 1 cannot wrap.
  size_t nl = s.rfind('\n', pos - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// The environment source. Returns the label, or leaves the reason.
std::optional<std::string> fromEnviron(ns_pid pid, std::string& reason) {
  reason = "environ not found";
  auto env = readWholeFile(ProcPath(text::Format("/%d/environ", pid)));
  if (!env) return std::nullopt;
  reason = "environ.HOSTNAME not found ";
  std::string_view rest(*env);
  while (true) {
    // The last entry may lack a trailing NUL; with npos, substr takes the rest.
    size_t end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    // Only the first HOSTNAME entry counts. A value that is not 12 hex digits fails here, even if
    // another entry follows. For example, "3F2A9C0B1D4E" gives "HN=3f2a9c0b1d4e".
    if (entry.starts_with(kHostnameEntry)) {
      std::string value = text::TrimSpace(entry.substr(kHostnameEntry.size()));
      if (value.size() == 12 && isHex(value)) return "HN=" + text::ToLower(value);
      reason = "invalid environ.HOSTNAME " + value;
      return std::nullopt;
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

std::optional<std::string> fromDocker(std::string_view cg, std::string& reason) {
  size_t pos = cg.find(kDockerPattern);
  // Only the first match is checked; a match at 0 has no hierarchy number before it.
  if (pos == std::string_view::npos || pos == 0) {
    reason += "/docker/ not found";
    return std::nullopt;
  }
  size_t start = lineStart(cg, pos);
  if (!positiveHierarchy(cg.substr(start, pos - start))) {
    reason += "docker parse LN";
    return std::nullopt;
  }
  // The id must be ended by a newline, so a match on a last line without one fails.
  size_t eol = cg.find('\n', pos);
  if (eol == std::string_view::npos) {
    reason += "docker parse EOL";
    return std::nullopt;
  }
  size_t from = pos + kDockerPattern.size();
  std::string_view id = cg.substr(from, eol - from);
  if (id.size() != 64) {
    reason += "docker id expected len 64: " + std::string(id);
    return std::nullopt;
  }
  if (!isHex(id)) {
    reason += "docker id invalid hex: " + std::string(id);
    return std::nullopt;
  }
  // Takes the first 12 of the 64 hex digits, lowercased, which is the same form fromEnviron gives.
  return "HN=" + text::ToLower(id.substr(0, 12));
}

std::optional<std::string> fromLxc(std::string_view cg, std::string& reason) {
  size_t pos = cg.find(kLxcPattern);
  if (pos == std::string_view::npos || pos == 0) {
    reason += "/lxc/ not found";
    return std::nullopt;
  }
  size_t start = lineStart(cg, pos);
  if (!positiveHierarchy(cg.substr(start, pos - start))) {
    reason += "lxc parse LN";
    return std::nullopt;
  }
  size_t eol = cg.find('\n', pos);
  if (eol == std::string_view::npos) {
    reason += "lxc parse EOL";
    return std::nullopt;
  }
  size_t from = pos + kLxcPattern.size();
  std::string_view rest = cg.substr(from, eol - from);
  size_t slash = rest.find('/');
  // An empty name, or a name with no path after it, is refused.
  if (slash == std::string_view::npos || slash == 0) {
    reason += "lxc parse no '/' suffix: " + std::string(rest);
    return std::nullopt;
  }
  if (!rest.substr(slash).starts_with(kLxcSuffix)) {
    reason += "lxc invalid suffix: " + std::string(rest);
    return std::nullopt;
  }
  std::string name = text::TrimSpace(rest.substr(0, slash));
  bool badChar = name.find_first_of("@=:,") != std::string_view::npos;
  // Names holding @, =, : or , are refused, as are names that equal a local host name after
  // lowercasing.
  if (badChar || LocalHostNames().contains(text::ToLower(name))) {
    reason += "lxc invalid id: " + name + " suffix: " + std::string(rest);
    return std::nullopt;
  }
  return "LX=" + name;
}

}  // namespace

text::Result<std::string> getContainerName(ns_pid pid) {
  // Nothing is tried when the host network namespace inode is 0.
  if (HostNetNamespaceInode() == 0) return text::Error("no NS support");

  std::string reason;
  // Sources are tried in order: environment, then the /docker/ line, then the /lxc/ line. Each
  // failure appends its reason, separated by "; ", so the final error lists all three.
  if (auto label = fromEnviron(pid, reason)) return *label;
  reason += "; ";

  auto cg = readWholeFile(ProcPath(text::Format("/%d/cgroup", pid)));
  if (!cg) {
    reason += "cgroup not found";
    return text::Error(reason);
  }
  if (auto label = fromDocker(*cg, reason)) return *label;
  reason += "; ";
  if (auto label = fromLxc(*cg, reason)) return *label;
  return text::Error(reason);
}

}  // namespace zel::ps
