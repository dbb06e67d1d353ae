// Parse: the order of the sources, the two passes and the print-and-exit
// switches.
#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace zel::config::testing {
namespace {

// Adds four text options so each test can see which source supplied a value.
class ParseTest : public ConfigTest {
 protected:
  // Four text options the tests set from the various sources.
  void DeclareTexts() {
    // Clearing the fields first shows that declaring writes each "default-x" into them.
    for (auto* p : {&a, &b, &c, &d}) *p = "";
    cfg->StringVar(&a, "a", "default-a", "");
    cfg->StringVar(&b, "b", "default-b", "");
    cfg->StringVar(&c, "c", "default-c", "");
    cfg->StringVar(&d, "d", "default-d", "");
  }
  std::string a, b, c, d;
};

// With an empty list: no config file, strictness on, no store prefix, every switch off, nothing
// printed, no exit requested and no provenance recorded.
TEST_F(ParseTest, Defaults) {
  ASSERT_TRUE(ParseArgs({}));
  EXPECT_EQ(cfg->ConfigFile, "");
  EXPECT_TRUE(cfg->ConfigFileStrict);
  EXPECT_EQ(cfg->ParameterStorePrefix, "");
  EXPECT_FALSE(license);
  EXPECT_FALSE(VersionSwitch() || BuildVersionSwitch() || HelpSwitch() || HelpJsonSwitch());
  EXPECT_EQ(out, "");
  EXPECT_FALSE(exitCode.has_value());
  EXPECT_TRUE(cfg->sources.empty());
}

// One option per rank: a from the list, b from the environment, c from the file, d from its
// default. sources maps each name to the label of the source that set it; an explicit list is
// labelled "args". config-file itself is recorded with that label.
TEST_F(ParseTest, CommandLineOverEnvironmentOverFilesOverDefaults) {
  DeclareTexts();
  std::string file = dir.Write("c.json", R"({"a":"file","b":"file","c":"file"})");
  Env({"ZEL_A=env", "ZEL_B=env"});
  ASSERT_TRUE(ParseArgs({"-a", "cmd", "-config-file=" + file}));
  EXPECT_EQ(a, "cmd");
  EXPECT_EQ(b, "env");
  EXPECT_EQ(c, "file");
  EXPECT_EQ(d, "default-d");
  EXPECT_EQ(
      cfg->sources,
      (StringMap{{"a", "args"}, {"b", "environ"}, {"c", "cfgfile"}, {"config-file", "args"}}));
}

// With no list given, Parse reads the process command line, skipping argv[0], and labels it
// "cmdline" instead of "args".
TEST_F(ParseTest, ProcessCommandLineIsTheDefaultList) {
  DeclareTexts();
  char prog[] = "zel-proc", opt[] = "-a=x", pos[] = "positional", after[] = "-b=y";
  char* argv[] = {prog, opt, pos, after, nullptr};
  SetCommandLine(4, argv);
  ASSERT_TRUE(cfg->Parse());
  EXPECT_EQ(a, "x");
  EXPECT_EQ(b, "default-b") << "parsing stops at the first positional argument";
  EXPECT_EQ(cfg->sources, (StringMap{{"a", "cmdline"}}));
  EXPECT_EQ(cfg->FlagSet->Args(), (std::vector<std::string>{"positional", "-b=y"}));
}

// Parse accepts several lists but parses only the first, so -b=second never applies.
TEST_F(ParseTest, OnlyTheFirstGivenListIsParsed) {
  DeclareTexts();
  ASSERT_TRUE(cfg->Parse({{"-a=first"}, {"-b=second"}}));
  EXPECT_EQ(a, "first");
  EXPECT_EQ(b, "default-b");
  EXPECT_EQ(cfg->sources.at("a"), "args");
}

// List errors come back word for word from the option set, and nothing is printed. Each case
// starts from reset switches and a new configuration so an earlier case cannot leak into it.
TEST_F(ParseTest, ParseErrorsOfTheList) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-config-file"}, "flag needs an argument: -config-file"},
      {{"-version=maybe"}, "invalid boolean value \"maybe\" for -version: parse error"},
      {{"--=1"}, "bad flag syntax: --=1"},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(err);
    ResetSwitchesForTest();
    cfg = NewZelConfig();
    auto st = ParseArgs(args);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), err);
    EXPECT_EQ(out, "") << "the option set prints nothing";
  }
}

