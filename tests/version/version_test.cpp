/*
 * Checks how version texts are read and used. NewGeneric takes the leading run of digits and dots
 * from kernel-style strings and normalises it to three parts. toArr and toArrGeneric are the
 * strict and lenient part readers. nonDigitOrDot is the character test for the cut, and Padded and
 * Compare work on Version values built from text.
 */
#include "version/version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel::version {
namespace {

// The text is cut at the first character that is not a digit or dot, then padded with zero parts
// or trimmed to three: "2.6.32-754.el6.x86_64" gives 2.6.32 and "3.10" gives 3.10.0. An empty cut,
// an empty piece or a trailing dot fails, and the message quotes the cut text, so "linux-5.4"
// reports ''. A kept part above 9999 fails, and leading zeros are dropped.
TEST(NewGeneric, Table) {
  struct Case {
    std::string in;
    std::string want;  // the version, or the error message
    bool ok;
  };
  const std::vector<Case> cases = {
      {"5.15.0-91-generic", "5.15.0", true},
      {"2.6.32-754.el6.x86_64", "2.6.32", true},
      {"4.4.0+", "4.4.0", true},
      {"3.10", "3.10.0", true},
      {"7", "7.0.0", true},
      {"4.19.0.99999", "4.19.0", true},
      {"9999.9999.9999", "9999.9999.9999", true},
      {"007.1.2", "7.1.2", true},
      {"3.0.0\n", "3.0.0", true},
      {"", "invalid version string ''", false},
      {"linux-5.4", "invalid version string ''", false},
      {"+5.4", "invalid version string ''", false},
      {"5..1", "invalid version string '5..1'", false},
      {"5.15.", "invalid version string '5.15.'", false},
      {"10000.1.1", "invalid version string '10000.1.1'", false},
      {"1.99999999999.1", "invalid version string '1.99999999999.1'", false},
      {".1.2", "invalid version string '.1.2'", false},
      {"5.4é", "5.4.0", true},
  };
  for (const auto& c : cases) {
    auto v = NewGeneric(c.in);
    // ASSERT stops at a wrong success flag, so the wrong side of the result is never read.
    ASSERT_EQ(v.has_value(), c.ok) << c.in;
    EXPECT_EQ(c.ok ? v->str() : v.error(), c.want) << c.in;
  }
}

// toArr first needs exactly three pieces, or every part stays zero. It then reads pieces in order,
// keeping those before the first bad one, so "1.x.3" keeps 1. Signs are accepted but negatives are
// not, so "+1.-0.3" passes while "1.-1.3" stops at -1. The lenient reader cuts at the first
// non-digit-or-dot, so signs fail, and keeps three of two or more pieces. 2147483648 is one past
// the largest 32-bit signed value and fails both.
TEST(ToArr, StrictAndLenientReaders) {
  struct Case {
    std::string in;
    Components strict, lenient;
    bool strictOk, lenientOk;
  };
  const std::vector<Case> cases = {
      {"1.2.3", {1, 2, 3}, {1, 2, 3}, true, true},
      {"1.2", {0, 0, 0}, {1, 2, 0}, false, true},
      {"1.2.3.4", {0, 0, 0}, {1, 2, 3}, false, true},
      {"1.x.3",
       {1, 0, 0},
       {1, 0, 0},
       false,
       false},  // lenient: the cut text "1." has an empty piece
      {"+1.-0.3", {1, 0, 3}, {0, 0, 0}, true, false},
      {"1.-1.3", {1, 0, 0}, {1, 0, 0}, false, false},
      {"2147483648.1.1", {0, 0, 0}, {0, 0, 0}, false, false},
  };
  for (const auto& c : cases) {
    Parsed s = toArr(c.in);
    EXPECT_EQ(s.parts, c.strict) << c.in;
    EXPECT_EQ(s.status.has_value(), c.strictOk) << c.in;
    if (!c.strictOk) {
      EXPECT_EQ(s.status.error(), "invalid version string '" + c.in + "'");
    }
    Parsed l = toArrGeneric(c.in);
    EXPECT_EQ(l.parts, c.lenient) << c.in;
    EXPECT_EQ(l.status.has_value(), c.lenientOk) << c.in;
  }
}

// Only ASCII digits and the dot count, so the Arabic-Indic digit U+0663 is rejected too.
TEST(NonDigitOrDot, Characters) {
  for (char32_t c : {U'0', U'5', U'9', U'.'}) EXPECT_FALSE(nonDigitOrDot(c));
  for (char32_t c : {U'-', U'+', U'a', U' ', U'\u0663', U'/'}) EXPECT_TRUE(nonDigitOrDot(c));
}

// Only the first width counts, and none or a non-positive one means 4. Wider numbers are not cut,
// so 100 stays whole at width 2. A failed read pads the parts as toArr left them: "1.2" is all
// zeros and "1.x.3" keeps its 1.
TEST(Padded, Widths) {
  struct Case {
    std::string v;
    std::vector<int> widths;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"1.2.3", {}, "0001.0002.0003"},   {"1.2.3", {2}, "01.02.03"},
      {"1.2.3", {2, 9}, "01.02.03"},     {"1.2.3", {0}, "0001.0002.0003"},
      {"1.2.3", {-3}, "0001.0002.0003"}, {"1.2", {}, "0000.0000.0000"},
      {"1.x.3", {}, "0001.0000.0000"},   {"100.0.0", {2}, "100.00.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Version(c.v).Padded(c.widths), c.want) << c.v;
}

// The result is -1, 0 or 1, comparing part by part as numbers, so 3.10 is above 3.9. "1.2" fails
// strict reading, counts as 0.0.0 and so equals it.
TEST(Compare, Table) {
  struct Case {
    std::string a, b;
    int want;
  };
  const std::vector<Case> cases = {
      {"3.0.0", "3.0.0", 0},   {"3.10.0", "3.9.0", 1}, {"3.9.0", "3.10.0", -1},
      {"2.6.32", "3.0.0", -1}, {"1.2", "0.0.0", 0},    {"4.4.0", "3.0.0", 1},
      {"3.0.1", "3.0.0", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compare(Version(c.a), Version(c.b)), c.want) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace zel::version
