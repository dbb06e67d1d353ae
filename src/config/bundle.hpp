// Bundle options: an option whose value selects a named group of presets.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "config/flagset.hpp"

namespace zel::config {

class Bundle : public Value {
 public:
  Bundle() = default;
  // Bundle name to its preset entries: "option=value" or a bare "option"
  // (which stands for "option=true").
  explicit Bundle(std::map<std::string, std::vector<std::string>> options)
      : options(std::move(options)) {}

  // The selected bundle's name; empty when none is selected.
  std::string String() const override { return selected; }
  // Selects a bundle; the empty text selects none. A name that no bundle
  // has is rejected, so a misspelt selection does not pass silently.
  text::Status Set(const std::string& text) override;
  bool isSet() const { return !selected.empty(); }
  // The presets of the selected bundle; a later entry for an option wins.
  std::map<std::string, std::string> get() const;

  std::map<std::string, std::vector<std::string>> options;
  std::string selected;
};

}  // namespace zel::config
