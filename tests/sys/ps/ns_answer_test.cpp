// The namespaced answer of the bindings search: a container process is
// answered with its label only when its addresses agree with the namespaced
// search and no other process shows them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// The log prefix GetProcessBindings writes: no host listeners, one namespaced binding for label
// [web], pid 42 and ppid 7.
const std::string kHeader = "GPB found 0 listeners, 1 for [web] pid 42 (ppid 7):";
// The piece describing the one socket found: the descriptor's link, its inode and the decoded
// address.
const std::string kPiece = R"( {NS file "socket:[5001]" inode 5001 addr "0.0.0.0:8080"})";
// The answer string is the label and then the addresses in parentheses; the label is the fixture's
// HOSTNAME in lower case.
const std::string kRecord = "HN=3f2a9c0b7d11@(0.0.0.0:8080)";

class NsAnswer : public ::testing::Test {
 protected:
  // Process 42 in namespace "c" listens on 0.0.0.0:8080; the host listens
  // nowhere.
  void SetUp() override {
    tree.Namespace("c");
    tree.Tables("c", {TcpRow(0, "00000000:1F90", "0A", "5001")});
    tree.Process(42, "c", {"HOSTNAME=3F2a9c0B7d11"});
    // A pipe descriptor that the descriptor walk has to pass over.
    tree.Fd(42, 0, "pipe:[12]");
    tree.Socket(42, 3, "5001");
  }
  ProcTree tree;
};

// Pid 42 is the only holder of inode 5001, so the record is returned and one INFO line ends with "
// OK".
TEST_F(NsAnswer, SingleOwnerIsAnsweredWithItsLabel) {
  LogCapture log;
  OptBindings got = GetProcessBindings(42, 7, "web", false);
  ASSERT_TRUE(got);
  EXPECT_EQ(String(got), kRecord);
  EXPECT_THAT(log.lines(), ElementsAre("[INFO] " + kHeader + kPiece + " OK"));
}

// A second process in the same namespace holds inode 5001, so the walk finds two pids. The binding
// is refused with a WARN line that lists both.
TEST_F(NsAnswer, SharedSocketIsRefused) {
  tree.Process(43, "c", {"HOSTNAME=3F2a9c0B7d11"});
  tree.Socket(43, 3, "5001");
  LogCapture log;
  EXPECT_FALSE(GetProcessBindings(42, 7, "web", false));
  EXPECT_THAT(log.lines(),
              ElementsAre("[WARN] " + kHeader + kPiece + " expected a single pid (42) to match \"" +
                          kRecord + "\", but got 2: [42 43]"));
}

TEST_F(NsAnswer, OtherOwnerIsRefused) {
  // Process 1 holds the socket too but is never walked: the one match is 42.
  tree.Process(1, "c", {"HOSTNAME=3F2a9c0B7d11"});
  tree.Socket(1, 3, "5001");
  LogCapture log;
  // Arguments are pid, host addresses, namespaced addresses, log prefix, line level and sort flag.
  // A value holding false is a decided refusal, not a fall-through.
  NamespacedDecision got = namespacedAnswer(1, {}, {"0.0.0.0:8080"}, "D:", log::INFO, false);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(*got);
  EXPECT_THAT(log.lines(), ElementsAre("[WARN] D: expected a single pid (1) to match \"" + kRecord +
                                       "\", but got 1: [42]"));
}

// Without HOSTNAME and with the default cgroup there is no label. A WARN line gives each source
// that failed, and the INFO line is logged without " OK".
TEST_F(NsAnswer, UnnamedContainerFallsThrough) {
  tree.Environ(42, {"PATH=/bin"});
  LogCapture log;
  EXPECT_FALSE(GetProcessBindings(42, 7, "web", false));
  EXPECT_THAT(log.lines(),
              ElementsAre("[WARN] Cannot retrieve container name: environ.HOSTNAME not found ; "
                          "/docker/ not found; /lxc/ not found",
                          "[INFO] " + kHeader + kPiece));
}

