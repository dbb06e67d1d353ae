// The parameter store as a source of Parse: the client made from the AWS
// settings of the environment, the parameters applied below every other
// source, and its failures failing Parse with nothing applied.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_fixture.hpp"
#include "config/ssm_fake_server.hpp"

namespace zel::config::testing {
namespace {

using nlohmann::json;
using zel::testing::ErrorRule;
using zel::testing::FakeSsm;

class SsmParseTest : public ConfigTest {
 protected:
  // Every test starts from a fresh ConfigTest with a "color" option registered; its default "none"
  // is how tests tell that no source set it.
  void SetUp() override {
    ConfigTest::SetUp();
    cfg->StringVar(&color, "color", "none", "Colour of the output");
  }

  // The AWS settings of a machine that reaches the fake server only.
  std::vector<std::string> AwsEnv(const FakeSsm& fake) {
    // The keys and region match the fake's defaults, and the endpoint points the client at the
    // fake. Metadata is turned off so the credential chain never probes a real instance. HOME is
    // the temp dir, so the shared-file lookup finds no profile, which the region and credential
    // errors below quote.
    return {std::string("AWS_ACCESS_KEY_ID=") + zel::testing::kTestAccessKey,
            std::string("AWS_SECRET_ACCESS_KEY=") + zel::testing::kTestSecretKey,
            std::string("AWS_REGION=") + zel::testing::kTestRegion,
            "AWS_ENDPOINT_URL_SSM=" + fake.Url(),
            "AWS_EC2_METADATA_DISABLED=true",
            "HOME=" + dir.path()};
  }

