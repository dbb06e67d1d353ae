// The built zel-proc, run as an unprivileged user, reading options from the
// loopback fake Parameter Store with the AWS settings of its environment.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <string>

#include "config/ssm_fake_server.hpp"
#include "support/support.hpp"

namespace zel::testing {
namespace {

using nlohmann::json;

// Each test starts a private copy of the binary against a loopback FakeSsm. SetUp skips without
// root, because running the program as another user needs it.
class SsmE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "running zel-proc as another user needs root";
    exe_ = std::make_unique<PrivateCopy>();
  }

  // The whole environment of the run. HOME points at /nonexistent so no shared AWS files are
  // found, and instance metadata is disabled, so credentials and region can only come from these
  // variables.
  std::map<std::string, std::string> Env(const FakeSsm& fake) {
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", "/nonexistent"},
            {"AWS_ACCESS_KEY_ID", kTestAccessKey},
            {"AWS_SECRET_ACCESS_KEY", kTestSecretKey},
            {"AWS_REGION", kTestRegion},
            {"AWS_ENDPOINT_URL_SSM", fake.Url()},
            {"AWS_EC2_METADATA_DISABLED", "true"}};
  }

  // Only args and environment are set; every other run option keeps its default.
  RunResult Start(std::vector<std::string> args, std::map<std::string, std::string> env) {
    RunOptions o;
    o.args = std::move(args);
    o.env = std::move(env);
    return zel::testing::Run(exe_->path(), o);
  }

  std::unique_ptr<PrivateCopy> exe_;
};

TEST_F(SsmE2E, HelpParameterPrintsTheUsage) {
  // A stored "help" parameter under the prefix must act like the -help option, so both runs print
  // the same page. Each run makes one request, hence two in all.
  FakeSsm fake(json{{"parameters", {{"/zel/help", "true"}}}});
  ASSERT_NE(fake.port(), 0);
  auto r = Start({"-parameter-store-prefix", "/zel"}, Env(fake));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The same page as the help option on the command line prints.
  auto direct = Start({"-parameter-store-prefix", "/zel", "-help"}, Env(fake));
  EXPECT_EQ(direct.exitCode, 0);
  EXPECT_EQ(r.out, direct.out);
  // The usage page shows each option's current value, including the one taken from the store.
  EXPECT_NE(r.out.find("  -help                        \"true\"\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  -parameter-store-prefix      \"/zel\"\n"), std::string::npos) << r.out;
  auto reqs = fake.SsmRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(reqs[0]["signature_ok"].get<bool>()) << reqs[0]["signature_problem"];
  // The prefix is sent with a trailing slash, and decryption is requested.
  EXPECT_EQ(reqs[0]["body"], json::parse(R"({"Path":"/zel/","WithDecryption":true})"));
}

TEST_F(SsmE2E, ServiceErrorIsOneFatalLine) {
  // A 400 response carrying an error type becomes one fatal line naming the operation, the path,
  // the type, the message and the status.
  FakeSsm fake(json{{"rules",
                     {ErrorRule("/zel/", std::nullopt, 400, "AccessDeniedException",
                                "User is not authorized")}}});
  ASSERT_NE(fake.port(), 0);
  auto r = Start({"-parameter-store-prefix", "/zel"}, Env(fake));
  ExpectFatal(r,
              "ssm GetParametersByPath \"/zel/\": AccessDeniedException: User is not authorized "
              "(HTTP status 400)");
}

TEST_F(SsmE2E, NoCredentialsIsOneFatalLine) {
  FakeSsm fake(json::object());
  ASSERT_NE(fake.port(), 0);
  auto env = Env(fake);
  env.erase("AWS_ACCESS_KEY_ID");
  env.erase("AWS_SECRET_ACCESS_KEY");
  auto r = Start({"-parameter-store-prefix", "/zel"}, env);
  // The message lists each credential source tried, in order, and the fake must receive no request
  // at all.
  ExpectFatal(r,
              "ssm GetParametersByPath \"/zel/\": no AWS credentials found: environment: none "
              "set; shared files: no keys for profile \"default\"; container: not configured; "
              "instance metadata: disabled by AWS_EC2_METADATA_DISABLED");
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(SsmE2E, NoRegionIsOneFatalLine) {
  FakeSsm fake(json::object());
  ASSERT_NE(fake.port(), 0);
  auto env = Env(fake);
  env.erase("AWS_REGION");
  auto r = Start({"-parameter-store-prefix", "/zel"}, env);
  // The message names the config file under HOME, here /nonexistent/.aws/config.
  ExpectFatal(r,
              "no AWS region: set AWS_REGION, AWS_DEFAULT_REGION or the region of profile "
              "\"default\" in \"/nonexistent/.aws/config\"");
}

}  // namespace
}  // namespace zel::testing
