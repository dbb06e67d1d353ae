// Namespace support: the start-up decision and namespace identities.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "host_fixture.hpp"
#include "sys/ps/ps.hpp"

namespace zel::ps {
namespace {

using hosttest::FakeProc;
using hosttest::LogCapture;

// Gives 0 when stat fails, the same value that HostNetNamespaceInode uses for namespaces off.
ns_inode InodeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

// Namespaces turn on only for a release of at least 3.0.0, with or without a newline, and only
// when 1/ns/net exists. The host inode then becomes that file's inode. A 2.x release, text that
// does not parse, or a missing file leaves it at 0, and no case logs anything even at DEBUG.
TEST(HostEnableNamespaces, DecidesOnTheKernelRelease) {
  struct Case {
    std::optional<std::string> release;  // nullopt: no osrelease file
    bool nsFile;                         // 1/ns/net exists
    bool on;
  };
  const std::vector<Case> cases = {
      {"5.15.0-91-generic\n", true, true},
      {"3.0.0\n", true, true},
      {"3.0.0", true, true},
      {"2.6.32-754.el6.x86_64\n", true, false},
      {"3.10.0-1160.el7.x86_64\n", true, true},
      {"2.99.99\n", true, false},
      {std::nullopt, true, false},
      {"linux-5.4\n", true, false},
      {"\n", true, false},
      {"4.4.0\n", false, false},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    if (c.release) proc.Write("sys/kernel/osrelease", *c.release);
    // Write returns the created path, which is later passed to stat for the expected inode.
    std::string nsFile = c.nsFile ? proc.Write("1/ns/net", "") : "";
    LogCapture logs(log::DEBUG);
    EnableNamespaces();
    const std::string name = c.release.value_or("(no file)");
    if (c.on) {
      EXPECT_EQ(HostNetNamespaceInode(), InodeOf(nsFile)) << name;
      EXPECT_NE(HostNetNamespaceInode(), 0u) << name;
    } else {
      EXPECT_EQ(HostNetNamespaceInode(), 0u) << name;
    }
    EXPECT_TRUE(logs.lines().empty()) << name;
  }
}

// An inode that is already set is kept: EnableNamespaces leaves it alone once namespaces are on.
TEST(HostEnableNamespaces, TakenOnce) {
  FakeProc proc;
  proc.Write("sys/kernel/osrelease", "5.15.0\n");
  proc.Write("1/ns/net", "");
  SetHostNetNamespaceInodeForTest(12345);
  EnableNamespaces();
  EXPECT_EQ(HostNetNamespaceInode(), 12345u);
}

// The link is followed to a regular file. A directory, a dangling link or a pid with no entry all
// give 0.
TEST(HostGetNetNamespaceInode, Fixtures) {
  FakeProc proc;
  std::string target = proc.Write("nsfiles/net-a", "");
  proc.Symlink("20/ns/net", target);              // a link, followed to the file
  proc.Mkdir("21/ns/net");                        // not a regular file
  proc.Symlink("22/ns/net", "net:[4026531840]");  // dangling, as seen without access
  EXPECT_EQ(getNetNamespaceInode(20), InodeOf(target));
  EXPECT_EQ(getNetNamespaceInode(21), 0u);
  EXPECT_EQ(getNetNamespaceInode(22), 0u);
  EXPECT_EQ(getNetNamespaceInode(23), 0u);
}

TEST(HostGetNetNamespaceInode, RealProcesses) {
  ns_inode self = getNetNamespaceInode(static_cast<ns_pid>(::getpid()));
  EXPECT_NE(self, 0u);
  EXPECT_EQ(self, InodeOf("/proc/self/ns/net"));
  // Pid 0 and a pid far beyond any real one both give 0.
  EXPECT_EQ(getNetNamespaceInode(0), 0u);
  EXPECT_EQ(getNetNamespaceInode(static_cast<ns_pid>(1) << 40), 0u);
}

TEST(HostEnableNamespaces, ThisMachine) {
  ns_inode saved = HostNetNamespaceInode();
  SetHostNetNamespaceInodeForTest(0);
  EnableNamespaces();
  // Any kernel this runs on is newer than 3.0.0.
  EXPECT_EQ(HostNetNamespaceInode(), InodeOf("/proc/1/ns/net"));
  // Restores the inode read at the start, so later tests see the state they began with.
  SetHostNetNamespaceInodeForTest(saved);
}

}  // namespace
}  // namespace zel::ps
