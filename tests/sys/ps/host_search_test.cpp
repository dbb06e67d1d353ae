// The process bindings search on fixture proc trees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host_fixture.hpp"
#include "sys/ps/ps.hpp"

namespace zel::ps {
namespace {

using hosttest::FakeProc;
using hosttest::kTcp6Header;
using hosttest::kTcpHeader;
using hosttest::LogCapture;
using hosttest::Tcp6Line;
using hosttest::TcpLine;
using Lines = std::vector<std::string>;

constexpr ns_pid kPid = 500;
const std::string kAny6 = "00000000000000000000000000000000:0016";  // [::]:22
const std::string kAny4 = "00000000:0016";                          // 0.0.0.0:22

// sshd-like process 500: [::]:22 on descriptor 3 (inode 100), 0.0.0.0:22 on
// descriptor 4 (inode 200), a connection on 5 and other kinds of descriptors.
void SshdFixture(FakeProc& proc) {
  // Three rows listen (state 0A): 200 and 900 in tcp and 100 in tcp6, hence "found 3 listeners".
  // Row 300 is a connection (state 01). No descriptor of pid 500 holds 900.
  proc.Write("net/tcp", std::string(kTcpHeader) + TcpLine(0, kAny4, "0A", "200") +
                            TcpLine(1, "0100007F:0016", "01", "300") +
                            TcpLine(2, "0100007F:1F90", "0A", "900"));
  proc.Write("net/tcp6", std::string(kTcp6Header) + Tcp6Line(0, kAny6, "0A", "100"));
  proc.Fd(kPid, 0, "/dev/null");
  proc.Fd(kPid, 1, "pipe:[7]");
  proc.Fd(kPid, 2, "anon_inode:[eventpoll]");
  proc.Fd(kPid, 3, "socket:[100]");
  proc.Fd(kPid, 4, "socket:[200]");
  proc.Fd(kPid, 5, "socket:[300]");
}

// "found 3 listeners, 0 for" gives the listening rows in the host tables and in the process's own
// tables. Matched descriptors follow in descriptor order with their addresses.
const std::string kSshdLine =
    "[INFO] GPB found 3 listeners, 0 for [sshd] pid 500 (ppid 1): {file \"socket:[100]\" inode "
    "100 addr \"[::]:22\"} {file \"socket:[200]\" inode 200 addr \"0.0.0.0:22\"}";

TEST(HostSearch, DescriptorOrderOrSorted) {
  struct Case {
    bool sort;
    std::vector<std::string> want;
  };
  for (const auto& c :
       {Case{false, {"[::]:22", "0.0.0.0:22"}}, Case{true, {"0.0.0.0:22", "[::]:22"}}}) {
    FakeProc proc;
    SshdFixture(proc);
    LogCapture logs;
    // The arguments are pid, parent pid, process name and whether to sort.
    OptBindings got = GetProcessBindings(kPid, 1, "sshd", c.sort);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bind, c.want);
    EXPECT_EQ(got->namespace_, "");
    EXPECT_EQ(logs.lines(), Lines{kSshdLine});
  }
}

// VERBOSE appends each socket that matched no listening row, with "sockets 0".
TEST(HostSearch, VerboseAddsSocketCounts) {
  FakeProc proc;
  SshdFixture(proc);
  LogCapture logs(log::VERBOSE);
  OptBindings got = GetProcessBindings(kPid, 1, "sshd", false);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(logs.lines(), Lines{kSshdLine + " {file \"socket:[300]\" inode 300 sockets 0}"});
}

// An empty name is printed as [?], and the parent pid is printed as given, even when negative.
TEST(HostSearch, EmptyNameShowsAsQuestionMark) {
  FakeProc proc;
  SshdFixture(proc);
  LogCapture logs;
  ASSERT_TRUE(GetProcessBindings(kPid, -3, "", false).has_value());
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0].rfind("[INFO] GPB found 3 listeners, 0 for [?] pid 500 (ppid -3): ", 0),
            0u)
      << logs.lines()[0];
}

