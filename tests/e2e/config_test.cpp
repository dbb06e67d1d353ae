// Configuration of the built zel-proc: the print-and-exit options, the
// license switch, configuration errors and configuration files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/help_page.hpp"
#include "support/support.hpp"

namespace zel::testing {
namespace {

// Each run gets only this PATH unless a test adds a ZEL_ variable itself, so inherited settings
// cannot change the result.
const std::map<std::string, std::string> kEnv = {{"PATH", "/usr/bin:/bin"}};

class ConfigE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip comes before the PrivateCopy is made, so no copy is created on a run without root.
    if (!IsRoot()) GTEST_SKIP() << "running zel-proc as another user needs root";
    exe_ = std::make_unique<PrivateCopy>();
  }

  // Runs the per-test private copy with exactly the given arguments and environment.
  RunResult Start(std::vector<std::string> args, std::map<std::string, std::string> env = kEnv) {
    RunOptions o;
    o.args = std::move(args);
    o.env = std::move(env);
    return zel::testing::Run(exe_->path(), o);
  }

  // Returns stdout of "-build-version" unchanged, including its trailing newline; HelpJson strips
  // that newline before use.
  std::string BuildVersion() {
    auto r = Start({"-build-version"});
    EXPECT_EQ(r.exitCode, 0);
    return r.out;
  }

  std::unique_ptr<PrivateCopy> exe_;
  // Temporary directory for configuration files written by a test; the file paths used below are
  // built from it.
  TempDir dir_;
};

TEST_F(ConfigE2E, Version) {
  // "--" is accepted like "-", and "-version" wins over "-license" and "-help" whatever their
  // order.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-version"}, {"--version"}, {"-version", "-license"}, {"-help", "-version"}}) {
    auto r = Start(args);
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_EQ(r.out, "zel-proc version 1.9.124\n");
    EXPECT_EQ(r.err, "");
  }
  auto env = kEnv;
  // The environment variable alone acts like "-version" on the command line.
  env["ZEL_VERSION"] = "1";
  auto r = Start({}, env);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "zel-proc version 1.9.124\n");
}

