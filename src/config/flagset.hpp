// Option set: boolean and text options parsed from argument lists, set by
// name, with set marks. It reports errors to its caller and prints nothing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "text/result.hpp"

namespace zel::config {

// The value behind one option.
class Value {
 public:
  virtual ~Value() = default;
  // The text form of the current value.
  virtual std::string String() const = 0;
  virtual text::Status Set(const std::string& text) = 0;
  // A boolean option takes no separate argument on the command line.
  virtual bool IsBoolFlag() const { return false; }
};

// Reads "1", "t", "T", "TRUE", "true", "True" and their false counterparts.
text::Result<bool> ParseBool(const std::string& text);

class BoolValue : public Value {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  std::string String() const override { return *p_ ? "true" : "false"; }
  // Any text other than the accepted spellings stores false and fails.
  text::Status Set(const std::string& text) override;
  bool IsBoolFlag() const override { return true; }

 private:
  bool* p_;
};

class StringValue : public Value {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  std::string String() const override { return *p_; }
  text::Status Set(const std::string& text) override {
    *p_ = text;
    return {};
  }

 private:
  std::string* p_;
};

struct Flag {
  std::string Name;
  std::string Usage;
  std::string DefValue;  // text form of the value when it was declared
  Value* value = nullptr;
};

class FlagSet {
 public:
  // What a parse leaves behind; saved and restored around trial parses.
  struct State {
    std::set<std::string> actual;
    bool parsed = false;
    std::vector<std::string> args;
  };

  explicit FlagSet(std::string name) : name_(std::move(name)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  const std::string& Name() const { return name_; }

  // Declarations. A duplicate name, or one that begins with "-" or contains
  // "=", is a programming error and aborts the process.
  void BoolVar(bool* p, const std::string& name, bool def, const std::string& usage);
  void StringVar(std::string* p, const std::string& name, const std::string& def,
                 const std::string& usage);
  // The value stays owned by the caller and must outlive the set.
  void Var(Value* value, const std::string& name, const std::string& usage);

  // Parses options up to the first positional argument, "-" or "--".
  text::Status Parse(const std::vector<std::string>& args);
  bool Parsed() const { return state_.parsed; }
  // Arguments left after the options.
  const std::vector<std::string>& Args() const { return state_.args; }

  // Sets an option by name and marks it on success.
  text::Status Set(const std::string& name, const std::string& value);
  const Flag* Lookup(const std::string& name) const;
  bool WasSet(const std::string& name) const { return state_.actual.count(name) != 0; }

  // Options in ascending byte order of their names: the marked ones, or all.
  void Visit(const std::function<void(const Flag&)>& fn) const;
  void VisitAll(const std::function<void(const Flag&)>& fn) const;

  State SaveState() const { return state_; }
  void RestoreState(State state) { state_ = std::move(state); }

 private:
  void define(Value* value, const std::string& name, const std::string& usage);
  // One option at the head of the remaining arguments; false when parsing stops.
  text::Result<bool> parseOne(std::vector<std::string>::const_iterator& it,
                              std::vector<std::string>::const_iterator end);

  std::string name_;
  std::map<std::string, Flag> formal_;
  std::vector<std::unique_ptr<Value>> owned_;
  State state_;
};

}  // namespace zel::config
