// Bindings of host processes end to end: real listening sockets, the query
// tool playing the peer and zel-proc running as nobody.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace zel::testing {
namespace {

// A process that holds listening and other sockets on fixed descriptors,
// then waits until it is killed. Descriptors 3..13 are sockets, so the
// descriptor names sort 10, 11, 12, 13, 3, ..., 9.
class Listener {
 public:
  // Ports of the listening sockets, by descriptor.
  struct Ports {
    int v4 = 0;      // 3: 127.0.0.1, and 7 (a duplicate of 3)
    int any6 = 0;    // 4: [::], IPv6 only
    int loop6 = 0;   // 5: [::1]
    int mapped = 0;  // 6: dual-stack on ::ffff:127.0.0.2
    int second = 0;  // 10: 127.0.0.1
    int third = 0;   // 12: 127.0.0.3
  };

  // Forks a child that opens the sockets and writes the six ports to the report pipe. The parent
  // reads until end of file. If the child fails, it writes the error text instead, and the failed
  // parse leaves that text in error_.
  explicit Listener(uid_t uid) {
    int report[2];
    if (::pipe(report) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      // Child never returns, so the child process cannot run the code that follows.
      Child(report[1], uid);
    }
    ::close(report[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(report[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(report[0]);
    std::istringstream in(text);
    in >> ports_.v4 >> ports_.any6 >> ports_.loop6 >> ports_.mapped >> ports_.second >>
        ports_.third;
    // All six ports must parse and the last must be positive; an error report makes the parse
    // fail.
    ok_ = in && ports_.third > 0;
    if (!ok_) error_ = text;
  }
  ~Listener() {
    // Kills and reaps the child, whose sockets exist only while it waits in pause; pid_ stays -1
    // when the pipe could not be made.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Copies would kill and reap the same child twice.
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }
  const Ports& ports() const { return ports_; }
  // The socket inode behind a descriptor, as the proc file system shows it.
  std::string Inode(int fd) const {
    char buf[64] = {};
    std::string path = "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd);
    // buf is zero-filled and readlink gets one byte less than its size, so the target stays
    // NUL-terminated. A failed readlink yields "".
    if (::readlink(path.c_str(), buf, sizeof buf - 1) <= 0) return "";
    std::string t = buf;  // socket:[N]
    // Strips the 8-byte "socket:[" and the closing "]": "socket:[12345]" has 14 bytes, and
    // substr(8, 5) gives "12345".
    return t.substr(8, t.size() - 9);
  }

 private:
  [[noreturn]] static void Fail(int out, const std::string& what) {
    // errno is read into the message before the write can change it.
    std::string msg = what + ": " + std::strerror(errno) + "\n";
    ssize_t ignored = ::write(out, msg.data(), msg.size());
    (void)ignored;
    ::_exit(1);
  }

  static int Port(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    // Listeners bind port 0, so the real port is read back with getsockname. The family picks the
    // address layout.
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }

  // A socket on the lowest free descriptor, which must be `want`.
  static int Socket(int out, int want, int family, int type) {
    // With 3..99 closed, socket takes the lowest free descriptor; any other number means the
    // layout is broken.
    int fd = ::socket(family, type, 0);
    if (fd != want) Fail(out, "socket on descriptor " + std::to_string(want));
    return fd;
  }

  static void Listen4(int out, int fd, const char* ip) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed address leaves port 0, so the kernel picks a free port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail(out, ip);
    if (::listen(fd, 4) != 0) Fail(out, "listen");
  }

  static void Listen6(int out, int fd, const char* ip, int v6only) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, ip, &a.sin6_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail(out, ip);
    if (::listen(fd, 4) != 0) Fail(out, "listen");
  }

  [[noreturn]] static void Child(int report, uid_t uid) {
    // The report pipe moves out of the way; 3..99 become free.
    int out = ::fcntl(report, F_DUPFD_CLOEXEC, 100);
    for (int fd = 3; fd < 100; ++fd) ::close(fd);
    // setgroups and setgid must come before setuid, because they need privileges that setuid to
    // uid gives up. uid 0 keeps root.
    if (uid != 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(uid) != 0)) {
      Fail(out, "setuid");
    }
    // Changing the user made the process non-dumpable, which hides its
    // descriptors even from its own user; a started program would be dumpable.
    if (::prctl(PR_SET_DUMPABLE, 1) != 0) Fail(out, "prctl");
    int s3 = Socket(out, 3, AF_INET, SOCK_STREAM);
    Listen4(out, s3, "127.0.0.1");
    Listen6(out, Socket(out, 4, AF_INET6, SOCK_STREAM), "::", 1);
    Listen6(out, Socket(out, 5, AF_INET6, SOCK_STREAM), "::1", 1);
    Listen6(out, Socket(out, 6, AF_INET6, SOCK_STREAM), "::ffff:127.0.0.2", 0);
    // Descriptors 3 to 6 are taken, so the duplicate of 3 must land on 7.
    if (::dup(s3) != 7) Fail(out, "dup");
    Socket(out, 8, AF_INET, SOCK_STREAM);  // never bound
    Socket(out, 9, AF_INET, SOCK_DGRAM);   // not TCP
    Listen4(out, Socket(out, 10, AF_INET, SOCK_STREAM), "127.0.0.1");
    // 11: a connected socket, 12: a listener, 13: the accepted end of 11.
    int c = Socket(out, 11, AF_INET, SOCK_STREAM);
    Listen4(out, Socket(out, 12, AF_INET, SOCK_STREAM), "127.0.0.3");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The port of 12 is chosen by the kernel, so it is read back before connecting.
    to.sin_port = htons(static_cast<uint16_t>(Port(12)));
    ::inet_pton(AF_INET, "127.0.0.3", &to.sin_addr);
    if (::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) Fail(out, "connect");
    // The accepted connection takes the next free descriptor, which must be 13.
    if (::accept(12, nullptr, nullptr) != 13) Fail(out, "accept");

    // Written in the same order that the constructor reads them into Ports.
    std::string ports = std::to_string(Port(3)) + " " + std::to_string(Port(4)) + " " +
                        std::to_string(Port(5)) + " " + std::to_string(Port(6)) + " " +
                        std::to_string(Port(10)) + " " + std::to_string(Port(12)) + "\n";
    ssize_t ignored = ::write(out, ports.data(), ports.size());
    (void)ignored;
    ::close(out);
    // The sockets stay open while the process waits; only the destructor's SIGKILL ends it.
    for (;;) ::pause();
  }

  pid_t pid_ = -1;
  bool ok_ = false;
  std::string error_;
  Ports ports_;
};

struct Answer {
  // True only when the query tool exited with 0 and its JSON listed exactly one process with this
  // pid.
  bool ok = false;
  std::vector<std::string> bind;
  std::string ns;
  std::string err;  // zel-proc's log lines, date and pid normalised
};

// Runs the query tool as root for one pid; it runs zel-proc as nobody.
Answer Query(int64_t pid, std::vector<std::string> flags) {
  // The query tool is run as root, and "--json" and the pid come after any flags. Each failure
  // appends a note to err, except a pid mismatch, which returns with ok false.
  RunOptions opts;
  opts.uid = 0;
  opts.gid = 0;
  opts.args = std::move(flags);
  opts.args.push_back("--json");
  opts.args.push_back(std::to_string(pid));
  opts.env = {{"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}};
  RunResult r = Run(ZEL_PROC_QUERY_BINARY, opts);
  Answer a;
  a.err = NormalizeLog(r.err);
  if (r.exitCode != 0) {
    a.err += "\n(query tool exit " + std::to_string(r.exitCode) + ")";
    return a;
  }
  // The call does not throw; bad JSON yields a discarded value, which is checked next.
  auto doc = nlohmann::json::parse(r.out, nullptr, false);
  if (doc.is_discarded() || doc["processes"].size() != 1) {
    a.err += "\n(output: " + r.out + ")";
    return a;
  }
  const auto& p = doc["processes"][0];
  if (p["pid"].get<int64_t>() != pid) return a;
  a.bind = p["bind"].get<std::vector<std::string>>();
  a.ns = p["namespace"].get<std::string>();
  a.ok = true;
  return a;
}

// The lines of a log text that contain `needle`.
std::vector<std::string> LinesWith(const std::string& log, const std::string& needle) {
  // Splits on "\n", so a line is matched without its newline.
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

class HostBindings : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "needs root to run zel-proc as another user";
  }
};

TEST_F(HostBindings, ListenerOfTheSameUser) {
  // The listener runs as nobody, the same user zel-proc runs as, so its descriptors are readable
  // without extra capabilities.
  Listener l(kNobody);
  ASSERT_TRUE(l.ok()) << l.error();
  const auto& p = l.ports();
  const std::string v4 = "127.0.0.1:" + std::to_string(p.v4);
  // Only listening TCP sockets count, so the unbound 8, the UDP 9 and the connected 11 and 13 are
  // left out. Names sort as strings, putting 10 and 12 before 3. The dual-stack socket reports its
  // plain IPv4 address.
  const std::vector<std::string> inDescriptorOrder = {
      "127.0.0.1:" + std::to_string(p.second),  // 10
      "127.0.0.3:" + std::to_string(p.third),   // 12
      v4,                                       // 3
      "[::]:" + std::to_string(p.any6),         // 4
      "[::1]:" + std::to_string(p.loop6),       // 5
      "127.0.0.2:" + std::to_string(p.mapped),  // 6
      v4,                                       // 7, the duplicate of 3
  };
  // Descriptor 7 repeats the address of 3, and the duplicate is kept in both orders.
  std::vector<std::string> sorted = inDescriptorOrder;
  std::sort(sorted.begin(), sorted.end());

  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> want;
  };
  for (const auto& c : {Case{{}, inDescriptorOrder}, Case{{"--sort"}, sorted},
                        Case{{"--no-caps"}, inDescriptorOrder}}) {
    Answer a = Query(l.pid(), c.flags);
    ASSERT_TRUE(a.ok) << a.err;
    EXPECT_EQ(a.bind, c.want) << a.err;
    EXPECT_EQ(a.ns, "");
  }

  // The diagnostic line: one piece per listening descriptor, in name order.
  Answer a = Query(l.pid(), {});
  // Each listening descriptor adds one piece with the socket's inode, read from the listener's own
  // descriptor link, and its address.
  auto piece = [&](int fd, const std::string& addr) {
    std::string inode = l.Inode(fd);
    return " {file \"socket:[" + inode + "]\" inode " + inode + " addr \"" + addr + "\"}";
  };
  const std::string pieces = piece(10, inDescriptorOrder[0]) + piece(12, inDescriptorOrder[1]) +
                             piece(3, v4) + piece(4, inDescriptorOrder[3]) +
                             piece(5, inDescriptorOrder[4]) + piece(6, inDescriptorOrder[5]) +
                             piece(7, v4);
  auto lines = LinesWith(a.err, "GPB found ");
  ASSERT_EQ(lines.size(), 1u) << a.err;
  // The counts and the bracketed part may hold any value. The pid is the listener, and the ppid is
  // this test process, which forked it.
  const std::regex header(
      R"(\[zel-proc\] \[INFO\] pid\[N\] GPB found \d+ listeners, \d+ for \[[^\]]*\] pid )" +
      std::to_string(l.pid()) + R"( \(ppid )" + std::to_string(::getpid()) + R"(\):)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(lines[0], m, header)) << lines[0];
  // The header must start the line, and the rest of the line must equal the pieces exactly.
  EXPECT_EQ(m.position(0), 0);
  EXPECT_EQ(lines[0].substr(static_cast<size_t>(m.length(0))), pieces);
}

TEST_F(HostBindings, ProcessOfAnotherUserWithoutCapabilities) {
  Listener l(0);  // root's process
  ASSERT_TRUE(l.ok()) << l.error();
  const std::string dir = "/proc/" + std::to_string(l.pid()) + "/fd/";
  // --no-caps leaves zel-proc as nobody without capabilities, so root's descriptor directory
  // cannot be opened. The result is one warning, no bindings and no "GPB found" line, while the
  // query still succeeds.
  Answer a = Query(l.pid(), {"--no-caps"});
  ASSERT_TRUE(a.ok) << a.err;
  EXPECT_TRUE(a.bind.empty());
  EXPECT_EQ(a.ns, "");
  EXPECT_EQ(LinesWith(a.err, "Error opening"),
            std::vector<std::string>{"[zel-proc] [WARN] pid[N] Error opening  " + dir + " : open " +
                                     dir + ": Permission denied"})
      << a.err;
  EXPECT_TRUE(LinesWith(a.err, "GPB found").empty()) << a.err;

  // With the capabilities the query tool gives by default, root's process
  // is answered like any other.
  Answer withCaps = Query(l.pid(), {});
  ASSERT_TRUE(withCaps.ok) << withCaps.err;
  // Skips when the query tool could not grant capabilities, since the rest depends on them.
  if (!LinesWith(withCaps.err, "setcap failed").empty()) {
    GTEST_SKIP() << "setcap is not available: " << withCaps.err;
  }
  // 7 is the same count as for the same-user listener: six listening descriptors plus the
  // duplicate on 7.
  EXPECT_EQ(withCaps.bind.size(), 7u) << withCaps.err;
  EXPECT_TRUE(LinesWith(withCaps.err, "Error opening").empty()) << withCaps.err;
}

TEST_F(HostBindings, MissingProcess) {
  int64_t pidMax = 0;
  // Reads the kernel's process-id limit, so the queried pid is beyond every pid the system can
  // assign.
  std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
  ASSERT_GT(pidMax, 0);
  const int64_t missing = pidMax + 1;  // never a process id
  const std::string dir = "/proc/" + std::to_string(missing) + "/fd/";
  Answer a = Query(missing, {});
  // A missing process still yields a successful answer with no bindings and one "No such file or
  // directory" warning.
  ASSERT_TRUE(a.ok) << a.err;
  EXPECT_TRUE(a.bind.empty());
  EXPECT_EQ(a.ns, "");
  EXPECT_EQ(LinesWith(a.err, "Error opening"),
            std::vector<std::string>{"[zel-proc] [WARN] pid[N] Error opening  " + dir + " : open " +
                                     dir + ": No such file or directory"})
      << a.err;
}

}  // namespace
}  // namespace zel::testing
