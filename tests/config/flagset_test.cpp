// The option set: parsing argument lists, setting by name, marks and visiting.
#include "config/flagset.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zel::config {
namespace {

// Binds two switches and one text option to a single FlagSet. Each field starts at the same
// default its declaration gives, so a test can tell a parsed value from an untouched one.
struct Options {
  bool b = false;
  bool v = false;
  std::string s = "def";
  FlagSet fs{"test"};
  Options() {
    fs.BoolVar(&b, "b", false, "a switch");
    fs.BoolVar(&v, "v", false, "another switch");
    fs.StringVar(&s, "s", "def", "a text");
  }
  // Visit reports only marked options, those set by Parse or Set. Collecting their names into a
  // std::set makes the comparison ignore order.
  std::set<std::string> Marks() const {
    std::set<std::string> m;
    fs.Visit([&](const Flag& f) { m.insert(f.Name); });
    return m;
  }
};

// One table row: the expected error text, the values of b, v and s afterwards, the marked names
// and the leftover arguments.
struct ParseCase {
  std::string label;
  std::vector<std::string> args;
  // Compared with the status folded to an empty string on success.
  std::string err;  // empty: success
  bool b;
  bool v;
  std::string s;
  std::set<std::string> marks;
  std::vector<std::string> left;
};

// Each row gets a fresh Options, so values and marks never carry over between rows. The rows show
// these rules: a switch never takes the next argument ("-b false" leaves "false" as a leftover); a
// text option takes the next argument even when it starts with a dash; "--" is consumed and ends
// parsing, while a lone "-" ends parsing and stays; an error stops parsing with earlier options
// still applied and marked.
TEST(FlagSetParse, ArgumentListsGiveValuesMarksLeftoversAndErrors) {
  const std::vector<ParseCase> cases = {
      {"empty list", {}, "", false, false, "def", {}, {}},
      {"one dash switch", {"-b"}, "", true, false, "def", {"b"}, {}},
      {"two dash switch", {"--b"}, "", true, false, "def", {"b"}, {}},
      {"switch with =false", {"-b=false"}, "", false, false, "def", {"b"}, {}},
      {"switch with =0", {"--b=0"}, "", false, false, "def", {"b"}, {}},
      {"switch takes no separate value",
       {"-b", "false", "-v"},
       "",
       true,
       false,
       "def",
       {"b"},
       {"false", "-v"}},
      {"text with separate value", {"-s", "x"}, "", false, false, "x", {"s"}, {}},
      {"text with = value keeps later =", {"-s=x=y"}, "", false, false, "x=y", {"s"}, {}},
      {"text with empty = value", {"--s="}, "", false, false, "", {"s"}, {}},
      {"text takes a dash argument as value", {"-s", "-b"}, "", false, false, "-b", {"s"}, {}},
      {"double dash ends and is consumed",
       {"-b", "--", "-v"},
       "",
       true,
       false,
       "def",
       {"b"},
       {"-v"}},
      {"single dash ends and stays", {"-", "-b"}, "", false, false, "def", {}, {"-", "-b"}},
      {"positional ends", {"-v", "pos", "-b"}, "", false, true, "def", {"v"}, {"pos", "-b"}},
      {"undefined",
       {"-b", "-x", "-v"},
       "flag provided but not defined: -x",
       true,
       false,
       "def",
       {"b"},
       {}},
      {"undefined with value",
       {"--x=1"},
       "flag provided but not defined: -x",
       false,
       false,
       "def",
       {},
       {}},
      {"needs an argument",
       {"-v", "-s"},
       "flag needs an argument: -s",
       false,
       true,
       "def",
       {"v"},
       {}},
      {"three dashes", {"---b"}, "bad flag syntax: ---b", false, false, "def", {}, {}},
      {"dash and =", {"-=b"}, "bad flag syntax: -=b", false, false, "def", {}, {}},
      {"two dashes and =", {"--=x"}, "bad flag syntax: --=x", false, false, "def", {}, {}},
      {"bad boolean",
       {"-b=maybe"},
       "invalid boolean value \"maybe\" for -b: parse error",
       false,
       false,
       "def",
       {},
       {}},
      {"empty boolean",
       {"-v", "-b="},
       "invalid boolean value \"\" for -b: parse error",
       false,
       true,
       "def",
       {"v"},
       {}},
      {"bad boolean after a true one",
       {"-b", "-b=yes"},
       "invalid boolean value \"yes\" for -b: parse error",
       false,
       false,
       "def",
       {"b"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Options o;
    auto st = o.fs.Parse(c.args);
    // A successful status converts to true. Mapping success to the empty string lets one check
    // cover both outcomes.
    EXPECT_EQ(st ? std::string() : st.error(), c.err);
    EXPECT_EQ(o.b, c.b);
    EXPECT_EQ(o.v, c.v);
    EXPECT_EQ(o.s, c.s);
    EXPECT_EQ(o.Marks(), c.marks);
    // The rows give no leftovers for failing lists, so leftovers are checked only on success.
    if (c.err.empty()) {
      EXPECT_EQ(o.fs.Args(), c.left);
    }
    // Parsed() must be true even after a failing parse.
    EXPECT_TRUE(o.fs.Parsed());
  }
}

// Exactly six spellings each are accepted for true and false. Mixed case such as "tRUE" or "truE",
// digits other than 0 and 1, and a leading space are rejected.
TEST(FlagSetParse, BooleanSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    Options o;
    ASSERT_TRUE(o.fs.Parse({std::string("-b=") + t})) << t;
    EXPECT_TRUE(o.b) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    Options o;
    // b starts true so the check shows that the parse turned it off.
    o.b = true;
    ASSERT_TRUE(o.fs.Parse({std::string("-b=") + f})) << f;
    EXPECT_FALSE(o.b) << f;
  }
  for (const char* bad : {"yes", "tRUE", "2", "on", " true", "truE"}) {
    Options o;
    o.b = true;
    auto st = o.fs.Parse({std::string("-b=") + bad});
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error(), std::string("invalid boolean value \"") + bad + "\" for -b: parse error");
    // After a rejected text the switch is off, not left at its earlier true value. The table row
    // "bad boolean after a true one" shows that a mark from an earlier success stays.
    EXPECT_FALSE(o.b) << "a rejected text turns the switch off: " << bad;
  }
}

// Set by name behaves as follows. An unknown name gives "no such flag -nope". A rejected value
// returns the bare "parse error", without the wrapper Parse adds, turns the switch off and leaves
// it unmarked.
TEST(FlagSetSet, ByNameMarksOnlyOnSuccess) {
  Options o;
  auto st = o.fs.Set("nope", "1");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "no such flag -nope");