// A second listening row with inode 100 raises the count to 4. It also makes 100 ambiguous: it
// drops out of bind and shows at VERBOSE as "sockets 2".
TEST(HostSearch, InodeInTwoRowsGivesNoAddress) {
  FakeProc proc;
  SshdFixture(proc);
  // Inode 100 also in a second listening row.
  proc.Write("net/tcp6", std::string(kTcp6Header) + Tcp6Line(0, kAny6, "0A", "100") +
                             Tcp6Line(1, "00000000000000000000000001000000:0016", "0A", "100"));
  {
    LogCapture logs;
    OptBindings got = GetProcessBindings(kPid, 1, "sshd", false);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bind, std::vector<std::string>{"0.0.0.0:22"});
    EXPECT_EQ(logs.lines(), Lines{"[INFO] GPB found 4 listeners, 0 for [sshd] pid 500 (ppid 1): "
                                  "{file \"socket:[200]\" inode 200 addr \"0.0.0.0:22\"}"});
  }
  {
    LogCapture logs(log::VERBOSE);
    ASSERT_TRUE(GetProcessBindings(kPid, 1, "sshd", false).has_value());
    EXPECT_EQ(logs.lines(), Lines{"[INFO] GPB found 4 listeners, 0 for [sshd] pid 500 (ppid 1): "
                                  "{file \"socket:[100]\" inode 100 sockets 2} "
                                  "{file \"socket:[200]\" inode 200 addr \"0.0.0.0:22\"} "
                                  "{file \"socket:[300]\" inode 300 sockets 0}"});
  }
}

// A non-hex address digit puts the WARN level on the whole line. The line quotes the raw address
// and the row with its blanks collapsed. The decodable addresses are still returned.
TEST(HostSearch, UndecodableAddressWarns) {
  FakeProc proc;
  SshdFixture(proc);
  const std::string bad = TcpLine(3, "0100007G:0016", "0A", "400");
  proc.Write("net/tcp", std::string(kTcpHeader) + TcpLine(0, kAny4, "0A", "200") + bad);
  proc.Fd(kPid, 6, "socket:[400]");
  LogCapture logs;
  OptBindings got = GetProcessBindings(kPid, 1, "sshd", false);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bind, (std::vector<std::string>{"[::]:22", "0.0.0.0:22"}));
  EXPECT_EQ(logs.lines(),
            Lines{"[WARN] GPB found 3 listeners, 0 for [sshd] pid 500 (ppid 1): "
                  "{file \"socket:[100]\" inode 100 addr \"[::]:22\"} "
                  "{file \"socket:[200]\" inode 200 addr \"0.0.0.0:22\"} "
                  "{file \"socket:[400]\" inode 400 error parsing TCP addr \"0100007G:0016\" / "
                  "[3: 0100007G:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000 1000 "
                  "0 400 1 0000000000000000 100 0 0 10 0]}"});
}

// Without port digits, the only candidate fails. No bindings come back, but the WARN line is still
// written.
TEST(HostSearch, OnlyUndecodableAddressGivesNothingButTheWarning) {
  FakeProc proc;
  proc.Write("net/tcp", std::string(kTcpHeader) + TcpLine(0, "0100007F:", "0A", "400"));
  proc.Fd(kPid, 3, "socket:[400]");
  LogCapture logs;
  EXPECT_FALSE(GetProcessBindings(kPid, 1, "x", false).has_value());
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0].rfind("[WARN] GPB found 1 listeners, 0 for [x] pid 500 (ppid 1): "
                                  "{file \"socket:[400]\" inode 400 error parsing TCP addr "
                                  "\"0100007F:\" / [0: 0100007F: ",
                                  0),
            0u)
      << logs.lines()[0];
}

// At DEBUG, an empty root logs a line for each host table it cannot open. The silent first call
// shows that pid 0 is refused before any table is opened.
TEST(HostSearch, PidZeroReadsNothing) {
  FakeProc proc;  // no tables at all: reading one would write a DEBUG line
  LogCapture logs(log::DEBUG);
  EXPECT_FALSE(GetProcessBindings(0, 1, "x", false).has_value());
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_FALSE(GetProcessBindings(kPid, 1, "x", false).has_value());
  EXPECT_EQ(logs.lines().size(), 2u);  // tcp and tcp6 could not be opened
}

