// zel-proc-query: plays the peer. Starts zel-proc over pipes, asks its version
// and the listening addresses of each PID, and prints one line per PID (or JSON).
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "stream/stream.hpp"
#include "text/format.hpp"
#include "text/strings.hpp"
#include "zel-proc/types/types.hpp"

namespace fs = std::filesystem;
using namespace zel;

namespace {

// Printed to stdout for -h or --help, and to stderr before dying on a bad argument.
constexpr const char* kUsage =
    "usage: zel-proc-query [--exe PATH] [--user NAME] [--no-caps] [--sort] [--json] PID...\n"
    "\n"
    "Starts zel-proc over pipes, asks its version and, for each PID, the TCP\n"
    "addresses it listens on and its container label. Run as root, it runs\n"
    "zel-proc as --user (default nobody) from a private 0500 copy that it gives\n"
    "cap_dac_read_search and cap_sys_ptrace (unless --no-caps), so that\n"
    "processes of every user can be inspected.\n";

// An empty exe after parsing is replaced by zel-proc next to this binary. PIDs keep the order
// given, and each is asked about in turn.
struct Options {
  std::string exe;
  std::string user = "nobody";
  bool caps = true;
  bool sort = false;
  bool json = false;
  std::vector<int64_t> pids;
};

// PrivateCopy sets this as soon as the directory exists, so a Die at any later step still removes
// it.
std::string g_privateDir;  // removed on every way out

// Every failure exits with status 2. The error_code overload keeps a failed removal from throwing
// while exiting.
[[noreturn]] void Die(const std::string& msg) {
  std::fprintf(stderr, "zel-proc-query: %s\n", msg.c_str());
  if (!g_privateDir.empty()) {
    std::error_code ec;
    fs::remove_all(g_privateDir, ec);
  }
  std::exit(2);
}

// Reads the /proc/self/exe link. If it cannot be read, "." is used, so zel-proc is then looked for
// relative to the working directory.
std::string SelfDir() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : p.parent_path().string();
}

// Options and PIDs may be mixed in any order. Every other argument must be a whole non-negative
// decimal number, and at least one is needed.
Options ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value, advancing i so the loop does not read it
    // again.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Die("option " + a + " needs a value");
      return argv[++i];
    };
    if (a == "--exe") {
      o.exe = value();
    } else if (a == "--user") {
      o.user = value();
    } else if (a == "--no-caps") {
      o.caps = false;
    } else if (a == "--sort") {
      o.sort = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      char* end = nullptr;
      errno = 0;
      long long pid = std::strtoll(a.c_str(), &end, 10);
      // Refuses trailing characters, overflow (errno set by strtoll) and negative values.
      if (a.empty() || *end != '\0' || errno != 0 || pid < 0) {
        std::fputs(kUsage, stderr);
        Die("not a process id: " + a);
      }
      o.pids.push_back(pid);
    }
  }
  if (o.pids.empty()) {
    std::fputs(kUsage, stderr);
    Die("no PID given");
  }
  if (o.exe.empty()) o.exe = SelfDir() + "/zel-proc";
  return o;
}

// Name and parent id of a process, for zel-proc's log line.
void ProcessInfo(int64_t pid, std::string* name, int64_t* ppid) {
  // getline drops comm's trailing newline. A process that has gone leaves the name empty.
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::getline(comm, *name);
  std::ifstream statf("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statf)), std::istreambuf_iterator<char>());
  // The name in stat is in parentheses and may itself hold spaces or ')', so parsing starts after
  // the last ')'. Next come the state field and then the parent id.
  auto close = stat.rfind(')');
  *ppid = 0;
  if (close != std::string::npos) {
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    rest >> state >> *ppid;
  }
}

// A private copy of zel-proc that `uid` owns, mode 0500, optionally with the
// capabilities to inspect processes of every user.
std::string PrivateCopy(const Options& o, uid_t uid, gid_t gid, std::string* dir) {
  // mkdtemp fills in the XXXXXX in place and creates the directory with mode 0700.
  char tmpl[] = "/tmp/zel-proc-query-XXXXXX";
  if (!mkdtemp(tmpl)) Die(std::string("mkdtemp: ") + std::strerror(errno));
  *dir = tmpl;
  g_privateDir = tmpl;
  std::string copy = *dir + "/zel-proc";
  std::error_code ec;
  fs::copy_file(o.exe, copy, ec);
  if (ec) Die("cannot copy " + o.exe + ": " + ec.message());
  // The directory is 0755 so the target user can reach the copy, and the copy is 0500 so only that
  // user can read and run it. This comes before setcap because on Linux chown clears file
  // capabilities.
  if (::chown(dir->c_str(), uid, gid) != 0 || ::chown(copy.c_str(), uid, gid) != 0 ||
      ::chmod(dir->c_str(), 0755) != 0 || ::chmod(copy.c_str(), 0500) != 0) {
    Die(std::string("cannot prepare the private copy: ") + std::strerror(errno));
  }
  if (o.caps) {
    // The child runs setcap with its stdout sent to /dev/null, and exits 127 if setcap cannot be
    // run.
    pid_t pid = ::fork();
    if (pid == 0) {
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::execlp("setcap", "setcap", "cap_dac_read_search,cap_sys_ptrace+ep", copy.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A failed setcap is only a warning, and zel-proc still runs without the capabilities.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "zel-proc-query: setcap failed; zel-proc sees only processes of %s\n",
                   o.user.c_str());
    }
  }
  return copy;
}

struct Child {
  pid_t pid = -1;
  int in = -1;   // zel-proc's standard input
  int out = -1;  // zel-proc's standard output
};

// Both pipes are close-on-exec, so only the copies placed on fds 0 and 1 survive exec. Stderr
// stays shared, so zel-proc's log lines reach the terminal. SIGPIPE is reset because main ignores
// it, and an ignored signal stays ignored across exec.
Child Start(const std::string& exe, bool dropTo, uid_t uid, gid_t gid) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) Die("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::signal(SIGPIPE, SIG_DFL);
    // Groups go first, then the gid, then the uid, because after setuid the process can no longer
    // change groups or gid. Status 126 tells this failure apart from a failed exec (127).
    if (dropTo && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      std::fprintf(stderr, "zel-proc-query: cannot switch to uid %u: %s\n", uid,
                   std::strerror(errno));
      ::_exit(126);
    }
    ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "zel-proc-query: cannot run %s: %s\n", exe.c_str(), std::strerror(errno));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The unused pipe ends were closed just above, so each side sees end of file once the other
  // closes its end.
  return Child{pid, in[1], out[0]};
}

