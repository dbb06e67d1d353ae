// The platform's default AWS settings as every AWS tool reads them: the
// process environment, the shared config and credentials files with their
// profiles, the region and the service endpoint.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/aws_http.hpp"
#include "text/result.hpp"

namespace zel::config::aws {

// Environment variables by name; taken once when a client is created.
using Environment = std::map<std::string, std::string>;

// The process environment now.
Environment EnvironmentSnapshot();
// "NAME=value" entries as a map; the first entry of a name wins, as getenv()
// would give it.
Environment EnvironmentFrom(const std::vector<std::string>& entries);
// The variable's value, empty when it is unset.
std::string Getenv(const Environment& env, const std::string& name);

// One file in the INI form of the shared files: section name to key/value.
// Keys are kept as written; values are trimmed. Lines indented below a key
// (nested settings) and comment lines ("#" or ";") are left out.
using IniSection = std::map<std::string, std::string>;
using IniFile = std::map<std::string, IniSection>;
IniFile ParseIni(std::string_view content);

// The selected profile of the shared config and credentials files.
struct SharedConfig {
  std::string profile;           // AWS_PROFILE, else "default"
  bool profileExplicit = false;  // named by AWS_PROFILE
  std::string credentialsPath;   // AWS_SHARED_CREDENTIALS_FILE or ~/.aws/credentials
  std::string configPath;        // AWS_CONFIG_FILE or ~/.aws/config
  // The profile's section in each file, when the file has it.
  std::optional<IniSection> credentialsSection;
  std::optional<IniSection> configSection;
  // Why a file could not be read (a missing file is not noted).
  std::string credentialsNote, configNote;

  bool HasProfile() const { return credentialsSection || configSection; }
  // The profile's setting: the credentials file first, then the config file.
  std::string Get(const std::string& key) const;
};

// Reads both files. A missing or unreadable file counts as empty.
SharedConfig LoadSharedConfig(const Environment& env);

// The error for a profile named by AWS_PROFILE that neither file has.
std::string MissingProfileError(const SharedConfig& shared);

// AWS_REGION, AWS_DEFAULT_REGION, then the profile's region.
text::Result<std::string> ResolveRegion(const Environment& env, const SharedConfig& shared);

// AWS_ENDPOINT_URL_SSM, AWS_ENDPOINT_URL, else https://ssm.<region>.amazonaws.com
// (amazonaws.com.cn for the China regions).
text::Result<Url> ResolveSsmEndpoint(const Environment& env, const std::string& region);

}  // namespace zel::config::aws
