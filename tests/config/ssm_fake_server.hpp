// Test helpers around fake_ssm.py: a loopback Parameter Store, instance
// metadata service and container credentials endpoint in a child process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/support.hpp"

extern char** environ;

namespace zel::testing {

inline const std::string kFakeSsmScript = std::string(ZEL_TEST_SOURCE_DIR) + "/config/fake_ssm.py";

// Test credentials and region the fake server accepts by default.
inline constexpr const char* kTestAccessKey = "AKIDFAKESSM";
inline constexpr const char* kTestSecretKey = "fake/secret+key";
inline constexpr const char* kTestRegion = "eu-west-1";

// The fake server, started with a scenario (see fake_ssm.py) and stopped by
// its pid when the object goes.
class FakeSsm {
 public:
  explicit FakeSsm(nlohmann::json scenario) {
    if (!scenario.contains("credentials")) {
      scenario["credentials"] = {{{"access_key", kTestAccessKey}, {"secret_key", kTestSecretKey}}};
    }
    if (!scenario.contains("region")) scenario["region"] = kTestRegion;
    scenarioPath_ = dir_.Write("scenario.json", scenario.dump());
    logPath_ = dir_.path() + "/requests.jsonl";

    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<std::string> args = {"python3", kFakeSsmScript, scenarioPath_, logPath_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      return;
    }
    // The first line is "PORT <n>"; a server that never gets there is
    // reported by port() == 0.
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
      char buf[64];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (line.starts_with("PORT ")) port_ = std::atoi(line.c_str() + 5);
  }

  ~FakeSsm() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  FakeSsm(const FakeSsm&) = delete;
  FakeSsm& operator=(const FakeSsm&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Every request the server got so far, in order of arrival.
  std::vector<nlohmann::json> Requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(logPath_);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }
  // Only the GetParametersByPath requests.
  std::vector<nlohmann::json> SsmRequests() const {
    std::vector<nlohmann::json> out;
    for (auto& r : Requests()) {
      if (r["method"] == "POST") out.push_back(r);
    }
    return out;
  }

 private:
  TempDir dir_;
  std::string scenarioPath_, logPath_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A page rule of the fake server.
inline nlohmann::json Page(const std::string& path, std::optional<std::string> token,
                           const std::vector<std::pair<std::string, std::string>>& params,
                           std::optional<std::string> next = std::nullopt) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [name, value] : params) list.push_back({{"Name", name}, {"Value", value}});
  nlohmann::json body = {{"Parameters", list}};
  if (next) body["NextToken"] = *next;
  nlohmann::json rule = {{"path", path}, {"body", body}};
  rule["token"] = token ? nlohmann::json(*token) : nlohmann::json(nullptr);
  return rule;
}

// An error rule of the fake server, served `times` times.
inline nlohmann::json ErrorRule(const std::string& path, std::optional<std::string> token,
                                int status, const std::string& type, const std::string& message,
                                std::optional<int> times = std::nullopt) {
  nlohmann::json rule = {
      {"path", path}, {"status", status}, {"body", {{"__type", type}, {"message", message}}}};
  rule["token"] = token ? nlohmann::json(*token) : nlohmann::json(nullptr);
  if (times) rule["times"] = *times;
  return rule;
}

}  // namespace zel::testing