// The prefix is checked before the version switch acts: Parse fails and prints nothing although
// the list asks for the version.
TEST_F(ParseTest, EnvironmentPrefixWithEqualsSign) {
  cfg->EnvPrefix = "Z=EL";
  auto st = ParseArgs({"-version"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "invalid character in environment prefix: '='");
  EXPECT_EQ(out, "");
}

// Printing the version requests exit code 0, yet ParseArgs itself still reports success.
TEST_F(ParseTest, VersionPrintsAndExits) {
  ASSERT_TRUE(ParseArgs({"-version"}));
  EXPECT_EQ(out, "zel-proc version 1.9.124\n");
  EXPECT_EQ(exitCode, 0);
}

// Print switches rank version, then build-version, then help-json, then help, whatever their order
// in the list.
TEST_F(ParseTest, VersionWinsOverBuildVersionAndHelp) {
  ASSERT_TRUE(ParseArgs({"-help", "-build-version", "-version", "-help-json"}));
  EXPECT_EQ(out, "zel-proc version 1.9.124\n");
  EXPECT_EQ(exitCode, 0);
}

TEST_F(ParseTest, BuildVersionPrintsTheBuildDescription) {
  ASSERT_TRUE(ParseArgs({"--build-version", "-help"}));
  EXPECT_EQ(out, std::string(kBuildVersion) + "\n");
  EXPECT_EQ(exitCode, 0);
}

// A switch never consumes a following "false", so the version switch stays on.
TEST_F(ParseTest, VersionFollowedBySeparateFalse) {
  ASSERT_TRUE(ParseArgs({"-version", "false"}));
  EXPECT_EQ(out, "zel-proc version 1.9.124\n");
}

// The environment can turn the version switch on. In the second half, "-version=false" marks the
// option, so the environment's true is skipped and nothing prints.
TEST_F(ParseTest, VersionFromTheEnvironmentAndTurnedOffOnTheCommandLine) {
  Env({"ZEL_VERSION=true"});
  ASSERT_TRUE(ParseArgs({}));
  EXPECT_EQ(out, "zel-proc version 1.9.124\n");
  EXPECT_EQ(exitCode, 0);

  ResetSwitchesForTest();
  out.clear();
  exitCode.reset();
  cfg = NewZelConfig();
  ASSERT_TRUE(ParseArgs({"-version=false"}));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(exitCode.has_value());
  EXPECT_FALSE(VersionSwitch()) << "the environment does not set a marked option";
}

// A file named on the command line is already read by the first pass, so a switch inside it still
// prints the version.
TEST_F(ParseTest, VersionFromAFileReadByTheFirstPass) {
  std::string file = dir.Write("v.json", R"({"version":true})");
  ASSERT_TRUE(ParseArgs({"-config-file", file}));
  EXPECT_EQ(out, "zel-proc version 1.9.124\n");
}

// help-json beats help. The output is JSON that starts with the program name and ends with a
// newline.
TEST_F(ParseTest, HelpJsonWinsOverHelp) {
  ASSERT_TRUE(ParseArgs({"-help", "-help-json"}));
  EXPECT_EQ(out.substr(0, 21), R"({"name":"zel-proc","v)");
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(exitCode, 0);
}

// Help from the environment is acted on only after every source is applied. The usage shows a's
// value from the environment-named file and help itself as "true".
TEST_F(ParseTest, HelpFromTheEnvironmentAfterAllSources) {
  DeclareTexts();
  std::string file = dir.Write("h.json", R"({"a":"from file"})");
  Env({"ZEL_HELP=1", "ZEL_CONFIG_FILE=" + file});
  ASSERT_TRUE(ParseArgs({}));
  EXPECT_EQ(exitCode, 0);
  // The expected lines depend on the exact column padding of the usage output.
  EXPECT_NE(out.find("  -a                           \"from file\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  -help                        \"true\"\n"), std::string::npos) << out;
}

// -h turns help on but is hidden from the usage: only -help appears, shown as true.
TEST_F(ParseTest, ShortHelpShowsHelpOn) {
  ASSERT_TRUE(ParseArgs({"-h"}));
  EXPECT_EQ(exitCode, 0);
  EXPECT_NE(out.find("  -help                        \"true\"\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("-h "), std::string::npos);
  EXPECT_EQ(out.find("-h="), std::string::npos);
}

// Whichever source sets license, only the switch is set and nothing is printed.
TEST_F(ParseTest, LicenseFromEachSourceOnlySetsTheSwitch) {
  std::string file = dir.Write("l.json", R"({"license":true})");
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  const std::vector<Case> cases = {
      {"command line", {"-license"}, {}},
      {"environment", {}, {"ZEL_LICENSE=true"}},
      {"file", {"-config-file=" + file}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    cfg = NewZelConfig();
    Env(c.env);
    ASSERT_TRUE(ParseArgs(c.args));
    EXPECT_TRUE(license);
    EXPECT_EQ(out, "");
  }
}

// Entries naming undefined options, empty or odd names and rejected values do not fail Parse. A
// rejected boolean still turns strictness off, as it does in the option set.
TEST_F(ParseTest, EnvironmentErrorsAreIgnored) {
  Env({"ZEL_NO_SUCH_OPTION=1", "ZEL_CONFIG_FILE_STRICT=maybe", "ZEL_=1", "ZEL__X=1"});
  ASSERT_TRUE(ParseArgs({}));
  EXPECT_FALSE(cfg->ConfigFileStrict) << "a rejected boolean text turns the switch off";
}

// When both sources name an option, the command line marks it first, so the environment value is
// skipped and provenance is "args".
TEST_F(ParseTest, CommandLineBeatsEnvironmentForTheSameOption) {
  Env({"ZEL_CONFIG_FILE_STRICT=false"});
  ASSERT_TRUE(ParseArgs({"-config-file-strict=true"}));
  EXPECT_TRUE(cfg->ConfigFileStrict);
  EXPECT_EQ(cfg->sources.at("config-file-strict"), "args");
}

// The first pass reads the environment's file, setting a and b without provenance. The second pass
// reads the command line's file, whose b and c take over. a keeps the first pass's value and has
// no entry in sources.
TEST_F(ParseTest, EnvironmentFileKeepsWhatOnlyItSets) {
  DeclareTexts();
  std::string envFile = dir.Write("env.json", R"({"a":"envfile","b":"envfile"})");
  std::string cmdFile = dir.Write("cmd.json", R"({"b":"cmdfile","c":"cmdfile"})");
  Env({"ZEL_CONFIG_FILE=" + envFile});
  ASSERT_TRUE(ParseArgs({"-config-file=" + cmdFile}));
  EXPECT_EQ(cfg->ConfigFile, cmdFile);
  EXPECT_EQ(a, "envfile") << "left by the first pass";
  EXPECT_EQ(b, "cmdfile");
  EXPECT_EQ(c, "cmdfile");
  EXPECT_EQ(cfg->sources.count("a"), 0u) << "the first pass records no provenance";
}

// A missing file named by the environment fails the first pass before -version can print. The
// command line's valid file does not rescue it.
TEST_F(ParseTest, MissingFileInTheEnvironmentFailsTheFirstPass) {
  std::string missing = dir.path() + "/missing.json";
  std::string other = dir.Write("other.json", "{}");
  Env({"ZEL_CONFIG_FILE=" + missing});
  auto st = ParseArgs({"-version", "-config-file=" + other});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "open " + missing + ": No such file or directory");
  EXPECT_EQ(out, "") << "the first pass fails before the version switch is tested";
}

// The first pass passes over a missing command-line file, so -version prints and Parse succeeds.
// Without -version the second pass opens the file and fails.
TEST_F(ParseTest, MissingFileOnTheCommandLineFailsTheSecondPass) {
  std::string missing = dir.path() + "/missing.json";
  ASSERT_TRUE(ParseArgs({"-version", "-config-file=" + missing}))
      << "passed over by the first pass";
  EXPECT_EQ(out, "zel-proc version 1.9.124\n");

  ResetSwitchesForTest();
  cfg = NewZelConfig();
  auto st = ParseArgs({"-config-file=" + missing});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "open " + missing + ": No such file or directory");
}

// Turning strictness off on the command line makes a missing environment-named file acceptable.
TEST_F(ParseTest, MissingFileIsOptionalWithoutStrictness) {
  std::string missing = dir.path() + "/missing.json";
  Env({"ZEL_CONFIG_FILE=" + missing});
  EXPECT_TRUE(ParseArgs({"-config-file-strict=false"}));
}

// Listed files are read in order. A first file that turns strictness off lets the missing second
// one be skipped, whether the list comes from the command line or the environment.
TEST_F(ParseTest, FileTurningStrictnessOffAheadOfAMissingFile) {
  std::string off = dir.Write("off.json", R"({"config-file-strict":false})");
  std::string missing = dir.path() + "/missing.json";
  ASSERT_TRUE(ParseArgs({"-config-file", off + "," + missing}));
  EXPECT_FALSE(cfg->ConfigFileStrict);

  cfg = NewZelConfig();
  Env({"ZEL_CONFIG_FILE=" + off + "," + missing});
  ASSERT_TRUE(ParseArgs({}));
  EXPECT_FALSE(cfg->ConfigFileStrict);
}

// Reversing the list makes the outcome depend on which source names it.
TEST_F(ParseTest, MissingFileAheadOfAFileTurningStrictnessOff) {
  std::string off = dir.Write("off.json", R"({"config-file-strict":false})");
  std::string missing = dir.path() + "/missing.json";
  // On the command line the first pass passes over the missing file and
  // reads the second; strictness stays off for the second pass.
  ASSERT_TRUE(ParseArgs({"-config-file", missing + "," + off}));
  EXPECT_FALSE(cfg->ConfigFileStrict);

  // In the environment config-file is a set option in the first pass.
  cfg = NewZelConfig();
  Env({"ZEL_CONFIG_FILE=" + missing + "," + off});
  auto st = ParseArgs({});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "open " + missing + ": No such file or directory");
}

// The comma-separated list is split without trimming. An empty piece opens the empty path, and a
// leading space stays part of the name; under the default strictness each fails.
TEST_F(ParseTest, FileListPiecesAreUsedAsTheyStand) {
  std::string file = dir.Write("f.json", "{}");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {file + ",", "open : No such file or directory"},
      {file + ", " + file, "open  " + file + ": No such file or directory"},
      {"," + file, "open : No such file or directory"},
  };
  for (const auto& [list, err] : cases) {
    SCOPED_TRACE(list);
    cfg = NewZelConfig();
    auto st = ParseArgs({"-config-file=" + list});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), err);
  }
}

