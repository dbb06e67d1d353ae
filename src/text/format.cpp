/*
 * Renders operands in Go's fmt style. Sprintf walks the format once, reading flags and a width
 * after each '%', takes the next Arg for each verb and dispatches to DefaultForm, Quote, Hex or
 * TypeOf, then pads the piece by rune count. Unknown or mismatched verbs become
 * "%!verb(type=value)" markers, and leftover operands become an EXTRA tail. Sprint and Sprintln
 * join default forms without a format. DecodeRune and RuneCount treat each invalid byte as a
 * one-byte rune, which Quote and Pad rely on.
 */
#include "text/format.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "text/strings.hpp"

namespace zel::text {
namespace {

// Printable in the sense of Go's unicode.IsPrint, for the ranges that matter
// in practice: controls, format characters, non-ASCII spaces, separators,
// private use and non-characters are not printable.
bool IsPrint(int32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r < 0xA0) return false;
  if (r == 0xA0 || r == 0xAD) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F)) return false;
  if ((r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF) return false;
  // Surrogates and the private-use block up to U+F8FF are handled as one unprintable range.
  if (r >= 0xD800 && r <= 0xF8FF) return false;
  // The mask test catches U+FFFE and U+FFFF and the same last two code points of every higher
  // plane, such as U+1FFFE.
  if ((r >= 0xFFF0 && r <= 0xFFFB) || (r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xE0000) return false;
  return true;
}

void AppendHex(std::string& out, uint64_t v, int digits) {
  static const char kHex[] = "0123456789abcdef";
  // Writes exactly `digits` lowercase hex digits, most significant first, and drops higher bits:
  // v=0x1F gives "001f" with 4 digits and "f" with 1.
  for (int k = digits - 1; k >= 0; --k) out.push_back(kHex[(v >> (4 * k)) & 0xF]);
}

std::string Pad(std::string s, int width, bool left, bool zero) {
  // Width is measured in code points, not bytes, so a two-byte "é" counts as one column.
  auto n = static_cast<int>(RuneCount(s));
  if (width <= n) return s;
  if (left) return s + std::string(width - n, ' ');
  // Zeros go after a leading sign: "-42" at width 6 becomes "-00042", with 6-3 = 3 zeros.
  if (zero) {
    size_t sign = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    return s.substr(0, sign) + std::string(width - n, '0') + s.substr(sign);
  }
  return std::string(width - n, ' ') + s;
}

std::string TypeOf(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::kStr:
      return "string";
    case Arg::Kind::kInt:
      return "int64";
    case Arg::Kind::kUint:
      return "uint64";
    case Arg::Kind::kBool:
      return "bool";
    case Arg::Kind::kFloat:
      return "float64";
    case Arg::Kind::kStrList:
      return "[]string";
    case Arg::Kind::kIntList:
      return "[]int64";
    case Arg::Kind::kUintList:
      return "[]uint64";
    case Arg::Kind::kNil:
      return "<nil>";
    case Arg::Kind::kType:
      return std::string(a.str());
  }
  return "?";
}

std::string Hex(const Arg& a) {
  std::string out;
  switch (a.kind()) {
    case Arg::Kind::kStr:
      // Strings are dumped byte by byte, two digits each: "hi" gives "6869".
      for (char c : a.str()) AppendHex(out, static_cast<unsigned char>(c), 2);
      return out;
    case Arg::Kind::kInt: {
      // The magnitude is taken in unsigned arithmetic, so the most negative int64 negates without
      // overflow; -255 prints as "-ff".
      uint64_t v = a.i() < 0 ? 0 - static_cast<uint64_t>(a.i()) : static_cast<uint64_t>(a.i());
      char buf[32];
      std::snprintf(buf, sizeof buf, "%s%llx", a.i() < 0 ? "-" : "",
                    static_cast<unsigned long long>(v));
      return buf;
    }
    case Arg::Kind::kUint: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(a.u()));
      return buf;
    }
    default:
      // Bools, floats, lists, nil and type names fall back to their %v text.
      return DefaultForm(a);
  }
}

std::string BadVerb(char verb, const Arg& a) {
  // For %d on the text "x" this yields "%!d(string=x)".
  return std::string("%!") + verb + "(" + TypeOf(a) + "=" + DefaultForm(a) + ")";
}

}  // namespace

