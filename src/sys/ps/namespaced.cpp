// Namespaced listener search and matching processes: a container process's
// listening addresses, read through its own network namespace, and the walk
// over every process that shows a given set of them.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "log/log.hpp"
#include "sys/ps/ns.hpp"
#include "text/format.hpp"

namespace zel::ps {
namespace {

SocketTable listeningRowsOf(ns_pid pid) { return GetProcessListeningSocketData(pid); }

// getListenSockets on the listening rows of the process's namespace.
SocketTable rowsOfDescriptors(ns_pid pid, const SocketTable& listening) {
  SocketTable out;
  for (const std::string& link : getOpenFiles(pid)) {
    std::optional<std::string> inode = matchSocketLink(link);
    if (!inode) continue;
    const Row* only = nullptr;
    size_t n = 0;
    for (const Row& row : listening) {
      if (row.size() > 9 && row[9] == *inode) {
        only = &row;
        ++n;
      }
    }
    if (n > 0) log::Debugf("GLS pid %d has %d sockets matching inode %s", pid, n, *inode);
    if (n != 1) continue;
    std::optional<TCPAddr> addr = parseAddrFromProc((*only)[1]);
    if (!addr) {
      log::Debugf("GLS error parsing TCP address: %v", (*only)[1]);
      continue;
    }
    log::Debugf("GLS pid %d socket binding for inode %s: '%s'", pid, *inode, addr->String());
    out.push_back(*only);
  }
  return out;
}

// State shared by the processes of one walk: the listening rows of each
// network namespace, read once for all processes in it.
struct Walk {
  std::unordered_map<ns_inode, SocketTable> listening;
  // Whether a process with this label can match at all; the sockets of one
  // that cannot are not read. Unset: every label can.
  std::function<bool(const std::string&)> labelCanMatch;

  // An empty reading is not kept: it may come from a process that has just
  // ended, whose /proc/<pid>/net is gone, while its namespace lives on.
  const SocketTable& rowsOf(ns_inode inode, ns_pid pid) {
    auto it = listening.find(inode);
    if (it != listening.end()) return it->second;
    SocketTable rows = listeningRowsOf(pid);
    if (rows.empty()) {
      unkept = std::move(rows);
      return unkept;
    }
    return listening.emplace(inode, std::move(rows)).first->second;
  }

