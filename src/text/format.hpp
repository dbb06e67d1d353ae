// Go-style text forming: printf verbs %s %d %v %q %T %x with widths and the
// '-' and '0' flags, line joining (Sprintln) and plain joining (Sprint).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zel::text {

// Names a type for %T (for instance a registered message name).
struct TypeName {
  std::string_view name;
};

// One formatting operand. It refers to the caller's data, so it must not
// outlive the call it is passed to.
class Arg {
 public:
  enum class Kind { kStr, kInt, kUint, kBool, kFloat, kStrList, kIntList, kUintList, kNil, kType };

  Arg(std::string_view s) : kind_(Kind::kStr), str_(s) {}  // NOLINT
  Arg(const char* s) : kind_(Kind::kStr), str_(s) {}       // NOLINT
  Arg(const std::string& s) : kind_(Kind::kStr), str_(s) {}  // NOLINT
  Arg(bool b) : kind_(Kind::kBool), u_(b ? 1 : 0) {}          // NOLINT
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>)
  Arg(I i) : kind_(Kind::kInt), i_(static_cast<int64_t>(i)) {}  // NOLINT
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>)
  Arg(I u) : kind_(Kind::kUint), u_(static_cast<uint64_t>(u)) {}  // NOLINT
  Arg(double f) : kind_(Kind::kFloat), f_(f) {}                   // NOLINT
  Arg(const std::vector<std::string>& v) : kind_(Kind::kStrList), strs_(&v) {}  // NOLINT
  Arg(const std::vector<int64_t>& v) : kind_(Kind::kIntList), ints_(&v) {}      // NOLINT
  Arg(const std::vector<uint64_t>& v) : kind_(Kind::kUintList), uints_(&v) {}   // NOLINT
  Arg(std::nullptr_t) : kind_(Kind::kNil) {}                                    // NOLINT
  Arg(TypeName t) : kind_(Kind::kType), str_(t.name) {}                         // NOLINT

  Kind kind() const { return kind_; }
  std::string_view str() const { return str_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double f() const { return f_; }
  const std::vector<std::string>& strs() const { return *strs_; }
  const std::vector<int64_t>& ints() const { return *ints_; }
  const std::vector<uint64_t>& uints() const { return *uints_; }

 private:
  Kind kind_;
  std::string_view str_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  const std::vector<std::string>* strs_ = nullptr;
  const std::vector<int64_t>* ints_ = nullptr;
  const std::vector<uint64_t>* uints_ = nullptr;
};

// printf-style forming with Go's verbs.
std::string Sprintf(std::string_view format, std::initializer_list<Arg> args);
// Default forms separated by single blanks, ending in a newline.
std::string Sprintln(std::initializer_list<Arg> args);
// Default forms, a blank only between two operands that are both not texts.
std::string Sprint(std::initializer_list<Arg> args);

template <class... A>
std::string Format(std::string_view format, const A&... args) {
  return Sprintf(format, {Arg(args)...});
}

// The default form (%v) of one operand.
std::string DefaultForm(const Arg& arg);
// A text in double quotes with Go's backslash escapes (%q).
std::string Quote(std::string_view s);
// A list of texts as "[a b c]".
std::string ListForm(const std::vector<std::string>& items);
// The shortest text that reads back to the same double, exponent form when the
// decimal exponent is below -4 or at least 6 (1e+06, 1.234567e+06, 1e-05).
std::string FormatFloat(double f);
// Number of UTF-8 code points (invalid bytes count one each).
size_t RuneCount(std::string_view s);

}  // namespace zel::text
