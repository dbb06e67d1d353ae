#include "zel-proc/types/types.hpp"

#include "stream/stream.hpp"

namespace zel::types {

std::string PackagePath() { return ZEL_PROC_TYPES_PACKAGE; }

std::string RegisteredName(std::string_view record) {
  std::string name = PackagePath();
  name += '.';
  name += record;
  return name;
}

}  // namespace zel::types

namespace zel::stream {

// Lives here rather than in the stream package: the names depend on the
// package path, which is a setting of this library.
void RegisterRequestTypes(StreamDecoder& d) {
  d.RegisterRequestType<types::GetProcessBindingsArgs>(types::RegisteredName("GetProcessBindingsArgs"));
  d.RegisterRequestType<types::GetVersionArgs>(types::RegisteredName("GetVersionArgs"));
}

}  // namespace zel::stream
