/*
 * Works out AWS settings from a snapshot of environment variables and the shared credentials and
 * config files. EnvironmentSnapshot or EnvironmentFrom builds the snapshot once, and every later
 * lookup goes through Getenv on it. LoadSharedConfig picks the profile and both file paths, parses
 * each file with ParseIni and keeps that profile's section from each. SharedConfig::Get then
 * prefers the credentials section over the config section. ResolveRegion and ResolveSsmEndpoint
 * check environment variables before the loaded files.
 */
#include "config/aws_config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "text/format.hpp"
#include "text/strings.hpp"

extern char** environ;

namespace zel::config::aws {
namespace {

// HOME from the snapshot wins; otherwise the effective user's password entry is used, and an empty
// string means neither gave a home.
std::string HomeDir(const Environment& env) {
  std::string home = Getenv(env, "HOME");
  if (!home.empty()) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "";
}

// Only "~" and "~/…" are expanded, so "~/x" becomes home + "/x"; "~user/x" stays as it is.
std::string ExpandHome(const std::string& path, const Environment& env) {
  if (path == "~" || path.starts_with("~/")) return HomeDir(env) + path.substr(1);
  return path;
}

// The file's text; nullopt with a note when it cannot be read, nullopt and no
// note when it does not exist.
std::optional<std::string> ReadSharedFile(const std::string& path, std::string& note) {
  // An empty path means no file location was found, which counts as absent rather than unreadable.
  if (path.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is taken at once, before later calls can change it; a missing file or directory gives
    // no note.
    int err = errno;
    if (err != ENOENT && err != ENOTDIR) {
      note = text::Format("cannot read %q: %s", path, std::strerror(err));
    }
    return std::nullopt;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    note = text::Format("cannot read %q", path);
    return std::nullopt;
  }
  return ss.str();
}

// Accepts 1 to 63 ASCII letters, digits and hyphens with no hyphen at either end: "us-east-1"
// passes, "-us" and "us_east" fail.
bool ValidRegion(std::string_view r) {
  if (r.empty() || r.size() > 63 || r.front() == '-' || r.back() == '-') return false;
  for (char c : r) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Environment EnvironmentSnapshot() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return EnvironmentFrom(entries);
}

Environment EnvironmentFrom(const std::vector<std::string>& entries) {
  Environment env;
  for (const auto& entry : entries) {
    size_t eq = entry.find('=');
    // Each entry is split at its first '=', so values may contain '='; entries with no '=' or an
    // empty name are skipped.
    if (eq == std::string::npos || eq == 0) continue;
    env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

std::string Getenv(const Environment& env, const std::string& name) {
  auto it = env.find(name);
  return it == env.end() ? "" : it->second;
}

IniFile ParseIni(std::string_view content) {
  IniFile out;
  IniSection* section = nullptr;
  size_t pos = 0;
  // Using <= lets a last line without a trailing newline be read; pos = eol + 1 then ends the
  // loop.
  while (pos <= content.size()) {
    size_t eol = content.find('\n', pos);
    if (eol == std::string_view::npos) eol = content.size();
    std::string_view raw = content.substr(pos, eol - pos);
    pos = eol + 1;
    std::string line = text::TrimSpace(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close == std::string::npos) {
        section = nullptr;  // a broken header: its keys belong to no profile
        continue;
      }
      // Section names are trimmed, so "[ default ]" is "default"; a repeated header reopens the
      // same section, where later keys overwrite earlier ones.
      section = &out[text::TrimSpace(std::string_view(line).substr(1, close - 1))];
      continue;
    }
    // Indented lines below a key are nested settings of that key.
    if (raw[0] == ' ' || raw[0] == '\t') continue;
    if (section == nullptr) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // "region = us-east-1" gives key "region" and value "us-east-1"; an empty key is dropped,
    // while an empty value is stored.
    std::string key = text::TrimSpace(std::string_view(line).substr(0, eq));
    if (key.empty()) continue;
    (*section)[key] = text::TrimSpace(std::string_view(line).substr(eq + 1));
  }
  return out;
}

// An empty value counts as unset, so an empty key in the credentials file falls through to the
// config file.
std::string SharedConfig::Get(const std::string& key) const {
  if (credentialsSection) {
    auto it = credentialsSection->find(key);
    if (it != credentialsSection->end() && !it->second.empty()) return it->second;
  }
  if (configSection) {
    auto it = configSection->find(key);
    if (it != configSection->end() && !it->second.empty()) return it->second;
  }
  return "";
}

SharedConfig LoadSharedConfig(const Environment& env) {
  SharedConfig out;
  out.profile = Getenv(env, "AWS_PROFILE");
  // The fallback to "default" is not explicit, so ResolveRegion fails on a missing profile only
  // when AWS_PROFILE named it.
  out.profileExplicit = !out.profile.empty();
  if (!out.profileExplicit) out.profile = "default";

  std::string credPath = Getenv(env, "AWS_SHARED_CREDENTIALS_FILE");
  std::string cfgPath = Getenv(env, "AWS_CONFIG_FILE");
  std::string home;
  // The home directory is looked up only when a path variable is unset.
  if (credPath.empty() || cfgPath.empty()) home = HomeDir(env);
  if (credPath.empty() && !home.empty()) credPath = home + "/.aws/credentials";
  if (cfgPath.empty() && !home.empty()) cfgPath = home + "/.aws/config";
  out.credentialsPath = ExpandHome(credPath, env);
  out.configPath = ExpandHome(cfgPath, env);

  if (auto text = ReadSharedFile(out.credentialsPath, out.credentialsNote)) {
    IniFile ini = ParseIni(*text);
    if (auto it = ini.find(out.profile); it != ini.end()) out.credentialsSection = it->second;
  }
  if (auto text = ReadSharedFile(out.configPath, out.configNote)) {
    IniFile ini = ParseIni(*text);
    // The config file names profiles "profile NAME"; the default profile may
    // also be plain "default".
    auto it = ini.find("profile " + out.profile);
    if (it == ini.end() && out.profile == "default") it = ini.find("default");
    if (it != ini.end()) out.configSection = it->second;
  }
  return out;
}

std::string MissingProfileError(const SharedConfig& shared) {
  return text::Format("AWS profile %q not found in %q or %q", shared.profile,
                      shared.credentialsPath, shared.configPath);
}

text::Result<std::string> ResolveRegion(const Environment& env, const SharedConfig& shared) {
  std::string region = Getenv(env, "AWS_REGION");
  if (region.empty()) region = Getenv(env, "AWS_DEFAULT_REGION");
  if (region.empty()) {
    // A region from AWS_REGION or AWS_DEFAULT_REGION is used even when the named profile is
    // missing.
    if (shared.profileExplicit && !shared.HasProfile()) {
      return text::Error(MissingProfileError(shared));
    }
    region = shared.Get("region");
  }
  if (region.empty()) {
    return text::Error(text::Format(
        "no AWS region: set AWS_REGION, AWS_DEFAULT_REGION or the region of profile %q in %q",
        shared.profile, shared.configPath));
  }
  if (!ValidRegion(region)) return text::Error(text::Format("invalid AWS region %q", region));
  return region;
}

text::Result<Url> ResolveSsmEndpoint(const Environment& env, const std::string& region) {
  // The SSM-specific variable wins over the general one; a value that fails to parse is an error
  // and does not fall back.
  for (const char* name : {"AWS_ENDPOINT_URL_SSM", "AWS_ENDPOINT_URL"}) {
    std::string value = Getenv(env, name);
    if (value.empty()) continue;
    auto url = ParseUrl(value);
    if (!url) return text::Error(text::Format("%s: %s", name, url.error()));
    return url;
  }
  std::string suffix = region.starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com";
  return ParseUrl("https://ssm." + region + "." + suffix);
}

}  // namespace zel::config::aws