// An earlier file wins for a key both files set: a comes from one, while b is only in two.
TEST_F(ParseTest, EarlierFileWins) {
  DeclareTexts();
  std::string one = dir.Write("1.json", R"({"a":"one"})");
  std::string two = dir.Write("2.json", R"({"a":"two","b":"two"})");
  ASSERT_TRUE(ParseArgs({"-config-file=" + one + "," + two}));
  EXPECT_EQ(a, "one");
  EXPECT_EQ(b, "two");
}

// The environment has marked config-file, so the file's config-file key is skipped and the file it
// names is never read. a stays at its default.
TEST_F(ParseTest, FileSettingConfigFileReadsNoMoreFiles) {
  DeclareTexts();
  std::string more = dir.Write("more.json", R"({"a":"more"})");
  std::string first = dir.Write("first.json", R"({"config-file":")" + more + R"("})");
  Env({"ZEL_CONFIG_FILE=" + first});
  ASSERT_TRUE(ParseArgs({}));
  EXPECT_EQ(a, "default-a");
  EXPECT_EQ(cfg->ConfigFile, first);
}

// A rejected value stops Parse with the bare parse error and still turns strictness off. An empty
// file and a JSON array are errors that name the file. A file holding null is accepted and applies
// nothing.
TEST_F(ParseTest, FileErrorsStopParse) {
  DeclareTexts();
  std::string bad = dir.Write("bad.json", R"({"config-file-strict":"maybe"})");
  std::string empty = dir.Write("empty.json", "");
  std::string null = dir.Write("null.json", "null");
  std::string list = dir.Write("list.json", "[1]");

  auto st = ParseArgs({"-config-file=" + bad});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "parse error");
  EXPECT_FALSE(cfg->ConfigFileStrict);

  cfg = NewZelConfig();
  st = ParseArgs({"-config-file=" + empty});
  ASSERT_FALSE(st);
  // rfind at position 0 checks only the prefix; the parser's detail after it is not fixed.
  EXPECT_EQ(st.error().rfind(empty + ": invalid JSON: ", 0), 0u) << st.error();

  cfg = NewZelConfig();
  st = ParseArgs({"-config-file=" + list});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), list + ": configuration is a JSON array, not an object");

  cfg = NewZelConfig();
  EXPECT_TRUE(ParseArgs({"-config-file=" + null}));
}

