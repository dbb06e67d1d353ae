#include "zel-proc/service.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "config/config.hpp"
#include "log/log.hpp"
#include "os/readlink.hpp"
#include "sys/ps/ps.hpp"
#include "text/format.hpp"
#include "zel-proc/types/exe_permissions.hpp"

namespace buildinfo {
extern const char kVersion[];
extern const char kBuildVersion[];
}  // namespace buildinfo

namespace zel::zelproc {
namespace {

// Queries the status of one of the standard descriptors.
text::Result<bool> IsCharDevice(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return text::Error(std::strerror(errno));
  return S_ISCHR(st.st_mode);
}

text::Result<std::string> ExecutablePath() {
  auto target = os::Readlink("/proc/self/exe");
  if (!target) return text::Error(target.error());
  std::string path = std::move(*target);
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() >= kDeleted.size() &&
      path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

}  // namespace

std::string_view Version() { return buildinfo::kVersion; }
std::string_view BuildVersion() { return buildinfo::kBuildVersion; }

std::string UsageTerms() {
  return std::string(kCopyright) +
         "\nUse of this program is governed by the Zelwick Terms of Service,"
         "\nwhich can be found at https://www.zelwick.com/legal/terms-of-service.";
}

text::Status checkSelf() {
  if (::geteuid() == 0) return text::Error("zel-proc must not run as root");
  auto in = IsCharDevice(0);
  if (!in) return text::Error("Could not query standard input: " + in.error());
  if (*in) return text::Error("This program does not take input from a terminal");
  auto out = IsCharDevice(1);
  if (!out) return text::Error("Could not query standard output: " + out.error());
  if (*out) return text::Error("This program does not write to terminals");
  auto exe = ExecutablePath();
  if (!exe) return text::Error("Could not find executable name: " + exe.error());
  return types::CheckExePermissions(*exe);
}

types::GetVersionResponse getVersion() {
  return types::GetVersionResponse{std::string(Version()), std::string(BuildVersion())};
}

types::GetProcessBindingsResponse getProcessBindings(int64_t pid, int64_t ppid,
                                                     const std::string& nameForLog,
                                                     bool sortBinds) {
  types::GetProcessBindingsResponse resp;
  auto found = ps::GetProcessBindings(static_cast<ps::ns_pid>(pid), ppid, nameForLog, sortBinds);
  if (found) {
    resp.Bind = std::move(found->bind);
    resp.Namespace = std::move(found->namespace_);
  }
  return resp;
}

bool ServeOne(stream::StreamDecoder& decoder, stream::StreamEncoder& encoder,
              const bool& inputEnded) {
  types::ZelProc envelope;
  if (auto st = decoder.Decode(envelope); !st) {
    // "EOF" means the input ended where a message should begin: the peer has
    // stopped, and that is no failure worth a line.
    if (inputEnded && st.error() == "EOF") return false;
    log::Warnf("Decoding failed: %s", st.error());
    return !inputEnded;
  }
  text::Status st;
  if (auto* args = std::get_if<types::GetProcessBindingsArgs>(&envelope.content)) {
    st = encoder.Encode(
        getProcessBindings(args->Pid, args->Ppid, args->NameForLog, args->SortBinds));
  } else if (std::holds_alternative<types::GetVersionArgs>(envelope.content)) {
    st = encoder.Encode(getVersion());
  } else if (envelope.name.empty()) {
    log::Warnf("Unsupported type: %T", nullptr);
    return true;
  } else {
    log::Warnf("Unsupported type: %T", text::TypeName{envelope.name});
    return true;
  }
  if (!st) log::Warnf("Encoding failed: %s", st.error());
  return true;
}

namespace {

void configInit(config::Config& cfg) {
  cfg.Init();
  cfg.Hide({"license"});
  // The option set keeps a pointer to the switch for the life of the process.
  static bool license = false;
  cfg.BoolVar(&license, "license", false, "Print the usage terms of this program");
  if (auto st = cfg.Parse(); !st) log::Fatal(st.error());
  if (license) {
    config::writeOut(UsageTerms() + "\n");
    std::exit(0);
  }
}

}  // namespace

void Main(int argc, char** argv) {
  // Package start-up of the listener discovery.
  ps::InitPackage();

  config::SetCommandLine(argc, argv);
  static config::Config cfg;
  cfg.Name = "zel-proc";
  cfg.Synopsis = "Zelwick's Process Helper.\n";
  cfg.EnvPrefix = "ZEL";
  cfg.Version = config::Version(std::string(Version()));
  cfg.BuildVersion = std::string(BuildVersion());

  // All of zel-proc's work runs on this one thread, one request at a time.
  log::SetLevel(log::INFO);
  log::SetPrefix("[zel-proc] ");
  configInit(cfg);
  log::Debugf("zel-proc version %s starting. Build %s. %s", Version(), BuildVersion(), kCopyright);
  if (auto st = checkSelf(); !st) log::Fatalln(st.error());

  // The peer ends the stream by closing our standard input. Once the input
  // has ended nothing more can arrive: a message cut short is reported once,
  // and zel-proc exits with status 0.
  bool inputEnded = false;
  stream::ReadFn stdinReader = stream::FdReader(0);
  stream::StreamDecoder decoder([&](char* buf, size_t cap) -> text::Result<size_t> {
    auto n = stdinReader(buf, cap);
    if (n && *n == 0) inputEnded = true;
    return n;
  });
  stream::RegisterRequestTypes(decoder);
  stream::StreamEncoder encoder(stream::FdWriter(1));
  while (ServeOne(decoder, encoder, inputEnded)) {
  }
  std::exit(0);
}

}  // namespace zel::zelproc
