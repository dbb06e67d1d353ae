// Signature Version 4 against the published test suite: every case folder's
// request is signed and the canonical request, string to sign and
// Authorization header are compared byte for byte.
#include "config/aws_sigv4.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace zel::config::aws {
namespace {

// Case folder names are appended straight after the trailing slash; the root comes from the
// ZEL_TEST_SOURCE_DIR macro.
const std::string kSuite = std::string(ZEL_TEST_SOURCE_DIR) + "/config/testdata/aws-sigv4/";
// One fixed signing time for every case, so the dates in the expected .sts and .authz files and
// the X-Amz-Date value checked below can match.
constexpr std::time_t kWhen = 1440938160;  // 2015-08-30T12:36:00Z

// Every carriage return is dropped, so expected files with CRLF line ends compare equal to LF
// output. A missing file records a failure and yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  std::erase(s, '\r');
  return s;
}

// Reads a .req file: request line, headers (indented lines continue the
// previous header's value), a blank line and the body.
SigningRequest ParseReq(const std::string& raw) {
  SigningRequest req;
  size_t eol = raw.find('\n');
  std::string line = raw.substr(0, eol);
  // The request line is split at its first and last space, so a target that contains spaces
  // (get-space) stays whole between the method and the protocol.
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  req.method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t q = target.find('?');
  req.path = target.substr(0, q);
  if (q != std::string::npos) req.query = target.substr(q + 1);
  size_t pos = eol == std::string::npos ? raw.size() : eol + 1;
  while (pos < raw.size()) {
    size_t end = raw.find('\n', pos);
    if (end == std::string::npos) end = raw.size();
    std::string l = raw.substr(pos, end - pos);
    pos = end + 1;
    // The first empty line ends the headers, and everything after it, newlines included, becomes
    // the body; an empty last line leaves the body unset.
    if (l.empty()) {
      if (pos < raw.size()) req.body = raw.substr(pos);
      break;
    }
    // A continuation line is joined with a newline and keeps its leading whitespace, so the signer
    // gets the folded value as the file writes it.
    if ((l[0] == ' ' || l[0] == '\t') && !req.headers.empty()) {
      req.headers.back().value += "\n" + l;
      continue;
    }
    // The value keeps everything after the first colon, leading space included. Without a colon,
    // find gives npos and npos + 1 wraps to 0, so both name and value become the whole line.
    size_t colon = l.find(':');
    req.headers.push_back({l.substr(0, colon), l.substr(colon + 1)});
  }
  return req;
}

// A non-null skip makes the case report as skipped with that reason instead of running.
struct SuiteCase {
  const char* dir;    // folder below the suite root
  const char* token;  // session token of the signing credentials
  const char* skip;   // why the client cannot send this request, or null
};

const char* const kStsToken =
    "AQoDYXdzEPT//////////"
    "wEXAMPLEtc764bNrC9SAPBSM22wDOk4x4HIZ8j4FZTwdQWLWsKWHGBuFqwAeMicRXmxfpSPfIeoIYRqTflfKD8YUuwthA"
    "x7mSEI/qkPpKPi/kMcGdQrmGdeehM4IC1NtBmUpp2wUE8phUZampKsburEDy0KPkyQDYwT7WZ0wq5VSXDvp75YU9HFvl"
    "Rd8Tx6q6fE8YQcHNVXAkiY9q6d+xo0rKwT38xVqr7ZD0u0iPPkUL64lIZbqBAz+scqKmlzm8FDrypNC9Yjc8fPOLn9FX9"
    "KSYvKTr4rvx3iSIlTJabIQwj2ICCR/oLxBA==";

// The session-token case's .req leaves the header out: the signer adds it.
const char* const kHexToken = "6e86291e8372ff2a2260956d9b8aae1d763fbf315fa00fa31553b73ebf194267";