 private:
  SocketTable unkept;
};

OptBindings bindingsNS(ns_pid pid, bool quiet, bool sortBinds, Walk* walk) {
  const ns_inode host = HostNetNamespaceInode();
  if (host == 0) return std::nullopt;
  const ns_inode inode = getNetNamespaceInode(pid);
  if (inode == 0 || inode == host) return std::nullopt;

  text::Result<std::string> label = getContainerName(pid);
  if (!label) {
    if (!quiet) log::Warnln("Cannot retrieve container name:", label.error());
    return std::nullopt;
  }
  if (walk && walk->labelCanMatch && !walk->labelCanMatch(*label)) return std::nullopt;

  SocketTable rows =
      walk ? rowsOfDescriptors(pid, walk->rowsOf(inode, pid)) : getListenSockets(pid);

  std::vector<std::string> addrs;
  for (const Row& row : rows) {
    std::optional<TCPAddr> addr = parseAddrFromProc(row[1]);
    if (!addr) {
      if (!quiet) log::Warnf("pid %d error parsing TCP address: %v", pid, row[1]);
      continue;
    }
    std::string text = addr->String();
    if (!quiet) log::Debugf("pid %d inode %d(!=%d) binding %s", pid, inode, host, text);
    addrs.push_back(std::move(text));
  }
  std::vector<std::string> binds = sanitizedBinds(addrs, sortBinds);
  if (binds.empty()) return std::nullopt;
  return Bindings{std::move(binds), std::move(*label)};
}

// The names of the directories in the proc root, in byte order; nothing
// when it cannot be listed.
std::optional<std::vector<std::string>> procDirectories() {
  auto names = readDirNames(ProcRoot(), true);
  if (!names) return std::nullopt;
  return std::move(*names);
}

// A decimal unsigned 64-bit number: digits only, no sign, no overflow.
std::optional<ns_pid> parsePid(std::string_view s) {
  if (s.empty()) return std::nullopt;
  ns_pid v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// getBindingsPIDs with the walk's shared state, which may already hold the
// tables of some namespaces.
std::vector<ns_pid> matchingProcesses(const Bindings& bindings, bool contains, bool sortBinds,
                                      Walk& walk) {
  std::vector<ns_pid> out;
  std::optional<std::vector<std::string>> names = procDirectories();
  if (!names) return out;

  const OptBindings given = bindings;
  // A process's record is "label@(addresses)" with a label that is never
  // empty, so it can equal the given record only when that record's text
  // begins with the label and "@("; containment needs the same label.
  const std::string givenText = String(given);
  if (contains) {
    walk.labelCanMatch = [&](const std::string& label) { return label == bindings.namespace_; };
  } else {
    walk.labelCanMatch = [&](const std::string& label) {
      std::string_view g = givenText;
      return g.starts_with(label) && g.substr(label.size()).starts_with("@(");
    };
  }

  for (const std::string& name : *names) {
    std::optional<ns_pid> pid = parsePid(name);
    if (!pid || *pid <= 1) continue;
    OptBindings found = bindingsNS(*pid, true, sortBinds, &walk);
    if (!found) continue;  // an absent record never matches a present one
    bool match = contains ? Contains(found, given) : Equal(found, given);
    if (match) out.push_back(*pid);
  }
  walk.labelCanMatch = nullptr;
  return out;
}

}  // namespace

SocketTable getListenSockets(ns_pid pid) { return rowsOfDescriptors(pid, listeningRowsOf(pid)); }

OptBindings getProcessBindingsNS(ns_pid pid, bool quiet, bool sortBinds) {
  return bindingsNS(pid, quiet, sortBinds, nullptr);
}

std::vector<ns_pid> getBindingsPIDs(const Bindings& bindings, bool contains, bool sortBinds) {
  Walk walk;
  return matchingProcesses(bindings, contains, sortBinds, walk);
}

NamespacedDecision namespacedAnswer(ns_pid pid, const std::vector<std::string>& hostAddrs,
                                    const std::vector<std::string>& nsAddrs,
                                    const std::string& diagnostic, log::LogLevel lineLevel,
                                    bool sortBinds, const SocketTable* listeningRows) {
  if (!hostAddrs.empty() || nsAddrs.empty()) return std::nullopt;
  // One reading of the process's namespace tables serves the namespaced
  // search of the process and every process of that namespace in the walk.
  Walk walk;
  if (listeningRows) {
    if (ns_inode inode = getNetNamespaceInode(pid); inode != 0) {
      walk.listening.emplace(inode, *listeningRows);
    }
  }
  OptBindings found = bindingsNS(pid, false, sortBinds, &walk);
  if (!found) return std::nullopt;

  // The addresses that the search decoded itself, with the label found here.
  OptBindings check;
  std::vector<std::string> binds = sanitizedBinds(nsAddrs, sortBinds);
  if (!binds.empty()) check = Bindings{std::move(binds), found->namespace_};

  const std::string foundText = String(found);
  if (String(check) != foundText) {
    log::Warnln(diagnostic +
                text::Format(" binding %q does not match %q", foundText, String(check)));
    return NamespacedDecision(std::in_place, std::nullopt);
  }

  std::vector<ns_pid> pids = matchingProcesses(*found, false, sortBinds, walk);
  if (pids.size() == 1 && pids[0] == pid) {
    log::Writeln(lineLevel, diagnostic, "OK");
    return NamespacedDecision(std::move(found));
  }
  log::Warnln(diagnostic + text::Format(" expected a single pid (%d) to match %q, but got %d: %v",
                                        pid, foundText, pids.size(), pids));
  return NamespacedDecision(std::in_place, std::nullopt);
}

}  // namespace zel::ps