// A directory opens but fails on read, and it is passed over even under strictness.
TEST_F(ParseTest, UnreadableFileIsPassedOverEvenWhenStrict) {
  std::string sub = dir.Mkdir("sub");
  ASSERT_TRUE(ParseArgs({"-config-file=" + sub, "-config-file-strict"}));
}

// JSON values reach text options as formatted text. 10 stays "10", 1000000 becomes "1e+06",
// 0.00001 becomes "1e-05", and an array becomes its items in brackets, separated by spaces.
TEST_F(ParseTest, NumbersAndListsReachTextOptions) {
  DeclareTexts();
  std::string file = dir.Write("n.json", R"({"a":10,"b":1000000,"c":["a","b"],"d":0.00001})");
  ASSERT_TRUE(ParseArgs({"-config-file=" + file}));
  EXPECT_EQ(a, "10");
  EXPECT_EQ(b, "1e+06");
  EXPECT_EQ(c, "[a b]");
  EXPECT_EQ(d, "1e-05");
}

// bundles gets an empty hit map for each source label consulted. An empty list gives "args" and
// "environ". The process command line plus an environment-named file gives "cmdline", "environ"
// and "cfgfile".
TEST_F(ParseTest, NoBundleOptionLeavesEmptyHitMaps) {
  ASSERT_TRUE(ParseArgs({}));
  EXPECT_EQ(cfg->bundles, (std::map<std::string, StringMap>{{"args", {}}, {"environ", {}}}));

  std::string file = dir.Write("f.json", "{}");
  cfg = NewZelConfig();
  char prog[] = "zel-proc";
  char* argv[] = {prog, nullptr};
  SetCommandLine(1, argv);
  Env({"ZEL_CONFIG_FILE=" + file});
  ASSERT_TRUE(cfg->Parse());
  EXPECT_EQ(cfg->bundles,
            (std::map<std::string, StringMap>{{"cmdline", {}}, {"environ", {}}, {"cfgfile", {}}}));
}

