/*
 * Fills a FlagSet from several sources in two passes. The first pass, collectBundleHits, parses
 * the arguments, environment and files only to learn which bundle options each source selects,
 * then restores the option state. The second pass in Parse applies, in order, bundle presets of
 * the command line and args, the arguments themselves, the environment, its presets, the
 * configuration files, their presets and the parameter store. setMultiple skips options that
 * already carry a mark, so sources applied through it earlier win, and `sources` records which
 * source set each option.
 */
#include "config/config.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "text/format.hpp"

extern char** environ;

namespace zel::config {
namespace {

// The four process-wide switches, shared by every Config.
bool versionSwitch = false;
bool buildVersionSwitch = false;
bool helpSwitch = false;
bool helpJsonSwitch = false;

// Function-local statics, created on their first call and shared by every Config in the process.
std::vector<std::string>& commandLine() {
  static std::vector<std::string> args;
  return args;
}

std::optional<std::vector<std::string>>& environmentOverride() {
  static std::optional<std::vector<std::string>> entries;
  return entries;
}

std::function<void(std::string_view)>& outputHook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

std::function<void(int)>& exitHook() {
  static std::function<void(int)> hook;
  return hook;
}

using ClientFactory = std::function<text::Result<std::unique_ptr<ParameterStoreClient>>()>;

ClientFactory& clientFactory() {
  static ClientFactory factory;
  return factory;
}

// A source's map in `bundles`, or an empty one when the first pass stored none.
const StringMap& hitsOf(const std::map<std::string, StringMap>& bundles,
                        const std::string& source) {
  static const StringMap kEmpty;
  auto it = bundles.find(source);
  return it == bundles.end() ? kEmpty : it->second;
}

// The option name of an environment variable's name part: "_" as "-", then
// lower case. Of the characters outside ASCII only those whose lower case is
// an ASCII letter are changed (U+0130 to "i", the Kelvin sign U+212A to
// "k"); the others can only match option names outside ASCII.
std::string optionName(std::string_view part) {
  // Example: "LOG_LEVEL" gives "log-level"; digits, lower-case letters and other bytes are copied
  // unchanged.
  std::string name;
  name.reserve(part.size());
  for (size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    if (c == '_') {
      name += '-';
    } else if (c >= 'A' && c <= 'Z') {
      name += static_cast<char>(c - 'A' + 'a');
    } else if (part.substr(i, 2) == "\xc4\xb0") {
      name += 'i';
      i += 1;
    } else if (part.substr(i, 3) == "\xe2\x84\xaa") {
      name += 'k';
      i += 2;
    } else {
      name += c;
    }
  }
  return name;
}

}  // namespace

// argv[0] is left out, so the recorded list holds only the arguments.
void SetCommandLine(int argc, char** argv) {
  auto& args = commandLine();
  args.clear();
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
}

std::vector<std::string> ProcessEnvironment() {
  // A set override is used as it stands, even an empty list, so the real variables are not seen.
  if (environmentOverride()) return *environmentOverride();
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

void SetEnvironmentForTest(std::optional<std::vector<std::string>> entries) {
  environmentOverride() = std::move(entries);
}

void SetOutputForTest(std::function<void(std::string_view)> out) { outputHook() = std::move(out); }

void SetExitForTest(std::function<void(int)> exit) { exitHook() = std::move(exit); }

void SetParameterStoreClientFactoryForTest(ClientFactory factory) {
  clientFactory() = std::move(factory);
}

void ResetSwitchesForTest() {
  // Every Config's Init binds these globals, so a value set during one Parse stays visible to
  // later Configs until reset.
  versionSwitch = buildVersionSwitch = helpSwitch = helpJsonSwitch = false;
}

bool VersionSwitch() { return versionSwitch; }
bool BuildVersionSwitch() { return buildVersionSwitch; }
bool HelpSwitch() { return helpSwitch; }
bool HelpJsonSwitch() { return helpJsonSwitch; }

// Writes to standard output; write errors are not reported.
void writeOut(std::string_view text) {
  if (outputHook()) {
    outputHook()(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void ConfigSt::printAndExit(const std::string& text) {
  writeOut(text);
  if (exitHook()) {
    exitHook()(0);
    return;
  }
  std::exit(0);
}

void ConfigSt::Init() {
  // Only the first call builds the option set and the built-in options. Later calls leave every
  // option untouched and only drop the per-Parse records `bundles` and `sources`; Parse calls Init
  // for this reason.
  if (!FlagSet) {
    FlagSet = std::make_unique<zel::config::FlagSet>(Name);
    // The default is the field's current value, so a ConfigFile (or ParameterStorePrefix) assigned
    // before Init becomes the option's default.
    FlagSet->StringVar(&ConfigFile, "config-file", ConfigFile,
                       "Read configuration from this array of files");
    FlagSet->BoolVar(&ConfigFileStrict, "config-file-strict", true,
                     "Return an error if any of config-file files don't exist or can't be read "
                     "from");
    FlagSet->StringVar(&ParameterStorePrefix, "parameter-store-prefix", ParameterStorePrefix,
                       "Parameter store prefixes comma separated");
    FlagSet->BoolVar(&versionSwitch, "version", false, "Show version and exit");
    FlagSet->BoolVar(&buildVersionSwitch, "build-version", false, "Show build version and exit");
    FlagSet->BoolVar(&helpSwitch, "help", false, "Show this usage message");
    // "help" and "h" write the same global; "h" is then hidden from usage.
    FlagSet->BoolVar(&helpSwitch, "h", false, "Show this usage message");
    FlagSet->BoolVar(&helpJsonSwitch, "help-json", false, "Show this usage message as JSON");
    hidden.push_back("h");
    hidden.push_back("build-version");
    sensitive.clear();
  }
  bundles.clear();
  sources.clear();
}

void ConfigSt::Hide(std::initializer_list<std::string> names) {
  hidden.insert(hidden.end(), names.begin(), names.end());
}

void ConfigSt::Hide(const std::vector<std::string>& names) {
  hidden.insert(hidden.end(), names.begin(), names.end());
}

void ConfigSt::BoolVar(bool* p, const std::string& name, bool def, const std::string& usage) {
  // Declaring before Parse creates the option set with its built-ins first; Set and StringVar do
  // the same.
  if (!FlagSet) Init();
  FlagSet->BoolVar(p, name, def, usage);
}

void ConfigSt::StringVar(std::string* p, const std::string& name, const std::string& def,
                         const std::string& usage) {
  if (!FlagSet) Init();
  FlagSet->StringVar(p, name, def, usage);
}

void ConfigSt::Var(Value* value, const std::string& name, const std::string& usage) {
  if (!FlagSet) Init();
  FlagSet->Var(value, name, usage);
}

text::Status ConfigSt::Set(const std::string& name, const std::string& value) {
  if (!FlagSet) Init();
  return FlagSet->Set(name, value);
}

const Flag* ConfigSt::Lookup(const std::string& name) const {
  return FlagSet ? FlagSet->Lookup(name) : nullptr;
}

void ConfigSt::Visit(const std::function<void(const Flag&)>& fn) const {
  if (FlagSet) FlagSet->Visit(fn);
}

void ConfigSt::VisitAll(const std::function<void(const Flag&)>& fn) const {
  if (FlagSet) FlagSet->VisitAll(fn);
}

bool flagWasSet(const zel::config::FlagSet& fs, const std::string& name) { return fs.WasSet(name); }

StringMap flattenFlagset(const zel::config::FlagSet& fs) {
  StringMap out;
  // Visit covers marked options only, so unmarked defaults are absent from the map.
  fs.Visit([&](const Flag& f) { out[f.Name] = f.value->String(); });
  return out;
}

void mapAdd(StringMap& target, const StringMap& source) {
  for (const auto& [k, v] : source) target[k] = v;
}

// An option missing from `before` counts as having had the empty text. A newly marked option with
// a non-empty value is reported; one parsed to the empty text is not.
std::vector<std::string> ConfigSt::changedOpts(const StringMap& before) const {
  std::vector<std::string> names;
  if (!FlagSet) return names;
  FlagSet->Visit([&](const Flag& f) {
    auto it = before.find(f.Name);
    const std::string previous = it == before.end() ? std::string() : it->second;
    if (f.value->String() != previous) names.push_back(f.Name);
  });
  return names;
}

// Every value is tried, even after a failure. The last failure is returned, and only successful
// names go into `sources`.
text::Status ConfigSt::setMultiple(const std::string& source, const StringMap& values) {
  if (values.empty()) return {};
  if (!FlagSet) Init();
  // Marks as they stand before this source applies anything.
  const auto marked = FlagSet->SaveState().actual;
  text::Status last;
  for (const auto& [name, value] : values) {
    // An option marked by an earlier source keeps its value; this gives earlier sources
    // precedence.
    if (marked.count(name) != 0) continue;
    if (auto st = FlagSet->Set(name, value); !st) {
      last = st;
      continue;
    }
    sources[name] = source;
  }
  return last;
}

StringMap ConfigSt::Normalize(const std::vector<std::string>& entries) const {
  StringMap out;
  const std::string prefix = EnvPrefix + "_";
  for (const auto& entry : entries) {
    // With EnvPrefix "APP", "APP_LOG_LEVEL=debug" maps log-level to "debug", while "APPLE=1" and
    // "APP_X" (no "=") are skipped.
    if (entry.size() < prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) continue;
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    // The prefix may itself hold the first "=" only when EnvPrefix does,
    // which Parse refuses; such an entry has no name part.
    if (eq < prefix.size()) continue;
    out[optionName(std::string_view(entry).substr(prefix.size(), eq - prefix.size()))] =
        entry.substr(eq + 1);
  }
  return out;
}

// Thanks to bundleSeen_, a bundle option counts only for the first source of the first pass that
// marks it. Presets of several bundles merge, and a later bundle in name order overrides an option
// an earlier one set.
StringMap ConfigSt::bundleHits() {
  StringMap hits;
  FlagSet->Visit([&](const Flag& f) {
    const auto* b = dynamic_cast<const Bundle*>(f.value);
    if (b == nullptr || bundleSeen_.count(f.Name) != 0) return;
    bundleSeen_.insert(f.Name);
    mapAdd(hits, b->get());
  });
  return hits;
}

text::Status ConfigSt::readFiles() {
  // The list is split before any file is read, so a file that sets
  // config-file does not change which files are read.
  const std::string list = ConfigFile;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    // "a.json,b.json" reads a.json, then b.json, stopping at the first file that fails.
    std::string path = list.substr(start, comma == std::string::npos ? comma : comma - start);
    if (auto st = readFile(path); !st) return st;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return {};
}

text::Status ConfigSt::collectBundleHits(const std::string& source,
                                         const std::vector<std::string>& args) {
  // finish restores the saved option-set state and ConfigFile and clears `sources`, so only
  // `bundles` outlives this pass.
  const auto saved = FlagSet->SaveState();
  const std::string savedConfigFile = ConfigFile;
  auto finish = [&] {
    FlagSet->RestoreState(saved);
    ConfigFile = savedConfigFile;
    sources.clear();
  };

  if (auto st = FlagSet->Parse(args); !st) {
    finish();
    return st;
  }
  // The state is restored right after taking the arguments' hits, so the environment below is
  // applied as though the arguments had set nothing. Failures setting environment values are
  // ignored, as in the second pass.
  bundles[source] = bundleHits();
  FlagSet->RestoreState(saved);

  (void)setMultiple(kSourceEnviron, Normalize(ProcessEnvironment()));
  bundles[kSourceEnviron] = bundleHits();
  // The environment's marks stay while the files are read: a config-file
  // named in the environment is a set option there, so with
  // config-file-strict a missing file is reported by this pass already.
  if (!ConfigFile.empty()) {
    if (auto st = readFiles(); !st) {
      finish();
      return st;
    }
    bundles[kSourceCfgfile] = bundleHits();
  }
  finish();
  return {};
}

text::Status ConfigSt::createClient() {
  // A test factory replaces the real constructor; a success carrying a null client is turned into
  // an error.
  auto client = clientFactory() ? clientFactory()() : NewParameterStoreClient();
  if (!client) return text::Error(client.error());
  if (!*client) return text::Error("failed to create ssm client");
  ssmClient = std::move(*client);
  return {};
}

text::Status ConfigSt::applyHits(const std::string& source) {
  return setMultiple(source, hitsOf(bundles, source));
}

text::Status ConfigSt::Parse() { return Parse({}); }

text::Status ConfigSt::Parse(const std::vector<std::vector<std::string>>& lists) {
  Init();
  // Checked before any parsing, because Normalize finds the name part at the first "=".
  if (EnvPrefix.find('=') != std::string::npos) {
    return text::Error("invalid character in environment prefix: '='");
  }
  // Only the first list is parsed; without lists the recorded command line is used, under the
  // source "cmdline".
  const std::vector<std::string>& args = lists.empty() ? commandLine() : lists.front();
  const std::string source = lists.empty() ? kSourceCmdline : kSourceArgs;

  // First pass: which bundles each source selects.
  bundleSeen_.clear();
  // A failure in the first pass ends Parse before the second pass applies anything.
  if (auto st = collectBundleHits(source, args); !st) return st;

  // Creating the client here makes a client failure end Parse before the second pass sets any
  // option.
  if (!ParameterStorePrefix.empty()) {
    if (auto st = createClient(); !st) return st;
  }

  // Second pass, in order of falling precedence of what is not yet marked.
  if (auto st = applyHits(kSourceCmdline); !st) return st;
  if (auto st = applyHits(kSourceArgs); !st) return st;
  // With this snapshot of marked options, changedOpts credits to this source only what the
  // argument parse changed.
  const StringMap before = flattenFlagset(*FlagSet);
  if (auto st = FlagSet->Parse(args); !st) return st;
  for (const auto& name : changedOpts(before)) sources[name] = source;

  // Checked before this pass applies the environment and files, so a version request applies
  // neither.
  if (versionSwitch) {
    printAndExit(text::Format("%s version %v\n", Name, Version));
    return {};
  }
  if (buildVersionSwitch) {
    printAndExit(BuildVersion + "\n");
    return {};
  }

  (void)setMultiple(kSourceEnviron, Normalize(ProcessEnvironment()));
  // Environment presets come after the environment's own values, so a variable set directly wins
  // over its bundle's preset.
  if (auto st = applyHits(kSourceEnviron); !st) return st;
  if (!ConfigFile.empty()) {
    if (auto st = readFiles(); !st) return st;
  }
  if (auto st = applyHits(kSourceCfgfile); !st) return st;

  // A prefix that only this pass gave (from a file the first pass did not
  // read) gets its client here, with the same failures as above.
  if (!ParameterStorePrefix.empty() && !ssmClient) {
    if (auto st = createClient(); !st) return st;
  }
  // A read failure ends Parse, while values from the store that an option rejects are ignored.
  auto params = readParameterStore(ssmClient.get(), ParameterStorePrefix);
  if (!params) return text::Error(params.error());
  (void)setMultiple(kSourceAwsps, *params);

  // help-json is checked before help; neither shows hidden options, and the JSON is not indented.
  if (helpJsonSwitch) {
    UsageJSON(false, false);
    if (exitHook()) {
      exitHook()(0);
      return {};
    }
    std::exit(0);
  }
  if (helpSwitch) {
    Usage(false);
    if (exitHook()) {
      exitHook()(0);
      return {};
    }
    std::exit(0);
  }
  return {};
}

}  // namespace zel::config
