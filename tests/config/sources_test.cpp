// The environment and configuration-file sources, and the helpers of Parse.
#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace zel::config::testing {
namespace {

using SourcesTest = ConfigTest;

// Normalize keeps entries whose name starts with the exact prefix plus '_'. It lowercases the
// rest, turns '_' into '-' and splits at the first '='. Entries without '=' are dropped, and a
// later duplicate wins. For example, "ZEL__X=2" gives "-x" and "ZEL_=1" gives the empty name.
TEST_F(SourcesTest, NormalizeEnvironmentEntries) {
  struct Case {
    std::string label;
    std::vector<std::string> entries;
    StringMap want;
  };
  const std::vector<Case> cases = {
      {"name part lowered", {"ZEL_Config_File=/etc/zel.json"}, {{"config-file", "/etc/zel.json"}}},
      {"prefix compared exactly", {"zel_config_file=/etc/zel.json", "ZELX_A=1", "ZE=1"}, {}},
      {"value after the first =", {"ZEL_CONFIG_FILE=a=b.json"}, {{"config-file", "a=b.json"}}},
      {"empty value", {"ZEL_CONFIG_FILE="}, {{"config-file", ""}}},
      {"odd names", {"ZEL_=1", "ZEL__X=2"}, {{"", "1"}, {"-x", "2"}}},
      {"no = at all", {"ZEL_VERSION", "ZEL_"}, {}},
      {"letters outside ASCII",
       {"ZEL_CONF\xc4\xb0G_FILE=1",
        "ZEL_\xe2\x84\xaa"
        "EY=2"},
       {{"config-file", "1"}, {"key", "2"}}},
      {"later entry wins", {"ZEL_A=1", "ZEL_a=2", "OTHER=3"}, {{"a", "2"}}},
      {"all zel-proc variables",
       {"ZEL_CONFIG_FILE=f", "ZEL_CONFIG_FILE_STRICT=s", "ZEL_PARAMETER_STORE_PREFIX=p",
        "ZEL_VERSION=v", "ZEL_BUILD_VERSION=bv", "ZEL_HELP=h", "ZEL_H=hh", "ZEL_HELP_JSON=hj",
        "ZEL_LICENSE=l"},
       {{"config-file", "f"},
        {"config-file-strict", "s"},
        {"parameter-store-prefix", "p"},
        {"version", "v"},
        {"build-version", "bv"},
        {"help", "h"},
        {"h", "hh"},
        {"help-json", "hj"},
        {"license", "l"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(cfg->Normalize(c.entries), c.want);
  }
}

// The prefix comes from EnvPrefix and is compared case-sensitively, so "ZEL_A" is dropped once it
// is "Zel".
TEST_F(SourcesTest, NormalizeUsesTheConfiguredPrefix) {
  cfg->EnvPrefix = "Zel";
  EXPECT_EQ(cfg->Normalize({"ZEL_A=1", "Zel_B=2"}), (StringMap{{"b", "2"}}));
}

// Normalized names are lowercase with dashes, so an option named with capitals or underscores
// never matches.
TEST_F(SourcesTest, OptionsWithCapitalsCannotBeSetFromTheEnvironment) {
  std::string upper, under;
  cfg->StringVar(&upper, "Upper", "", "");
  cfg->StringVar(&under, "with_under", "", "");
  Env({"ZEL_Upper=1", "ZEL_UPPER=1", "ZEL_WITH_UNDER=1"});
  // An explicit empty list keeps the process command line out of the parse.
  ASSERT_TRUE(cfg->Parse({{}}));
  EXPECT_EQ(upper, "");
  EXPECT_EQ(under, "");
}

// Strings are unquoted, and null prints as "<nil>". Arrays print bracketed and space-separated,
// and objects as "map[...]" with keys in byte order. Numbers lose precision past 2^53 (…993 prints
// as …992) and keep a negative zero. Exponent form starts at 1e6 and below 1e-4: 123456 prints
// plainly but 1234567 gives "1.234567e+06".
TEST_F(SourcesTest, JsonValueTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("text")", "text"},
      {R"("")", ""},
      {R"("a\"b\\c\n")", "a\"b\\c\n"},
      {"true", "true"},
      {"false", "false"},
      {"42", "42"},
      {"-7", "-7"},
      {"0", "0"},
      {"-0", "-0"},
      {"[-0,-0.0,-0e0,0]", "[-0 -0 -0 0]"},
      {R"({"-0":"-0"})", "map[-0:-0]"},
      {"0.5", "0.5"},
      {"100000", "100000"},
      {"123456", "123456"},
      {"1000000", "1e+06"},
      {"1234567", "1.234567e+06"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"1.5e300", "1.5e+300"},
      {"-2.5E-7", "-2.5e-07"},
      {"0.1", "0.1"},
      {"12345678901234567890", "1.2345678901234567e+19"},
      {"9007199254740993", "9.007199254740992e+15"},
      {"null", "<nil>"},
      {"[]", "[]"},
      {R"(["a","b"])", "[a b]"},
      {R"(["", "a"])", "[ a]"},
      {R"([1, true, null, [2, "x"]])", "[1 true <nil> [2 x]]"},
      {"{}", "map[]"},
      {R"({"b":1,"a":[true,null],"A":{"z":"y"}})", "map[A:map[z:y] a:[true <nil>] b:1]"},
      {R"([{"k":"v"}])", "[map[k:v]]"},
  };
  for (const auto& [json, want] : cases) {
    auto got = JsonValueText(json);
    ASSERT_TRUE(got) << json << ": " << got.error();
    EXPECT_EQ(*got, want) << json;
  }
}

// The last duplicate key wins, and "T" is accepted for license. An unknown key is not an error and
// is recorded in sources, but it is not marked.
TEST_F(SourcesTest, ReadJsonBufferAppliesAnObject) {
  std::string t;
  cfg->StringVar(&t, "t", "", "");
  ASSERT_TRUE(cfg->readJsonBuffer(R"({"t":"first","t":"last","unknown":1,"license":"T"})"));
  EXPECT_EQ(t, "last") << "a repeated key counts with its last occurrence";
  EXPECT_TRUE(license);
  EXPECT_EQ(cfg->sources,
            (StringMap{{"license", "cfgfile"}, {"t", "cfgfile"}, {"unknown", "cfgfile"}}));
  EXPECT_TRUE(cfg->FlagSet->WasSet("t"));
  EXPECT_FALSE(cfg->FlagSet->WasSet("unknown"));
}

// A marked option is skipped and gets no provenance.
TEST_F(SourcesTest, ReadJsonBufferSkipsMarkedOptions) {
  std::string t;
  cfg->StringVar(&t, "t", "", "");
  ASSERT_TRUE(cfg->Set("t", "marked"));
  ASSERT_TRUE(cfg->readJsonBuffer(R"({"t":"file"})"));
  EXPECT_EQ(t, "marked");
  EXPECT_EQ(cfg->sources.count("t"), 0u);
}

// null, with or without surrounding whitespace, is accepted and applies nothing.
TEST_F(SourcesTest, ReadJsonBufferNullAppliesNothing) {
  ASSERT_TRUE(cfg->readJsonBuffer("null"));
  ASSERT_TRUE(cfg->readJsonBuffer("  null\n"));
  EXPECT_TRUE(cfg->sources.empty());
}

// The first rejected value returns at once, so later keys stay unapplied, yet strictness is still
// turned off.
TEST_F(SourcesTest, ReadJsonBufferRejectedValueStopsAtOnce) {
  std::string after;
  cfg->StringVar(&after, "z-after", "", "");
  // Keys are visited in ascending order: "config-file-strict" first.
  auto st = cfg->readJsonBuffer(R"({"z-after":"x","config-file-strict":"nope"})");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "parse error");
  EXPECT_FALSE(cfg->ConfigFileStrict);
  EXPECT_EQ(after, "");
}

// A non-object top level is rejected with its JSON type named. Malformed text, trailing content,
// single quotes, out-of-range numbers and comments give "invalid JSON" after the file name.
TEST_F(SourcesTest, ReadJsonBufferRejectsWhatIsNotAnObject) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1]", "f.json: configuration is a JSON array, not an object"},
      {R"("text")", "f.json: configuration is a JSON string, not an object"},
      {"5", "f.json: configuration is a JSON number, not an object"},
      {"true", "f.json: configuration is a JSON boolean, not an object"},
  };
  for (const auto& [json, err] : cases) {
    auto st = cfg->readJsonBuffer(json, "f.json");
    ASSERT_FALSE(st) << json;
    EXPECT_EQ(st.error(), err);
  }
  for (const char* bad :
       {"", "{", R"({"a":1} x)", "{'a':1}", R"({"a":1e999})", "{\"a\":1, // note\n}"}) {
    auto st = cfg->readJsonBuffer(bad, "f.json");
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().rfind("f.json: invalid JSON: ", 0), 0u) << st.error();
  }
}