// Reports how zel-proc ended when it stopped answering.
[[noreturn]] void ChildGone(Child& c, const std::string& what) {
  ::close(c.in);
  // Closing zel-proc's input first lets a still-running zel-proc reach end of input and exit, so
  // the waitpid below can return.
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  std::string how;
  if (WIFEXITED(status)) {
    how = "exited with status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    how = std::string("was killed by signal ") + strsignal(WTERMSIG(status));
  } else {
    how = "stopped";
  }
  Die("zel-proc " + how + " (" + what + "); its log lines are above");
}

}  // namespace

// SIGPIPE is ignored so that writing to a dead zel-proc fails with an error that EncodeRequest
// reports, rather than killing this process.
int main(int argc, char** argv) {
  Options o = ParseArgs(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);

  std::string exe = o.exe;
  std::string privateDir;
  // Only when run as root does it switch user and use a private copy. Otherwise zel-proc runs
  // directly as the caller.
  bool drop = ::geteuid() == 0;
  uid_t uid = 0;
  gid_t gid = 0;
  if (drop) {
    struct passwd* pw = ::getpwnam(o.user.c_str());
    if (!pw) Die("no such user: " + o.user);
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    if (uid == 0) Die("zel-proc refuses root; name another user with --user");
    exe = PrivateCopy(o, uid, gid, &privateDir);
  }

  Child child = Start(exe, drop, uid, gid);
  int cleanupStatus = 0;
  {
    // The encoder and decoder live in this block, which ends before zel-proc's input is closed
    // below.
    stream::StreamEncoder enc(stream::FdWriter(child.in));
    stream::StreamDecoder dec(stream::FdReader(child.out));

    // One request object is reused, with its name and content replaced before each encode. The
    // version is asked first.
    types::ZelProc req;
    req.name = types::RegisteredName("GetVersionArgs");
    req.content = types::GetVersionArgs{};
    if (auto st = enc.EncodeRequest(req); !st) ChildGone(child, "writing a request: " + st.error());
    types::GetVersionResponse version;
    if (auto st = dec.DecodeAnswer(version); !st)
      ChildGone(child, "reading an answer: " + st.error());

    // The JSON is built in memory and printed only after every PID has been answered, while plain
    // lines are printed and flushed one by one.
    std::string json = "{\"version\":" + text::JsonQuote(version.Version) +
                       ",\"buildVersion\":" + text::JsonQuote(version.BuildVersion) +
                       ",\"processes\":[";
    if (!o.json) {
      // The version goes to stderr, so in plain mode stdout holds only the PID lines.
      std::fprintf(stderr, "zel-proc version %s %s\n", version.Version.c_str(),
                   version.BuildVersion.c_str());
    }
    bool first = true;
    for (int64_t pid : o.pids) {
      types::GetProcessBindingsArgs args;
      args.Pid = pid;
      // The name and parent id are read from /proc on this side and passed only for zel-proc's log
      // line.
      ProcessInfo(pid, &args.NameForLog, &args.Ppid);
      args.SortBinds = o.sort;
      req.name = types::RegisteredName("GetProcessBindingsArgs");
      req.content = args;
      if (auto st = enc.EncodeRequest(req); !st)
        ChildGone(child, "writing a request: " + st.error());
      types::GetProcessBindingsResponse resp;
      if (auto st = dec.DecodeAnswer(resp); !st)
        ChildGone(child, "reading an answer: " + st.error());
      if (o.json) {
        json += first ? "" : ",";
        json += "{\"pid\":" + std::to_string(pid) + ",\"bind\":[";
        for (size_t k = 0; k < resp.Bind.size(); ++k)
          json += (k ? "," : "") + text::JsonQuote(resp.Bind[k]);
        json += "],\"namespace\":" + text::JsonQuote(resp.Namespace) + "}";
      } else {
        std::string line = std::to_string(pid) + " ";
        for (size_t k = 0; k < resp.Bind.size(); ++k) line += (k ? "," : "") + resp.Bind[k];
        if (resp.Bind.empty()) line += "-";
        if (!resp.Namespace.empty()) line += " " + resp.Namespace;
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
      }
      first = false;
    }
    // Closes the processes array and the outer object opened above.
    if (o.json) std::printf("%s]}\n", json.c_str());
  }
  ::close(child.in);  // end of input: zel-proc exits
  ::waitpid(child.pid, &cleanupStatus, 0);
  // Removes the private copy on the normal path, because Die is not reached here.
  if (!privateDir.empty()) {
    std::error_code ec;
    fs::remove_all(privateDir, ec);
  }
  return 0;
}
