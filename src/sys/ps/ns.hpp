// Namespaced listener search, matching processes and container names.
//
// A process whose network namespace differs from the host's (a container) is
// answered through its own socket tables (/proc/<pid>/net/tcp, tcp6) and
// labelled with the container's name: "HN=" and twelve lower-case hex digits
// (from HOSTNAME or a Docker id) or "LX=" and an LXC container name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
// WARN/DEBUG lines written here (not those of getListenSockets).
OptBindings getProcessBindingsNS(ns_pid pid, bool quiet, bool sortBinds);

// Every process in the proc root (numeric directories above 1, in byte order
// of their names) whose getProcessBindingsNS(pid, true, sortBinds) is Equal
// to `bindings` (contains false) or Contains it (contains true).
std::vector<ns_pid> getBindingsPIDs(const Bindings& bindings, bool contains, bool sortBinds);

// "HN=" + 12 hex digits or "LX=" + an LXC name; the error holds the reasons.
text::Result<std::string> getContainerName(ns_pid pid);

// ---- shared by the search and the walk ----

// getListenSockets on rows already filtered to listening ones ("0A") and on
// descriptor link targets already read.
SocketTable listenRowsOfLinks(ns_pid pid, const SocketTable& listeningRows,
                              const std::vector<std::string>& links);

// The last steps of getProcessBindingsNS: decode the rows, normalise, label.
OptBindings bindingsFromRows(ns_pid pid, ns_inode inode, const std::string& label,
                             const SocketTable& rows, bool quiet, bool sortBinds);

}  // namespace zel::ps