// Nesting of 10000 levels, the object plus 9999 arrays, is accepted. 10001 levels is refused with
// an error. The accepted value prints as 9999 bracket pairs.
TEST_F(SourcesTest, DeepNestingIsRefusedNotACrash) {
  std::string t;
  cfg->StringVar(&t, "t", "", "");
  const std::string ok = R"({"t":)" + std::string(9999, '[') + std::string(9999, ']') + "}";
  ASSERT_TRUE(cfg->readJsonBuffer(ok));
  EXPECT_EQ(t.size(), 2u * 9999);
  // Brackets inside strings do not count.
  ASSERT_TRUE(cfg->readJsonBuffer(R"({"t":"[[[\"[[["})"));
  const std::string deep = std::string(10001, '[') + std::string(10001, ']');
  auto st = cfg->readJsonBuffer(deep, "f.json");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "f.json: invalid JSON: exceeded max depth of 10000");
}

TEST_F(SourcesTest, ReadFileStrictness) {
  // The error text has the form "open <path>: <system message>".
  const std::string missing = dir.path() + "/none.json";
  const std::string want = "open " + missing + ": No such file or directory";
  // Not marked: passed over whatever the strictness.
  EXPECT_TRUE(cfg->readFile(missing));
  // Marked, strict: an error.
  ASSERT_TRUE(cfg->Set("config-file", missing));
  auto st = cfg->readFile(missing);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), want);
  // Marked, not strict: passed over.
  cfg->ConfigFileStrict = false;
  EXPECT_TRUE(cfg->readFile(missing));
  // A directory opens but cannot be read: passed over even when strict.
  cfg->ConfigFileStrict = true;
  EXPECT_TRUE(cfg->readFile(dir.path()));
}

