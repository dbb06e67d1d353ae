// Container labels from a process's environment and devices control group.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ns_fixture.hpp"
#include "sys/ps/ns.hpp"

namespace zel::ps {
namespace {

using nstest::ProcTree;

// A 64-character hex id in mixed case. The expected labels are HN= followed by its first twelve
// characters in lower case.
const std::string kId = "3F2A9C0B7D11e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e";
// One character short of the length of 64 that the docker parse demands (see DockerId63).
const std::string kId63 = kId.substr(0, 63);
// The right length, but the last character is not a hex digit (see DockerIdNonHex).
const std::string kIdNonHex = kId.substr(0, 63) + "g";
// The environment reason when no entry has the exact key HOSTNAME. The space before the semicolon
// is part of the expected text.
const std::string kNotFound = "environ.HOSTNAME not found ; ";
// The cgroup reasons when no devices line names a docker or lxc path. The environment reason
// always comes first, and parts are joined by "; ".
const std::string kNoContainer = "/docker/ not found; /lxc/ not found";

// One table row. An empty error means the call must succeed with exactly label; a non-empty error
// means it must fail with exactly that reason text.
struct Case {
  const char* name;
  std::optional<std::vector<std::string>> environ;  // nullopt: no environ file
  // An empty string still creates an empty cgroup file. That gives the two "not found" parts of
  // kNoContainer, unlike nullopt, which gives "cgroup not found" (compare EmptyCgroup with
  // NoCgroup).
  std::optional<std::string> cgroup;                // nullopt: no cgroup file
  std::string label;                                // expected label, or
  std::string error;                                // the expected reason text
};

// Taken together, the rows show the order of sources. The first HOSTNAME entry decides, and its
// key must match exactly. It wins if it is twelve hex digits after trimming blanks, and it is
// lowercased. Otherwise a devices line under /docker/ is tried before /lxc/, even when the lxc
// line comes earlier. The hierarchy number must be a positive decimal that does not overflow, and
// a leading '+' is accepted. A joined controller list such as cpu,devices does not match. The lxc
// name is trimmed but keeps its case. A line without a final newline fails with "parse EOL".
const Case kCases[] = {
    // The environment.
    {"HostnameMixedCase", std::vector<std::string>{"PATH=/bin", "HOSTNAME=3F2a9c0B7d11"},
     "4:devices:/docker/" + kId + "\n", "HN=3f2a9c0b7d11", ""},
    {"HostnameTrimmed", std::vector<std::string>{"HOSTNAME= \t3F2a9c0B7d11  "}, std::nullopt,
     "HN=3f2a9c0b7d11", ""},
    {"HostnameWithoutCgroup", std::vector<std::string>{"HOSTNAME=0123456789ab"}, std::nullopt,
     "HN=0123456789ab", ""},
    {"HostnameInvalid", std::vector<std::string>{"HOSTNAME=web01"}, "5:devices:/\n", "",
     "invalid environ.HOSTNAME web01; " + kNoContainer},
    {"HostnameEmpty", std::vector<std::string>{"HOSTNAME="}, "5:devices:/\n", "",
     "invalid environ.HOSTNAME ; " + kNoContainer},
    {"HostnameThirteenDigits", std::vector<std::string>{"HOSTNAME=0123456789abc"}, "", "",
     "invalid environ.HOSTNAME 0123456789abc; " + kNoContainer},
    {"HostnameInnerBlank", std::vector<std::string>{"HOSTNAME=012345 789abc"}, "", "",
     "invalid environ.HOSTNAME 012345 789abc; " + kNoContainer},
    {"FirstHostnameDecidesInvalid",
     std::vector<std::string>{"HOSTNAME=web01", "HOSTNAME=0123456789ab"}, "5:devices:/\n", "",
     "invalid environ.HOSTNAME web01; " + kNoContainer},
    {"FirstHostnameDecidesValid",
     std::vector<std::string>{"HOSTNAME=0123456789ab", "HOSTNAME=web01"}, std::nullopt,
     "HN=0123456789ab", ""},
    {"HostnameKeyIsCaseSensitive", std::vector<std::string>{"hostname=0123456789ab"}, "", "",
     kNotFound + kNoContainer},
    {"HostnameAsSuffixOfAnotherKey", std::vector<std::string>{"MYHOSTNAME=0123456789ab"}, "", "",
     kNotFound + kNoContainer},
    {"EmptyEnviron", std::vector<std::string>{}, "", "", kNotFound + kNoContainer},

    // Docker.
    {"Docker", std::vector<std::string>{"HOSTNAME=web01"}, "4:devices:/docker/" + kId + "\n",
     "HN=3f2a9c0b7d11", ""},
    {"DockerOnLaterLine", std::vector<std::string>{},
     "9:pids:/\n4:devices:/docker/" + kId + "\n1:cpu:/\n", "HN=3f2a9c0b7d11", ""},
    {"DockerSignedHierarchy", std::vector<std::string>{}, "+4:devices:/docker/" + kId + "\n",
     "HN=3f2a9c0b7d11", ""},
    {"DockerId63", std::vector<std::string>{}, "4:devices:/docker/" + kId63 + "\n", "",
     kNotFound + "docker id expected len 64: " + kId63 + "; /lxc/ not found"},
    {"DockerIdNonHex", std::vector<std::string>{}, "4:devices:/docker/" + kIdNonHex + "\n", "",
     kNotFound + "docker id invalid hex: " + kIdNonHex + "; /lxc/ not found"},
    {"DockerHierarchyZero", std::vector<std::string>{}, "0:devices:/docker/" + kId + "\n", "",
     kNotFound + "docker parse LN; /lxc/ not found"},
    {"DockerHierarchyX", std::vector<std::string>{}, "x:devices:/docker/" + kId + "\n", "",
     kNotFound + "docker parse LN; /lxc/ not found"},
    {"DockerHierarchyNegative", std::vector<std::string>{}, "-4:devices:/docker/" + kId + "\n", "",
     kNotFound + "docker parse LN; /lxc/ not found"},
    {"DockerHierarchyOverflow", std::vector<std::string>{},
     "99999999999999999999:devices:/docker/" + kId + "\n", "",
     kNotFound + "docker parse LN; /lxc/ not found"},
    {"DockerJoinedControllers", std::vector<std::string>{}, "4:cpu,devices:/docker/" + kId + "\n",
     "", kNotFound + kNoContainer},
    {"DockerAtFirstByte", std::vector<std::string>{}, ":devices:/docker/" + kId + "\n", "",
     kNotFound + kNoContainer},
    {"DockerWithoutFinalNewline", std::vector<std::string>{}, "4:devices:/docker/" + kId, "",
     kNotFound + "docker parse EOL; /lxc/ not found"},
    {"DockerBeatsLxc", std::vector<std::string>{},
     "5:devices:/lxc/web/system.slice/x.service\n4:devices:/docker/" + kId + "\n",
     "HN=3f2a9c0b7d11", ""},

    // LXC.
    {"Lxc", std::vector<std::string>{}, "5:devices:/lxc/web/system.slice/nginx.service\n", "LX=web",
     ""},
    {"LxcCaseKept", std::vector<std::string>{"HOSTNAME=web01"},
     "5:devices:/lxc/Web/system.slice/nginx.service\n", "LX=Web", ""},
    {"LxcNameTrimmed", std::vector<std::string>{}, "5:devices:/lxc/ Web \t/system.slice/x\n",
     "LX=Web", ""},
    {"LxcAfterBadDocker", std::vector<std::string>{},
     "4:devices:/docker/short\n5:devices:/lxc/web/system.slice/x\n", "LX=web", ""},
    {"LxcLocalhost", std::vector<std::string>{}, "5:devices:/lxc/LocalHost/system.slice/x\n", "",
     kNotFound + "/docker/ not found; lxc invalid id: LocalHost suffix: LocalHost/system.slice/x"},
    {"LxcMachineName", std::vector<std::string>{}, "5:devices:/lxc/BUILD-host/system.slice/x\n", "",
     kNotFound +
         "/docker/ not found; lxc invalid id: BUILD-host suffix: BUILD-host/system.slice/x"},
    {"LxcComma", std::vector<std::string>{}, "5:devices:/lxc/a,b/system.slice/x\n", "",
     kNotFound + "/docker/ not found; lxc invalid id: a,b suffix: a,b/system.slice/x"},
    {"LxcAt", std::vector<std::string>{}, "5:devices:/lxc/a@b/system.slice/x\n", "",
     kNotFound + "/docker/ not found; lxc invalid id: a@b suffix: a@b/system.slice/x"},
    {"LxcEquals", std::vector<std::string>{}, "5:devices:/lxc/a=b/system.slice/x\n", "",
     kNotFound + "/docker/ not found; lxc invalid id: a=b suffix: a=b/system.slice/x"},
    {"LxcColon", std::vector<std::string>{}, "5:devices:/lxc/a:b/system.slice/x\n", "",
     kNotFound + "/docker/ not found; lxc invalid id: a:b suffix: a:b/system.slice/x"},
    {"LxcBlankName", std::vector<std::string>{}, "5:devices:/lxc/  /system.slice/x\n", "",
     kNotFound + "/docker/ not found; lxc invalid id:  suffix:   /system.slice/x"},
    {"LxcInitScope", std::vector<std::string>{}, "5:devices:/lxc/web/init.scope\n", "",
     kNotFound + "/docker/ not found; lxc invalid suffix: web/init.scope"},
    {"LxcEmptyName", std::vector<std::string>{}, "5:devices:/lxc//system.slice/x\n", "",
     kNotFound + "/docker/ not found; lxc parse no '/' suffix: /system.slice/x"},
    {"LxcNoSlash", std::vector<std::string>{}, "5:devices:/lxc/web\n", "",
     kNotFound + "/docker/ not found; lxc parse no '/' suffix: web"},
    {"LxcHierarchyZero", std::vector<std::string>{}, "0:devices:/lxc/web/system.slice/x\n", "",
     kNotFound + "/docker/ not found; lxc parse LN"},
    {"LxcWithoutFinalNewline", std::vector<std::string>{}, "5:devices:/lxc/web/system.slice/x", "",
     kNotFound + "/docker/ not found; lxc parse EOL"},
    {"LxcAtFirstByte", std::vector<std::string>{}, ":devices:/lxc/web/system.slice/x\n", "",
     kNotFound + kNoContainer},

    // Unreadable sources.
    {"NothingReadable", std::nullopt, std::nullopt, "", "environ not found; cgroup not found"},
    {"NoEnvironButDocker", std::nullopt, "4:devices:/docker/" + kId + "\n", "HN=3f2a9c0b7d11", ""},
    {"NoCgroup", std::vector<std::string>{"HOSTNAME=web01"}, std::nullopt, "",
     "invalid environ.HOSTNAME web01; cgroup not found"},
    {"EmptyCgroup", std::vector<std::string>{}, "", "", kNotFound + kNoContainer},
};

// Parameterised over kCases; each instance runs the single test below.
class ContainerName : public ::testing::TestWithParam<Case> {};

TEST_P(ContainerName, LabelOrReasons) {
  const Case& c = GetParam();
  // Pid 42 gets a network namespace link first. Environ and cgroup are written only when the row
  // gives them, so a nullopt row leaves that file absent.
  ProcTree tree;
  tree.Namespace("c");
  tree.dir().Symlink("42/ns/net", tree.NsFile("c"));
  if (c.environ) tree.Environ(42, *c.environ);
  if (c.cgroup) tree.dir().Write("42/cgroup", *c.cgroup);

  text::Result<std::string> got = getContainerName(42);
  if (c.error.empty()) {
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.label);
  } else {
    // On an unexpected success, the message shows the label that was produced.
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error(), c.error);
  }
}

