/*
 * Fills typed option values from command-line style arguments and records which options were
 * given. Declarations register a Value under a name in formal_ and abort on a bad name. Parse
 * feeds the argument list to parseOne one option at a time, and each successful option is added to
 * state_.actual. Set changes an option by name and marks it the same way. Visit and VisitAll hand
 * out Flag records in name order. Apart from declarations, every failure is returned as text and
 * nothing is printed.
 */
#include "config/flagset.hpp"

#include <cstdio>
#include <cstdlib>

#include "text/format.hpp"

namespace zel::config {

// Matching is exact and case-sensitive, so "yes", "TRue" or " true" fail with "parse error".
text::Result<bool> ParseBool(const std::string& text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return text::Error("parse error");
}

text::Status BoolValue::Set(const std::string& text) {
  auto v = ParseBool(text);
  *p_ = v.has_value() && v.value();
  if (!v) return text::Error(v.error());
  return {};
}

void FlagSet::define(Value* value, const std::string& name, const std::string& usage) {
  const char* fault = nullptr;
  // Only the first fault found is reported, and the checks run in this order.
  if (!name.empty() && name[0] == '-') {
    fault = "begins with -";
  } else if (name.find('=') != std::string::npos) {
    fault = "contains =";
  } else if (formal_.count(name) != 0) {
    fault = "redefined";
  }
  if (fault != nullptr) {
    std::string msg = text::Format("%s: flag %q %s\n", name_, name, fault);
    std::fwrite(msg.data(), 1, msg.size(), stderr);
    std::abort();
  }
  // DefValue is taken from value->String() here, so BoolVar and StringVar store the default first
  // so that it becomes DefValue.
  formal_.emplace(name, Flag{name, usage, value->String(), value});
}

void FlagSet::BoolVar(bool* p, const std::string& name, bool def, const std::string& usage) {
  *p = def;
  // owned_ keeps the wrapper alive as long as the set, while the bool it points to stays the
  // caller's.
  owned_.push_back(std::make_unique<BoolValue>(p));
  define(owned_.back().get(), name, usage);
}

void FlagSet::StringVar(std::string* p, const std::string& name, const std::string& def,
                        const std::string& usage) {
  *p = def;
  owned_.push_back(std::make_unique<StringValue>(p));
  define(owned_.back().get(), name, usage);
}

void FlagSet::Var(Value* value, const std::string& name, const std::string& usage) {
  define(value, name, usage);
}

text::Result<bool> FlagSet::parseOne(std::vector<std::string>::const_iterator& it,
                                     std::vector<std::string>::const_iterator end) {
  const std::string& s = *it;
  // A lone "-" or any argument without a leading '-' stops parsing without being consumed, so it
  // stays in Args(). For example, {"-v","file","-x"} sets v and leaves {"file","-x"}.
  if (s.size() < 2 || s[0] != '-') return false;
  size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the options and is consumed
      ++it;
      return false;
    }
  }
  std::string name = s.substr(dashes);
  // Refuses forms such as "---x" and "-=x".
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return text::Error(text::Format("bad flag syntax: %s", s));
  }
  // The option is consumed before the lookup, so an unknown flag or a bad value is not left in
  // Args() when Parse stops on the error.
  ++it;
  bool hasValue = false;
  std::string value;
  // The search starts at 1 because name[0] is known not to be '='. "-name=x=y" gives the name
  // "name" and the value "x=y".
  if (auto eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }
  auto f = formal_.find(name);
  if (f == formal_.end()) {
    return text::Error(text::Format("flag provided but not defined: -%s", name));
  }
  Value* v = f->second.value;
  // A boolean takes a value only through '='. With "-v false", v becomes true and "false" is read
  // next as a positional argument, which stops parsing.
  if (v->IsBoolFlag()) {
    if (hasValue) {
      if (auto st = v->Set(value); !st) {
        return text::Error(
            text::Format("invalid boolean value %q for -%s: %v", value, name, st.error()));
      }
    } else if (auto st = v->Set("true"); !st) {
      return text::Error(text::Format("invalid boolean flag %s: %v", name, st.error()));
    }
  } else {
    // The next argument is taken even if it starts with '-': "-o -v" sets o to "-v".
    if (!hasValue && it != end) {
      value = *it++;
      hasValue = true;
    }
    if (!hasValue) return text::Error(text::Format("flag needs an argument: -%s", name));
    if (auto st = v->Set(value); !st) {
      return text::Error(
          text::Format("invalid value %q for flag -%s: %v", value, name, st.error()));
    }
  }
  // An option is marked only after its value was stored successfully.
  state_.actual.insert(name);
  return true;
}

text::Status FlagSet::Parse(const std::vector<std::string>& args) {
  // This is set even when the parse fails.
  state_.parsed = true;
  auto it = args.cbegin();
  text::Status result;
  while (it != args.cend()) {
    auto more = parseOne(it, args.cend());
    if (!more) {
      result = text::Error(more.error());
      break;
    }
    if (!more.value()) break;
  }
  // The arguments left over are whatever was not consumed when the loop stopped, on an error, on a
  // stop, or at the end of the list.
  state_.args.assign(it, args.cend());
  return result;
}

text::Status FlagSet::Set(const std::string& name, const std::string& value) {
  auto f = formal_.find(name);
  // The error text contains "no such flag", which readJsonBuffer looks for so that it can skip
  // unknown keys.
  if (f == formal_.end()) return text::Error(text::Format("no such flag -%v", name));
  if (auto st = f->second.value->Set(value); !st) return st;
  state_.actual.insert(name);
  return {};
}

const Flag* FlagSet::Lookup(const std::string& name) const {
  auto f = formal_.find(name);
  return f == formal_.end() ? nullptr : &f->second;
}

void FlagSet::Visit(const std::function<void(const Flag&)>& fn) const {
  // Walks the marked names, which std::set keeps in ascending order, and skips any name with no
  // declaration.
  for (const auto& name : state_.actual) {
    if (auto f = formal_.find(name); f != formal_.end()) fn(f->second);
  }
}

void FlagSet::VisitAll(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, flag] : formal_) fn(flag);
}

}  // namespace zel::config