  std::string color;
};

TEST_F(SsmParseTest, ParametersSetOptionsBelowTheCommandLine) {
  // "/zel/Color" differs in case only and "/zel/no_such_option" names no option; neither changes
  // color nor fails Parse. "/shared/color" loses to "/zel/color" because "/zel" comes first in the
  // prefix list.
  FakeSsm fake(json{{"parameters",
                     {{"/zel/color", "blue"},
                      {"/zel/config-file-strict", "false"},
                      {"/zel/Color", "red"},
                      {"/zel/no_such_option", "x"},
                      {"/shared/color", "green"}}}});
  // A port of 0 means the child never printed its PORT line, so every later request would fail.
  ASSERT_NE(fake.port(), 0);
  Env(AwsEnv(fake));
  ASSERT_TRUE(ParseArgs({"-parameter-store-prefix", "/zel,/shared"}));
  EXPECT_EQ(color, "blue");
  EXPECT_FALSE(cfg->ConfigFileStrict);
  // "awsps" is the source recorded for values taken from the parameter store.
  EXPECT_EQ(cfg->sources["color"], "awsps");
  EXPECT_EQ(exitCode, std::nullopt);

  // A fresh config with color registered again, parsed against the same running fake, shows that
  // the command line overrides the store's "blue".
  cfg = NewZelConfig();
  cfg->StringVar(&color, "color", "none", "Colour of the output");
  ASSERT_TRUE(ParseArgs({"-parameter-store-prefix", "/zel", "-color", "cmdline"}));
  EXPECT_EQ(color, "cmdline");
}

TEST_F(SsmParseTest, HelpParameterPrintsTheUsage) {
  FakeSsm fake(json{{"parameters", {{"/zel/help", "true"}}}});
  ASSERT_NE(fake.port(), 0);
  Env(AwsEnv(fake));
  ASSERT_TRUE(ParseArgs({"-parameter-store-prefix", "/zel/"}));
  EXPECT_EQ(exitCode, 0);
  // The help parameter must print exactly what Usage(false) prints and end with exit code 0.
  std::string printed = out;
  out.clear();
  cfg->Usage(false);
  EXPECT_EQ(printed, out);
  EXPECT_FALSE(printed.empty());
}

TEST_F(SsmParseTest, VersionParameterDoesNotPrintTheVersion) {
  FakeSsm fake(json{{"parameters", {{"/zel/version", "true"}, {"/zel/build-version", "true"}}}});
  ASSERT_NE(fake.port(), 0);
  Env(AwsEnv(fake));
  ASSERT_TRUE(ParseArgs({"-parameter-store-prefix", "/zel"}));
  EXPECT_EQ(out, "");
  EXPECT_EQ(exitCode, std::nullopt);
  // A true "version" parameter from the store neither prints nor exits, and the read still takes a
  // single request.
  EXPECT_EQ(fake.SsmRequests().size(), 1u);
}

TEST_F(SsmParseTest, ErrorOnTheSecondPageAppliesNothing) {
  // With one parameter per page, the rule fails the request for token "page-1", which is the
  // second page. color staying "none" shows the first page's value was dropped, not applied.
  FakeSsm fake(
      json{{"parameters", {{"/zel/color", "blue"}, {"/zel/help", "true"}}},
           {"page_size", 1},
           {"rules", {ErrorRule("/zel/", "page-1", 400, "AccessDeniedException", "not allowed")}}});
  ASSERT_NE(fake.port(), 0);
  Env(AwsEnv(fake));
  auto st = ParseArgs({"-parameter-store-prefix", "/zel"});
  ASSERT_FALSE(st);
  // The path in the message carries the slash appended to the prefix.
  EXPECT_EQ(st.error(),
            "ssm GetParametersByPath \"/zel/\": AccessDeniedException: not allowed (HTTP status "
            "400)");
  EXPECT_EQ(color, "none");
  EXPECT_EQ(fake.SsmRequests().size(), 2u);
}

TEST_F(SsmParseTest, NoRegionFailsBeforeAnyRequest) {
  FakeSsm fake(json::object());
  ASSERT_NE(fake.port(), 0);
  std::vector<std::string> env = AwsEnv(fake);
  // Only the region is removed; credentials and endpoint stay, so the failure is about the region
  // alone.
  std::erase_if(env, [](const std::string& e) { return e.starts_with("AWS_REGION="); });
  Env(env);
  auto st = ParseArgs({"-parameter-store-prefix", "/zel", "-version"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(),
            "no AWS region: set AWS_REGION, AWS_DEFAULT_REGION or the region of profile "
            "\"default\" in \"" +
                dir.path() + "/.aws/config\"");
  // The client is made before the version switch is looked at.
  EXPECT_EQ(out, "");
  // Requests() counts every request the fake got, metadata and container ones included, so none at
  // all were sent.
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(SsmParseTest, NoCredentialsFailsTheRead) {
  FakeSsm fake(json::object());
  ASSERT_NE(fake.port(), 0);
  std::vector<std::string> env = AwsEnv(fake);
  // Only the access key is removed; the lone secret key is what the environment step of the chain
  // reports. The message then lists each later credential source in order.
  std::erase_if(env, [](const std::string& e) { return e.starts_with("AWS_ACCESS_KEY_ID="); });
  Env(env);
  auto st = ParseArgs({"-parameter-store-prefix", "/zel"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(),
            "ssm GetParametersByPath \"/zel/\": no AWS credentials found: environment: "
            "AWS_SECRET_ACCESS_KEY set without AWS_ACCESS_KEY_ID; shared files: no keys for "
            "profile \"default\"; container: not configured; instance metadata: disabled by "
            "AWS_EC2_METADATA_DISABLED");
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(SsmParseTest, CredentialsAreNotLookedUpForTheVersion) {
  // Only the region and endpoint are needed to make the client.
  Env({"AWS_REGION=eu-west-1", "AWS_EC2_METADATA_DISABLED=true", "HOME=" + dir.path()});
  ASSERT_TRUE(ParseArgs({"-parameter-store-prefix", "/zel", "-version"}));
  EXPECT_EQ(out, "zel-proc version 1.9.124\n");
  EXPECT_EQ(exitCode, 0);
}

TEST_F(SsmParseTest, EmptyPrefixListCreatesNoClient) {
  int made = 0;
  // The factory counts its calls; if it were called, its error would fail Parse, so both parses
  // succeeding also shows no client was made.
  SetParameterStoreClientFactoryForTest(
      [&]() -> text::Result<std::unique_ptr<ParameterStoreClient>> {
        ++made;
        return text::Error("no client expected");
      });
  ASSERT_TRUE(ParseArgs({"-parameter-store-prefix", ""}));
  cfg = NewZelConfig();
  // Parsing with no prefix given at all must not make a client either.
  ASSERT_TRUE(ParseArgs({}));
  EXPECT_EQ(made, 0);
}

// A prefix that only the second pass sees (from a file that the first pass
// does not read) still gets its client and is read.
TEST_F(SsmParseTest, PrefixSetOnlyInTheSecondPass) {
  FakeSsm fake(json{{"parameters", {{"/late/color", "late"}}}});
  ASSERT_NE(fake.port(), 0);
  std::string first = dir.Write("first.json", "{}");
  std::string second = dir.Write("second.json", R"({"parameter-store-prefix": "/late"})");
  std::vector<std::string> env = AwsEnv(fake);
  env.push_back("ZEL_CONFIG_FILE=" + first);
  Env(env);
  // ZEL_CONFIG_FILE points the first pass at an empty file, and only the second pass reads the
  // file that sets the prefix.
  ASSERT_TRUE(ParseArgs({"-config-file", second}));
  EXPECT_EQ(cfg->ParameterStorePrefix, "/late");
  EXPECT_EQ(color, "late");
}

}  // namespace
}  // namespace zel::config::testing