TEST_F(ConfigE2E, BuildVersion) {
  auto r = Start({"-build-version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  static const std::regex kBuild(R"(# Built [^\n]+ with [^\n]+ at [0-9a-f]{40}\n)");
  EXPECT_TRUE(std::regex_match(r.out, kBuild)) << r.out;
}

TEST_F(ConfigE2E, HelpAndShortHelp) {
  // All three spellings print the same page that the in-process usage test expects.
  for (const char* opt : {"-help", "-h", "--help"}) {
    auto r = Start({opt});
    EXPECT_EQ(r.exitCode, 0) << opt;
    EXPECT_EQ(r.out, kHelpPage) << opt;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ConfigE2E, HelpJson) {
  std::string build = BuildVersion();
  ASSERT_FALSE(build.empty());
  // Drops the newline that "-build-version" prints, so the string matches the build version
  // embedded in the JSON.
  build.pop_back();
  const std::string want = HelpJson(build);

  for (const auto& args :
       std::vector<std::vector<std::string>>{{"-help-json"}, {"-help", "-help-json"}}) {
    auto r = Start(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ConfigE2E, LicenseFromCommandLineEnvironmentFileAndAsRoot) {
  auto r = Start({"-license"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  const std::string notice = r.out;
  // The notice is taken from this run and must be exactly three newline-terminated lines; the
  // environment, file and root runs below must print the same text.
  EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), 3) << notice;
  EXPECT_EQ(notice.back(), '\n');

  auto env = kEnv;
  env["ZEL_LICENSE"] = "true";
  r = Start({}, env);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, notice);

  // The configuration file sets the same "license" switch through its JSON key.
  std::string file = dir_.Write("license.json", R"({"license":true})");
  r = Start({"-config-file=" + file});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, notice);

  // A copy owned by root and run as uid and gid 0, checking that the print-and-exit options still
  // answer for root.
  PrivateCopy rootCopy(0, 0);
  RunOptions o;
  o.uid = 0;
  o.gid = 0;
  o.args = {"-license"};
  o.env = kEnv;
  r = zel::testing::Run(rootCopy.path(), o);
  EXPECT_EQ(r.exitCode, 0) << "before the self-check, root is not refused";
  EXPECT_EQ(r.out, notice);
  o.args = {"-version"};
  r = zel::testing::Run(rootCopy.path(), o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "zel-proc version 1.9.124\n");
}

TEST_F(ConfigE2E, UndefinedOptionIsFatal) {
  ExpectFatal(Start({"-x"}), "flag provided but not defined: -x");
  ExpectFatal(Start({"-config-file"}), "flag needs an argument: -config-file");
  ExpectFatal(Start({"-version=maybe"}),
              "invalid boolean value \"maybe\" for -version: parse error");
}

TEST_F(ConfigE2E, ConfigurationFiles) {
  const std::string missing = dir_.path() + "/missing.json";
  // The fatal message quotes the open error for the missing path.
  ExpectFatal(Start({"-config-file=" + missing}),
              "open " + missing + ": No such file or directory");

  auto env = kEnv;
  env["ZEL_CONFIG_FILE"] = missing;
  // A file named by ZEL_CONFIG_FILE is opened even when "-version" is given, so a missing file is
  // fatal before the version is printed.
  ExpectFatal(Start({"-version"}, env), "open " + missing + ": No such file or directory");

  std::string empty = dir_.Write("empty.json", "");
  // An empty file is checked in parts: status 1, a FATAL line with the pid, then the path followed
  // by "invalid JSON: ". The final newline count shows that the report is a single line.
  auto r = Start({"-config-file=" + empty});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("[FATAL] pid["), std::string::npos);
  EXPECT_NE(r.err.find("] " + empty + ": invalid JSON: "), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

  std::string bad = dir_.Write("bad.json", R"({"config-file-strict":"maybe"})");
  // A non-boolean value for a boolean key in a file is fatal, like one given on the command line.
  ExpectFatal(Start({"-config-file=" + bad}), "parse error");

  // A null file applies nothing: Parse succeeds and start-up goes on to the
  // license switch given on the command line.
  std::string null = dir_.Write("null.json", "null");
  r = Start({"-config-file=" + null, "-license"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(r.out.empty());

  // Not strict: the missing file is passed over.
  r = Start({"-config-file=" + missing, "-config-file-strict=false", "-license"});
  EXPECT_EQ(r.exitCode, 0) << r.err;

  // Help after every source: a file's value shows in the value table.
  std::string strictOff = dir_.Write("strict.json", R"({"config-file-strict":0})");
  r = Start({"-help", "-config-file=" + strictOff});
  EXPECT_EQ(r.exitCode, 0);
  // The number 0 is read as false. Although "-help" comes before "-config-file", the page already
  // shows the file's value.
  EXPECT_NE(r.out.find("  -config-file-strict          \"false\"\n"), std::string::npos) << r.out;
}

// Runs the executable with a terminal on standard input and output.
struct TermResult {
  // Set only when no master could be opened; later setup failures leave it false and status at -1.
  bool noTerminal = false;  // no pseudo-terminal could be opened
  // Stays -1 unless the child exited normally, so death by a signal, including the SIGKILL below,
  // reads as -1.
  int status = -1;
  std::string out;
};

TermResult RunOnTerminal(const std::string& exe, const std::vector<std::string>& args) {
  TermResult res;
  // O_NOCTTY keeps the test process from taking the terminal as its own controlling terminal.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    res.noTerminal = true;
    return res;
  }
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ::close(master);
    return res;
  }
  // The slave name is copied before fork, and the child opens it by name.
  std::string slaveName = ::ptsname(master);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int slave = ::open(slaveName.c_str(), O_RDWR);
    // Exit status 126 marks setup failures in the child, and 127 marks a failed execve.
    if (slave < 0) ::_exit(126);
    struct termios t {};
    if (::tcgetattr(slave, &t) == 0) {
      // Without this, the terminal would turn "\n" into "\r\n", and the exact output comparisons
      // would fail.
      t.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // no "\r\n" translation
      ::tcsetattr(slave, TCSANOW, &t);
    }
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    // Standard error is discarded, so out holds only what was written to the terminal.
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    // The group is changed first, because after setuid to nobody the process could no longer
    // change its group.
    if (::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> av;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    // An empty environment, so no ZEL_ variable can alter the run.
    char* envp[] = {nullptr};
    ::execve(exe.c_str(), av.data(), envp);
    ::_exit(127);
  }
  // Read until the child has exited and the terminal has nothing more.
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // A 10-second poll timeout ends the loop if the terminal stays silent.
    int rc = ::poll(&p, 1, 10000);
    if (rc <= 0) break;
    char buf[4096];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the last slave descriptor is closed
    res.out.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  pid_t done = 0;
  // Polls up to 1000 times at 10 ms, which gives the child 10 seconds to be reaped.
  for (int i = 0; i < 1000 && done == 0; ++i) {
    done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) ::usleep(10000);
  }
  if (done == 0) {
    // Still running after ten seconds: it would never end by itself.
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  } else if (done == pid && WIFEXITED(status)) {
    res.status = WEXITSTATUS(status);
  }
  ::close(master);
  return res;
}

TEST_F(ConfigE2E, PrintAndExitOptionsWorkOnATerminal) {
  auto r = RunOnTerminal(exe_->path(), {"-version"});
  // Only a failed posix_openpt skips the test; other failures surface as status -1 below.
  if (r.noTerminal) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "zel-proc version 1.9.124\n");
  r = RunOnTerminal(exe_->path(), {"-license"});
  EXPECT_EQ(r.status, 0);
  // The license notice on a terminal has the same three lines as on a pipe.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
}

}  // namespace
}  // namespace zel::testing
