// The process bindings search: ties a process's socket descriptors to the
// listening rows of the socket tables by inode and reports their addresses.
#include "log/log.hpp"
#include "sys/ps/ns.hpp"
#include "sys/ps/ps.hpp"
#include "text/format.hpp"

namespace zel::ps {
namespace {

constexpr size_t kAddrField = 1;
constexpr size_t kInodeField = 9;

// What the search has gathered so far; written as one line at the end.
struct Diagnostic {
  std::string text;
  log::LogLevel lineLevel = log::INFO;
  bool print = false;
  bool verbose = false;  // the log level read once, before the scan, is VERBOSE or higher
};

// One pass over the listening rows for the socket with the given inode digits.
// `tag` is "" for the host's tables and "NS " for the process's own.
void matchSocket(const SocketTable& rows, const std::string& target, const std::string& inode,
                 std::string_view tag, std::vector<std::string>& addrs, Diagnostic& d) {
  const Row* found = nullptr;
  size_t count = 0;
  for (const auto& row : rows) {
    if (row[kInodeField] == inode) {
      found = &row;
      ++count;
    }
  }
  if (count != 1) {
    if (d.verbose) {
      d.text += text::Format(" {%sfile %q inode %s sockets %d}", tag, target, inode, count);
    }
    return;
  }
  d.print = true;
  const std::string& field = (*found)[kAddrField];
  auto addr = parseAddrFromProc(field);
  if (!addr) {
    d.text += text::Format(" {%sfile %q inode %s error parsing TCP addr %q / %v}", tag, target,
                           inode, field, *found);
    d.lineLevel = log::WARN;
    return;
  }
  std::string a = addr->String();
  d.text += text::Format(" {%sfile %q inode %s addr %q}", tag, target, inode, a);
  addrs.push_back(std::move(a));
}

// The process's own listening rows. When the process shares this process's
// network namespace, /proc/<pid>/net shows the very tables that /proc/net
// shows, so the rows already read serve again instead of a second read.
SocketTable processListeningRows(ns_pid pid, const SocketTable& hostRows) {
  ns_inode own = getNetNamespaceInode(pid);
  if (own != 0 && own == selfNetNamespaceInode()) return hostRows;
  return GetProcessListeningSocketData(pid);
}

}  // namespace

OptBindings GetProcessBindings(ns_pid pid, int64_t ppid, const std::string& nameForLog,
                               bool sortBinds) {
  if (pid == 0) return std::nullopt;

  SocketTable hostRows = GetAllListeningSocketData();
  SocketTable procRows;
  if (HostNetNamespaceInode() != 0) procRows = processListeningRows(pid, hostRows);
  if (hostRows.empty() && procRows.empty()) return std::nullopt;

  Diagnostic d;
  d.text =
      text::Format("GPB found %d listeners, %d for [%s] pid %d (ppid %d):", hostRows.size(),
                   procRows.size(), nameForLog.empty() ? std::string("?") : nameForLog, pid, ppid);
  d.verbose = log::CurrentLevel() >= log::VERBOSE;
  d.print = d.verbose;

  std::vector<std::string> hostAddrs, nsAddrs;
  for (const auto& target : getOpenFiles(pid)) {
    auto inode = matchSocketLink(target);
    if (!inode) continue;
    if (!hostRows.empty()) matchSocket(hostRows, target, *inode, "", hostAddrs, d);
    if (!procRows.empty() && hostAddrs.empty()) {
      matchSocket(procRows, target, *inode, "NS ", nsAddrs, d);
    }
  }

  // Found only through the process's own network namespace: answered, with
  // the container label, when the namespaced search agrees and no other
  // process shows the same bindings.
  if (NamespacedDecision ns =
          namespacedAnswer(pid, hostAddrs, nsAddrs, d.text, d.lineLevel, sortBinds, &procRows)) {
    return std::move(*ns);
  }

  if (d.print) log::Writeln(d.lineLevel, d.text);

  std::vector<std::string> binds = sanitizedBinds(hostAddrs, sortBinds);
  if (binds.empty()) return std::nullopt;
  return Bindings{std::move(binds), ""};
}

}  // namespace zel::ps