// The caller must keep i below s.size(). Every failure reports length 1, so loops advance one byte
// and resynchronise on the next.
int32_t DecodeRune(std::string_view s, size_t i, size_t* len) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    *len = 1;
    return b0;
  }
  size_t n;
  int32_t r;
  int32_t min;
  // 0xC0 and 0xC1 are excluded because they can only start overlong two-byte forms, and 0xF4 is
  // the highest lead byte whose sequences can stay within U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    *len = 1;
    return -1;
  }
  // A sequence cut short by the end of the text is invalid rather than read past s.
  if (i + n > s.size()) {
    *len = 1;
    return -1;
  }
  for (size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      *len = 1;
      return -1;
    }
    r = (r << 6) | (b & 0x3F);
  }
  // min rejects overlong three- and four-byte encodings, and surrogate code points are not valid
  // in UTF-8.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    *len = 1;
    return -1;
  }
  *len = n;
  return r;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    // Only the length matters; an invalid byte still counts as one rune.
    DecodeRune(s, i, &len);
    i += len;
    ++n;
  }
  return n;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len;
    int32_t r = DecodeRune(s, i, &len);
    if (r < 0) {
      out += "\\x";
      // The raw byte, not a code point, is escaped, so a stray 0xFF byte becomes \xff.
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrint(r)) {
      // Printable runes are copied as their original bytes, so the UTF-8 stays unchanged.
      out.append(s.substr(i, len));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            AppendHex(out, static_cast<uint64_t>(r), 2);
          } else if (r < 0x10000) {
            out += "\\u";
            AppendHex(out, static_cast<uint64_t>(r), 4);
          } else {
            out += "\\U";
            AppendHex(out, static_cast<uint64_t>(r), 8);
          }
      }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

std::string ListForm(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t k = 0; k < items.size(); ++k) {
    if (k) out.push_back(' ');
    out += items[k];
  }
  out.push_back(']');
  return out;
}

std::string FormatFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  // Zero keeps its sign, so -0.0 prints "-0".
  if (f == 0) return std::signbit(f) ? "-0" : "0";
  // Shortest digits that read back to the same value.
  char buf[64];
  int prec = 1;
  // Precision grows from one significant digit until strtod returns the same double. A double
  // always round-trips at 17 significant digits. For 0.1 the first try, "1e-01", already reads
  // back.
  for (; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*e", prec - 1, f);
    if (std::strtod(buf, nullptr) == f) break;
  }
  std::string e(buf);
  bool neg = e[0] == '-';
  if (neg) e.erase(0, 1);
  size_t epos = e.find('e');
  // The exponent is the integer after 'e', -1 in "1e-01". The digits string collects the mantissa
  // without its point.
  int exp = std::atoi(e.c_str() + epos + 1);
  std::string digits;
  for (size_t k = 0; k < epos; ++k)
    if (e[k] != '.') digits.push_back(e[k]);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = neg ? "-" : "";
  // In exponent form, 1234567.0 gives digits "1234567" and exp 6 and prints "1.234567e+06"; %02d
  // keeps at least two exponent digits.
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
  } else if (exp < 0) {
    // For small magnitudes, exp -1 with digits "1" gives "0." plus no zeros plus "1", that is
    // "0.1"; exp -3 would insert two zeros.
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else {
    auto intLen = static_cast<size_t>(exp + 1);
    // 100.0 arrives as digits "1" with exp 2, so intLen is 3 and two zeros are appended. 1.5 has
    // digits "15" and intLen 1, giving "1.5".
    if (digits.size() <= intLen) {
      out += digits + std::string(intLen - digits.size(), '0');
    } else {
      out += digits.substr(0, intLen) + "." + digits.substr(intLen);
    }
  }
  return out;
}

