/*
 * Test support: temporary directories, a private copy of the built binary owned by a chosen user,
 * a child runner, log matchers, and hand-written stream encoders kept apart from the codec so
 * tests can compare the codec against them. Run forks and wires the three standard descriptors to
 * pipes or /dev/null. It can drop to another user, then execs the program. It polls the pipes
 * until all close, and finally reaps the child along with its resource usage. The request and
 * answer builders compose Uint, Int, Str and Message into the definition and value layouts the
 * peer writes and reads.
 */
#include "support/support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace zel::testing {
namespace {

// mkdtemp fills in the trailing XXXXXX in place, so the template is copied into a writable
// NUL-terminated buffer; the filled-in name is returned.
std::string MakeTempDir(const char* pattern) {
  std::string tmpl = (fs::temp_directory_path() / pattern).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return buf.data();
}

void MakeParents(const std::string& path) { fs::create_directories(fs::path(path).parent_path()); }

// The path comes from the ZEL_PROC_BINARY macro, which must be defined when this file is compiled.
std::string ExeDefault() { return ZEL_PROC_BINARY; }

}  // namespace

// mkdtemp creates the directory as 0700. Widening it to 0755 lets a child running under another
// uid traverse it.
TempDir::TempDir() : path_(MakeTempDir("zel-test-XXXXXX")) { ::chmod(path_.c_str(), 0755); }

// All errors go through ec so the destructor never throws; the permission walk stops at its first
// error.
TempDir::~TempDir() {
  std::error_code ec;
  // Entries may have been made unreadable by a test; make them removable.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinked directories are skipped because chmod follows links and would change the target
    // rather than the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(path_, ec);
}

// The content is written first and the mode is applied afterwards, so even a read-only or
// unreadable mode still leaves the file with its content.
std::string TempDir::Write(const std::string& rel, const std::string& content, int mode) {
  std::string p = path_ + "/" + rel;
  MakeParents(p);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
  f.close();
  ::chmod(p.c_str(), static_cast<mode_t>(mode));
  return p;
}

// Missing parents are created too, but only the final directory receives `mode`.
std::string TempDir::Mkdir(const std::string& rel, int mode) {
  std::string p = path_ + "/" + rel;
  fs::create_directories(p);
  ::chmod(p.c_str(), static_cast<mode_t>(mode));
  return p;
}

// Any existing entry at the path is unlinked first, because symlink fails on a name that already
// exists. The target is stored exactly as given and may be relative or dangling.
std::string TempDir::Symlink(const std::string& rel, const std::string& target) {
  std::string p = path_ + "/" + rel;
  MakeParents(p);
  ::unlink(p.c_str());
  if (::symlink(target.c_str(), p.c_str()) != 0) throw std::runtime_error("symlink failed: " + p);
  return p;
}

// When no source is given, the built binary is copied. Ownership changes only when the real uid is
// root; otherwise the copy stays owned by the current user. The mode is applied last.
PrivateCopy::PrivateCopy(uid_t uid, gid_t gid, int mode, const std::string& source) {
  dir_ = MakeTempDir("zel-proc-XXXXXX");
  path_ = dir_ + "/zel-proc";
  std::error_code ec;
  fs::copy_file(source.empty() ? ExeDefault() : source, path_, fs::copy_options::overwrite_existing,
                ec);
  // errno is captured into ec immediately, so the message reports the failing chown.
  if (!ec && ::getuid() == 0 &&
      (::chown(dir_.c_str(), uid, gid) != 0 || ::chown(path_.c_str(), uid, gid) != 0)) {
    ec = std::error_code(errno, std::generic_category());
  }
  if (ec) {
    // The destructor does not run for a failed constructor.
    fs::remove_all(dir_);
    throw std::runtime_error("cannot prepare a private copy in " + dir_ + ": " + ec.message());
  }
  ::chmod(dir_.c_str(), 0755);
  ::chmod(path_.c_str(), static_cast<mode_t>(mode));
}

