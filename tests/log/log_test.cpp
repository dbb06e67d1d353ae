/*
 * Tests the logging module by capturing every emitted line through a test sink installed in SetUp.
 * TearDown removes the sink and restores the prefix and the INFO level, so no test leaks state
 * into the next. Lines are checked by regex: prefix, timestamp, level tag, an optional pid part
 * and the message, ending in exactly one newline.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

namespace zel::log {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSinkForTest([this](std::string_view line) { lines.emplace_back(line); });
    SetPrefix("[zel-proc] ");
  }
  void TearDown() override {
    SetSinkForTest(nullptr);
    SetPrefix("");
    SetLevel(INFO);
  }
  std::vector<std::string> lines;
};

// Matches the "YYYY/MM/DD HH:MM:SS " stamp that follows the prefix.
const std::string kStamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

TEST_F(LogTest, DefaultLevelIsInfoWithPid) {
  EXPECT_EQ(CurrentLevel(), INFO);
  Debugf("hidden");
  Warnf("Decoding failed: %s", "EOF");
  ASSERT_EQ(lines.size(), 1u);
  std::string pid = std::to_string(::getpid());
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\[zel-proc\] )" + kStamp + R"(\[WARN\] pid\[)" + pid +
                           R"(\] Decoding failed: EOF\n)")))
      << lines[0];
}

// At WARN the expected line has no pid part after the tag, unlike the INFO default, so the line's
// shape depends on the current level.
TEST_F(LogTest, TagFollowsCurrentLevel) {
  SetLevel(WARN);
  Warnln("a", 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[zel-proc\] )" + kStamp + R"(\[WARN\] a 1\n)")))
      << lines[0];
}

TEST_F(LogTest, Levels) {
  // SetLevel clamps: a negative level becomes DISABLED, and 7 or 99 both become DEBUG, so SOURCE
  // (7 in the name table) is never reachable as a current level.
  SetLevel(-5);
  EXPECT_EQ(CurrentLevel(), DISABLED);
  Warnf("x");
  EXPECT_TRUE(lines.empty());

  for (LogLevel l : {LogLevel{7}, LogLevel{99}}) {
    SetLevel(l);
    EXPECT_EQ(CurrentLevel(), DEBUG);
  }
  Debugf("here");  // source position of this line
  ASSERT_EQ(lines.size(), 1u);
  // Points back at the Debugf call, whose file:line only DEBUG lines carry.
  int line = __LINE__ - 2;
  EXPECT_NE(lines[0].find(" log_test.cpp:" + std::to_string(line) + ": [DEBUG] pid["),
            std::string::npos)
      << lines[0];

  SetLevel(VERBOSE);
  Writeln(VERBOSE, "v");
  // SOURCE lies above every settable level, so this line is never written.
  Writeln(SOURCE, "never");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].find("log_test.cpp"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("[VERBOSE] pid["), std::string::npos);
}

// The line ends in exactly one newline, whether or not the format already ended in one.
TEST_F(LogTest, OneNewlineAtTheEnd) {
  Warnln("a", 1);
  Warnf("no verbs");
  Warnf("with newline\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with("] a 1\n"));
  EXPECT_TRUE(lines[1].ends_with("] no verbs\n"));
  EXPECT_TRUE(lines[2].ends_with("] with newline\n"));
  EXPECT_FALSE(lines[2].ends_with("\n\n"));
}

TEST(LogNames, AllLevels) {
  const char* names[] = {"DISABLED", "FATAL", "ERROR", "WARN", "INFO", "VERBOSE", "DEBUG", "SOURCE"};
  for (LogLevel l = 0; l <= 7; ++l) EXPECT_EQ(String(l), names[l]);
}

// Each EXPECT_EXIT body runs in a child process, so its SetLevel and SetPrefix do not reach other
// tests. "^$" requires empty stderr: when DISABLED, Fatal still exits with 1 but prints nothing.
TEST(LogDeath, FatalExitsWithOneEvenWhenDisabled) {
  EXPECT_EXIT(
      {
        SetLevel(DISABLED);
        Fatal("quiet");
      },
      ::testing::ExitedWithCode(1), "^$");
  EXPECT_EXIT(
      {
        SetPrefix("[zel-proc] ");
        Fatal("flag provided but not defined: -x");
      },
      ::testing::ExitedWithCode(1), R"(\[zel-proc\] .*\[FATAL\] pid\[[0-9]+\] flag provided but not defined: -x)");
}

}  // namespace
}  // namespace zel::log
