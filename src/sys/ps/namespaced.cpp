// Stand-in until the namespaced search lands: nothing is found in foreign
// network namespaces.
#include "sys/ps/ns.hpp"

namespace zel::ps {

SocketTable getListenSockets(ns_pid) { return {}; }
OptBindings getProcessBindingsNS(ns_pid, bool, bool) { return std::nullopt; }
std::vector<ns_pid> getBindingsPIDs(const Bindings&, bool, bool) { return {}; }
text::Result<std::string> getContainerName(ns_pid) { return text::Error("no NS support"); }

}  // namespace zel::ps
