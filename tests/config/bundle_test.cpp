// Bundle options: presets selected in a source and applied at their places.
#include "config/bundle.hpp"

#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace zel::config::testing {
namespace {

// Each entry is split at its first '=', and a bare entry means true. A repeated key keeps its last
// value, so a=1 then a=2 gives a=2, and c=x=y gives c mapped to x=y.
TEST(BundleValue, GetSplitsEntriesAtTheFirstEquals) {
  Bundle b({{"fast", {"a=1", "flag", "c=x=y", "a=2"}}, {"empty", {}}});
  EXPECT_TRUE(b.get().empty()) << "nothing selected";
  EXPECT_FALSE(b.isSet());
  ASSERT_TRUE(b.Set("fast"));
  EXPECT_TRUE(b.isSet());
  EXPECT_EQ(b.String(), "fast");
  EXPECT_EQ(b.get(), (StringMap{{"a", "2"}, {"flag", "true"}, {"c", "x=y"}}));
  ASSERT_TRUE(b.Set("empty"));
  EXPECT_TRUE(b.get().empty());
  // Setting the empty name clears the selection instead of failing.
  ASSERT_TRUE(b.Set(""));
  EXPECT_FALSE(b.isSet());
}

TEST(BundleValue, UnknownNameIsRejected) {
  Bundle b(std::map<std::string, std::vector<std::string>>{{"fast", {"a=1"}}});
  ASSERT_TRUE(b.Set("fast"));
  auto st = b.Set("fats");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "no such bundle \"fats\"");
  EXPECT_EQ(b.String(), "fast") << "a rejected name keeps the selection";
}

class BundleParseTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    for (auto* p : {&a, &b, &c}) *p = "";
    cfg->StringVar(&a, "a", "default", "");
    cfg->StringVar(&b, "b", "default", "");
    cfg->StringVar(&c, "c", "default", "");
    cfg->BoolVar(&on, "on", false, "");
    cfg->Var(&profile, "profile", "a bundle of presets");
    cfg->Var(&zprofile, "zprofile", "another bundle of presets");
  }
  std::string a, b, c;
  bool on = false;
  // bad mixes real options with an unknown one so the error path can be checked. Tests that use
  // files replace its entry.
  Bundle profile{{{"p1", {"a=p1", "b=p1", "c=p1", "on"}},
                  {"p2", {"a=p2", "b=p2", "c=p2"}},
                  {"bad", {"a=bad", "nope=1", "c=bad"}},
                  {"files", {"config-file=@FILE@"}}}};
  Bundle zprofile{{{"z", {"a=z"}}}};
};

// The bundle beats the environment and the file but loses to explicit options. a=cmd wins, while b
// and c take p1 over env and file, and the source is still recorded as args.
TEST_F(BundleParseTest, CommandLineBundleSitsBelowTheCommandLineAboveTheRest) {
  std::string file = dir.Write("f.json", R"({"b":"file","c":"file"})");
  Env({"ZEL_B=env"});
  ASSERT_TRUE(ParseArgs({"-a=cmd", "-profile=p1", "-config-file=" + file}));
  EXPECT_EQ(a, "cmd");
  EXPECT_EQ(b, "p1");
  EXPECT_EQ(c, "p1");
  EXPECT_TRUE(on) << "a bare entry means true";
  EXPECT_EQ(cfg->bundles.at("args"),
            (StringMap{{"a", "p1"}, {"b", "p1"}, {"c", "p1"}, {"on", "true"}}));
  EXPECT_EQ(cfg->sources.at("b"), "args");
  EXPECT_EQ(cfg->sources.at("a"), "args");
}