// With no listening row anywhere, the search ends without a line, even at VERBOSE and with socket
// descriptors present.
TEST(HostSearch, NoListenersAnywhereGivesNothingWithoutALine) {
  FakeProc proc;
  proc.Write("net/tcp", std::string(kTcpHeader) + TcpLine(0, "0100007F:0016", "01", "300"));
  proc.Fd(kPid, 3, "socket:[300]");
  proc.Fd(kPid, 4, "socket:[301]");
  LogCapture logs(log::VERBOSE);
  EXPECT_FALSE(GetProcessBindings(kPid, 1, "x", false).has_value());
  EXPECT_TRUE(logs.lines().empty());
}

// Pid 600 holds only non-listening sockets. It gets no answer, and a line appears only at VERBOSE.
TEST(HostSearch, ProcessListeningNowhere) {
  FakeProc proc;
  SshdFixture(proc);
  proc.Fd(600, 3, "socket:[300]");
  proc.Fd(600, 7, "socket:[301]");
  {
    LogCapture logs;
    EXPECT_FALSE(GetProcessBindings(600, 1, "idle", false).has_value());
    EXPECT_TRUE(logs.lines().empty());
  }
  {
    LogCapture logs(log::VERBOSE);
    EXPECT_FALSE(GetProcessBindings(600, 1, "idle", false).has_value());
    EXPECT_EQ(logs.lines(), Lines{"[INFO] GPB found 3 listeners, 0 for [idle] pid 600 (ppid 1): "
                                  "{file \"socket:[300]\" inode 300 sockets 0} "
                                  "{file \"socket:[301]\" inode 301 sockets 0}"});
  }
  {
    // With namespaces inspected, the process's own tables are read too.
    proc.Write("600/net/tcp", std::string(kTcpHeader) + TcpLine(0, kAny4, "0A", "200"));
    // A nonzero host inode turns namespace handling on. Pid 600 has no ns/net, so its own tables
    // are read: their one listener is counted, and each socket is repeated as an NS entry.
    SetHostNetNamespaceInodeForTest(4026531840);
    LogCapture logs(log::VERBOSE);
    EXPECT_FALSE(GetProcessBindings(600, 1, "idle", false).has_value());
    EXPECT_EQ(logs.lines(), Lines{"[INFO] GPB found 3 listeners, 1 for [idle] pid 600 (ppid 1): "
                                  "{file \"socket:[300]\" inode 300 sockets 0} "
                                  "{NS file \"socket:[300]\" inode 300 sockets 0} "
                                  "{file \"socket:[301]\" inode 301 sockets 0} "
                                  "{NS file \"socket:[301]\" inode 301 sockets 0}"});
  }
}

// A missing fd directory gives the warning and no answer. At VERBOSE the summary line still
// follows, with nothing after the colon.
TEST(HostSearch, MissingProcess) {
  FakeProc proc;
  SshdFixture(proc);
  const std::string dir = proc.path() + "/999/fd/";
  const std::string warning =
      "[WARN] Error opening  " + dir + " : open " + dir + ": No such file or directory";
  {
    LogCapture logs;
    EXPECT_FALSE(GetProcessBindings(999, 1, "gone", false).has_value());
    EXPECT_EQ(logs.lines(), Lines{warning});
  }
  {
    LogCapture logs(log::VERBOSE);
    EXPECT_FALSE(GetProcessBindings(999, 1, "gone", false).has_value());
    EXPECT_EQ(logs.lines(),
              (Lines{warning, "[INFO] GPB found 3 listeners, 0 for [gone] pid 999 (ppid 1):"}));
  }
}

// FakeProc leaves namespaces off, so the output is the same as the plain sshd search.
TEST(HostSearch, WithoutNamespacesTheProcessTablesAreNotRead) {
  FakeProc proc;
  SshdFixture(proc);
  // Would draw a warning if it were read.
  proc.Write("500/net/tcp", std::string(kTcpHeader) + "broken line\n");
  LogCapture logs;
  ASSERT_TRUE(GetProcessBindings(kPid, 1, "sshd", false).has_value());
  EXPECT_EQ(logs.lines(), Lines{kSshdLine});
}