  o.b = true;
  st = o.fs.Set("b", "maybe");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "parse error");
  EXPECT_FALSE(o.b);
  EXPECT_FALSE(o.fs.WasSet("b"));

  ASSERT_TRUE(o.fs.Set("s", "x"));
  // Setting the value back to the default keeps the mark. A mark records a successful Set, not a
  // difference from the default.
  ASSERT_TRUE(o.fs.Set("s", "def"));
  EXPECT_EQ(o.s, "def");
  EXPECT_TRUE(o.fs.WasSet("s"));
  EXPECT_EQ(o.Marks(), std::set<std::string>{"s"});
}

// Declaring writes the default into the variable at once. DefValue holds the default as text
// ("true" for a switch) and does not follow later Set calls. Lookup returns null for an undeclared
// name.
TEST(FlagSetDeclare, KeepsUsageAndDefaultText) {
  bool on = false;
  std::string text;
  FlagSet fs("x");
  fs.BoolVar(&on, "on", true, "usage of on");
  fs.StringVar(&text, "text", "a \"b\"", "usage of text");
  EXPECT_TRUE(on);
  EXPECT_EQ(text, "a \"b\"");
  ASSERT_NE(fs.Lookup("on"), nullptr);
  EXPECT_EQ(fs.Lookup("on")->DefValue, "true");
  EXPECT_EQ(fs.Lookup("on")->Usage, "usage of on");
  EXPECT_EQ(fs.Lookup("text")->DefValue, "a \"b\"");
  ASSERT_TRUE(fs.Set("on", "false"));
  EXPECT_EQ(fs.Lookup("on")->DefValue, "true") << "the default text stays";
  EXPECT_EQ(fs.Lookup("missing"), nullptr);
}

// Bad declarations end the process; each death test matches a fragment of its message. The
// threadsafe style runs each death test in a freshly started copy of the test binary.
TEST(FlagSetDeclare, BadNamesStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  bool p = false;
  EXPECT_DEATH(
      {
        FlagSet fs("x");
        fs.BoolVar(&p, "a", false, "");
        fs.BoolVar(&p, "a", false, "");
      },
      "redefined");
  EXPECT_DEATH(
      {
        FlagSet fs("x");
        fs.BoolVar(&p, "-a", false, "");
      },
      "begins with -");
  EXPECT_DEATH(
      {
        FlagSet fs("x");
        fs.BoolVar(&p, "a=b", false, "");
      },
      "contains =");
}

TEST(FlagSetVisit, AscendingByteOrder) {
  bool p[5] = {};
  FlagSet fs("x");
  const std::vector<std::string> declared = {"b", "a-b", "B", "a", "_"};
  for (size_t i = 0; i < declared.size(); ++i) fs.BoolVar(&p[i], declared[i], false, "");
  std::vector<std::string> all;
  fs.VisitAll([&](const Flag& f) { all.push_back(f.Name); });
  // VisitAll goes in ascending byte order, not declaration order. 'B' and '_' sort before
  // lowercase letters, and "a" comes before "a-b".
  EXPECT_EQ(all, (std::vector<std::string>{"B", "_", "a", "a-b", "b"}));

  ASSERT_TRUE(fs.Parse({"-b", "-a"}));
  std::vector<std::string> marked;
  fs.Visit([&](const Flag& f) { marked.push_back(f.Name); });
  // Visit keeps the same byte order for marked flags, whatever their order in the argument list.
  EXPECT_EQ(marked, (std::vector<std::string>{"a", "b"}));
}

// A second Parse adds to the existing marks and replaces the leftovers. RestoreState brings back
// the snapshot's marks and leftovers but leaves variable values alone, so b stays true.
TEST(FlagSetState, SaveAndRestoreClearsLaterMarks) {
  Options o;
  ASSERT_TRUE(o.fs.Parse({"-v", "rest"}));
  auto saved = o.fs.SaveState();
  ASSERT_TRUE(o.fs.Parse({"-b", "other"}));
  EXPECT_EQ(o.Marks(), (std::set<std::string>{"b", "v"})) << "a parse adds to the marks";
  o.fs.RestoreState(saved);
  EXPECT_EQ(o.Marks(), std::set<std::string>{"v"});
  EXPECT_EQ(o.fs.Args(), std::vector<std::string>{"rest"});
  EXPECT_TRUE(o.b) << "values are not part of the parse state";
}

}  // namespace
}  // namespace zel::config
