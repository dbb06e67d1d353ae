// Socket inodes of a process: descriptor link targets and the socket link
// pattern.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_fixture.hpp"
#include "sys/ps/ps.hpp"

namespace zel::ps {
namespace {

using hosttest::FakeProc;
using hosttest::LogCapture;

// Every link target is returned, not only sockets. The order follows the byte order of the
// descriptor names, so "10" falls between "1" and "2".
TEST(HostGetOpenFiles, ByteOrderOfDescriptorNames) {
  FakeProc proc;
  proc.Fd(7, 0, "/dev/null");
  proc.Fd(7, 1, "pipe:[7]");
  proc.Fd(7, 2, "anon_inode:[eventpoll]");
  proc.Fd(7, 10, "socket:[123]");
  proc.Fd(7, 3, "socket:[456]");
  LogCapture logs;
  EXPECT_EQ(getOpenFiles(7), (std::vector<std::string>{"/dev/null", "pipe:[7]", "socket:[123]",
                                                       "anon_inode:[eventpoll]", "socket:[456]"}));
  EXPECT_TRUE(logs.lines().empty());
}

// A target of 301 characters comes back whole. A plain file in fd is skipped without any log line.
TEST(HostGetOpenFiles, LongTargetAndEntriesThatAreNotLinks) {
  FakeProc proc;
  const std::string longTarget = "/" + std::string(300, 'p');
  proc.Fd(8, 4, longTarget);
  proc.Write("8/fd/5", "a plain file: its link cannot be read");
  proc.Fd(8, 6, "socket:[9]");
  LogCapture logs;
  EXPECT_EQ(getOpenFiles(8), (std::vector<std::string>{longTarget, "socket:[9]"}));
  EXPECT_TRUE(logs.lines().empty());
}

// A missing fd directory gives an empty list and one WARN line. The double space after "opening"
// is part of the expected text.
TEST(HostGetOpenFiles, MissingProcessWarns) {
  FakeProc proc;
  LogCapture logs;
  EXPECT_TRUE(getOpenFiles(77).empty());
  const std::string dir = proc.path() + "/77/fd/";
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"[WARN] Error opening  " + dir + " : open " +
                                                   dir + ": No such file or directory"});
}

// An existing but empty fd directory is not an error: no warning is logged.
TEST(HostGetOpenFiles, EmptyDirectory) {
  FakeProc proc;
  proc.Mkdir("9/fd");
  LogCapture logs;
  EXPECT_TRUE(getOpenFiles(9).empty());
  EXPECT_TRUE(logs.lines().empty());
}

TEST(HostGetOpenFiles, ThisProcess) {
  // The real proc file system: descriptor 0..2 of the test itself exist.
  auto targets = getOpenFiles(static_cast<ns_pid>(::getpid()));
  EXPECT_GE(targets.size(), 3u);
}

// Only text that begins exactly with "socket:[", then one or more ASCII digits, then ']' matches.
// Text after ']' is ignored, and leading zeros stay in the returned digits.
TEST(HostMatchSocketLink, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"socket:[12345]", "12345"},
      {"socket:[12345]x", "12345"},
      {"socket:[0]", "0"},
      {"socket:[007]", "007"},
      {"socket:[]", ""},
      {"socket:[12a]", ""},
      {"socket:[12", ""},
      {"socket:[-1]", ""},
      {"socket:[\u0661]", ""},  // a non-ASCII digit
      {"socket:(1)", ""},
      {"Socket:[1]", ""},
      {"anon_inode:[eventpoll]", ""},
      {"pipe:[77]", ""},
      {" socket:[1]", ""},
      {"/tmp/socket:[1]", ""},
      {"", ""},
  };
  for (const auto& [target, inode] : cases) {
    auto got = matchSocketLink(target);
    // An empty expectation means no match. The has_value check stops value_or from hiding a match
    // that returned an empty string.
    EXPECT_EQ(got.value_or(""), inode) << target;
    EXPECT_EQ(got.has_value(), !inode.empty()) << target;
  }
}

}  // namespace
}  // namespace zel::ps
