// Shared set-up for the configuration tests: a Config with zel-proc's static
// values, a controlled environment, and standard output and exits captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "support/support.hpp"

namespace zel::config::testing {

inline constexpr const char* kBuildVersion =
    "# Built Wed, 16 Dec 2026 00:00:00 +0000 with g++ 12.2.0 linux/amd64 at "
    "0123456789abcdef0123456789abcdef01234567";

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSwitchesForTest();
    SetEnvironmentForTest(std::vector<std::string>{});
    SetOutputForTest([this](std::string_view s) { out.append(s); });
    SetExitForTest([this](int code) { exitCode = code; });
    SetParameterStoreClientFactoryForTest(nullptr);
    cfg = NewZelConfig();
  }
  void TearDown() override {
    SetEnvironmentForTest(std::nullopt);
    SetOutputForTest(nullptr);
    SetExitForTest(nullptr);
    SetParameterStoreClientFactoryForTest(nullptr);
    SetCommandLine(0, nullptr);
    ResetSwitchesForTest();
  }

  // A Config as zel-proc's start-up builds it, license switch included.
  std::unique_ptr<Config> NewZelConfig() {
    auto c = std::make_unique<Config>();
    c->Name = "zel-proc";
    c->Synopsis = "Zelwick's Process Helper.\n";
    c->EnvPrefix = "ZEL";
    c->Version = config::Version("1.9.124");
    c->BuildVersion = kBuildVersion;
    c->Init();
    c->Hide({"license"});
    c->BoolVar(&license, "license", false, "Print the usage terms of this program");
    return c;
  }

  void Env(std::vector<std::string> entries) { SetEnvironmentForTest(std::move(entries)); }

  std::string Value(const std::string& name) const {
    const Flag* f = cfg->Lookup(name);
    return f == nullptr ? "<undeclared>" : f->value->String();
  }

  // Parses one argument list (source "args").
  text::Status ParseArgs(std::vector<std::string> args) { return cfg->Parse({std::move(args)}); }

  zel::testing::TempDir dir;
  std::unique_ptr<Config> cfg;
  bool license = false;
  std::string out;
  std::optional<int> exitCode;
};

}  // namespace zel::config::testing
