// Reading the parameter store: paths from the prefix list, paging, which
// parameter wins and how its option name is formed; first with a scripted
// client, then through the real client against the loopback fake server.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/parameter_store.hpp"
#include "config/ssm_client.hpp"
#include "config/ssm_fake_server.hpp"
#include "support/support.hpp"

namespace zel::config {
namespace {

using nlohmann::json;
using StringMap = std::map<std::string, std::string>;
using Call = std::pair<std::string, std::optional<std::string>>;
using zel::testing::ErrorRule;
using zel::testing::FakeSsm;
using zel::testing::Page;

// One scripted answer: a page, no answer object, or an error.
struct Answer {
  // The defaults give an empty page with no next token. error, when not empty, takes precedence
  // over null in ScriptedClient.
  Answer(std::vector<std::optional<Parameter>> p = {}, std::optional<std::string> n = {},
         bool isNull = false, std::string err = "")
      : params(std::move(p)), next(std::move(n)), null(isNull), error(std::move(err)) {}
  // Entries are optional so a case can put an absent entry in the list.
  std::vector<std::optional<Parameter>> params;
  std::optional<std::string> next;
  bool null;
  std::string error;
};

// A nullptr leaves that field unset; the table expects a parameter with an unset value to be read
// as "".
std::optional<Parameter> P(const char* name, const char* value) {
  Parameter p;
  if (name != nullptr) p.name = name;
  if (value != nullptr) p.value = value;
  return p;
}

// The client records every call in order and answers from a map keyed by (path, token). Any
// unscripted call gets an empty page with no token, which ends the paging of that path.
class ScriptedClient : public ParameterStoreClient {
 public:
  explicit ScriptedClient(std::map<Call, Answer> script) : script_(std::move(script)) {}

  text::Result<std::shared_ptr<GetParametersByPathOutput>> GetParametersByPath(
      const std::string& path, const std::optional<std::string>& nextToken) override {
    calls.emplace_back(path, nextToken);
    auto it = script_.find({path, nextToken});
    if (it == script_.end()) return std::make_shared<GetParametersByPathOutput>();
    const Answer& a = it->second;
    if (!a.error.empty()) return text::Error(a.error);
    // An empty pointer models a reply with no answer object; readParameterStore reports it as
    // "unexpected EOF".
    if (a.null) return std::shared_ptr<GetParametersByPathOutput>();
    auto out = std::make_shared<GetParametersByPathOutput>();
    out->parameters = a.params;
    out->nextToken = a.next;
    return out;
  }

  std::vector<Call> calls;

