// Usage output: the text page and the JSON document describing the options.
#include <cstdio>
#include <cstdlib>
#include <set>

#include "config/config.hpp"
#include "text/format.hpp"
#include "text/strings.hpp"

namespace zel::config {
namespace {

// Re-indents a compact JSON document: one element per line, two spaces per
// level; empty arrays and objects stay on one line.
std::string indentJson(std::string_view src) {
  std::string out;
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  // Indentation is deferred until the first character after a bracket, so a bracket that closes at
  // once stays on the same line. For example, {"a":[]} becomes {, then a line "  \"a\": []", then
  // }.
  bool needIndent = false;  // an opening bracket waits for its first element
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<size_t>(2 * level), ' ');
  };
  for (char c : src) {
    // String contents are copied verbatim. Escapes are tracked so that \" does not end the string.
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
      // Depth grows only when a first element appears, which is why an empty container skips the
      // decrement at 946.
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
  // Turned into a set for the per-option membership checks.
  return {hidden.begin(), hidden.end()};
}

}  // namespace

text::Result<std::string> flagSpec::MarshalJSON() const {
  // The only failure is a missing Flag. Its text reaches marshal, and UsageJSON then aborts.
  if (flag == nullptr) return text::Error("no option to describe");
  std::string out = "{\"name\":" + text::JsonQuote(flag->Name) +
                    ",\"description\":" + text::JsonQuote(flag->Usage) +
                    ",\"default\":" + text::JsonQuote(flag->DefValue);
  // The "scope" key appears only when the caller asks for it.
  if (addScope) out += ",\"scope\":" + text::JsonQuote(hidden ? "hidden" : "public");
  return out + "}";
}

void ConfigSt::Usage(bool showHidden) {
  Init();
  const auto hide = hiddenSet(hidden);
  // A synopsis that ends its own line ("Zelwick's Process Helper.\n") is
  // followed by one empty line, like one that does not.
  std::string_view synopsis = Synopsis;
  // Both "a tool." and "a tool.\n" print as "Name is a tool." followed by one empty line.
  if (!synopsis.empty() && synopsis.back() == '\n') synopsis.remove_suffix(1);
  std::string out = text::Format("%s is %s\n\n", Name, synopsis);
  FlagSet->VisitAll([&](const Flag& f) {
    if (!showHidden && hide.count(f.Name) != 0) return;
    std::string head = text::Format("  -%s=%q", f.Name, f.DefValue);
    // A head of up to 30 characters is padded to 30 columns. A longer one moves the description to
    // the next line, indented 30 spaces, so the descriptions still line up.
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
    // Values named in sensitive are masked here. The default column above prints DefValue as it
    // is.
    std::string value = sensitive.count(f.Name) != 0 ? "<sensitive>" : f.value->String();
    // The "  -" prefix plus the 27-column name fills 30 columns, matching the header.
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
    // addScope follows showHidden, so "scope" is written only when hidden options are included.
    auto obj = flagSpec{&f, isHidden, showHidden}.MarshalJSON();
    if (!obj) {
      // Visiting goes on after a failure, and a later failure replaces an earlier one.
      failed = text::Error(obj.error());
      return;
    }
    if (!options.empty()) options += ',';
    options += *obj;
  });
  if (!failed) return text::Error(failed.error());
  std::string doc =
      "{\"name\":" + text::JsonQuote(Name) + ",\"version\":" + text::JsonQuote(Version);
  if (!Synopsis.empty()) doc += ",\"synopsis\":" + text::JsonQuote(Synopsis);
  doc += ",\"buildVersion\":" + text::JsonQuote(BuildVersion);
  // The closing newline sits at depth 0, so indentJson keeps it.
  doc += ",\"options\":[" + options + "]}\n";
  return doc;
}

void ConfigSt::UsageJSON(bool showHidden, bool indent) {
  auto doc = marshal(showHidden);
  if (!doc) {
    std::string msg = text::Format("%s: cannot encode the usage: %s\n", Name, doc.error());
    std::fwrite(msg.data(), 1, msg.size(), stderr);
    // A usage document that cannot be built is treated as fatal.
    std::abort();
  }
  writeOut(indent ? indentJson(*doc) : *doc);
}

}  // namespace zel::config