PrivateCopy::~PrivateCopy() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// regex_match must cover the whole stderr text, so any second line or any missing newline fails.
// Group 1 is the message after the pid.
void ExpectFatal(const RunResult& r, const std::string& message) {
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  static const std::regex kLine(
      R"(\[zel-proc\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[FATAL\] pid\[\d+\] ([^\n]*)\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.err, m, kLine)) << r.err;
  EXPECT_EQ(m[1].str(), message);
}

bool IsRoot() { return ::geteuid() == 0; }

// The first pass removes the date and time at the start of each line and keeps the optional
// program tag through $1$2. The second pass replaces every pid number with N.
std::string NormalizeLog(const std::string& err) {
  static const std::regex kWhen(R"((^|\n)(\[zel-proc\] )?\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  static const std::regex kPid(R"(\] pid\[\d+\] )");
  return std::regex_replace(std::regex_replace(err, kWhen, "$1$2"), kPid, "] pid[N] ");
}

RunResult Run(const std::string& exe, const RunOptions& opts) {
  // A child that dies before reading all its input must not end the test
  // program with SIGPIPE; the child itself gets the default action back.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // All six ends are close-on-exec, so the exec'd program keeps only what dup2 placed on 0, 1 and
  // 2; dup2 clears that flag on the new descriptor.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), opts.args.begin(), opts.args.end());
  std::vector<std::string> envs;
  // These pairs become the child's entire environment; nothing is inherited from the test process.
  for (const auto& [k, v] : opts.env) envs.push_back(k + "=" + v);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (opts.stdinClosed) {
      ::close(0);
    } else if (opts.stdinDevNull) {
      int fd = ::open("/dev/null", O_RDONLY);
      ::dup2(fd, 0);
    } else {
      ::dup2(in[0], 0);
    }
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    // Only a root parent can switch users. Supplementary groups are cleared and the gid is set
    // before the uid, because after setuid the process could no longer change them. Exit code 126
    // marks a failed switch and 127 a failed exec.
    if (::geteuid() == 0 && opts.uid != 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(opts.gid) != 0 || ::setuid(opts.uid) != 0) {
        ::_exit(126);
      }
    }
    // The pointers refer to the child's own copies of the strings made by fork, and both arrays
    // end with the nullptr that execve requires.
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    ::execve(exe.c_str(), av.data(), ev.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Closing the only read end makes the child's writes to stdout fail with a broken pipe.
  if (opts.closeStdoutEarly) {
    ::close(out[0]);
    out[0] = -1;
  }
  RunResult res;
  size_t written = 0;
  int inFd = in[1];
  // With no input, stdin is closed at once so the child sees end of file immediately. Otherwise
  // the descriptor is made nonblocking so a large write cannot stall the loop while the output
  // pipes fill up.
  if (opts.stdinDevNull || opts.stdinClosed || opts.input.empty()) {
    ::close(inFd);
    inFd = -1;
  } else {
    ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeoutSeconds);
  bool killed = false;
  // The loop runs until all three pipes are closed. The 200 ms poll timeout lets the deadline be
  // checked even when there is no activity.
  while (out[0] >= 0 || err[0] >= 0 || inFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (out[0] >= 0) fds[n++] = {out[0], POLLIN, 0};
    if (err[0] >= 0) fds[n++] = {err[0], POLLIN, 0};
    int rc = ::poll(fds, static_cast<nfds_t>(n), 200);
    // SIGKILL is sent only once; the pipes then close as the dead child's ends go away, which ends
    // the loop.
    if (std::chrono::steady_clock::now() > deadline && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    // EINTR just retries; any other poll failure abandons collection and goes straight to reaping.
    if (rc < 0 && errno != EINTR) break;
    for (int k = 0; k < n; ++k) {
      if (!fds[k].revents) continue;
      int fd = fds[k].fd;
      if (fd == inFd) {
        ssize_t w = ::write(inFd, opts.input.data() + written, opts.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A write error other than EAGAIN, such as a child that closed its stdin, counts as
        // everything written, so the pipe is closed instead of retried forever.
        if (w < 0 && errno != EAGAIN) written = opts.input.size();
        if (written >= opts.input.size()) {
          ::close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = ::read(fd, buf, sizeof buf);
      // A read of zero bytes or an error, including a hang-up with no data left, closes that pipe.
      if (r <= 0) {
        ::close(fd);
        if (fd == out[0]) out[0] = -1;
        if (fd == err[0]) err[0] = -1;
        continue;
      }
      (fd == out[0] ? res.out : res.err).append(buf, static_cast<size_t>(r));
    }
  }
  int status = 0;
  struct rusage usage {};
  // WNOHANG is polled every 10 ms so the deadline can still kill a child that has closed its pipes
  // but keeps running.
  while (true) {
    pid_t w = ::wait4(pid, &status, WNOHANG, &usage);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    ::usleep(10000);
  }
  // exitCode stays -1 when a signal ended the child, and signal stays 0 after a normal exit.
  if (WIFEXITED(status)) res.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
  res.maxRssKb = usage.ru_maxrss;
  return res;
}

// ---- hand-made request bytes ----

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Mirrors AppendUint. Zero and values below 128 are one byte. Otherwise the value is big-endian
// bytes without leading zeros, after a byte holding minus their count. For example, 300 gives 01
// 2c, so the result is fe 01 2c.
std::string Uint(uint64_t v) {
  if (v < 128) return std::string(1, static_cast<char>(v));
  std::string be;
  while (v) {
    be.insert(be.begin(), static_cast<char>(v & 0xFF));
    v >>= 8;
  }
  return std::string(1, static_cast<char>(-static_cast<int>(be.size()))) + be;
}

std::string Int(int64_t v) {
  // Zigzag folding: -3 gives ~(-3) = 2, shifted to 4, or 1 to 5; and 3 gives 6.
  uint64_t u = v < 0 ? (~static_cast<uint64_t>(v) << 1) | 1 : static_cast<uint64_t>(v) << 1;
  return Uint(u);
}

std::string Str(const std::string& s) { return Uint(s.size()) + s; }

std::string Message(const std::string& body) { return Uint(body.size()) + body; }

namespace {

// A record definition: field 2 of the definition record.
std::string RecordDef(const std::string& name, int id,
                      const std::vector<std::pair<std::string, int>>& fields) {
  // Minus the id marks a definition, and 3 selects the record form. Then come the common name and
  // id part, the field count with one entry per field, and the two closing zeros. Field names are
  // written as given, even when empty.
  std::string d = Int(-id) + Uint(3) + Uint(1) + Uint(1) + Str(name) + Uint(1) + Int(id) + Uint(0);
  if (!fields.empty()) {
    d += Uint(1) + Uint(fields.size());
    for (const auto& [fname, ftype] : fields)
      d += Uint(1) + Str(fname) + Uint(1) + Int(ftype) + Uint(0);
  }
  d += Uint(0) + Uint(0);
  return d;
}

std::string Request(const std::string& record, const std::string& def, int typeId,
                    const std::string& content) {
  // Int(8) zigzags to 16, the byte 10, which is the envelope type number. Uint(0) selects the
  // single-value form. The name is qualified with the types package.
  std::string head = Int(8) + Uint(0) + Str(std::string(ZEL_PROC_TYPES_PACKAGE) + "." + record);
  std::string tail = Int(typeId) + Uint(content.size()) + content;
  // With a definition, the head and definition make up the first message and the content a second
  // one, matching the peer's split form.
  if (def.empty()) return Message(head + tail);
  return Message(head + def) + Message(tail);
}

}  // namespace

// The content Uint(0) is an empty record: only its end marker.
std::string VersionRequest(bool define, int typeId) {
  return Request("GetVersionArgs", define ? RecordDef("GetVersionArgs", typeId, {}) : "", typeId,
                 Uint(0));
}

std::string BindingsRequest(bool define, int64_t pid, int64_t ppid, const std::string& name,
                            bool sortBinds, int typeId) {
  std::string def;
  if (define) {
    def = RecordDef("GetProcessBindingsArgs", typeId,
                    {{"Pid", 2}, {"Ppid", 2}, {"NameForLog", 6}, {"SortBinds", 1}});
  }
  std::string c;
  // Each field is written as the difference from the previous field number, starting from -1. For
  // example, pid plus name gives delta 1 for field 0, then 2 for field 2. Zero, empty or false
  // fields are left out, and Uint(0) ends the record.
  int last = -1;
  auto field = [&](int num, const std::string& val) {
    c += Uint(static_cast<uint64_t>(num - last)) + val;
    last = num;
  };
  if (pid) field(0, Int(pid));
  if (ppid) field(1, Int(ppid));
  if (!name.empty()) field(2, Str(name));
  if (sortBinds) field(3, Uint(1));
  c += Uint(0);
  return Request("GetProcessBindingsArgs", def, typeId, c);
}

namespace {

std::string FieldEntry(const std::string& name, int type) {
  return Uint(1) + Str(name) + Uint(1) + Int(type) + Uint(0);
}

}  // namespace

// A record with two text fields, both type 6, sent as one message.
std::string VersionDefinition(int id) {
  return Message(Int(-id) + Uint(3) + Uint(1) + Uint(1) + Str("GetVersionResponse") + Uint(1) +
                 Int(id) + Uint(0) + Uint(1) + Uint(2) + FieldEntry("Version", 6) +
                 FieldEntry("BuildVersion", 6) + Uint(0) + Uint(0));
}

std::string VersionValue(int id, const std::string& version, const std::string& buildVersion) {
  std::string fields;
  int last = -1;
  // last becomes 0 only when a version was written, so a build version on its own is written with
  // delta 2.
  if (!version.empty()) fields += Uint(0 - last) + Str(version), last = 0;
  if (!buildVersion.empty()) fields += Uint(1 - last) + Str(buildVersion);
  return Message(Int(id) + fields + Uint(0));
}

// Two messages: the record, whose Bind field refers to id + 1, followed by the list definition
// (form 2) of id + 1 with text elements.
std::string BindingsDefinitions(int id) {
  return Message(Int(-id) + Uint(3) + Uint(1) + Uint(1) + Str("GetProcessBindingsResponse") +
                 Uint(1) + Int(id) + Uint(0) + Uint(1) + Uint(2) + FieldEntry("Bind", id + 1) +
                 FieldEntry("Namespace", 6) + Uint(0) + Uint(0)) +
         Message(Int(-(id + 1)) + Uint(2) + Uint(1) + Uint(1) + Str("[]string") + Uint(1) +
                 Int(id + 1) + Uint(0) + Uint(1) + Int(6) + Uint(0) + Uint(0));
}

std::string BindingsValue(int id, const std::vector<std::string>& binds, const std::string& ns) {
  std::string fields;
  int last = -1;
  if (!binds.empty()) {
    // A list value is its field delta, then the element count, then each text in order.
    fields += Uint(0 - last) + Uint(binds.size());
    for (const auto& b : binds) fields += Str(b);
    last = 0;
  }
  if (!ns.empty()) fields += Uint(1 - last) + Str(ns);
  return Message(Int(id) + fields + Uint(0));
}

// An envelope with a zero-length name and nothing after it.
std::string EmptyEnvelopeRequest() { return Message(Int(8) + Uint(0) + Uint(0)); }

}  // namespace zel::testing