// A parameter store that serves fixed pages.
class FakeStore : public ParameterStoreClient {
 public:
  // Each request increments the caller's counter through the stored pointer.
  explicit FakeStore(std::map<std::string, std::string> params, int* calls)
      : params_(std::move(params)), calls_(calls) {}
  // Serves every stored parameter whose name starts with the path, all in one page. The second
  // argument is ignored.
  text::Result<std::shared_ptr<GetParametersByPathOutput>> GetParametersByPath(
      const std::string& path, const std::optional<std::string>&) override {
    ++*calls_;
    auto outp = std::make_shared<GetParametersByPathOutput>();
    for (const auto& [name, value] : params_) {
      if (name.rfind(path, 0) == 0) outp->parameters.push_back(Parameter{name, value});
    }
    return outp;
  }

 private:
  std::map<std::string, std::string> params_;
  int* calls_;
};

// Counts how many clients the factory creates and how many requests reach them.
class StoreTest : public ParseTest {
 protected:
  void UseStore(std::map<std::string, std::string> params) {
    SetParameterStoreClientFactoryForTest(
        [this, params]() -> text::Result<std::unique_ptr<ParameterStoreClient>> {
          ++created;
          return std::unique_ptr<ParameterStoreClient>(new FakeStore(params, &requests));
        });
  }
  int created = 0;
  int requests = 0;
};

