// Binding sets: text form, comparisons, sanitizedBinds and the local host names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "sys/ps/ps.hpp"

namespace zel::ps {
namespace {

using Binds = std::vector<std::string>;

// Shorthand for a present Bindings value; an empty ns means no namespace label.
OptBindings B(Binds binds, std::string ns = "") {
  return Bindings{std::move(binds), std::move(ns)};
}

// An absent value and an empty address list both print as nothing. A namespace label wraps the
// comma-joined list as label@(...), even when the list is empty.
TEST(HostBindingsString, Forms) {
  const OptBindings none;
  EXPECT_EQ(String(none), "");
  EXPECT_EQ(String(B({})), "");
  EXPECT_EQ(String(B({"10.0.0.1:80", "[::]:80"})), "10.0.0.1:80,[::]:80");
  EXPECT_EQ(String(B({"10.0.0.1:80", "[::]:80"}, "HN=0123456789ab")),
            "HN=0123456789ab@(10.0.0.1:80,[::]:80)");
  EXPECT_EQ(String(B({}, "LX=web")), "LX=web@()");
}

// An absent value equals an empty one. Address order matters, and the namespace label is compared
// too.
TEST(HostBindingsEqual, Table) {
  struct Case {
    OptBindings a, b;
    bool want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true},
      {std::nullopt, B({}), true},
      {B({}), std::nullopt, true},
      {std::nullopt, B({"1.2.3.4:80"}), false},
      {B({"1.2.3.4:80", "[::]:80"}), B({"1.2.3.4:80", "[::]:80"}), true},
      {B({"1.2.3.4:80", "[::]:80"}), B({"[::]:80", "1.2.3.4:80"}), false},
      {B({"1.2.3.4:80"}, "HN=0123456789ab"), B({"1.2.3.4:80"}), false},
      {B({"1.2.3.4:80"}, "LX=a"), B({"1.2.3.4:80"}, "LX=a"), true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(Equal(cases[i].a, cases[i].b), cases[i].want) << i;
  }
}

// Absent contains only absent, and the namespace labels must match. A smaller argument may list
// addresses in any order, and each address is tested alone, so repeats pass. An argument the same
// size as the receiver must match in order, and only whole addresses match.
TEST(HostBindingsContains, Table) {
  struct Case {
    const char* name;
    OptBindings a, b;
    bool want;
  };
  const OptBindings abc = B({"a:1", "b:2", "c:3"}, "LX=x");
  const std::vector<Case> cases = {
      {"both absent", std::nullopt, std::nullopt, true},
      {"receiver absent", std::nullopt, B({"a:1"}), false},
      {"argument absent", B({"a:1"}), std::nullopt, false},
      {"subset in any order", abc, B({"c:3", "a:1"}, "LX=x"), true},
      {"same size other order", abc, B({"b:2", "a:1", "c:3"}, "LX=x"), false},
      {"same size same order", abc, B({"a:1", "b:2", "c:3"}, "LX=x"), true},
      {"foreign address", abc, B({"d:4"}, "LX=x"), false},
      {"other namespace", abc, B({"a:1"}, "LX=y"), false},
      {"argument larger", B({"a:1"}, "LX=x"), abc, false},
      {"repeated address tested alone", abc, B({"a:1", "a:1"}, "LX=x"), true},
      {"no partial match", abc, B({"a:"}, "LX=x"), false},
      {"empty argument", abc, B({}, "LX=x"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(Contains(c.a, c.b), c.want) << c.name;
}

TEST(HostSanitizedBinds, Table) {
  struct Case {
    Binds in;
    bool sort;
    Binds want;
  };
  const std::vector<Case> cases = {
      {{"[::]:22", "0.0.0.0:22"}, false, {"[::]:22", "0.0.0.0:22"}},
      {{"[::]:22", "0.0.0.0:22"}, true, {"0.0.0.0:22", "[::]:22"}},
      {{"127.0.0.1:80", "bogus", "[::1]:80"}, false, {}},
      {{"127.0.0.1:80", "bogus", "[::1]:80"}, true, {}},
      {{"127.0.0.1:80", "127.0.0.1:80"}, false, {"127.0.0.1:80", "127.0.0.1:80"}},
      {{"127.0.0.1:80", "127.0.0.1:80"}, true, {"127.0.0.1:80", "127.0.0.1:80"}},
      {{"[::ffff:10.0.0.1]:0080", "0:443"}, false, {"10.0.0.1:80", "[::]:443"}},
      {{"[::1]:9", "10.0.0.2:1", "10.0.0.10:1"}, true, {"10.0.0.10:1", "10.0.0.2:1", "[::1]:9"}},
      {{}, false, {}},
      {{}, true, {}},
      // No name is resolved without sorting.
      {{"localhost:80"}, false, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(sanitizedBinds(cases[i].in, cases[i].sort), cases[i].want) << i;
  }
}

// Sorted mode resolves host names, so this needs localhost to resolve here; it may give more than
// one address. A name that does not resolve empties the whole result, like any invalid entry.
TEST(HostSanitizedBinds, SortingResolvesNames) {
  Binds got = sanitizedBinds({"localhost:80", "10.0.0.1:80"}, true);
  ASSERT_GE(got.size(), 2u) << "localhost does not resolve on this machine";
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_NE(std::find(got.begin(), got.end(), "127.0.0.1:80"), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "10.0.0.1:80"), got.end());
  EXPECT_TRUE(sanitizedBinds({"10.0.0.1:80", "no-such-host.invalid:80"}, true).empty());
}

// The set is a fixed list, including the empty string, plus the host name trimmed and lowercased.
// Nullopt adds no host name.
TEST(HostLocalHostNames, FixedMembersAndHostName) {
  const std::set<std::string> fixed = {"",
                                       "localhost",
                                       "localhost.localdomain",
                                       "127.0.0.1",
                                       "localhost6",
                                       "localhost6.localdomain6",
                                       "ip6-localhost",
                                       "ip6-loopback",
                                       "ip6-localnet",
                                       "ip6-mcastprefix",
                                       "ip6-allnodes",
                                       "ip6-allrouters"};
  ResetLocalHostNamesForTest("Web01 ");
  std::set<std::string> want = fixed;
  want.insert("web01");
  EXPECT_EQ(LocalHostNames(), want);

  ResetLocalHostNamesForTest("\t MyHost.Example.COM\n");
  want = fixed;
  want.insert("myhost.example.com");
  EXPECT_EQ(LocalHostNames(), want);

  ResetLocalHostNamesForTest(std::nullopt);
  EXPECT_EQ(LocalHostNames(), fixed);

  // InitPackage takes the real host name. The size check allows for a host name that is already
  // one of the fixed members.
  InitPackage();
  char host[256] = {};
  // Passing one less than the buffer size leaves the zeroed last byte, so the name stays
  // terminated even if it is truncated.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string lower(host);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(LocalHostNames().count(lower), 1u);
  EXPECT_EQ(LocalHostNames().size(), fixed.size() + (fixed.count(lower) ? 0 : 1));
}

}  // namespace
}  // namespace zel::ps
