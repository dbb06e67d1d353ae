/*
 * Checks bundle selections against the known names and expands the selected bundle's entries into
 * option presets.
 */
#include "config/bundle.hpp"

#include "text/format.hpp"

namespace zel::config {

text::Status Bundle::Set(const std::string& text) {
  // A rejected name leaves the previous selection in place.
  if (!text.empty() && options.count(text) == 0) {
    return text::Error(text::Format("no such bundle %q", text));
  }
  selected = text;
  return {};
}

std::map<std::string, std::string> Bundle::get() const {
  std::map<std::string, std::string> presets;
  if (selected.empty()) return presets;
  auto it = options.find(selected);
  if (it == options.end()) return presets;
  for (const auto& entry : it->second) {
    auto eq = entry.find('=');
    // Splitting at the first "=" makes "tag=a=b" preset tag to "a=b".
    if (eq == std::string::npos) {
      presets[entry] = "true";
    } else {
      presets[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  return presets;
}

}  // namespace zel::config