// A factory error stops Parse with its own text before the second pass, so -version prints
// nothing. A factory returning an empty pointer gives "failed to create ssm client".
TEST_F(StoreTest, ClientFailuresStopParseBeforeTheSecondPass) {
  SetParameterStoreClientFactoryForTest(
      []() -> text::Result<std::unique_ptr<ParameterStoreClient>> {
        return text::Error("no region");
      });
  auto st = ParseArgs({"-parameter-store-prefix=/p", "-version"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "no region");
  EXPECT_EQ(out, "");

  SetParameterStoreClientFactoryForTest(
      []() -> text::Result<std::unique_ptr<ParameterStoreClient>> {
        return std::unique_ptr<ParameterStoreClient>();
      });
  cfg = NewZelConfig();
  st = ParseArgs({"-parameter-store-prefix=/p"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "failed to create ssm client");
}

// With no prefix the factory is never called and no client is kept.
TEST_F(StoreTest, EmptyPrefixCreatesNoClient) {
  UseStore({});
  ASSERT_TRUE(ParseArgs({}));
  EXPECT_EQ(created, 0);
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(cfg->ssmClient, nullptr);
}

// The store ranks below environment and files: a comes from the file, b from the environment, and
// c from the store with label "awsps". The store's version entry turns the switch on, but nothing
// prints.
TEST_F(StoreTest, StoreRanksBelowFiles) {
  DeclareTexts();
  UseStore({{"/p/a", "store"}, {"/p/b", "store"}, {"/p/c", "store"}, {"/p/version", "true"}});
  std::string file = dir.Write("f.json", R"({"a":"file"})");
  Env({"ZEL_B=env"});
  ASSERT_TRUE(ParseArgs({"-parameter-store-prefix=/p", "-config-file=" + file}));
  EXPECT_EQ(created, 1);
  EXPECT_EQ(a, "file");
  EXPECT_EQ(b, "env");
  EXPECT_EQ(c, "store");
  EXPECT_EQ(cfg->sources.at("c"), "awsps");
  EXPECT_TRUE(VersionSwitch());
  EXPECT_EQ(out, "") << "the version switch is tested before the store is read";
}

// Help is acted on after the store is read, so help from the store prints the usage text.
TEST_F(StoreTest, HelpFromTheStorePrintsUsage) {
  UseStore({{"/p/help", "true"}});
  ASSERT_TRUE(ParseArgs({"-parameter-store-prefix=/p"}));
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(out.rfind("zel-proc is Zelwick's Process Helper.\n\n", 0), 0u);
}

// A prefix set only by a file read in the second pass still gets exactly one client, and its
// values apply.
TEST_F(StoreTest, PrefixGivenOnlyByTheSecondPassGetsAClient) {
  DeclareTexts();
  UseStore({{"/late/a", "store"}});
  // The environment's file is what the first pass reads; the command line's
  // file, which names the prefix, is read by the second pass only.
  std::string envFile = dir.Write("env.json", "{}");
  std::string cmdFile = dir.Write("cmd.json", R"({"parameter-store-prefix":"/late"})");
  Env({"ZEL_CONFIG_FILE=" + envFile});
  ASSERT_TRUE(ParseArgs({"-config-file=" + cmdFile}));
  EXPECT_EQ(cfg->ParameterStorePrefix, "/late");
  EXPECT_EQ(created, 1);
  EXPECT_EQ(a, "store");
}

// The same late prefix with a factory giving no client fails Parse.
TEST_F(StoreTest, LateClientFailureIsReported) {
  SetParameterStoreClientFactoryForTest(
      []() -> text::Result<std::unique_ptr<ParameterStoreClient>> {
        return std::unique_ptr<ParameterStoreClient>();
      });
  std::string envFile = dir.Write("env.json", "{}");
  std::string cmdFile = dir.Write("cmd.json", R"({"parameter-store-prefix":"/late"})");
  Env({"ZEL_CONFIG_FILE=" + envFile});
  auto st = ParseArgs({"-config-file=" + cmdFile});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "failed to create ssm client");
}

}  // namespace
}  // namespace zel::config::testing