 private:
  std::map<Call, Answer> script_;
};

// The token of each path's first request.
const std::optional<std::string> kNone;

// Each case gives the prefix list, the scripted answers, the exact calls expected in order, and
// either the resulting map or the error text.
TEST(ReadParameterStore, Algorithm) {
  struct Case {
    const char* what;
    std::string prefixes;
    std::map<Call, Answer> script;
    std::vector<Call> calls;
    StringMap want;
    std::string error;
  } cases[] = {
      {"an empty prefix list sends nothing", "", {}, {}, {}, ""},
      {"a slash is appended unless there",
       "/a,/b/",
       {{{"/a/", kNone}, {{P("/a/x", "1")}}}, {{"/b/", kNone}, {{P("/b/y", "2")}}}},
       {{"/a/", kNone}, {"/b/", kNone}},
       {{"x", "1"}, {"y", "2"}},
       ""},
      {"an empty piece is the root path",
       "/a,",
       {{{"/", kNone}, {{P("/top", "t")}}}},
       {{"/a/", kNone}, {"/", kNone}},
       {{"top", "t"}},
       ""},
      {"the first path wins",
       "/first,/second",
       {{{"/first/", kNone}, {{P("/first/shared", "first")}}},
        {{"/second/", kNone}, {{P("/second/shared", "second"), P("/second/own", "o")}}}},
       {{"/first/", kNone}, {"/second/", kNone}},
       {{"shared", "first"}, {"own", "o"}},
       ""},
      {"the first parameter of a path wins",
       "/a",
       {{{"/a/", kNone}, {{P("/a/x", "1"), P("/a/x", "2")}}}},
       {{"/a/", kNone}},
       {{"x", "1"}},
       ""},
      {"names not longer than the path, absent entries and absent names are skipped",
       "/a/",
       {{{"/a/", kNone},
         {{P("/a/", "self"), P("/a", "short"), std::nullopt, P(nullptr, "anon"),
           P("/a/k", nullptr)}}}},
       {{"/a/", kNone}},
       {{"k", ""}},
       ""},
      {"a name outside the path is taken whole",
       "/a",
       {{{"/a/", kNone}, {{P("/other/name", "v")}}}},
       {{"/a/", kNone}},
       {{"/other/name", "v"}},
       ""},
      {"names are taken as they stand",
       "/a",
       {{{"/a/", kNone}, {{P("/a/Config_File", "v"), P("/a/deep/er", "w")}}}},
       {{"/a/", kNone}},
       {{"Config_File", "v"}, {"deep/er", "w"}},
       ""},
      {"pages are followed until the token is empty",
       "/a",
       {{{"/a/", kNone}, {{P("/a/1", "1")}, "t1"}},
        {{"/a/", "t1"}, {{P("/a/2", "2")}, "t2"}},
        {{"/a/", "t2"}, {{P("/a/3", "3")}, ""}}},
       {{"/a/", kNone}, {"/a/", "t1"}, {"/a/", "t2"}},
       {{"1", "1"}, {"2", "2"}, {"3", "3"}},
       ""},
      {"a repeated token ends the paging",
       "/a,/b",
       {{{"/a/", kNone}, {{P("/a/1", "1")}, "same"}},
        {{"/a/", "same"}, {{P("/a/2", "2")}, "same"}}},
       {{"/a/", kNone}, {"/a/", "same"}, {"/b/", kNone}},
       {{"1", "1"}, {"2", "2"}},
       ""},
      {"an error on the second page ends the read",
       "/a,/b",
       {{{"/a/", kNone}, {{P("/a/1", "1")}, "t1"}}, {{"/a/", "t1"}, {{}, {}, false, "throttled"}}},
       {{"/a/", kNone}, {"/a/", "t1"}},
       {},
       "throttled"},
      {"no answer object",
       "/a",
       {{{"/a/", kNone}, {{}, {}, true, ""}}},
       {{"/a/", kNone}},
       {},
       "unexpected EOF"},
  };
  // A new client per case keeps calls limited to that case.
  for (auto& c : cases) {
    ScriptedClient client(c.script);
    auto got = readParameterStore(&client, c.prefixes);
    EXPECT_EQ(client.calls, c.calls) << c.what;
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.what << ": " << got.error();
      EXPECT_EQ(*got, c.want) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
    }
  }
}

TEST(ReadParameterStore, WithoutAClient) {
  // An empty prefix list succeeds without touching the client, so a null one is accepted there;
  // any prefix needs a client.
  auto none = readParameterStore(nullptr, "");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto missing = readParameterStore(nullptr, "/a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "failed to create ssm client");
}

// The real client against the fake store, which is not recursive and pages
// by its own tokens.
class ReadFromFakeServer : public ::testing::Test {
 protected:
  // The real SsmClient is pointed at the fake with the fake's default keys. Retry sleeps are
  // recorded instead of slept.
  std::unique_ptr<SsmClient> Client(const FakeSsm& fake) {
    SsmClientSettings s;
    s.region = zel::testing::kTestRegion;
    s.endpoint = *aws::ParseUrl(fake.Url());
    s.credentials = aws::StaticCredentials(
        {zel::testing::kTestAccessKey, zel::testing::kTestSecretKey, "", "test"});
    s.retry.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
    // A fixed random value makes the backoff deterministic; the throttle test expects exactly one
    // 250 ms sleep.
    s.retry.random = [] { return 0.25; };
    return std::make_unique<SsmClient>(std::move(s));
  }
  std::vector<std::chrono::milliseconds> sleeps;
};

TEST_F(ReadFromFakeServer, TwoPrefixesDeeperParametersAndThreePages) {
  // The fake is not recursive, so "/zel/prod/deeper/f" is never returned. Five direct parameters
  // at two per page take three requests, with tokens page-1 and page-2. "/zel/common/a" loses to
  // "/zel/prod/a"; only z is added from the second prefix, in one request.
  FakeSsm fake(json{{"page_size", 2},
                    {"parameters",
                     {{"/zel/prod/a", "1"},
                      {"/zel/prod/b", "2"},
                      {"/zel/prod/c", "3"},
                      {"/zel/prod/d", "4"},
                      {"/zel/prod/e", "5"},
                      {"/zel/prod/deeper/f", "6"},
                      {"/zel/common/a", "common-a"},
                      {"/zel/common/z", "26"}}}});
  ASSERT_NE(fake.port(), 0);
  auto client = Client(fake);
  auto got = readParameterStore(client.get(), "/zel/prod,/zel/common/");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got,
            (StringMap{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}, {"z", "26"}}));

