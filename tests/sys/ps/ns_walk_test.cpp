// Matching processes: the walk over the proc root for every process that
// shows a given set of namespaced bindings.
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

const std::string kA = "0100000A:0050";  // 10.0.0.1:80
const std::string kB = "0200000A:0050";  // 10.0.0.2:80
const std::string kC = "0300000A:0050";  // 10.0.0.3:80
const std::string kLabel = "HN=0123456789ab";

Bindings Web(std::vector<std::string> binds, std::string label = kLabel) {
  return Bindings{std::move(binds), std::move(label)};
}

class NsWalk : public ::testing::Test {
 protected:
  // Namespace "c" listens on A (inode 7001), B (7002) and C (7003).
  void SetUp() override {
    tree.Namespace("c");
    tree.Tables("c", {TcpRow(0, kA, "0A", "7001"), TcpRow(1, kB, "0A", "7002"),
                      TcpRow(2, kC, "0A", "7003")});
  }
  void Container(ns_pid pid, std::vector<std::string> inodes, std::string ns = "c",
                 std::string hostname = "0123456789ab") {
    tree.Process(pid, ns, {"HOSTNAME=" + hostname});
    int fd = 3;
    for (const auto& i : inodes) tree.Socket(pid, fd++, i);
  }
  ProcTree tree;
};

