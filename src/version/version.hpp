// Three-component version texts (major.minor.patch) and their numeric order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/result.hpp"

namespace zel::version {

// A version "major.minor.patch", each component 0..9999 in decimal.
class Version {
 public:
  Version() = default;
  explicit Version(std::string v) : v_(std::move(v)) {}
  const std::string& str() const { return v_; }
  // The components zero-padded to widths[0] (default 4, also for widths below 1).
  std::string Padded(const std::vector<int>& widths = {}) const;
  bool operator==(const Version&) const = default;

 private:
  std::string v_;
};

using Components = std::array<int64_t, 3>;

struct Parsed {
  Components parts{0, 0, 0};
  text::Status status;
};

// Lenient: keeps the leading run of digits and dots, reads its first three
// pieces ("5.15.0-91-generic" -> 5.15.0, "7" -> 7.0.0).
text::Result<Version> NewGeneric(std::string_view text);
// 1, 0 or -1 as a is above, equal to or below b.
int Compare(const Version& a, const Version& b);

// Strict: exactly three valid pieces.
Parsed toArr(std::string_view text);
// Lenient reading used by NewGeneric.
Parsed toArrGeneric(std::string_view text);
bool nonDigitOrDot(char32_t c);

}  // namespace zel::version
