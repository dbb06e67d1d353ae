// The agent's side of the stream written by hand: definitions and requests in
// the forms the agent's writer produces.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "util.hpp"
#include "zel-proc/types/types.hpp"

namespace zel::stream::testing {

inline std::string Common(const std::string& name, int64_t id) {
  return U(1) + T(name) + U(1) + I(id) + U(0);
}

// Definition bodies: minus the number, then the definition record.
inline std::string RecordDef(int64_t id, const std::string& name,
                             const std::vector<std::pair<std::string, int64_t>>& fields) {
  std::string s = I(-id) + U(3) + U(1) + Common(name, id);
  if (!fields.empty()) {
    s += U(1) + U(fields.size());
    for (const auto& [n, t] : fields) {
      s += (n.empty() ? U(2) : U(1) + T(n) + U(1)) + I(t) + U(0);  // an empty name is left out
    }
  }
  return s + U(0) + U(0);
}
inline std::string ListDef(int64_t id, const std::string& name, int64_t elem) {
  return I(-id) + U(2) + U(1) + Common(name, id) + U(1) + I(elem) + U(0) + U(0);
}
inline std::string ArrayDef(int64_t id, const std::string& name, int64_t elem, int64_t len) {
  return I(-id) + U(1) + U(1) + Common(name, id) + U(1) + I(elem) + U(1) + I(len) + U(0) + U(0);
}
inline std::string MapDef(int64_t id, const std::string& name, int64_t key, int64_t elem) {
  return I(-id) + U(4) + U(1) + Common(name, id) + U(1) + I(key) + U(1) + I(elem) + U(0) + U(0);
}
// One of the three own-encoding variants (4, 5 or 6).
inline std::string OwnDef(int64_t id, const std::string& name, int variant) {
  return I(-id) + U(variant + 1) + U(1) + Common(name, id) + U(0) + U(0);
}

inline std::string F(double v) {
  std::string s;
  AppendFloat(s, v);
  return s;
}

// The start of a request: a value of the envelope type, single-value form,
// the registered name.
inline std::string Head(const std::string& name) { return X("10 00") + T(name); }

// A request whose content type `id` needs the definitions `defs`: the head
// with the first definition, one message per further definition, then the
// content's number, count and encoding.
inline std::string SplitRequest(const std::string& name, const std::vector<std::string>& defs,
                                int64_t id, const std::string& content) {
  std::string s = Msg(Head(name) + defs.at(0));
  for (size_t i = 1; i < defs.size(); ++i) s += Msg(defs[i]);
  return s + Msg(I(id) + U(content.size()) + content);
}
// A request whose content type is already known: one message.
inline std::string Request(const std::string& name, int64_t id, const std::string& content) {
  return Msg(Head(name) + I(id) + U(content.size()) + content);
}

inline const std::string& VersionName() {
  static const std::string n = types::RegisteredName("GetVersionArgs");
  return n;
}
inline const std::string& BindingsName() {
  static const std::string n = types::RegisteredName("GetProcessBindingsArgs");
  return n;
}

// The agent's definition of GetProcessBindingsArgs, its four fields in order.
inline std::string BindingsArgsDef(int64_t id) {
  return RecordDef(id, "GetProcessBindingsArgs",
                   {{"Pid", 2}, {"Ppid", 2}, {"NameForLog", 6}, {"SortBinds", 1}});
}
inline std::string VersionArgsDef(int64_t id) { return RecordDef(id, "GetVersionArgs", {}); }

}  // namespace zel::stream::testing