// The environment's own ZEL_A beats the bundle it selects, and that bundle beats the file.
TEST_F(BundleParseTest, EnvironmentBundleSitsBelowTheEnvironmentAboveFiles) {
  std::string file = dir.Write("f.json", R"({"b":"file","c":"file"})");
  Env({"ZEL_A=env", "ZEL_PROFILE=p1", "ZEL_CONFIG_FILE=" + file});
  ASSERT_TRUE(ParseArgs({}));
  EXPECT_EQ(a, "env");
  EXPECT_EQ(b, "p1");
  EXPECT_EQ(c, "p1");
  EXPECT_EQ(cfg->sources.at("b"), "environ");
  EXPECT_TRUE(cfg->bundles.at("args").empty());
}

// A bundle selected in a config file fills a but gives way to the file's own b.
TEST_F(BundleParseTest, FileBundleSitsBelowFilesAboveTheStore) {
  std::string file = dir.Write("f.json", R"({"profile":"p1","b":"file"})");
  ASSERT_TRUE(ParseArgs({"-config-file=" + file}));
  EXPECT_EQ(a, "p1");
  EXPECT_EQ(b, "file");
  EXPECT_EQ(cfg->sources.at("a"), "cfgfile");
  EXPECT_EQ(cfg->bundles.at("cfgfile").at("a"), "p1");
}

// -profile=p2 comes last, yet a takes zprofile's z, so argument order does not decide between two
// bundles here; b, set only by p2, still comes through.
TEST_F(BundleParseTest, LaterBundleOptionWinsInOneSource) {
  ASSERT_TRUE(ParseArgs({"-zprofile=z", "-profile=p2"}));
  EXPECT_EQ(a, "z");
  EXPECT_EQ(b, "p2");
}

// Once the command line has selected p1, the environment's p2 is ignored and its bundle map stays
// empty.
TEST_F(BundleParseTest, OnlyTheFirstSourceSelectingABundleCounts) {
  Env({"ZEL_PROFILE=p2"});
  ASSERT_TRUE(ParseArgs({"-profile=p1", "-b=cmd"}));
  EXPECT_EQ(a, "p1");
  EXPECT_EQ(b, "cmd");
  EXPECT_TRUE(cfg->bundles.at("environ").empty());
  EXPECT_EQ(profile.String(), "p1");
}

// The valid entries of a bad preset are applied before the unknown name fails the parse.
TEST_F(BundleParseTest, PresetNamingNoOptionFailsAfterTheOthers) {
  auto st = ParseArgs({"-profile=bad"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "no such flag -nope");
  EXPECT_EQ(a, "bad");
  EXPECT_EQ(c, "bad");
}

TEST_F(BundleParseTest, BundlePresetNamingAMissingFileIsStrict) {
  std::string missing = dir.path() + "/missing.json";
  profile.options["files"] = {"config-file=" + missing};
  auto st = ParseArgs({"-profile=files"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "open " + missing + ": No such file or directory");
}

// The bundle's own error is wrapped in the flag's invalid-value message.
TEST_F(BundleParseTest, UnknownBundleOnTheCommandLine) {
  auto st = ParseArgs({"-profile=p3"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "invalid value \"p3\" for flag -profile: no such bundle \"p3\"");
}

// The store may select a bundle, and the Bundle records it, but its presets are not applied, so a
// stays at its default.
TEST_F(BundleParseTest, StoreBundleIsNeverApplied) {
  SetParameterStoreClientFactoryForTest(
      []() -> text::Result<std::unique_ptr<ParameterStoreClient>> {
        // This client answers any path lookup with the single parameter /p/profile = p1.
        struct Store : ParameterStoreClient {
          text::Result<std::shared_ptr<GetParametersByPathOutput>> GetParametersByPath(
              const std::string&, const std::optional<std::string>&) override {
            auto o = std::make_shared<GetParametersByPathOutput>();
            o->parameters.push_back(Parameter{std::string("/p/profile"), std::string("p1")});
            return o;
          }
        };
        return std::unique_ptr<ParameterStoreClient>(new Store);
      });
  ASSERT_TRUE(ParseArgs({"-parameter-store-prefix=/p"}));
  EXPECT_EQ(profile.String(), "p1");
  EXPECT_EQ(a, "default");
}

}  // namespace
}  // namespace zel::config::testing
