/*
 * Holds the single description of every type zel-proc puts on the stream, and converts the request
 * and answer structs to and from the generic datum form. The Catalog is built once, on first use,
 * and hands out references and pointers into itself, so each type has a stable address for the
 * encoder to key its numbering on. Basic kinds are found by the agent's names and record types
 * through their own getters. The field order of each record type must match the order used by
 * ToRecord and the To... readers.
 */
#include "stream/local.hpp"

#include <map>
#include <utility>

#include "stream/stream.hpp"

namespace zel::stream::detail {

namespace {

using types::BasicValue;

// Its only instance is the static in catalog, so every type and pointer here lives for the rest of
// the program.
struct Catalog {
  // Scalars, named as the agent names its basic kinds.
  LocalType int_{Kind::kInt, 64, "int", nullptr, {}};
  LocalType int8_{Kind::kInt, 8, "int8", nullptr, {}};
  LocalType int16_{Kind::kInt, 16, "int16", nullptr, {}};
  LocalType int32_{Kind::kInt, 32, "int32", nullptr, {}};
  LocalType int64_{Kind::kInt, 64, "int64", nullptr, {}};
  LocalType uint_{Kind::kUint, 64, "uint", nullptr, {}};
  LocalType uint8_{Kind::kUint, 8, "uint8", nullptr, {}};
  LocalType uint16_{Kind::kUint, 16, "uint16", nullptr, {}};
  LocalType uint32_{Kind::kUint, 32, "uint32", nullptr, {}};
  LocalType uint64_{Kind::kUint, 64, "uint64", nullptr, {}};
  LocalType uintptr_{Kind::kUint, 64, "uintptr", nullptr, {}};
  LocalType float32_{Kind::kFloat, 32, "float32", nullptr, {}};
  LocalType float64_{Kind::kFloat, 64, "float64", nullptr, {}};
  LocalType complex64_{Kind::kComplex, 32, "complex64", nullptr, {}};
  LocalType complex128_{Kind::kComplex, 64, "complex128", nullptr, {}};
  LocalType bool_{Kind::kBool, 1, "bool", nullptr, {}};
  LocalType string_{Kind::kString, 0, "string", nullptr, {}};
  // "[]uint8" is the bytes kind, not a list, which is why no uint8 list appears below.
  LocalType bytes_{Kind::kBytes, 0, "[]uint8", nullptr, {}};
  // Lists of them.
  LocalType ints_{Kind::kList, 0, "[]int", &int_, {}};
  LocalType int8s_{Kind::kList, 0, "[]int8", &int8_, {}};
  LocalType int16s_{Kind::kList, 0, "[]int16", &int16_, {}};
  LocalType int32s_{Kind::kList, 0, "[]int32", &int32_, {}};
  LocalType int64s_{Kind::kList, 0, "[]int64", &int64_, {}};
  LocalType uints_{Kind::kList, 0, "[]uint", &uint_, {}};
  LocalType uint16s_{Kind::kList, 0, "[]uint16", &uint16_, {}};
  LocalType uint32s_{Kind::kList, 0, "[]uint32", &uint32_, {}};
  LocalType uint64s_{Kind::kList, 0, "[]uint64", &uint64_, {}};
  LocalType uintptrs_{Kind::kList, 0, "[]uintptr", &uintptr_, {}};
  LocalType float32s_{Kind::kList, 0, "[]float32", &float32_, {}};
  LocalType float64s_{Kind::kList, 0, "[]float64", &float64_, {}};
  LocalType complex64s_{Kind::kList, 0, "[]complex64", &complex64_, {}};
  LocalType complex128s_{Kind::kList, 0, "[]complex128", &complex128_, {}};
  LocalType bools_{Kind::kList, 0, "[]bool", &bool_, {}};
  LocalType strings_{Kind::kList, 0, "[]string", &string_, {}};

  // The message records.
  LocalType bindingsArgs{
      Kind::kRecord,
      0,
      "GetProcessBindingsArgs",
      nullptr,
      {{"Pid", &int64_}, {"Ppid", &int64_}, {"NameForLog", &string_}, {"SortBinds", &bool_}}};
  LocalType versionArgs{Kind::kRecord, 0, "GetVersionArgs", nullptr, {}};
  LocalType bindingsResponse{Kind::kRecord,
                             0,
                             "GetProcessBindingsResponse",
                             nullptr,
                             {{"Bind", &strings_}, {"Namespace", &string_}}};
  LocalType versionResponse{Kind::kRecord,
                            0,
                            "GetVersionResponse",
                            nullptr,
                            {{"Version", &string_}, {"BuildVersion", &string_}}};

  // The keys view the names held in the types themselves, which live as long as the catalog does.
  std::map<std::string_view, const LocalType*> builtins;
  // The same 34 names, in the order the constructor lists them.
  std::vector<std::string_view> names;