// Socket 100 is found only in the process's own table and is logged as NS. Socket 200 is found in
// the host table, and socket 300 is not reported after it. The answer keeps only the host address
// and has no namespace label.
TEST(HostSearch, NamespacePassUntilTheFirstHostAddress) {
  FakeProc proc;
  proc.Write("net/tcp", std::string(kTcpHeader) + TcpLine(0, kAny4, "0A", "200"));
  proc.Write("500/net/tcp", std::string(kTcpHeader) + TcpLine(0, "0100007F:1F90", "0A", "100") +
                                TcpLine(1, "0100007F:1F91", "0A", "300") +
                                TcpLine(2, kAny4, "0A", "200"));
  proc.Fd(kPid, 3, "socket:[100]");
  proc.Fd(kPid, 4, "socket:[200]");
  proc.Fd(kPid, 5, "socket:[300]");
  SetHostNetNamespaceInodeForTest(4026531840);
  LogCapture logs;
  OptBindings got = GetProcessBindings(kPid, 1, "mixed", false);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bind, std::vector<std::string>{"0.0.0.0:22"});
  EXPECT_EQ(got->namespace_, "");
  EXPECT_EQ(logs.lines(), Lines{"[INFO] GPB found 1 listeners, 3 for [mixed] pid 500 (ppid 1): "
                                "{NS file \"socket:[100]\" inode 100 addr \"127.0.0.1:8080\"} "
                                "{file \"socket:[200]\" inode 200 addr \"0.0.0.0:22\"}"});
}

TEST(HostSearch, NamespaceOnlyAddressesWithoutAContainerGiveNothing) {
  // The process's namespace cannot be told (no ns/net), so the namespaced
  // search gives nothing: the line is written, no answer.
  FakeProc proc;
  proc.Write("net/tcp", std::string(kTcpHeader) + TcpLine(0, kAny4, "0A", "200"));
  // The first own-table row has a non-hex address; the second decodes.
  proc.Write("500/net/tcp", std::string(kTcpHeader) + TcpLine(0, "0100007G:1F90", "0A", "100") +
                                TcpLine(1, "0100007F:1F91", "0A", "300"));
  proc.Fd(kPid, 3, "socket:[100]");
  proc.Fd(kPid, 5, "socket:[300]");
  SetHostNetNamespaceInodeForTest(4026531840);
  LogCapture logs;
  EXPECT_FALSE(GetProcessBindings(kPid, 1, "c", false).has_value());
  ASSERT_EQ(logs.lines().size(), 1u);
  const std::string& line = logs.lines()[0];
  EXPECT_EQ(line.rfind("[WARN] GPB found 1 listeners, 2 for [c] pid 500 (ppid 1): {NS file "
                       "\"socket:[100]\" inode 100 error parsing TCP addr \"0100007G:1F90\" / [0: ",
                       0),
            0u)
      << line;
  // The NS entry for socket 300 still decodes after the failing entry for 100.
  EXPECT_NE(line.find("} {NS file \"socket:[300]\" inode 300 addr \"127.0.0.1:8081\"}"),
            std::string::npos)
      << line;
}

// Self and pid 500 link to the same namespace file, so the own-table count equals the host count
// of 3. The entries appear as plain "file" entries, not NS.
TEST(HostSearch, SameNamespaceAsThisProcessReadsTheTablesOnce) {
  FakeProc proc;
  SshdFixture(proc);
  std::string ns = proc.Write("nsfiles/host", "");
  proc.Symlink("self/ns/net", ns);
  proc.Symlink("500/ns/net", ns);
  // Never read: the process shares the namespace whose tables /net shows.
  proc.Write("500/net/tcp", std::string(kTcpHeader) + "broken line\n");
  SetHostNetNamespaceInodeForTest(4026531840);
  LogCapture logs;
  OptBindings got = GetProcessBindings(kPid, 1, "sshd", false);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bind, (std::vector<std::string>{"[::]:22", "0.0.0.0:22"}));
  EXPECT_EQ(logs.lines(), Lines{"[INFO] GPB found 3 listeners, 3 for [sshd] pid 500 (ppid 1): "
                                "{file \"socket:[100]\" inode 100 addr \"[::]:22\"} "
                                "{file \"socket:[200]\" inode 200 addr \"0.0.0.0:22\"}"});
}

