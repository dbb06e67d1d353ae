// Message records exchanged with the agent, and the envelope that requests are
// read into. Record and field names travel on the wire: keep them as they are.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zel::types {

struct GetProcessBindingsArgs {
  int64_t Pid = 0;
  int64_t Ppid = 0;
  std::string NameForLog;
  bool SortBinds = false;
};

struct GetVersionArgs {};

struct GetProcessBindingsResponse {
  std::vector<std::string> Bind;
  std::string Namespace;
};

struct GetVersionResponse {
  std::string Version;
  std::string BuildVersion;
};

// A content sent under one of the agent's names for its basic kinds ("int8",
// "string", "[]float64", ...). The envelope's name says which kind it is:
// signed integers of every width are held as int64_t, unsigned ones as
// uint64_t, both floating-point widths as double, both complex widths as
// std::complex<double>, texts and byte strings ("[]uint8") as std::string.
struct BasicValue {
  using Value = std::variant<bool, int64_t, uint64_t, double, std::complex<double>, std::string,
                             std::vector<bool>, std::vector<int64_t>, std::vector<uint64_t>,
                             std::vector<double>, std::vector<std::complex<double>>,
                             std::vector<std::string>>;
  Value value;
};

// The package path of the registered request names (a build setting shared
// with the agent).
std::string PackagePath();
// PackagePath() + "." + record.
std::string RegisteredName(std::string_view record);

// The envelope a request is read into: nothing (empty name), or one value of a
// registered type together with the name it was registered under.
struct ZelProc {
  std::string name;
  std::variant<std::monostate, GetProcessBindingsArgs, GetVersionArgs, BasicValue> content;
};

}  // namespace zel::types