  std::vector<json> bodies;
  for (auto& r : fake.SsmRequests()) {
    // The fake checks each request's signature and reports a problem it finds.
    EXPECT_TRUE(r["signature_ok"].get<bool>()) << r["signature_problem"];
    bodies.push_back(r["body"]);
  }
  auto body = [](const char* path, const char* token) {
    // Each request body carries the slashed path and WithDecryption true, and carries NextToken
    // only after the first page.
    json b = {{"Path", path}, {"WithDecryption", true}};
    if (token != nullptr) b["NextToken"] = token;
    return b;
  };
  EXPECT_EQ(bodies,
            (std::vector<json>{body("/zel/prod/", nullptr), body("/zel/prod/", "page-1"),
                               body("/zel/prod/", "page-2"), body("/zel/common/", nullptr)}));
}

TEST_F(ReadFromFakeServer, ThrottledPageIsRetriedThenServed) {
  // The rule answers only once, so the second page is throttled once and then served. That makes
  // three requests: page one, the throttled page-1, and its retry, with one recorded sleep.
  FakeSsm fake(json{
      {"parameters", {{"/p/a", "1"}, {"/p/b", "2"}}},
      {"page_size", 1},
      {"rules", {ErrorRule("/p/", "page-1", 400, "ThrottlingException", "Rate exceeded", 1)}}});
  ASSERT_NE(fake.port(), 0);
  auto client = Client(fake);
  auto got = readParameterStore(client.get(), "/p");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (StringMap{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(fake.SsmRequests().size(), 3u);
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250)});
}

TEST_F(ReadFromFakeServer, ErrorOnTheSecondPage) {
  FakeSsm fake(json{{"parameters", {{"/p/a", "1"}, {"/p/b", "2"}}},
                    {"page_size", 1},
                    {"rules", {ErrorRule("/p/", "page-1", 400, "AccessDeniedException", "no")}}});
  ASSERT_NE(fake.port(), 0);
  auto client = Client(fake);
  // A failure after a good first page returns only the error, with no partial map.
  auto got = readParameterStore(client.get(), "/p");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "ssm GetParametersByPath \"/p/\": AccessDeniedException: no (HTTP status 400)");
}

TEST_F(ReadFromFakeServer, RepeatedTokenAndMissingAnswer) {
  // Both "/loop/" pages return the token "again", so the reader stops after the second request.
  // "/null/" answers a null body and "/empty/" an empty raw body.
  FakeSsm fake(json{{"rules",
                     {Page("/loop/", std::nullopt, {{"/loop/a", "1"}}, "again"),
                      Page("/loop/", "again", {{"/loop/b", "2"}}, "again"),
                      {{"path", "/null/"}, {"token", nullptr}, {"body", nullptr}},
                      {{"path", "/empty/"}, {"token", nullptr}, {"raw", ""}}}}});
  ASSERT_NE(fake.port(), 0);
  auto client = Client(fake);
  auto looped = readParameterStore(client.get(), "/loop");
  ASSERT_TRUE(looped) << looped.error();
  EXPECT_EQ(*looped, (StringMap{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(fake.SsmRequests().size(), 2u);
  for (const char* prefix : {"/null", "/empty"}) {
    auto missing = readParameterStore(client.get(), prefix);
    ASSERT_FALSE(missing) << prefix;
    // Both kinds of missing answer surface as the same "unexpected EOF" error.
    EXPECT_EQ(missing.error(), "unexpected EOF");
  }
}

}  // namespace
}  // namespace zel::config
