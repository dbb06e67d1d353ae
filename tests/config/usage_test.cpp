// Usage output: the text page and the JSON document.
#include <gtest/gtest.h>

#include "config_fixture.hpp"
#include "support/help_page.hpp"

namespace zel::config::testing {
namespace {

using UsageTest = ConfigTest;

using zel::testing::kHelpPage;

// Binds the shared expected JSON document to kBuildVersion, so both help-json checks in this file
// compare against one text.
std::string HelpJson() { return zel::testing::HelpJson(kBuildVersion); }

// ParseArgs must report success for "-help" before the page is compared; the exit code stays 0
// because printing help is a normal outcome, not an error.
TEST_F(UsageTest, HelpPageOfZelProc) {
  ASSERT_TRUE(ParseArgs({"-help"}));
  EXPECT_EQ(out, kHelpPage);
  EXPECT_EQ(exitCode, 0);
}

TEST_F(UsageTest, HelpJsonOfZelProc) {
  ASSERT_TRUE(ParseArgs({"-help-json"}));
  EXPECT_EQ(out, HelpJson());
  EXPECT_EQ(exitCode, 0);
}

// With hidden options shown, the entries come sorted by name, so "h" falls between
// "config-file-strict" and "help". Every entry then carries a scope of "public" or "hidden".
TEST_F(UsageTest, ShowHiddenListsEveryOptionWithScope) {
  cfg->UsageJSON(true, false);
  const std::string want =
      std::string(
          R"({"name":"zel-proc","version":"1.9.124","synopsis":"Zelwick's Process Helper.\n",)"
          R"("buildVersion":")") +
      kBuildVersion +
      R"(","options":[)"
      R"({"name":"build-version","description":"Show build version and exit","default":"false","scope":"hidden"},)"
      R"({"name":"config-file","description":"Read configuration from this array of files","default":"","scope":"public"},)"
      R"({"name":"config-file-strict","description":"Return an error if any of config-file files don't exist or can't be read from","default":"true","scope":"public"},)"
      R"({"name":"h","description":"Show this usage message","default":"false","scope":"hidden"},)"
      R"({"name":"help","description":"Show this usage message","default":"false","scope":"public"},)"
      R"({"name":"help-json","description":"Show this usage message as JSON","default":"false","scope":"public"},)"
      R"({"name":"license","description":"Print the usage terms of this program","default":"false","scope":"hidden"},)"
      R"({"name":"parameter-store-prefix","description":"Parameter store prefixes comma separated","default":"","scope":"public"},)"
      R"({"name":"version","description":"Show version and exit","default":"false","scope":"public"}]})"
      "\n";
  EXPECT_EQ(out, want);

  // out accumulates across calls, so it is emptied here; without this the text-page search below
  // could match the JSON written above.
  out.clear();
  cfg->Usage(true);
  // Usage(true) writes hidden options in both tables. The description table has
  // "-name=\"default\"" padded to column 31 and then the description. The value table has "-name"
  // padded to column 31 and then the quoted value. Example: "  -build-version=\"false\"" is 3 + 13
  // + 8 = 24 bytes, followed by 7 spaces.
  for (const char* line :
       {"  -build-version=\"false\"       Show build version and exit\n",
        "  -h=\"false\"                   Show this usage message\n",
        "  -license=\"false\"             Print the usage terms of this program\n",
        "  -license                     \"false\"\n",
        "  -h                           \"false\"\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
}

// The probes use "-h=" and "-h " rather than a bare "h", so the public "help" and "help-json"
// entries cannot match them. Both outputs land in the same out, so one search covers both.
TEST_F(UsageTest, HiddenOptionsNeverAppearByDefault) {
  cfg->Usage(false);
  cfg->UsageJSON(false, false);
  for (const char* name : {"build-version", "-h=", "-h ", "license"}) {
    EXPECT_EQ(out.find(name), std::string::npos) << name;
  }
}

TEST_F(UsageTest, LongHeadGoesOnItsOwnLine) {
  std::string s24, s25, s28;
  // "  -" + name + "=" + "\"\"" is 6 bytes more than the name.
  cfg->StringVar(&s24, std::string(24, 'a'), "", "fits");
  // A 31-byte head leaves no room for the separating space before column 31.
  cfg->StringVar(&s25, std::string(25, 'b'), "", "too long");
  cfg->StringVar(&s28, std::string(28, 'c'), "", "longer");
  cfg->Usage(false);
  // Heads of up to 30 bytes get one space, which places the description at column 31: 3 + 24 + 3 =
  // 30, plus 1.
  EXPECT_NE(out.find("  -" + std::string(24, 'a') + "=\"\" fits\n"), std::string::npos) << out;
  // The 31-byte head ends its line, and the description follows on the next line, indented 31
  // spaces.
  EXPECT_NE(
      out.find("  -" + std::string(25, 'b') + "=\"\"\n" + std::string(31, ' ') + "too long\n"),
      std::string::npos)
      << out;
  // In the value table, "  -" plus the name is padded to 31 columns: 3 + 25 = 28 bytes, then 3
  // spaces.
  EXPECT_NE(out.find("  -" + std::string(25, 'b') + "   \"\"\n"), std::string::npos) << out;
  // 3 + 28 = 31 already reaches the column, so a single space is still written rather than none.
  EXPECT_NE(out.find("  -" + std::string(28, 'c') + " \"\"\n"), std::string::npos)
      << "a name longer than 27 is written whole";
}

TEST_F(UsageTest, DefaultsAreQuotedAndSensitiveValuesMasked) {
  std::string secret, odd;
  cfg->StringVar(&secret, "secret", "dflt", "a secret");
  // The default holds a quote, a newline and a backslash, so the expected output below shows each
  // one escaped inside the quotes.
  cfg->StringVar(&odd, "odd", "say \"hi\"\n\\", "odd default");
  // The value is set before the name is marked sensitive; the mask below is applied when the
  // output is written, whatever the order of these two calls.
  ASSERT_TRUE(cfg->Set("secret", "hunter2"));
  cfg->sensitive.insert("secret");
  cfg->Usage(false);
  // The escaped head "  -odd=\"say \\\"hi\\\"\\n\\\\\"" is 7 + 16 = 23 bytes, so 8 spaces pad it
  // to column 31.
  EXPECT_NE(out.find("  -odd=\"say \\\"hi\\\"\\n\\\\\"        odd default\n"), std::string::npos)
      << out;
  // The description table shows the declared default "dflt", never the value that was set.
  EXPECT_NE(out.find("  -secret=\"dflt\"               a secret\n"), std::string::npos) << out;
  // The value table replaces the current value with a placeholder, so the set value appears
  // nowhere in out.
  EXPECT_NE(out.find("  -secret                      \"<sensitive>\"\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("hunter2"), std::string::npos);

  out.clear();
  // In JSON the sensitive option keeps its default. Because hidden options are not shown, the
  // entry has no scope key.
  cfg->UsageJSON(false, false);
  EXPECT_NE(out.find(R"({"name":"secret","description":"a secret","default":"dflt"})"),
            std::string::npos)
      << out;
}

TEST_F(UsageTest, SynopsisLine) {
  // A synopsis without a final newline gets one, and one that already ends in two is not trimmed.
  // One blank line then comes before the first option.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Zelwick's Process Helper.\n", "zel-proc is Zelwick's Process Helper.\n\n  -config-file="},
      {"Zelwick's Process Helper.", "zel-proc is Zelwick's Process Helper.\n\n  -config-file="},
      {"One.\nTwo.\n", "zel-proc is One.\nTwo.\n\n  -config-file="},
      {"One.\n\n", "zel-proc is One.\n\n\n  -config-file="},
  };
  for (const auto& [synopsis, head] : cases) {
    out.clear();
    // The same fixture config is reused across cases, and out is cleared for each case, so only
    // the head written for this synopsis is compared.
    cfg->Synopsis = synopsis;
    cfg->Usage(false);
    EXPECT_EQ(out.substr(0, head.size()), head) << synopsis;
  }
}

TEST_F(UsageTest, EmptySynopsis) {
  cfg->Synopsis = "";
  cfg->Usage(false);
  // rfind(x, 0) == 0 tests that out starts with x. Even an empty synopsis still yields the
  // "zel-proc is " line, the added newline and the blank line.
  EXPECT_EQ(out.rfind("zel-proc is \n\n  -config-file=", 0), 0u) << out;
  out.clear();
  cfg->UsageJSON(false, false);
  // In JSON an empty synopsis drops the key altogether, so "version" is followed directly by
  // "buildVersion".
  EXPECT_EQ(out.find("synopsis"), std::string::npos);
  EXPECT_EQ(out.rfind(R"({"name":"zel-proc","version":"1.9.124","buildVersion":)", 0), 0u);
}

TEST_F(UsageTest, JsonEscaping) {
  // A fresh Config built outside the fixture, so marshal sees only these four fields and no
  // options.
  Config c;
  c.Name = "a<b>&c\"d\\e";
  c.Version = "\n\r\t\b\f\x01\x1f\x7f";
  c.Synopsis = "\xe2\x80\xa8|\xe2\x80\xa9|\xc3\xa9|\xff|\xf0\x9f\x98\x80";
  c.BuildVersion = "'";
  auto doc = c.marshal(false);
  ASSERT_TRUE(doc);
  const std::string want = R"({"name":"a<b>&c\"d\\e","version":"\n\r\t\b\f\u0001\u001f)"
                           "\x7f"
                           R"(","synopsis":"\u2028|\u2029|)"
                           "\xc3\xa9"
                           R"(|\ufffd|)"
                           "\xf0\x9f\x98\x80"
                           R"(","buildVersion":"'","options":[)";
  EXPECT_EQ(doc->substr(0, want.size()), want);
}

TEST_F(UsageTest, IndentedJson) {
  Config c;
  c.Name = "p";
  c.Version = "1";
  c.BuildVersion = "b";
  // Init declares the standard options. The list assigned to hidden then hides all of them except
  // "version", so the indented array holds exactly one entry.
  c.Init();
  c.hidden = {"build-version", "config-file", "config-file-strict",    "h",
              "help",          "help-json",   "parameter-store-prefix"};
  c.UsageJSON(false, true);
  EXPECT_EQ(out,
            "{\n"
            "  \"name\": \"p\",\n"
            "  \"version\": \"1\",\n"
            "  \"buildVersion\": \"b\",\n"
            "  \"options\": [\n"
            "    {\n"
            "      \"name\": \"version\",\n"
            "      \"description\": \"Show version and exit\",\n"
            "      \"default\": \"false\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  out.clear();
  // Once "version" is hidden too, the array is empty. It is written as "[]" on the "options" line
  // even in indented form.
  c.hidden.push_back("version");
  c.UsageJSON(false, true);
  EXPECT_EQ(out,
            "{\n  \"name\": \"p\",\n  \"version\": \"1\",\n  \"buildVersion\": \"b\",\n"
            "  \"options\": []\n}\n");
  out.clear();
  // The compact form of the same empty document, still ending with a newline.
  c.UsageJSON(false, false);
  EXPECT_EQ(out, R"({"name":"p","version":"1","buildVersion":"b","options":[]})"
                 "\n");
}

TEST_F(UsageTest, FlagSpecWithoutScope) {
  // Only the first three fields are given values here. The expected JSON shows them as name,
  // description and default.
  Flag f{"n", "u", "d", nullptr};
  auto j = flagSpec{&f, true, false}.MarshalJSON();
  ASSERT_TRUE(j);
  EXPECT_EQ(*j, R"({"name":"n","description":"u","default":"d"})");
  // With the second field unchanged, setting the third field adds a scope key that reads "hidden".
  j = flagSpec{&f, true, true}.MarshalJSON();
  EXPECT_EQ(*j, R"({"name":"n","description":"u","default":"d","scope":"hidden"})");
}

TEST_F(UsageTest, UsageEmptiesProvenance) {
  // A provenance entry planted by hand; writing usage clears the whole sources map.
  cfg->sources["a"] = "args";
  cfg->Usage(false);
  EXPECT_TRUE(cfg->sources.empty());
}

}  // namespace
}  // namespace zel::config::testing
