// Binding sets: the text form and comparisons of Bindings, and the clean-up
// that turns address texts into canonical bind texts.
#include <algorithm>

#include "sys/ps/ps.hpp"
#include "xnet/xnet.hpp"

namespace zel::ps {
namespace {

// Returns an empty string for no items; sep goes only between items.
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

// An absent value gives "", a value without a namespace gives "a,b", and one with a namespace
// gives "ns@(a,b)".
std::string String(const OptBindings& b) {
  if (!b) return "";
  std::string binds = join(b->bind, ",");
  if (b->namespace_.empty()) return binds;
  return b->namespace_ + "@(" + binds + ")";
}

// Compares text forms, so bind order matters, and an absent value equals one with no binds and no
// namespace.
bool Equal(const OptBindings& a, const OptBindings& b) { return String(a) == String(b); }

bool Contains(const OptBindings& a, const OptBindings& b) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  if (a->namespace_ != b->namespace_) return false;
  if (a->bind.size() < b->bind.size()) return false;
  // Equal sizes fall back to the order-sensitive Equal; only a strictly larger a is checked by
  // membership.
  if (a->bind.size() == b->bind.size()) return Equal(a, b);
  std::string all = "|" + join(a->bind, "|") + "|";
  for (const auto& e : b->bind) {
    if (all.find("|" + e + "|") == std::string::npos) return false;
  }
  return true;
}

std::vector<std::string> sanitizedBinds(const std::vector<std::string>& binds, bool sortBinds) {
  std::vector<std::string> out;
  for (const auto& b : binds) {
    if (sortBinds) {
      // May resolve a host name into several addresses.
      auto resolved = xnet::GetOrResolveBindStr(b);
      // A single bind that cannot be turned into text empties the whole result.
      if (resolved.empty()) return {};
      for (auto& r : resolved) out.push_back(std::move(r));
    } else {
      std::string s = xnet::GetBindStr(b);
      if (s.empty()) return {};
      out.push_back(std::move(s));
    }
  }
  if (sortBinds) std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zel::ps
