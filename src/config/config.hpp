// Program configuration: one option set filled, in a fixed order of
// precedence, from the command line, the environment, JSON configuration
// files, bundle presets and AWS Systems Manager Parameter Store.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/bundle.hpp"
#include "config/flagset.hpp"
#include "config/parameter_store.hpp"
#include "text/result.hpp"

namespace zel::config {

// A program version; its text form is the text itself.
using Version = std::string;

using StringMap = std::map<std::string, std::string>;

// Records the process's command line; Parse() with no list parses argv[1..].
void SetCommandLine(int argc, char** argv);

// The process environment as "NAME=value" entries, in order.
std::vector<std::string> ProcessEnvironment();

// Source names, used in `bundles` and `sources`.
inline constexpr const char* kSourceCmdline = "cmdline";
inline constexpr const char* kSourceArgs = "args";
inline constexpr const char* kSourceEnviron = "environ";
inline constexpr const char* kSourceCfgfile = "cfgfile";
inline constexpr const char* kSourceAwsps = "awsps";

class ConfigSt {
 public:
  ConfigSt() = default;
  // The option set refers to fields of this record, so it stays in place.
  ConfigSt(const ConfigSt&) = delete;
  ConfigSt& operator=(const ConfigSt&) = delete;

  std::unique_ptr<zel::config::FlagSet> FlagSet;
  std::string Name;
  zel::config::Version Version;
  std::string Synopsis;
  std::string ConfigFile;
  std::string EnvPrefix;
  std::string ParameterStorePrefix;
  // Internal state, open to the package's tests.
  std::vector<std::string> hidden;
  std::set<std::string> sensitive;
  std::map<std::string, StringMap> bundles;
  StringMap sources;
  std::unique_ptr<ParameterStoreClient> ssmClient;
  std::string BuildVersion;
  bool ConfigFileStrict = true;

  // Creates the option set with the built-in options on the first call;
  // empties `bundles` and `sources` on every call.
  void Init();
  void Hide(std::initializer_list<std::string> names);
  void Hide(const std::vector<std::string>& names);

  // The option set's declarations, reachable on the configuration itself.
  void BoolVar(bool* p, const std::string& name, bool def, const std::string& usage);
  void StringVar(std::string* p, const std::string& name, const std::string& def,
                 const std::string& usage);
  void Var(Value* value, const std::string& name, const std::string& usage);
  // Sets an option by name and marks it (see FlagSet::Set).
  text::Status Set(const std::string& name, const std::string& value);
  const Flag* Lookup(const std::string& name) const;
  // The marked options, or all, in ascending byte order of their names.
  void Visit(const std::function<void(const Flag&)>& fn) const;
  void VisitAll(const std::function<void(const Flag&)>& fn) const;

  // Reads every source. Parses the recorded command line as "cmdline", or
  // only the first of `lists` as "args". Ends the process with status 0 for
  // the version, build-version, help and help-json switches.
  text::Status Parse();
  text::Status Parse(const std::vector<std::vector<std::string>>& lists);

  void Usage(bool showHidden);
  void UsageJSON(bool showHidden, bool indent);
  text::Result<std::string> marshal(bool showHidden);

  // Environment entries with the prefix EnvPrefix + "_" as option names
  // (lower case, "_" as "-") mapped to their values; a later entry wins.
  StringMap Normalize(const std::vector<std::string>& entries) const;

  // Internal steps of Parse, open to the package's tests.
  text::Status setMultiple(const std::string& source, const StringMap& values);
  std::vector<std::string> changedOpts(const StringMap& before) const;
  text::Status collectBundleHits(const std::string& source, const std::vector<std::string>& args);
  text::Status readFile(const std::string& path);
  // `origin` names the bytes' file in syntax errors.
  text::Status readJsonBuffer(std::string_view bytes, const std::string& origin = "");

 private:
  text::Status readFiles();
  text::Status createClient();
  StringMap bundleHits();
  // Applies the bundle hits the first pass found for a source.
  text::Status applyHits(const std::string& source);
  // Writes to standard output and ends the process with status 0.
  void printAndExit(const std::string& text);

  std::set<std::string> bundleSeen_;
};

using Config = ConfigSt;

bool flagWasSet(const zel::config::FlagSet& fs, const std::string& name);
// Name to current text form of every option that carries a set mark.
StringMap flattenFlagset(const zel::config::FlagSet& fs);
void mapAdd(StringMap& target, const StringMap& source);

// The text form of a JSON document's value, as handed to an option.
text::Result<std::string> JsonValueText(std::string_view json);

// Writes to standard output, or to the output hook of the tests.
void writeOut(std::string_view text);

// One option as the JSON usage writes it.
struct flagSpec {
  const Flag* flag = nullptr;
  bool hidden = false;
  bool addScope = false;
  // The option object: name, description, default and, with addScope, scope.
  text::Result<std::string> MarshalJSON() const;
};

// Test hooks. The environment hook replaces the process environment as
// Parse sees it (nullopt restores the real one).
void SetEnvironmentForTest(std::optional<std::vector<std::string>> entries);
// The output hook receives what would go to standard output; an
// exit hook that returns makes Parse return success at the exit point.
// Passing nullptr restores the default.
void SetOutputForTest(std::function<void(std::string_view)> out);
void SetExitForTest(std::function<void(int)> exit);
// Replaces the creation of the parameter store client (nullptr restores it).
void SetParameterStoreClientFactoryForTest(
    std::function<text::Result<std::unique_ptr<ParameterStoreClient>>()> factory);
// Turns the four process-wide switches off again.
void ResetSwitchesForTest();
bool VersionSwitch();
bool BuildVersionSwitch();
bool HelpSwitch();
bool HelpJsonSwitch();

}  // namespace zel::config
