// zel-proc's own types as the stream sees them: a small description of each
// record and basic kind, and the values read or written for them.
#pragma once

#include <string_view>
#include <vector>

#include "text/result.hpp"
#include "zel-proc/types/types.hpp"

namespace zel::stream::detail {

enum class Kind { kBool, kInt, kUint, kFloat, kComplex, kString, kBytes, kList, kRecord };

struct LocalType;

struct LocalField {
  std::string_view name;
  const LocalType* type;
};

struct LocalType {
  Kind kind;
  int bits;                        // integer and floating-point widths (complex: of the pair)
  std::string_view name;           // as named in definitions and failure texts
  const LocalType* elem;           // lists
  std::vector<LocalField> fields;  // records
};

// A value of a non-record local type; lists hold their elements directly.
using Datum = types::BasicValue::Value;
// A record value: one datum per local field, in field order.
struct RecordValue {
  std::vector<Datum> fields;
};

template <class T>
inline constexpr bool kIsVector = false;
template <class E, class A>
inline constexpr bool kIsVector<std::vector<E, A>> = true;

// The local type behind one of the agent's basic-kind names, or nullptr.
const LocalType* BuiltinType(std::string_view name);

const LocalType& GetProcessBindingsArgsType();
const LocalType& GetVersionArgsType();
const LocalType& GetProcessBindingsResponseType();
const LocalType& GetVersionResponseType();

// The predefined wire number of a basic kind; 0 for lists and records.
int64_t BasicId(const LocalType& t);
// The zero value of a non-record type.
Datum ZeroOf(const LocalType& t);
bool IsZero(const Datum& d);
// Appends `elem` (a scalar datum) to the list datum `list`.
void AppendElement(Datum& list, Datum&& elem);

RecordValue ToRecord(const types::GetProcessBindingsArgs& v);
RecordValue ToRecord(const types::GetVersionArgs& v);
RecordValue ToRecord(const types::GetProcessBindingsResponse& v);
RecordValue ToRecord(const types::GetVersionResponse& v);
types::GetProcessBindingsArgs ToGetProcessBindingsArgs(RecordValue&& r);
types::GetProcessBindingsResponse ToGetProcessBindingsResponse(RecordValue&& r);
types::GetVersionResponse ToGetVersionResponse(RecordValue&& r);

}  // namespace zel::stream::detail