std::string DefaultForm(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::kStr:
    case Arg::Kind::kType:
      return std::string(a.str());
    case Arg::Kind::kInt:
      return std::to_string(a.i());
    case Arg::Kind::kUint:
      return std::to_string(a.u());
    case Arg::Kind::kBool:
      // Bools are stored in the unsigned slot as 0 or 1.
      return a.u() ? "true" : "false";
    case Arg::Kind::kFloat:
      return FormatFloat(a.f());
    case Arg::Kind::kStrList:
      return ListForm(a.strs());
    case Arg::Kind::kIntList: {
      std::vector<std::string> v;
      for (auto x : a.ints()) v.push_back(std::to_string(x));
      return ListForm(v);
    }
    case Arg::Kind::kUintList: {
      std::vector<std::string> v;
      for (auto x : a.uints()) v.push_back(std::to_string(x));
      return ListForm(v);
    }
    case Arg::Kind::kNil:
      return "<nil>";
  }
  return "";
}

std::string Sprintf(std::string_view format, std::initializer_list<Arg> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    ++i;
    bool left = false, zero = false;
    // Flags may come in any order and may repeat; '+' is consumed but sets nothing.
    for (; i < format.size() && (format[i] == '-' || format[i] == '0' || format[i] == '+'); ++i) {
      if (format[i] == '-') left = true;
      if (format[i] == '0') zero = true;
    }
    int width = 0;
    for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
      width = width * 10 + (format[i] - '0');
    // A format that ends after '%' or its flags and width emits the marker and stops, and any
    // unused operands then go to the EXTRA tail.
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i];
    // A literal percent consumes no operand and ignores any width given before it.
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    // When operands run out the verb is marked, so "%d" with no args gives "%!d(MISSING)", and the
    // rest of the format is still processed.
    if (next == args.end()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    const Arg& a = *next++;
    std::string s;
    switch (verb) {
      case 'v':
        s = DefaultForm(a);
        break;
      case 's':
        s = (a.kind() == Arg::Kind::kStr || a.kind() == Arg::Kind::kStrList ||
             a.kind() == Arg::Kind::kType || a.kind() == Arg::Kind::kNil)
                ? DefaultForm(a)
                : BadVerb(verb, a);
        // Nil passes the kind check above but is then replaced by its own marker.
        if (a.kind() == Arg::Kind::kNil) s = "%!s(<nil>)";
        break;
      case 'd':
        s = (a.kind() == Arg::Kind::kInt || a.kind() == Arg::Kind::kUint ||
             a.kind() == Arg::Kind::kIntList || a.kind() == Arg::Kind::kUintList)
                ? DefaultForm(a)
                : BadVerb(verb, a);
        break;
      case 'q':
        if (a.kind() == Arg::Kind::kStr || a.kind() == Arg::Kind::kType) {
          s = Quote(a.str());
        } else if (a.kind() == Arg::Kind::kStrList) {
          std::vector<std::string> q;
          for (const auto& x : a.strs()) q.push_back(Quote(x));
          s = ListForm(q);
        } else {
          s = BadVerb(verb, a);
        }
        break;
      case 'T':
        s = TypeOf(a);
        break;
      case 'x':
        s = Hex(a);
        break;
      default:
        s = BadVerb(verb, a);
    }
    // Zero padding applies only to %d and is dropped when '-' asks for left alignment; other verbs
    // pad with blanks.
    out += Pad(std::move(s), width, left, zero && !left && verb == 'd');
  }
  // Unused operands are listed at the end, so Sprintf("%d", {1, "a"}) gives "1%!(EXTRA string=a)".
  if (next != args.end()) {
    out += "%!(EXTRA ";
    bool first = true;
    for (; next != args.end(); ++next) {
      if (!first) out += ", ";
      first = false;
      out += TypeOf(*next) + "=" + DefaultForm(*next);
    }
    out += ")";
  }
  return out;
}

std::string Sprintln(std::initializer_list<Arg> args) {
  std::string out;
  bool first = true;
  for (const auto& a : args) {
    if (!first) out.push_back(' ');
    first = false;
    out += DefaultForm(a);
  }
  out.push_back('\n');
  return out;
}

std::string Sprint(std::initializer_list<Arg> args) {
  std::string out;
  const Arg* prev = nullptr;
  for (const auto& a : args) {
    // A blank goes only between two neighbours that are both non-strings, so {1, 2, "a", 3} gives
    // "1 2a3".
    if (prev && prev->kind() != Arg::Kind::kStr && a.kind() != Arg::Kind::kStr) out.push_back(' ');
    out += DefaultForm(a);
    prev = &a;
  }
  return out;
}

}  // namespace zel::text
