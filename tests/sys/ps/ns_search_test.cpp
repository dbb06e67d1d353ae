// The namespaced listener search: a container process's listening addresses
// through its own tables, labelled with its container.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ns_fixture.hpp"
#include "sys/ps/ns.hpp"

namespace zel::ps {
namespace {

using nstest::LogCapture;
using nstest::ProcTree;
using nstest::TcpRow;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kAny8080 = "00000000:1F90";                          // 0.0.0.0:8080
const std::string kLoop3306 = "0100007F:0CEA";                         // 127.0.0.1:3306
const std::string kAny6_22 = "00000000000000000000000000000000:0016";  // [::]:22

class NsSearch : public ::testing::Test {
 protected:
  // Process 42 in namespace "c" with a valid HOSTNAME.
  void SetUp() override {
    tree.Namespace("c");
    tree.Process(42, "c", {"PATH=/bin", "HOSTNAME=3F2a9c0B7d11"});
  }
  ProcTree tree;
};

TEST_F(NsSearch, ContainerProcessWithHostname) {
  // getProcessBindingsNS takes the pid, a quiet flag and a sort flag. The /dev/null descriptor is
  // not a socket and is skipped. At INFO a successful search logs nothing.
  tree.Tables("c", {TcpRow(0, kAny8080, "0A", "5001")});
  tree.Fd(42, 0, "/dev/null");
  tree.Socket(42, 3, "5001");
  LogCapture log;
  OptBindings got = getProcessBindingsNS(42, false, false);
  ASSERT_TRUE(got);
  EXPECT_THAT(got->bind, ElementsAre("0.0.0.0:8080"));
  EXPECT_EQ(got->namespace_, "HN=3f2a9c0b7d11");
  EXPECT_THAT(log.lines(), IsEmpty());
  // getListenSockets returns the whole 17-field rows of the process's listening sockets, as split
  // from the table line.
  EXPECT_THAT(getListenSockets(42),
              ElementsAre(ElementsAre("0:", kAny8080, "00000000:0000", "0A", "00000000:00000000",
                                      "00:00000000", "00000000", "65534", "0", "5001", "1",
                                      "0000000000000000", "100", "0", "0", "10", "0")));
}

TEST_F(NsSearch, NothingWhenNamespacesAreOff) {
  tree.Tables("c", {TcpRow(0, kAny8080, "0A", "5001")});
  tree.Socket(42, 3, "5001");
  // A host namespace inode of 0 turns the search off: no result and no log, even at DEBUG.
  SetHostNetNamespaceInodeForTest(0);
  LogCapture log(log::DEBUG);
  EXPECT_FALSE(getProcessBindingsNS(42, false, false));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(NsSearch, NothingForHostOrUnknownNamespace) {
  // 43 shares the host's namespace and listens there; 44 has no ns/net.
  tree.Process(43, "host", {});
  tree.Tables("host", {TcpRow(0, kAny8080, "0A", "5001")});
  tree.Socket(43, 3, "5001");
  // Pid 44 has environ and net/ but no ns/net link, so its namespace cannot be compared with the
  // host's.
  tree.dir().Write("44/environ", "HOSTNAME=0123456789ab");
  tree.dir().Symlink("44/net", tree.root() + "/nets/c");
  tree.Tables("c", {TcpRow(0, kAny8080, "0A", "5002")});
  tree.Socket(44, 3, "5002");
  LogCapture log(log::DEBUG);
  EXPECT_FALSE(getProcessBindingsNS(43, false, false));
  EXPECT_FALSE(getProcessBindingsNS(44, false, false));
  EXPECT_FALSE(getProcessBindingsNS(99, false, false));  // no such process
  EXPECT_THAT(log.lines(), IsEmpty());
}

// The label is asked for before any socket is read: an unnamed container
// yields nothing although it listens, and its tables are never opened (the
// malformed line in them would draw a warning).
TEST_F(NsSearch, UnnamedContainerReadsNoSockets) {
  tree.Environ(42, {"PATH=/bin"});
  tree.Tables("c", {TcpRow(0, kAny8080, "0A", "5001"), "not a row\n"});
  tree.Socket(42, 3, "5001");
  {
    LogCapture log;
    EXPECT_FALSE(getProcessBindingsNS(42, false, false));
    EXPECT_THAT(log.lines(), ElementsAre("[WARN] Cannot retrieve container name: environ.HOSTNAME "
                                         "not found ; /docker/ not found; /lxc/ not found"));
  }
  {
    LogCapture log;
    // With quiet set, the container-name warning is not logged either.
    EXPECT_FALSE(getProcessBindingsNS(42, true, false));
    EXPECT_THAT(log.lines(), IsEmpty());
  }
}

TEST_F(NsSearch, RowsOfOtherProcessesAndOtherStatesAreNotReported) {
  // Inode 5001 is listening but pid 42 does not hold it. 5002 is in state 01, and 5003's "0a" does
  // not match "0A".
  tree.Tables("c", {TcpRow(0, kAny8080, "0A", "5001"), TcpRow(1, kLoop3306, "01", "5002"),
                    TcpRow(2, kLoop3306, "0a", "5003")});
  tree.Socket(42, 3, "5002");
  tree.Socket(42, 4, "5003");
  // The link "socket:[50010]" must not count as inode 5001, and the link "xsocket:[5001]" is not a
  // socket link at all.
  tree.Fd(42, 5, "socket:[50010]");
  tree.Fd(42, 6, "xsocket:[5001]");
  EXPECT_THAT(getListenSockets(42), IsEmpty());
  EXPECT_FALSE(getProcessBindingsNS(42, false, false));
}

TEST_F(NsSearch, DescriptorOrderAndSorting) {
  // Descriptors in byte order of their names: 10, 2, 3.
  tree.Tables("c", {TcpRow(0, kAny8080, "0A", "5001"), TcpRow(1, kLoop3306, "0A", "5002")},
              {TcpRow(0, kAny6_22, "0A", "5003")});
  tree.Socket(42, 2, "5002");
  tree.Socket(42, 3, "5001");
  tree.Socket(42, 10, "5003");
  OptBindings unsorted = getProcessBindingsNS(42, false, false);
  ASSERT_TRUE(unsorted);
  // Unsorted, the bindings follow the descriptor names in byte order: 10 (tcp6), 2 and then 3.
  EXPECT_THAT(unsorted->bind, ElementsAre("[::]:22", "127.0.0.1:3306", "0.0.0.0:8080"));
  OptBindings sorted = getProcessBindingsNS(42, false, true);
  ASSERT_TRUE(sorted);
  EXPECT_THAT(sorted->bind, ElementsAre("0.0.0.0:8080", "127.0.0.1:3306", "[::]:22"));
  EXPECT_EQ(String(sorted), "HN=3f2a9c0b7d11@(0.0.0.0:8080,127.0.0.1:3306,[::]:22)");
}

TEST_F(NsSearch, SocketThroughTwoDescriptorsStandsTwice) {
  tree.Tables("c", {TcpRow(0, kAny8080, "0A", "5001")});
  tree.Socket(42, 3, "5001");
  // No deduplication: one socket reached through two descriptors gives two rows and two equal
  // bindings.
  tree.Socket(42, 7, "5001");
  EXPECT_EQ(getListenSockets(42).size(), 2u);
  OptBindings got = getProcessBindingsNS(42, false, false);
  ASSERT_TRUE(got);
  EXPECT_THAT(got->bind, ElementsAre("0.0.0.0:8080", "0.0.0.0:8080"));
}

TEST_F(NsSearch, DuplicateInodeAndBadAddressAreSkippedWithDebugLines) {
  // Inode 5001 appears in two rows and is skipped. The row for 5002 has a bad address and is
  // skipped too. Only 5003 yields a binding.
  tree.Tables("c", {TcpRow(0, kAny8080, "0A", "5001"), TcpRow(1, kLoop3306, "0A", "5001"),
                    TcpRow(2, "0100007G:0050", "0A", "5002"), TcpRow(3, kLoop3306, "0A", "5003")});
  tree.Socket(42, 3, "5001");
  tree.Socket(42, 4, "5002");
  tree.Socket(42, 5, "5003");
  ns_inode c = tree.NsInode("c"), host = tree.NsInode("host");
  LogCapture log(log::DEBUG);
  OptBindings got = getProcessBindingsNS(42, false, false);
  ASSERT_TRUE(got);
  EXPECT_THAT(got->bind, ElementsAre("127.0.0.1:3306"));
  // The last DEBUG line compares the process's namespace inode with the host's.
  EXPECT_THAT(log.At("DEBUG"),
              ElementsAre("GLS pid 42 has 2 sockets matching inode 5001",
                          "GLS pid 42 has 1 sockets matching inode 5002",
                          "GLS error parsing TCP address: 0100007G:0050",
                          "GLS pid 42 has 1 sockets matching inode 5003",
                          "GLS pid 42 socket binding for inode 5003: '127.0.0.1:3306'",
                          text::Format("pid 42 inode %d(!=%d) binding 127.0.0.1:3306", c, host)));
}

TEST_F(NsSearch, QuietKeepsOnlyTheSocketLines) {
  tree.Tables("c", {TcpRow(0, kAny8080, "0A", "5001")});
  tree.Socket(42, 3, "5001");
  LogCapture log(log::DEBUG);
  // Quiet drops the closing pid/inode line but keeps the per-socket DEBUG lines.
  ASSERT_TRUE(getProcessBindingsNS(42, true, false));
  EXPECT_THAT(log.At("DEBUG"),
              ElementsAre("GLS pid 42 has 1 sockets matching inode 5001",
                          "GLS pid 42 socket binding for inode 5001: '0.0.0.0:8080'"));
}

TEST_F(NsSearch, UnreadableDescriptorsGiveNothing) {
  tree.Tables("c", {TcpRow(0, kAny8080, "0A", "5001")});
  ::rmdir((tree.root() + "/42/fd").c_str());
  // The fd directory is replaced by a plain file, so opening it fails. That gives one WARN line
  // and no result.
  tree.dir().Write("42/fd", "");  // not a directory
  LogCapture log;
  EXPECT_FALSE(getProcessBindingsNS(42, false, false));
  ASSERT_EQ(log.At("WARN").size(), 1u);
  EXPECT_TRUE(log.At("WARN")[0].starts_with("Error opening  " + tree.root() + "/42/fd/ :"))
      << log.At("WARN")[0];
}

TEST_F(NsSearch, LabelsFromEveryKind) {
  tree.Tables("c", {TcpRow(0, kAny8080, "0A", "5001")});
  tree.Socket(42, 3, "5001");
  struct {
    std::vector<std::string> environ;
    std::string cgroup, label;
  } cases[] = {
      {{"HOSTNAME=web01"}, "4:devices:/docker/" + std::string(64, 'A') + "\n", "HN=aaaaaaaaaaaa"},
      {{}, "5:devices:/lxc/Web/system.slice/x.service\n", "LX=Web"},
  };
  for (const auto& c : cases) {
    tree.Environ(42, c.environ);
    tree.dir().Write("42/cgroup", c.cgroup);
    OptBindings got = getProcessBindingsNS(42, false, false);
    ASSERT_TRUE(got) << c.label;
    EXPECT_EQ(String(got), c.label + "@(0.0.0.0:8080)");
  }
}

}  // namespace
}  // namespace zel::ps
