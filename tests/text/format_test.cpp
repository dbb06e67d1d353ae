/*
 * Checks the text helpers against Go-style output. Quote escapes bytes, Format applies printf-like
 * verbs and marks misuse inside its output, and Sprint and Sprintln join operands. FormatFloat
 * prints the shortest digits, and Result and Status hold either a value or an error message.
 */
#include "text/format.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "text/result.hpp"

namespace zel::text {
namespace {

TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\n", R"("line\n")"},
      {"\a\b\f\r\t\v", R"("\a\b\f\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},        // printable UTF-8 stays
      {"\xff\xfe", R"("\xff\xfe")"},              // invalid bytes
      {"\xc3", R"("\xc3")"},                      // truncated sequence
      {"\xc2\x85", R"("\u0085")"},                // C1 control
      {"\xe2\x80\xa8", R"("\u2028")"},            // line separator
      {"\xef\xbb\xbf", R"("\ufeff")"},            // byte order mark
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},    // tag character
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},      // encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// %v prints a vector as its elements between brackets, separated by spaces, and prints nullptr as
// <nil>. A width pads on the left and '-' pads on the right. With a leading 0 the zeros go after
// the sign, so -7 at width 4 is -007. The maximum uint64 prints unsigned.
TEST(Sprintf, Verbs) {
  std::vector<std::string> fields{"0:", "0100007F:0CEA", "0A"};
  std::vector<uint64_t> pids{12, 7};
  EXPECT_EQ(Format("%s|%d|%v|%q", "x", int64_t{-5}, true, "a\"b"), "x|-5|true|\"a\\\"b\"");
  EXPECT_EQ(Format("%v", fields), "[0: 0100007F:0CEA 0A]");
  EXPECT_EQ(Format("%v %d", pids, uint64_t{18446744073709551615u}), "[12 7] 18446744073709551615");
  EXPECT_EQ(Format("%v", nullptr), "<nil>");
  EXPECT_EQ(Format("%T %T", nullptr, TypeName{"int64"}), "<nil> int64");
  EXPECT_EQ(Format("  -%-27s %q", "config-file", ""), "  -config-file                 \"\"");
  EXPECT_EQ(Format("%-4s|%4s|%04d|%04d", "ab", "ab", 7, -7), "ab  |  ab|0007|-007");
  // The two-byte é counts as one, so two spaces fill the width of 3.
  EXPECT_EQ(Format("%-3s|", "\xc3\xa9"), "\xc3\xa9  |");  // width counts code points
  EXPECT_EQ(Format("100%%"), "100%");
  EXPECT_EQ(Format("%x", 255), "ff");
}

// A verb with the wrong argument type prints %!verb(type=value), and a verb with no argument
// prints %!verb(MISSING). Leftover arguments are appended as %!(EXTRA type=value). Integer
// literals show as int64.
TEST(Sprintf, MismatchesAreVisible) {
  EXPECT_EQ(Format("%d", "x"), "%!d(string=x)");
  EXPECT_EQ(Format("%s %s", "a"), "a %!s(MISSING)");
  EXPECT_EQ(Format("a", 1), "a%!(EXTRA int64=1)");
}

// Sprintln puts a space between every pair of operands, so "Error opening " ends up with two
// spaces. Sprint adds one only between two operands that are both not strings, here between 1 and
// 2.
TEST(Joining, LineAndPlain) {
  EXPECT_EQ(Sprintln({"a", 1}), "a 1\n");
  EXPECT_EQ(Sprintln({"Error opening ", "/proc/1/fd/", ":", "boom"}),
            "Error opening  /proc/1/fd/ : boom\n");
  EXPECT_EQ(Sprint({"a", "b", 1, 2, "c"}), "ab1 2c");
}

// Exponent form starts once the decimal exponent is below -4 or is 6 or more. So 123456 (exponent
// 5) and 0.0001 (exponent -4) stay plain, while 1e6, 1234567 and 0.00001 do not. The exponent
// always has at least two digits.
TEST(FormatFloat, ShortestWithExponentRule) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {{42, "42"},           {0.5, "0.5"},         {1e6, "1e+06"},
               {1234567, "1.234567e+06"}, {0.00001, "1e-05"}, {0.0001, "0.0001"},
               {123456, "123456"},   {-2.5, "-2.5"},       {1e21, "1e+21"},
               {0.1 + 0.2, "0.30000000000000004"}, {1e100, "1e+100"}, {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.in), c.want);
}

// Converting to bool is false while an error is held, and value_or then gives the fallback. A
// default-built Status is a success.
TEST(Result, ValueOrMessage) {
  Result<int> ok = 3;
  Result<int> bad = Error("boom");
  Status fine;
  Status failed = Error("nope");
  EXPECT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 3);
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.error(), "boom");
  EXPECT_EQ(bad.value_or(9), 9);
  EXPECT_TRUE(fine);
  EXPECT_EQ(failed.error(), "nope");
}

}  // namespace
}  // namespace zel::text
