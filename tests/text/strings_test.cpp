/*
 * Checks JsonQuote's escaping and the ASCII-only trim, lowercase and case-folding helpers.
 */
#include "text/strings.hpp"

#include <gtest/gtest.h>

namespace zel::text {
namespace {

TEST(JsonQuote, EscapesWhatJsonAndScriptsNeed) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f\x01\x1f", R"("\n\r\t\b\f\u0001\u001f")"},
      {"<a href=\"x\">&</a>", R"("<a href=\"x\">&</a>")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"caf\xc3\xa9 \xff\xc3", "\"caf\xc3\xa9 \\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.in), c.want) << c.in;
}

TEST(Strings, TrimSpaceToLowerAndEqualFold) {
  EXPECT_EQ(TrimSpace(" \t web-01 \r\n"), "web-01");
  EXPECT_EQ(TrimSpace(" \n "), "");
  // Only ASCII letters change, so the two-byte É stays as it is.
  EXPECT_EQ(ToLower("Web-01.Example\xc3\x89"), "web-01.example\xc3\x89");
  EXPECT_TRUE(EqualFold("X-Amz-Date", "x-amz-date"));
  EXPECT_FALSE(EqualFold("abc", "abd"));
  EXPECT_FALSE(EqualFold("abc", "ab"));
}

}  // namespace
}  // namespace zel::text
