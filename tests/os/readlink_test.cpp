/*
 * Tests os::Readlink, which returns either the link's target or an error string of the form
 * "readlink <path>: <system message>".
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "os/os.hpp"
#include "support/support.hpp"

namespace zel::os {
namespace {

TEST(Readlink, TargetsOfEveryLength) {
  zel::testing::TempDir dir;
  // Around the first buffer (128) and its doublings.
  for (size_t len : {1u, 127u, 128u, 129u, 255u, 256u, 257u, 1000u, 4095u}) {
    std::string target(len, 'x');
    // Distinct first and last characters make a dropped or truncated end byte show up as a
    // mismatch.
    target[0] = 'a';
    target[len - 1] = 'z';
    std::string link = dir.Symlink("l" + std::to_string(len), target);
    auto got = Readlink(link);
    ASSERT_TRUE(got.has_value()) << len << ": " << got.error();
    EXPECT_EQ(*got, target) << len;
  }
}

// A target shaped like the socket links found under /proc/<pid>/fd.
TEST(Readlink, SocketTarget) {
  zel::testing::TempDir dir;
  std::string link = dir.Symlink("3", "socket:[12345]");
  auto got = Readlink(link);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "socket:[12345]");
}

// The errno text follows the path: ENOENT for a missing path, EINVAL for a file that is not a
// link.
TEST(Readlink, Errors) {
  zel::testing::TempDir dir;
  std::string missing = dir.path() + "/missing";
  auto got = Readlink(missing);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "readlink " + missing + ": No such file or directory");

  std::string file = dir.Write("plain", "not a link");
  got = Readlink(file);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "readlink " + file + ": Invalid argument");
}

TEST(Readlink, RelativeToCurrentDirectory) {
  zel::testing::TempDir dir;
  dir.Symlink("rel", "target-text");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  auto got = Readlink("rel");
  // The old directory is restored before any assertion can return, so a failure does not leave the
  // process inside the temporary directory.
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, "target-text");
}

}  // namespace
}  // namespace zel::os