// A parent and its child holding the same socket are both listed, in byte
// order of their names (100 before 99).
TEST_F(NsWalk, ParentAndChildInNameOrder) {
  Container(99, {"7001"});
  Container(100, {"7001"});
  LogCapture log;
  EXPECT_THAT(getBindingsPIDs(Web({"10.0.0.1:80"}), false, false), ElementsAre(100, 99));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(NsWalk, SingleOwner) {
  Container(42, {"7001"});
  Container(43, {"7002"});  // same namespace and label, other socket
  EXPECT_THAT(getBindingsPIDs(Web({"10.0.0.1:80"}), false, false), ElementsAre(42));
  EXPECT_THAT(getBindingsPIDs(Web({"10.0.0.2:80"}), false, false), ElementsAre(43));
  EXPECT_THAT(getBindingsPIDs(Web({"10.0.0.3:80"}), false, false), IsEmpty());
}

TEST_F(NsWalk, SecondContainerWithSameLabelAndAddresses) {
  tree.Namespace("d");
  tree.Tables("d", {TcpRow(0, kA, "0A", "8001")});
  Container(42, {"7001"});
  Container(50, {"8001"}, "d");
  Container(51, {"8001"}, "d", "ba9876543210");  // other label
  EXPECT_THAT(getBindingsPIDs(Web({"10.0.0.1:80"}), false, false), ElementsAre(42, 50));
  EXPECT_THAT(getBindingsPIDs(Web({"10.0.0.1:80"}, "HN=ba9876543210"), false, false),
              ElementsAre(51));
}

TEST_F(NsWalk, HostProcessWithSameAddressesIsNotListed) {
  tree.Tables("host", {TcpRow(0, kA, "0A", "9001")});
  tree.Process(60, "host", {"HOSTNAME=0123456789ab"});
  tree.Socket(60, 3, "9001");
  EXPECT_THAT(getBindingsPIDs(Web({"10.0.0.1:80"}), false, false), IsEmpty());
  EXPECT_THAT(getBindingsPIDs(Web({"10.0.0.1:80"}, ""), false, false), IsEmpty());
}

TEST_F(NsWalk, EqualityAndContainment) {
  Container(42, {"7001", "7002", "7003"});
  Bindings ac = Web({"10.0.0.1:80", "10.0.0.3:80"});
  EXPECT_THAT(getBindingsPIDs(ac, false, false), IsEmpty());
  EXPECT_THAT(getBindingsPIDs(ac, true, false), ElementsAre(42));
  Bindings abc = Web({"10.0.0.1:80", "10.0.0.2:80", "10.0.0.3:80"});
  EXPECT_THAT(getBindingsPIDs(abc, false, false), ElementsAre(42));
  EXPECT_THAT(getBindingsPIDs(abc, true, false), ElementsAre(42));
  // Same count in another order: neither equal nor contained.
  Bindings cba = Web({"10.0.0.3:80", "10.0.0.2:80", "10.0.0.1:80"});
  EXPECT_THAT(getBindingsPIDs(cba, false, false), IsEmpty());
  EXPECT_THAT(getBindingsPIDs(cba, true, false), IsEmpty());
  // Another label contains nothing.
  EXPECT_THAT(getBindingsPIDs(Web({"10.0.0.1:80"}, "LX=web"), true, false), IsEmpty());
}

TEST_F(NsWalk, SortBindsIsHandedOn) {
  Container(42, {"7003", "7001"});
  EXPECT_THAT(getBindingsPIDs(Web({"10.0.0.3:80", "10.0.0.1:80"}), false, false), ElementsAre(42));
  EXPECT_THAT(getBindingsPIDs(Web({"10.0.0.3:80", "10.0.0.1:80"}), false, true), IsEmpty());
  EXPECT_THAT(getBindingsPIDs(Web({"10.0.0.1:80", "10.0.0.3:80"}), false, true), ElementsAre(42));
}

// Only numeric directories above 1 are processes. Records are compared by
// their texts, so an unlabelled record whose one address reads like a
// labelled record equals that record.
TEST_F(NsWalk, OnlyNumericDirectoriesAboveOne) {
  Container(42, {"7001"});
  Container(0, {"7001"});
  tree.dir().Symlink("1/environ", tree.root() + "/42/environ");
  tree.dir().Symlink("1/fd", tree.root() + "/42/fd");
  tree.dir().Symlink("1/net", tree.root() + "/nets/c");
  tree.dir().Write("1/cgroup", "");
  // 1 is in the host's namespace here; give it the container's instead.
  tree.dir().Symlink("1/ns/net", tree.NsFile("c"));
  Container(7, {"7001"});
  tree.dir().Symlink("self", tree.root() + "/7");
  tree.dir().Symlink("77", tree.root() + "/7");
  tree.dir().Write("78", "");
  for (const char* name : {"sys", "1x", "-5", "+5", "18446744073709551616"}) {
    tree.dir().Symlink(std::string(name), tree.root() + "/7");
  }
  for (bool contains : {false, true}) {
    EXPECT_THAT(getBindingsPIDs(Web({"10.0.0.1:80"}), contains, false), ElementsAre(42, 7));
  }
  EXPECT_THAT(getBindingsPIDs(Web({kLabel + "@(10.0.0.1:80)"}, ""), false, false),
              ElementsAre(42, 7));
}

TEST_F(NsWalk, NonNumericDirectoriesAreSkipped) {
  Container(42, {"7001"});
  for (const char* name : {"sys", "1x", "-5", "+5", "18446744073709551616", "self"}) {
    tree.dir().Mkdir(name);
    for (const char* sub : {"environ", "cgroup", "fd", "net"}) {
      tree.dir().Symlink(std::string(name) + "/" + sub, tree.root() + "/42/" + sub);
    }
    tree.dir().Symlink(std::string(name) + "/ns/net", tree.NsFile("c"));
  }
  EXPECT_THAT(getBindingsPIDs(Web({"10.0.0.1:80"}), false, false), ElementsAre(42));
}

// Processes of one namespace share one reading of its tables, but a process
// whose tables are gone (it has just ended) does not empty them for the rest.
TEST_F(NsWalk, VanishedProcessDoesNotHideItsNamespace) {
  Container(42, {"7001"});
  ::unlink((tree.root() + "/42/net").c_str());
  Container(43, {"7001"});
  Container(44, {"7001"});
  EXPECT_THAT(getBindingsPIDs(Web({"10.0.0.1:80"}), false, false), ElementsAre(43, 44));
}

TEST_F(NsWalk, UnreadableRootGivesNothing) {
  Container(42, {"7001"});
  SetProcRootForTest(tree.root() + "/missing");
  EXPECT_THAT(getBindingsPIDs(Web({"10.0.0.1:80"}), false, false), IsEmpty());
}

TEST_F(NsWalk, NamespacesOffGiveNothing) {
  Container(42, {"7001"});
  SetHostNetNamespaceInodeForTest(0);
  EXPECT_THAT(getBindingsPIDs(Web({"10.0.0.1:80"}), false, false), IsEmpty());
}

// Processes whose container cannot be named never match, and the walk is
// quiet about them.
TEST_F(NsWalk, UnnamedContainersNeverMatchQuietly) {
  Container(42, {"7001"});
  tree.Process(43, "c", {"PATH=/bin"});
  tree.Socket(43, 3, "7001");
  LogCapture log;
  EXPECT_THAT(getBindingsPIDs(Web({"10.0.0.1:80"}), false, false), ElementsAre(42));
  EXPECT_THAT(log.lines(), IsEmpty());
}

}  // namespace
}  // namespace zel::ps