// Each instance is named after Case::name. gtest requires these names to be unique and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sources, ContainerName, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Files that exist but cannot be read (a directory stands in for a file that
// refuses its contents) count as missing.
TEST(ContainerNameFiles, UnreadableFilesCountAsMissing) {
  ProcTree tree;
  // Directories stand at both file paths, so reading them fails.
  tree.dir().Mkdir("42/environ");
  tree.dir().Mkdir("42/cgroup");
  text::Result<std::string> got = getContainerName(42);
  ASSERT_FALSE(got.has_value());
  // The same text as the NothingReadable row, so a failed read and an absent file give identical
  // reasons.
  EXPECT_EQ(got.error(), "environ not found; cgroup not found");
}

// A failed environ read does not stop the search: the lxc path in cgroup still gives the label.
TEST(ContainerNameFiles, RefusedEnvironStillNamedFromCgroup) {
  ProcTree tree;
  tree.dir().Mkdir("42/environ");
  tree.dir().Write("42/cgroup", "5:devices:/lxc/db/system.slice/pg.service\n");
  text::Result<std::string> got = getContainerName(42);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, "LX=db");
}

// Reasons carry raw file text. The expected output shows that percent sequences pass through
// unchanged, not expanded.
TEST(ContainerNameFiles, ReasonTextIsNotAFormat) {
  ProcTree tree;
  tree.Environ(42, {"HOSTNAME=%d%s%v"});
  // The init.scope suffix makes the lxc line fail, so both sources add a reason.
  tree.dir().Write("42/cgroup", "5:devices:/lxc/%s/init.scope\n");
  text::Result<std::string> got = getContainerName(42);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(
      got.error(),
      "invalid environ.HOSTNAME %d%s%v; /docker/ not found; lxc invalid suffix: %s/init.scope");
}

// With the host network namespace inode at zero, the call fails with only "no NS support". It does
// so even though a valid HOSTNAME is present.
TEST(ContainerNameFiles, NamespacesOff) {
  ProcTree tree;
  tree.Environ(42, {"HOSTNAME=0123456789ab"});
  SetHostNetNamespaceInodeForTest(0);
  text::Result<std::string> got = getContainerName(42);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "no NS support");
}

}  // namespace
}  // namespace zel::ps
