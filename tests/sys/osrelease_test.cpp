/*
 * Checks that GetOsRelease reads sys/kernel/osrelease under a given root and keeps only the text
 * before the first newline, and that it reports a missing file as an "open <path>: <reason>"
 * error. The last test calls it without a root, on the real machine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.hpp"
#include "sys/sys.hpp"

namespace zel::sys {
namespace {

TEST(GetOsRelease, UpToTheFirstNewline) {
  // Each pair is file content and the expected result. An empty file and a lone newline both give
  // an empty string, so empty content counts as success, not as an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"5.15.0-91-generic\n", "5.15.0-91-generic"},
      {"6.1.0", "6.1.0"},
      {"3.0.0\nsecond line\n", "3.0.0"},
      {"", ""},
      {"\n", ""},
  };
  for (const auto& [content, want] : cases) {
    // A fresh temporary root for each case keeps one case's osrelease file from being seen by the
    // next.
    zel::testing::TempDir root;
    root.Write("sys/kernel/osrelease", content);
    auto got = GetOsRelease(root.path());
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, want);
  }
}

TEST(GetOsRelease, MissingFileIsAnError) {
  zel::testing::TempDir root;
  auto got = GetOsRelease(root.path());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(),
            "open " + root.path() + "/sys/kernel/osrelease: No such file or directory");
}

TEST(GetOsRelease, ThisMachine) {
  auto got = GetOsRelease();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_FALSE(got->empty());
  EXPECT_EQ(got->find('\n'), std::string::npos);
}

}  // namespace
}  // namespace zel::sys