// The decision itself, with addresses that disagree with the namespaced
// search and with the line level that the search hands over.
TEST_F(NsAnswer, Decisions) {
  // decided tells whether namespacedAnswer returns a value at all, result is the String of that
  // value ("" when refused), and lines is the exact log.
  struct {
    const char* name;
    std::vector<std::string> hostAddrs, nsAddrs;
    log::LogLevel level;
    bool decided;
    std::string result;
    std::vector<std::string> lines;
  } cases[] = {
      {"agree", {}, {"0.0.0.0:8080"}, log::INFO, true, kRecord, {"[INFO] D: OK"}},
      {"agree at warn level", {}, {"0.0.0.0:8080"}, log::WARN, true, kRecord, {"[WARN] D: OK"}},
      {"other address",
       {},
       {"0.0.0.0:9090"},
       log::INFO,
       true,
       "",
       {"[WARN] D: binding \"" + kRecord + "\" does not match \"HN=3f2a9c0b7d11@(0.0.0.0:9090)\""}},
      {"two addresses",
       {},
       {"0.0.0.0:8080", "0.0.0.0:8080"},
       log::INFO,
       true,
       "",
       {"[WARN] D: binding \"" + kRecord +
        "\" does not match \"HN=3f2a9c0b7d11@(0.0.0.0:8080,0.0.0.0:8080)\""}},
      {"address that does not normalise",
       {},
       {"0.0.0.0:8080", "localhost:8080"},
       log::INFO,
       true,
       "",
       {"[WARN] D: binding \"" + kRecord + "\" does not match \"\""}},
      {"host addresses", {"10.0.0.1:80"}, {"0.0.0.0:8080"}, log::INFO, false, "", {}},
      {"no namespace addresses", {}, {}, log::INFO, false, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // The line level only sets the level of the " OK" line, while mismatches always log at WARN.
    // Any host address, or no namespaced address, leaves the question undecided with no log.
    NamespacedDecision got = namespacedAnswer(42, c.hostAddrs, c.nsAddrs, "D:", c.level, false);
    ASSERT_EQ(got.has_value(), c.decided);
    if (got) {
      EXPECT_EQ(String(*got), c.result);
    }
    EXPECT_EQ(log.lines(), c.lines);
  }
}

// The rows that the search has read serve the namespaced search and the walk:
// the tables are not read again (here they would say port 8080).
TEST_F(NsAnswer, RowsReadByTheSearchServeTheWholeAnswer) {
  tree.Process(43, "c", {"HOSTNAME=3F2a9c0B7d11"});
  tree.Socket(43, 3, "5001");
  SocketTable rows;
  // This row is passed in as the table, so the walk finds inode 5001 in pids 42 and 43 without
  // reading the files. The record in the warning comes from the namespaced addresses.
  rows.push_back({"0:", "00000000:2382", "00000000:0000", "0A", "00000000:00000000", "00:00000000",
                  "00000000", "65534", "0", "5001"});
  LogCapture log;
  NamespacedDecision got =
      namespacedAnswer(42, {}, {"0.0.0.0:9090"}, "D:", log::INFO, false, &rows);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(*got);
  EXPECT_THAT(log.lines(), ElementsAre("[WARN] D: expected a single pid (42) to match "
                                       "\"HN=3f2a9c0b7d11@(0.0.0.0:9090)\", but got 2: [42 43]"));
}

TEST_F(NsAnswer, NothingFoundThroughTheNamespaceFallsThrough) {
  SetHostNetNamespaceInodeForTest(tree.NsInode("c"));  // 42 now counts as a host process
  LogCapture log;
  // The search finds nothing through the namespace, so there is no decision and no log line.
  EXPECT_FALSE(namespacedAnswer(42, {}, {"0.0.0.0:8080"}, "D:", log::INFO, false).has_value());
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(NsAnswer, SortedAnswer) {
  tree.Tables("c", {TcpRow(0, "00000000:1F90", "0A", "5001")},
              {TcpRow(0, "00000000000000000000000000000000:0016", "0A", "5002")});
  // Fd 2 holds the tcp6 socket and fd 3 the tcp one, so the walk in name order lists [::]:22
  // first.
  tree.Socket(42, 2, "5002");  // byte order: 2 before 3
  LogCapture log;
  OptBindings unsorted = GetProcessBindings(42, 7, "", false);
  ASSERT_TRUE(unsorted);
  EXPECT_EQ(String(unsorted), "HN=3f2a9c0b7d11@([::]:22,0.0.0.0:8080)");
  OptBindings sorted = GetProcessBindings(42, 7, "", true);
  ASSERT_TRUE(sorted);
  EXPECT_EQ(String(sorted), "HN=3f2a9c0b7d11@(0.0.0.0:8080,[::]:22)");
  // One INFO line is logged for each call.
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(
      log.lines()[0].starts_with("[INFO] GPB found 0 listeners, 2 for [?] pid 42 (ppid 7):"))
      << log.lines()[0];
  EXPECT_TRUE(log.lines()[0].ends_with(" OK")) << log.lines()[0];
}

}  // namespace
}  // namespace zel::ps
