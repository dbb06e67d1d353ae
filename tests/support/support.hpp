// Test support: temporary fixture trees and running the built zel-proc as an
// unprivileged user from a private 0500 copy.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::testing {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// A fresh temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Paths are relative to the directory; parent directories are created.
  std::string Write(const std::string& rel, const std::string& content, int mode = 0644);
  std::string Mkdir(const std::string& rel, int mode = 0755);
  std::string Symlink(const std::string& rel, const std::string& target);

 private:
  std::string path_;
};

// The built zel-proc copied into a fresh directory owned by `uid`, mode 0500
// (or `mode`), removed on destruction.
class PrivateCopy {
 public:
  explicit PrivateCopy(uid_t uid = kNobody, gid_t gid = kNogroup, int mode = 0500,
                       const std::string& source = "");
  ~PrivateCopy();
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, path_;
};

struct RunOptions {
  uid_t uid = kNobody;
  gid_t gid = kNogroup;
  std::vector<std::string> args;           // after the program name
  std::map<std::string, std::string> env;  // the whole environment
  std::string input;                       // written to stdin, then closed
  bool stdinDevNull = false;               // stdin from /dev/null instead
  bool stdinClosed = false;                // no stdin descriptor at all
  bool closeStdoutEarly = false;           // stdout's read end closed at once
  int timeoutSeconds = 20;                 // then SIGKILL
};

struct RunResult {
  int exitCode = -1;  // when it exited
  int signal = 0;     // when a signal ended it
  std::string out, err;
  long maxRssKb = 0;  // peak resident set size of the child
};

// Runs `exe` (usually a PrivateCopy) to completion with the given ids.
RunResult Run(const std::string& exe, const RunOptions& opts);

// Log lines without their date and time, the pid as N: "[zel-proc] [WARN] pid[N] text".
std::string NormalizeLog(const std::string& err);

// Expects that `r` ended with status 1 after exactly one FATAL log line, as
// start-up writes it, carrying `message`; nothing on standard output.
void ExpectFatal(const RunResult& r, const std::string& message);

// Root is needed to run as another user; tests call this and skip otherwise.
bool IsRoot();

// The request bytes the peer writes, written here independently of the
// codec. With `define` the request carries the definition of its record type
// under the peer's number `typeId` (the peer's split-message form); without,
// it is one message using that number.
std::string VersionRequest(bool define, int typeId = 65);
std::string BindingsRequest(bool define, int64_t pid, int64_t ppid, const std::string& name,
                            bool sortBinds, int typeId = 65);
// An empty envelope.
std::string EmptyEnvelopeRequest();
// The answers as the peer reads them, under zel-proc's type number `id`.
// Definitions of GetVersionResponse (id) and of GetProcessBindingsResponse
// (id) with its list type (id + 1), and values of each.
std::string VersionDefinition(int id);
std::string VersionValue(int id, const std::string& version, const std::string& buildVersion);
std::string BindingsDefinitions(int id);
std::string BindingsValue(int id, const std::vector<std::string>& binds, const std::string& ns);
// Bytes as two-digit lower-case hex numbers separated by blanks.
std::string Hex(std::string_view bytes);
// Primitive writers of the stream format, for hand-made test input.
std::string Uint(uint64_t v);
std::string Int(int64_t v);
std::string Str(const std::string& s);
// A message: the body's byte count, then the body.
std::string Message(const std::string& body);

}  // namespace zel::testing