  // Record types are left out, so BuiltinType never returns one.
  Catalog() {
    for (const LocalType* t :
         {&int_,        &int8_,     &int16_,      &int32_,       &int64_,   &uint_,    &uint8_,
          &uint16_,     &uint32_,   &uint64_,     &uintptr_,     &float32_, &float64_, &complex64_,
          &complex128_, &bool_,     &string_,     &bytes_,       &ints_,    &int8s_,   &int16s_,
          &int32s_,     &int64s_,   &uints_,      &uint16s_,     &uint32s_, &uint64s_, &uintptrs_,
          &float32s_,   &float64s_, &complex64s_, &complex128s_, &bools_,   &strings_}) {
      builtins.emplace(t->name, t);
      names.push_back(t->name);
    }
  }
};

const Catalog& catalog() {
  // A function-local static: it is built on the first call, its initialization is thread-safe by
  // the language rules, and it is never rebuilt.
  static const Catalog c;
  return c;
}

// Moves T out when d holds it; any other alternative yields T{}, so a wrongly typed field reads as
// zero instead of failing.
template <class T>
T take(Datum& d) {
  if (auto* p = std::get_if<T>(&d)) return std::move(*p);
  return T{};
}

}  // namespace

const LocalType* BuiltinType(std::string_view name) {
  auto it = catalog().builtins.find(name);
  return it == catalog().builtins.end() ? nullptr : it->second;
}

const LocalType& GetProcessBindingsArgsType() { return catalog().bindingsArgs; }
const LocalType& GetVersionArgsType() { return catalog().versionArgs; }
const LocalType& GetProcessBindingsResponseType() { return catalog().bindingsResponse; }
const LocalType& GetVersionResponseType() { return catalog().versionResponse; }

// Bytes and strings get different numbers, although both carry byte strings. Lists and records
// return 0, which number and pending treat as needing a number of their own.
int64_t BasicId(const LocalType& t) {
  switch (t.kind) {
    case Kind::kBool:
      return kBoolId;
    case Kind::kInt:
      return kIntId;
    case Kind::kUint:
      return kUintId;
    case Kind::kFloat:
      return kFloatId;
    case Kind::kComplex:
      return kComplexId;
    case Kind::kString:
      return kStringId;
    case Kind::kBytes:
      return kBytesId;
    case Kind::kList:
    case Kind::kRecord:
      return 0;
  }
  return 0;
}

Datum ZeroOf(const LocalType& t) {
  switch (t.kind) {
    case Kind::kBool:
      return false;
    case Kind::kInt:
      return int64_t{0};
    case Kind::kUint:
      return uint64_t{0};
    case Kind::kFloat:
      return 0.0;
    case Kind::kComplex:
      return std::complex<double>{};
    case Kind::kString:
    case Kind::kBytes:
      return std::string{};
    case Kind::kRecord:
      return false;  // records are never data
    case Kind::kList:
      break;
  }
  // Only lists get here, and t.elem must be set. String, bytes and any other element kind share
  // std::vector<std::string>.
  switch (t.elem->kind) {
    case Kind::kBool:
      return std::vector<bool>{};
    case Kind::kInt:
      return std::vector<int64_t>{};
    case Kind::kUint:
      return std::vector<uint64_t>{};
    case Kind::kFloat:
      return std::vector<double>{};
    case Kind::kComplex:
      return std::vector<std::complex<double>>{};
    default:
      return std::vector<std::string>{};
  }
}

// record uses this to skip fields. false, 0, 0.0 and -0.0, a complex with both parts 0, and empty
// strings or lists count as zero; NaN does not.
bool IsZero(const Datum& d) {
  return std::visit(
      [](const auto& v) -> bool {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, bool>) {
          return !v;
        } else if constexpr (std::is_same_v<V, int64_t> || std::is_same_v<V, uint64_t>) {
          return v == 0;
        } else if constexpr (std::is_same_v<V, double>) {
          return v == 0;
        } else if constexpr (std::is_same_v<V, std::complex<double>>) {
          return v.real() == 0 && v.imag() == 0;
        } else {
          return v.empty();
        }
      },
      d);
}

// An elem whose alternative differs from the list's element type is dropped silently, and a
// non-list datum is left unchanged.
void AppendElement(Datum& list, Datum&& elem) {
  std::visit(
      [&](auto& l) {
        using L = std::decay_t<decltype(l)>;
        if constexpr (kIsVector<L>) {
          using E = typename L::value_type;
          if (auto* e = std::get_if<E>(&elem)) l.push_back(std::move(*e));
        }
      },
      list);
}

// The field order follows the catalog: Pid, Ppid, NameForLog, SortBinds.
RecordValue ToRecord(const types::GetProcessBindingsArgs& v) {
  return RecordValue{{v.Pid, v.Ppid, v.NameForLog, v.SortBinds}};
}
RecordValue ToRecord(const types::GetVersionArgs&) { return RecordValue{}; }
RecordValue ToRecord(const types::GetProcessBindingsResponse& v) {
  return RecordValue{{v.Bind, v.Namespace}};
}
RecordValue ToRecord(const types::GetVersionResponse& v) {
  return RecordValue{{v.Version, v.BuildVersion}};
}

types::GetProcessBindingsArgs ToGetProcessBindingsArgs(RecordValue&& r) {
  // resize drops extra fields and pads missing ones with default datums, which take reads as zero
  // values, so a record sent with fewer fields still converts.
  r.fields.resize(4);
  types::GetProcessBindingsArgs v;
  v.Pid = take<int64_t>(r.fields[0]);
  v.Ppid = take<int64_t>(r.fields[1]);
  v.NameForLog = take<std::string>(r.fields[2]);
  v.SortBinds = take<bool>(r.fields[3]);
  return v;
}

types::GetProcessBindingsResponse ToGetProcessBindingsResponse(RecordValue&& r) {
  r.fields.resize(2);
  types::GetProcessBindingsResponse v;
  v.Bind = take<std::vector<std::string>>(r.fields[0]);
  v.Namespace = take<std::string>(r.fields[1]);
  return v;
}

types::GetVersionResponse ToGetVersionResponse(RecordValue&& r) {
  r.fields.resize(2);
  types::GetVersionResponse v;
  v.Version = take<std::string>(r.fields[0]);
  v.BuildVersion = take<std::string>(r.fields[1]);
  return v;
}

}  // namespace zel::stream::detail

namespace zel::stream {

// The vector stays valid for the program's life because it lives in the static catalog.
const std::vector<std::string_view>& BuiltinNames() { return detail::catalog().names; }

}  // namespace zel::stream