// An empty file is not valid JSON and fails, naming the file.
TEST_F(SourcesTest, ReadFileAppliesItsContent) {
  std::string t;
  cfg->StringVar(&t, "t", "", "");
  std::string f = dir.Write("ok.json", "{\"t\": \"from file\"}\n");
  ASSERT_TRUE(cfg->readFile(f));
  EXPECT_EQ(t, "from file");
  std::string empty = dir.Write("empty.json", "");
  auto st = cfg->readFile(empty);
  ASSERT_FALSE(st) << "an empty file is not JSON";
  EXPECT_EQ(st.error().rfind(empty + ": invalid JSON: ", 0), 0u) << st.error();
}

// Entries are applied in key order (a, b, c, license, zzz), and marked options are skipped.
// Applying continues after a failure, and only the last error, for zzz, is returned. Only
// successful sets get provenance.
TEST_F(SourcesTest, SetMultipleSkipsMarkedAndReturnsTheLastError) {
  std::string a, b, c;
  cfg->StringVar(&a, "a", "", "");
  cfg->StringVar(&b, "b", "", "");
  cfg->StringVar(&c, "c", "", "");
  EXPECT_TRUE(cfg->setMultiple("environ", {}));
  ASSERT_TRUE(cfg->Set("b", "marked"));
  auto st = cfg->setMultiple(
      "environ", {{"a", "1"}, {"b", "2"}, {"license", "bad"}, {"c", "3"}, {"zzz", "4"}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "no such flag -zzz");
  EXPECT_EQ(a, "1");
  EXPECT_EQ(b, "marked");
  EXPECT_EQ(c, "3") << "entries after a failing one stay applied";
  EXPECT_FALSE(license);
  EXPECT_EQ(cfg->sources, (StringMap{{"a", "environ"}, {"c", "environ"}}));
}

// flattenFlagset maps only marked options to their text. changedOpts compares the current marked
// texts with a snapshot, counting an absent name as the empty text, and lists the differing names
// in byte order.
TEST_F(SourcesTest, FlattenAndChangedOpts) {
  std::string a, b;
  cfg->StringVar(&a, "a", "", "");
  cfg->StringVar(&b, "b", "", "");
  ASSERT_TRUE(cfg->Set("a", "1"));
  ASSERT_TRUE(cfg->Set("config-file-strict", "false"));
  const StringMap before = flattenFlagset(*cfg->FlagSet);
  EXPECT_EQ(before, (StringMap{{"a", "1"}, {"config-file-strict", "false"}}));
  EXPECT_TRUE(flagWasSet(*cfg->FlagSet, "a"));
  EXPECT_FALSE(flagWasSet(*cfg->FlagSet, "b"));

  ASSERT_TRUE(cfg->Set("a", "1"));  // unchanged
  ASSERT_TRUE(cfg->Set("b", ""));   // absent before: counts as the empty text
  ASSERT_TRUE(cfg->Set("config-file-strict", "true"));
  ASSERT_TRUE(cfg->Set("config-file", "x"));
  EXPECT_EQ(cfg->changedOpts(before),
            (std::vector<std::string>{"config-file", "config-file-strict"}));
}

// mapAdd overwrites keys it shares with the target and keeps the target's other keys.
TEST_F(SourcesTest, MapAddReplacesAndKeeps) {
  StringMap target{{"a", "1"}, {"b", "2"}};
  mapAdd(target, {{"b", "3"}, {"c", "4"}});
  EXPECT_EQ(target, (StringMap{{"a", "1"}, {"b", "3"}, {"c", "4"}}));
}

// A second Init clears sources and bundles, keeps options and marks, and declares no built-in
// twice. hidden lists h, build-version and license in that order.
TEST_F(SourcesTest, InitDeclaresTheBuiltInsOnceAndEmptiesProvenance) {
  ASSERT_TRUE(cfg->Set("config-file", "x"));
  cfg->sources["config-file"] = "args";
  cfg->bundles["args"] = {{"a", "1"}};
  cfg->Init();
  EXPECT_TRUE(cfg->sources.empty());
  EXPECT_TRUE(cfg->bundles.empty());
  EXPECT_EQ(cfg->ConfigFile, "x") << "a second Init keeps the option set";
  EXPECT_EQ(cfg->hidden, (std::vector<std::string>{"h", "build-version", "license"}));
  std::vector<std::string> names;
  cfg->VisitAll([&](const Flag& f) { names.push_back(f.Name); });
  std::vector<std::string> marked;
  cfg->Visit([&](const Flag& f) { marked.push_back(f.Name); });
  EXPECT_EQ(marked, std::vector<std::string>{"config-file"});
  EXPECT_EQ(names, (std::vector<std::string>{"build-version", "config-file", "config-file-strict",
                                             "h", "help", "help-json", "license",
                                             "parameter-store-prefix", "version"}));
}

// Text options take their defaults from the fields set before Init. Strictness does not: its
// default is "true" and Init sets the field to true.
TEST_F(SourcesTest, TextOptionDefaultsComeFromTheFields) {
  Config c;
  c.Name = "prog";
  c.ConfigFile = "/etc/prog.json";
  c.ParameterStorePrefix = "/prog";
  c.ConfigFileStrict = false;
  c.Init();
  EXPECT_EQ(c.Lookup("config-file")->DefValue, "/etc/prog.json");
  EXPECT_EQ(c.Lookup("parameter-store-prefix")->DefValue, "/prog");
  EXPECT_EQ(c.Lookup("config-file-strict")->DefValue, "true");
  EXPECT_TRUE(c.ConfigFileStrict);
}

// A default ConfigFile named by no source is not required: only a marked config-file turns a
// missing file into an error.
TEST_F(SourcesTest, DefaultFileNamedByNoSourceIsNotRequired) {
  Config c;
  c.Name = "prog";
  c.EnvPrefix = "PROG";
  c.ConfigFile = dir.path() + "/missing.json";
  EXPECT_TRUE(c.Parse({{}}));
}

}  // namespace
}  // namespace zel::config::testing
