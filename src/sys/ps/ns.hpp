// Namespaced listener search, matching processes and container names.
//
// A process whose network namespace differs from the host's (a container) is
// answered through its own socket tables (/proc/<pid>/net/tcp, tcp6) and
// labelled with the container's name: "HN=" and twelve lower-case hex digits
// (from HOSTNAME or a Docker id) or "LX=" and an LXC container name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "sys/ps/ps.hpp"
#include "text/result.hpp"

namespace zel::ps {

// The listening rows of the process's own tables that belong to one of its
// socket descriptors, in descriptor order (a socket held through two
// descriptors stands twice). Rows whose address does not decode and inodes
// that match several rows are left out.
SocketTable getListenSockets(ns_pid pid);

// The process's listening addresses, normalised by sanitizedBinds, with its
// container label; nothing when namespaces are not inspected, the process is
// in the host's network namespace (or its namespace cannot be told), its
// container cannot be named, or no address survives. `quiet` silences the
// WARN/DEBUG lines written here (not those of getListenSockets or of the
// table and descriptor readers).
OptBindings getProcessBindingsNS(ns_pid pid, bool quiet, bool sortBinds);

// Every process in the proc root (numeric directories above 1, in byte order
// of their names) whose getProcessBindingsNS(pid, true, sortBinds) is Equal
// to `bindings` (contains false) or Contains it (contains true). An empty
// list when the proc root cannot be listed.
std::vector<ns_pid> getBindingsPIDs(const Bindings& bindings, bool contains, bool sortBinds);

// "HN=" + 12 lower-case hex digits or "LX=" + an LXC name; the error's
// message lists why each source gave nothing.
text::Result<std::string> getContainerName(ns_pid pid);

// The namespaced answer of the bindings search, run after the descriptor
// scan. nullopt: the search goes on as for a host process (nothing was
// found through the process's namespace, or it has host addresses, or no
// namespace addresses). Otherwise the search returns the held value at once:
// the namespaced record when the addresses that the scan decoded
// (`nsAddrs`) agree with getProcessBindingsNS and exactly this process shows
// them (the diagnostic line, then "OK", at `lineLevel`), or nothing after
// one WARN line with the diagnostic text and the reason.
//
// `listeningRows`, when given, are the listening rows of the process's own
// tables that the search has just read; that one reading then serves the
// namespaced search of the process and every process of its namespace in
// the walk (otherwise the tables are read here, once per namespace).
using NamespacedDecision = std::optional<OptBindings>;
NamespacedDecision namespacedAnswer(ns_pid pid, const std::vector<std::string>& hostAddrs,
                                    const std::vector<std::string>& nsAddrs,
                                    const std::string& diagnostic, log::LogLevel lineLevel,
                                    bool sortBinds, const SocketTable* listeningRows = nullptr);

}  // namespace zel::ps
