// Usage output: the text page and the JSON document describing the options.
#include <cstdio>
#include <cstdlib>
#include <set>

#include "config/config.hpp"
#include "text/format.hpp"

namespace zel::config {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are
// not one.
size_t utf8Length(std::string_view s, size_t i, uint32_t* rune) {
  auto b0 = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t r;
  uint32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, r = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, r = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, r = b0 & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b & 0x3Fu);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  *rune = r;
  return n;
}

// A JSON string: quotes, backslashes and control characters escaped, U+2028
// and U+2029 escaped, invalid UTF-8 replaced by U+FFFD; "<", ">" and "&" are
// written as they are.
std::string jsonString(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    uint32_t r = 0;
    size_t n = utf8Length(s, i, &r);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out + "\"";
}

// Re-indents a compact JSON document: one element per line, two spaces per
// level; empty arrays and objects stay on one line.
std::string indentJson(std::string_view src) {
  std::string out;
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  bool needIndent = false;  // an opening bracket waits for its first element
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<size_t>(2 * level), ' ');
  };
  for (char c : src) {
    if (inString) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (c == '\n' && depth == 0) out += c;  // the document's final newline
      continue;
    }
    if (needIndent && c != ']' && c != '}') {
      needIndent = false;
      ++depth;
      newline(depth);
    }
    switch (c) {
      case '"':
        inString = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        needIndent = true;
        break;
      case ',':
        out += c;
        newline(depth);
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        if (needIndent) {
          needIndent = false;  // empty: "[]" or "{}"
        } else {
          --depth;
          newline(depth);
        }
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::set<std::string> hiddenSet(const std::vector<std::string>& hidden) {
  return {hidden.begin(), hidden.end()};
}

}  // namespace

text::Result<std::string> flagSpec::MarshalJSON() const {
  if (flag == nullptr) return text::Error("no option to describe");
  std::string out = "{\"name\":" + jsonString(flag->Name) +
                    ",\"description\":" + jsonString(flag->Usage) +
                    ",\"default\":" + jsonString(flag->DefValue);
  if (addScope) out += ",\"scope\":" + jsonString(hidden ? "hidden" : "public");
  return out + "}";
}

void ConfigSt::Usage(bool showHidden) {
  Init();
  const auto hide = hiddenSet(hidden);
  // A synopsis that ends its own line ("Zelwick's Process Helper.\n") is
  // followed by one empty line, like one that does not.
  std::string_view synopsis = Synopsis;
  if (!synopsis.empty() && synopsis.back() == '\n') synopsis.remove_suffix(1);
  std::string out = text::Format("%s is %s\n\n", Name, synopsis);
  FlagSet->VisitAll([&](const Flag& f) {
    if (!showHidden && hide.count(f.Name) != 0) return;
    std::string head = text::Format("  -%s=%q", f.Name, f.DefValue);
    if (head.size() <= 30) {
      head = text::Format("%-30s", head);
    } else {
      head += "\n" + std::string(30, ' ');
    }
    out += head + " " + f.Usage + "\n";
  });
  out +=
      "\n  Flag                         Current value\n"
      "--------------------------------------------\n";
  FlagSet->VisitAll([&](const Flag& f) {
    if (!showHidden && hide.count(f.Name) != 0) return;
    std::string value = sensitive.count(f.Name) != 0 ? "<sensitive>" : f.value->String();
    out += text::Format("  -%-27s %q\n", f.Name, value);
  });
  writeOut(out);
}

text::Result<std::string> ConfigSt::marshal(bool showHidden) {
  Init();
  const auto hide = hiddenSet(hidden);
  std::string options;
  text::Status failed;
  FlagSet->VisitAll([&](const Flag& f) {
    const bool isHidden = hide.count(f.Name) != 0;
    if (!showHidden && isHidden) return;
    auto obj = flagSpec{&f, isHidden, showHidden}.MarshalJSON();
    if (!obj) {
      failed = text::Error(obj.error());
      return;
    }
    if (!options.empty()) options += ',';
    options += *obj;
  });
  if (!failed) return text::Error(failed.error());
  std::string doc = "{\"name\":" + jsonString(Name) + ",\"version\":" + jsonString(Version);
  if (!Synopsis.empty()) doc += ",\"synopsis\":" + jsonString(Synopsis);
  doc += ",\"buildVersion\":" + jsonString(BuildVersion);
  doc += ",\"options\":[" + options + "]}\n";
  return doc;
}

void ConfigSt::UsageJSON(bool showHidden, bool indent) {
  auto doc = marshal(showHidden);
  if (!doc) {
    std::string msg = text::Format("%s: cannot encode the usage: %s\n", Name, doc.error());
    std::fwrite(msg.data(), 1, msg.size(), stderr);
    std::abort();
  }
  writeOut(indent ? indentJson(*doc) : *doc);
}

}  // namespace zel::config
