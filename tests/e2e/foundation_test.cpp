// zel-proc as its peer starts it: an unprivileged user, pipes on standard
// input and output, a private 0500 copy of the executable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <string>

#include "support/support.hpp"

namespace buildinfo {
// The build string linked into the test binary itself; the expected responses embed it directly.
extern const char kBuildVersion[];
}  // namespace buildinfo

namespace zel::testing {
namespace {

using namespace std::string_literals;

std::string VersionValue(int id) {
  // An encoded version value under type number id, carrying "1.9.124" and the linked build string.
  return testing::VersionValue(id, "1.9.124", buildinfo::kBuildVersion);
}

// A request whose content is a basic value under one of the peer's own names.
std::string BasicRequest(const std::string& name, int wireType, const std::string& value) {
  // The content length is written before the content, so the receiver can skip an unserved value
  // as a whole.
  std::string content = Uint(0) + value;
  return Message(Int(8) + Uint(0) + Str(name) + Int(wireType) + Uint(content.size()) + content);
}

class Foundation : public ::testing::Test {
 protected:
  // copy_ is built before this check, but nothing is run when the test is skipped.
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "needs root to run zel-proc as another user";
  }
  // Feeds input on standard input to a private copy running with the default RunOptions, and
  // collects status, output and log.
  RunResult Serve(const std::string& input) {
    RunOptions opts;
    opts.input = input;
    return testing::Run(copy_.path(), opts);
  }
  PrivateCopy copy_;
};

TEST_F(Foundation, BuildVersionHasItsForm) {
  // The form is a weekday, day, month, year, time and numeric zone, then two toolchain words,
  // "linux/amd64", and a 40-digit lowercase hex identifier.
  EXPECT_TRUE(std::regex_match(
      std::string(buildinfo::kBuildVersion),
      std::regex(
          R"(# Built (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d [+-]\d{4} with \S+ \S+ linux/amd64 at [0-9a-f]{40})")))
      << buildinfo::kBuildVersion;
}

TEST_F(Foundation, VersionTwiceDefinesOnce) {
  // Two version requests produce one type definition followed by two values, both under number 65.
  RunResult r = Serve(VersionRequest(true) + VersionRequest(false));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  // The definition of GetVersionResponse as the peer reads it, byte for byte.
  const std::string definition =
      "\x3d\xff\x81\x03\x01\x01\x12GetVersionResponse\x01\xff\x82\x00\x01\x02"
      "\x01\x07Version\x01\x0c\x00\x01\x0c"
      "BuildVersion\x01\x0c\x00\x00\x00"s;
  // Pins the length, so an edit to the literal that changes its size fails here first.
  ASSERT_EQ(definition.size(), 62u);
  EXPECT_EQ(Hex(r.out), Hex(definition + VersionValue(65) + VersionValue(65)));
}

TEST_F(Foundation, NumbersFollowFirstUse) {
  // The peer numbers its own types; ours are 65, 66, 67 in order of first use.
  RunResult r =
      Serve(BindingsRequest(true, 999999999, 1, "gone", false, 70) + VersionRequest(true, 71) +
            BindingsRequest(false, 999999999, 1, "", true, 70));
  EXPECT_EQ(r.exitCode, 0);
  // The second bindings response reuses the earlier definitions, so only its value is written.
  const std::string emptyBindings = BindingsValue(65, {}, "");
  EXPECT_EQ(Hex(r.out), Hex(BindingsDefinitions(65) + emptyBindings + VersionDefinition(67) +
                            VersionValue(67) + emptyBindings));
  EXPECT_EQ(Hex(BindingsDefinitions(65).substr(0, 7)), "40 ff 81 03 01 01 1a");
}

TEST_F(Foundation, UnservedContentsAreWarnedAndSkipped) {
  // An empty envelope, an int64 and a string each draw one warning naming their type. The version
  // request after them still gets number 65, because nothing was defined before it.
  RunResult r = Serve(EmptyEnvelopeRequest() + BasicRequest("int64", 2, Int(-5)) +
                      BasicRequest("string", 6, Str("hello")) + VersionRequest(true));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Hex(r.out), Hex(VersionDefinition(65) + VersionValue(65)));
  EXPECT_EQ(NormalizeLog(r.err),
            "[zel-proc] [WARN] pid[N] Unsupported type: <nil>\n"
            "[zel-proc] [WARN] pid[N] Unsupported type: int64\n"
            "[zel-proc] [WARN] pid[N] Unsupported type: string\n");
}

TEST_F(Foundation, MalformedMessagesCostOneWarningEach) {
  // Four of these messages fail to decode and write nothing: the three built here and the int64
  // content sent with wire type 6. The version requests between them are still answered.
  const std::string notEnvelope = Message(Int(6) + Uint(0) + Str("x"));
  const std::string definesEight = Message(Int(-8) + Uint(3) + Uint(1) + Uint(1) + Str("X") +
                                           Uint(1) + Int(8) + Uint(0) + Uint(0) + Uint(0));
  const std::string unregistered = Message(Int(8) + Uint(0) + Str("main.Unknown"));
  RunResult r = Serve(notEnvelope + definesEight + unregistered + VersionRequest(true) +
                      BasicRequest("int64", 6, Str("no")) + VersionRequest(false));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Hex(r.out), Hex(VersionDefinition(65) + VersionValue(65) + VersionValue(65)));
  std::string log = NormalizeLog(r.err);
  size_t lines = 0;
  for (size_t p = 0;
       (p = log.find("[zel-proc] [WARN] pid[N] Decoding failed: ", p)) != std::string::npos; ++p)
    ++lines;
  EXPECT_EQ(lines, 4u) << log;
  // Four newlines in total means no log line other than the four warnings was written.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
}