// Each dir is relative to the suite root and must match a folder exactly;
// TableCoversEveryCaseFolder compares this list with the folders on disk.
const SuiteCase kCases[] = {
    {"get-header-key-duplicate", "", nullptr},
    {"get-header-value-multiline", "", nullptr},
    {"get-header-value-order", "", nullptr},
    {"get-header-value-trim", "", nullptr},
    {"get-unreserved", "", nullptr},
    {"get-utf8", "", nullptr},
    {"get-vanilla", "", nullptr},
    {"get-vanilla-empty-query-key", "", nullptr},
    {"get-vanilla-query", "", nullptr},
    {"get-vanilla-query-order-encoded", "", nullptr},
    {"get-vanilla-query-order-key", "", nullptr},
    {"get-vanilla-query-order-key-case", "", nullptr},
    {"get-vanilla-query-order-value", "", nullptr},
    {"get-vanilla-query-unreserved", "", nullptr},
    {"get-vanilla-utf8-query", "", nullptr},
    {"get-vanilla-with-session-token", kHexToken, nullptr},
    {"normalize-path/get-relative", "", nullptr},
    {"normalize-path/get-relative-relative", "", nullptr},
    {"normalize-path/get-slash", "", nullptr},
    {"normalize-path/get-slash-dot-slash", "", nullptr},
    {"normalize-path/get-slash-pointless-dot", "", nullptr},
    {"normalize-path/get-slashes", "", nullptr},
    {"normalize-path/get-space", "", nullptr},
    {"normalize-path/get-special-character", "", nullptr},
    {"post-header-key-case", "", nullptr},
    {"post-header-key-sort", "", nullptr},
    {"post-header-value-case", "", nullptr},
    // The token header is part of the signed request.
    {"post-sts-token/post-sts-header-before", kStsToken, nullptr},
    {"post-sts-token/post-sts-header-after", "",
     "the session token is added after signing, unsigned; the client always signs it"},
    {"post-vanilla", "", nullptr},
    {"post-vanilla-empty-query-value", "", nullptr},
    {"post-vanilla-query", "", nullptr},
    {"post-x-www-form-urlencoded", "", nullptr},
    {"post-x-www-form-urlencoded-parameters", "", nullptr},
};

class SigV4Suite : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(SigV4Suite, ReproducesCanonicalRequestStringToSignAndAuthorization) {
  const SuiteCase& c = GetParam();
  if (c.skip != nullptr) GTEST_SKIP() << c.skip;
  std::string dir = kSuite + c.dir + "/";
  // The file stem is the last path segment. For post-sts-token/post-sts-header-before, rfind finds
  // the slash and the stem is post-sts-header-before; with no slash, rfind gives npos, + 1 wraps
  // to 0, and the whole dir is kept.
  std::string name = std::string(c.dir).substr(std::string(c.dir).rfind('/') + 1);
  SigningRequest req = ParseReq(ReadFile(dir + name + ".req"));
  // Every case uses the same key pair; only the session token changes from row to row, and an
  // empty one is passed as it is.
  Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", c.token, "test"};
  SigningResult got = SignV4(req, creds, "us-east-1", "service", kWhen);
  EXPECT_EQ(got.canonicalRequest, ReadFile(dir + name + ".creq"));
  EXPECT_EQ(got.stringToSign, ReadFile(dir + name + ".sts"));
  EXPECT_EQ(got.authorization, ReadFile(dir + name + ".authz"));
}

// Test names may not contain '-' or '/', so each becomes '_': normalize-path/get-slash is run as
// normalize_path_get_slash.
INSTANTIATE_TEST_SUITE_P(Suite, SigV4Suite, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SuiteCase>& info) {
                           std::string n = info.param.dir;
                           for (char& ch : n) {
                             if (ch == '-' || ch == '/') ch = '_';
                           }
                           return n;
                         });

// A case folder added to the suite must be added to the table too.
TEST(SigV4, TableCoversEveryCaseFolder) {
  std::set<std::string> folders, listed;
  // A folder counts as a case when it holds a .req file. Its relative path, such as
  // normalize-path/get-relative, must equal a dir entry, and the set collapses duplicates.
  for (const auto& e : std::filesystem::recursive_directory_iterator(kSuite)) {
    if (e.path().extension() == ".req") {
      folders.insert(std::filesystem::relative(e.path().parent_path(), kSuite).string());
    }
  }
  for (const auto& c : kCases) listed.insert(c.dir);
  EXPECT_EQ(folders, listed);
  // Checking the size as well catches a folder deleted together with its row.
  EXPECT_EQ(folders.size(), 34u);
}

TEST(SigV4, AddsDateAndSessionTokenHeadersItSigns) {
  SigningRequest req{"POST", "/", "", {{"Host", "ssm.eu-west-1.amazonaws.com"}}, "{}"};
  Credentials creds{"AKID", "SECRET", "TOKEN", "test"};
  // SignV4 appends X-Amz-Date and then X-Amz-Security-Token after Host in the caller's request,
  // which the checks on req below rely on.
  SigningResult got = SignV4(req, creds, "eu-west-1", "ssm", kWhen);
  ASSERT_EQ(req.headers.size(), 3u);
  EXPECT_EQ(req.headers[1].name, "X-Amz-Date");
  EXPECT_EQ(req.headers[1].value, "20150830T123600Z");
  EXPECT_EQ(req.headers[2].name, "X-Amz-Security-Token");
  EXPECT_EQ(req.headers[2].value, "TOKEN");
  // SignedHeaders lists the lower-cased names in sorted order, joined by semicolons.
  EXPECT_NE(got.authorization.find("Credential=AKID/20150830/eu-west-1/ssm/aws4_request, "
                                   "SignedHeaders=host;x-amz-date;x-amz-security-token, "),
            std::string::npos)
      << got.authorization;
}

}  // namespace
}  // namespace zel::config::aws