TEST(HostSearch, DuplicatedDescriptorAndDescriptorOrder) {
  FakeProc proc;
  SshdFixture(proc);
  proc.Fd(kPid, 10, "socket:[200]");  // sorts before 3
  LogCapture logs;
  OptBindings got = GetProcessBindings(kPid, 1, "sshd", false);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bind, (std::vector<std::string>{"0.0.0.0:22", "[::]:22", "0.0.0.0:22"}));
  got = GetProcessBindings(kPid, 1, "sshd", true);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bind, (std::vector<std::string>{"0.0.0.0:22", "0.0.0.0:22", "[::]:22"}));
}

// Container process 700 in its own network namespace, named by HOSTNAME,
// listening on 0.0.0.0:8080 (inode 800) that only its own tables show.
void ContainerFixture(FakeProc& proc, ns_pid pid) {
  proc.Write("net/tcp", std::string(kTcpHeader) + TcpLine(0, kAny4, "0A", "200"));
  std::string host = proc.Write("nsfiles/host", "");
  std::string container = proc.Write("nsfiles/container", "");
  proc.Symlink("1/ns/net", host);
  const std::string p = std::to_string(pid);
  proc.Symlink(p + "/ns/net", container);
  // Entries are NUL-separated. The explicit length 32 keeps the inner and final NULs, which a
  // plain C string would cut off.
  proc.Write(p + "/environ", std::string("PATH=/bin\0HOSTNAME=3F2a9c0B7d11\0", 32));
  proc.Write(p + "/net/tcp", std::string(kTcpHeader) + TcpLine(0, "00000000:1F90", "0A", "800"));
  proc.Fd(pid, 3, "socket:[800]");
  struct stat st {};
  ASSERT_EQ(::stat(host.c_str(), &st), 0);
  // The host inode comes from pid 1's file, so the process's link to a different file marks it as
  // being in a container.
  SetHostNetNamespaceInodeForTest(st.st_ino);
}

// The part shared by both container tests; they add a different level prefix and ending.
const std::string kContainerLine =
    "GPB found 1 listeners, 1 for [web] pid 700 (ppid 1): {NS file \"socket:[800]\" inode 800 "
    "addr \"0.0.0.0:8080\"}";

// The bindings come from the process's own table, and namespace_ is the lowercased HOSTNAME label.
// The line ends with " OK".
TEST(HostSearch, ContainerProcessAnsweredWithItsLabel) {
  FakeProc proc;
  ContainerFixture(proc, 700);
  LogCapture logs;
  OptBindings got = GetProcessBindings(700, 1, "web", false);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bind, std::vector<std::string>{"0.0.0.0:8080"});
  EXPECT_EQ(got->namespace_, "HN=3f2a9c0b7d11");
  EXPECT_EQ(logs.lines(), Lines{"[INFO] " + kContainerLine + " OK"});
}

// When a second pid in the same namespace holds socket 800, the result is ambiguous. The call
// gives no answer, and the WARN line lists both pids.
TEST(HostSearch, ContainerBindingsHeldByTwoProcesses) {
  FakeProc proc;
  ContainerFixture(proc, 700);
  // A child in the same container holding the same socket.
  proc.Symlink("701/ns/net", proc.path() + "/nsfiles/container");
  // The explicit length 22 keeps the final NUL of the single entry.
  proc.Write("701/environ", std::string("HOSTNAME=3f2a9c0b7d11\0", 22));
  proc.Write("701/net/tcp", std::string(kTcpHeader) + TcpLine(0, "00000000:1F90", "0A", "800"));
  proc.Fd(701, 4, "socket:[800]");
  LogCapture logs;
  EXPECT_FALSE(GetProcessBindings(700, 1, "web", false).has_value());
  EXPECT_EQ(logs.lines(),
            Lines{"[WARN] " + kContainerLine +
                  " expected a single pid (700) to match \"HN=3f2a9c0b7d11@(0.0.0.0:8080)\", but "
                  "got 2: [700 701]"});
}

}  // namespace
}  // namespace zel::ps
