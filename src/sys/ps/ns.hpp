// Namespaced listener search, matching processes and container names.
#pragma once

#include "sys/ps/ps.hpp"

namespace zel::ps {

SocketTable getListenSockets(ns_pid pid);
OptBindings getProcessBindingsNS(ns_pid pid, bool quiet, bool sortBinds);
std::vector<ns_pid> getBindingsPIDs(const Bindings& bindings, bool contains, bool sortBinds);
// "HN=" + 12 hex digits or "LX=" + an LXC name; the error holds the reasons.
text::Result<std::string> getContainerName(ns_pid pid);

}  // namespace zel::ps