TEST_F(Foundation, HugeLengthsAreRefusedWithoutAllocating) {
  // 2^33 is beyond any message; 4 GiB is allowed but never arrives.
  RunResult big = Serve(Uint(uint64_t{1} << 33));
  EXPECT_EQ(big.exitCode, 0);
  EXPECT_EQ(big.out, "");
  EXPECT_EQ(NormalizeLog(big.err),
            "[zel-proc] [WARN] pid[N] Decoding failed: invalid message length\n");

  // 4 GiB is announced but only 100000 bytes follow, so reading stops with "unexpected EOF".
  RunResult announced = Serve(Uint(uint64_t{4} << 30) + std::string(100000, '\x01'));
  EXPECT_EQ(announced.exitCode, 0);
  EXPECT_EQ(announced.out, "");
  EXPECT_EQ(NormalizeLog(announced.err),
            "[zel-proc] [WARN] pid[N] Decoding failed: unexpected EOF\n");
  // The peak stays below 64 MiB, showing that the announced 4 GiB was never allocated up front.
  EXPECT_LT(announced.maxRssKb, 64 * 1024) << "peak resident memory in KiB";
}

TEST_F(Foundation, EndOfInput) {
  // At a message boundary the peer has simply stopped: no warning, status 0.
  RunResult clean = Serve(VersionRequest(true));
  EXPECT_EQ(clean.exitCode, 0);
  EXPECT_EQ(clean.err, "");
  EXPECT_EQ(Hex(clean.out), Hex(VersionDefinition(65) + VersionValue(65)));
  // Inside a message: one warning for the truncated request, then status 0.
  std::string cut = VersionRequest(true);
  // Removing the last 2 bytes leaves the request incomplete, so end of input falls inside a
  // message.
  cut.resize(cut.size() - 2);
  RunResult truncated = Serve(cut);
  EXPECT_EQ(truncated.exitCode, 0);
  EXPECT_EQ(truncated.out, "");
  EXPECT_EQ(NormalizeLog(truncated.err),
            "[zel-proc] [WARN] pid[N] Decoding failed: unexpected EOF\n");
}

TEST_F(Foundation, ClosedOutputEndsByBrokenPipe) {
  RunOptions opts;
  opts.input = VersionRequest(true);
  // Standard output is closed early, so the response write fails. The process ends by SIGPIPE
  // instead of an exit status.
  opts.closeStdoutEarly = true;
  RunResult r = testing::Run(copy_.path(), opts);
  EXPECT_EQ(r.signal, SIGPIPE);
}

struct Refusal {
  // Used both in failure output through PrintTo and as the instance name.
  const char* name;
  uid_t uid;
  // File mode given to the private copy before it is run.
  int mode;
  bool devNullInput;
  bool closedInput;
  std::string message;  // empty: starts and serves
};

// Failure messages show only the case name instead of a byte dump of the struct.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class SelfCheck : public ::testing::TestWithParam<Refusal> {};

TEST_P(SelfCheck, RefusesOrServes) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to run zel-proc as another user";
  const Refusal& c = GetParam();
  // The copy is owned by the running user, with group 0 for root and kNogroup otherwise. The
  // permission cases therefore fail on mode alone, not on ownership.
  PrivateCopy copy(c.uid, c.uid == 0 ? 0 : kNogroup, c.mode);
  RunOptions opts;
  opts.uid = c.uid;
  opts.gid = c.uid == 0 ? 0 : kNogroup;
  opts.input = VersionRequest(true);
  opts.stdinDevNull = c.devNullInput;
  opts.stdinClosed = c.closedInput;
  RunResult r = testing::Run(copy.path(), opts);
  if (c.message.empty()) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Hex(r.out), Hex(VersionDefinition(65) + VersionValue(65)));
    return;
  }
  std::string message = c.message;
  // "PATH" in the expected message is replaced by this run's copy path, which differs on each run.
  if (auto at = message.find("PATH"); at != std::string::npos) message.replace(at, 4, copy.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // A refusal is a single FATAL line with status 1 and nothing written to standard output.
  EXPECT_EQ(NormalizeLog(r.err), "[zel-proc] [FATAL] pid[N] " + message + "\n");
}

// The root cases are refused even with /dev/null input or mode 0555, so the root check decides
// before those checks do. Mode 04500 is served like 0500.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelfCheck,
    ::testing::Values(
        Refusal{"Root", 0, 0500, false, false, "zel-proc must not run as root"},
        Refusal{"RootWithDevNull", 0, 0555, true, false, "zel-proc must not run as root"},
        Refusal{"DevNullInput", kNobody, 0500, true, false,
                "This program does not take input from a terminal"},
        Refusal{"ClosedInput", kNobody, 0500, false, true,
                "Could not query standard input: Bad file descriptor"},
        Refusal{"Mode0555", kNobody, 0555, false, false,
                R"(File permissions for "PATH" are "r-xr-xr-x" and expected "r-x------")"},
        Refusal{"Mode0700", kNobody, 0700, false, false,
                R"(File permissions for "PATH" are "rwx------" and expected "r-x------")"},
        Refusal{"Mode0500", kNobody, 0500, false, false, ""},
        Refusal{"Mode04500", kNobody, 04500, false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zel::testing
