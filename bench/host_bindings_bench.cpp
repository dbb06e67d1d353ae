// One bindings query served by a running zel-proc on a loaded machine, and
// the floor it cannot beat: reading /proc/net/tcp and tcp6 whole and listing
// and reading the target's descriptor links, without any parsing.
//
// The machine is loaded on loopback: one process holds N established TCP
// connections (both ends, ZEL_BENCH_CONNECTIONS, default 10000) and 100
// listeners; the target process holds 100 descriptors of which 5 listen.
// zel-proc runs as nobody from a private 0500 copy with the capabilities of
// a deployment. Run as root. At the end the ratio of the medians
// (query / floor) and zel-proc's peak resident set size are printed.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "stream/stream.hpp"
#include "zel-proc/types/types.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zel;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr int kLoadListeners = 100;
constexpr int kTargetDescriptors = 100;
constexpr int kTargetListeners = 5;
constexpr int kTargetConnections = 20;  // both ends held by the target
constexpr size_t kReadBuffer = 256 * 1024;

[[noreturn]] void Die(const std::string& msg) {
  std::fprintf(stderr, "bench_host_bindings: %s\n", msg.c_str());
  std::exit(1);
}

[[noreturn]] void ChildFail(int out, const std::string& what) {
  std::string msg = what + ": " + std::strerror(errno);
  ssize_t ignored = ::write(out, msg.data(), msg.size());
  (void)ignored;
  ::_exit(1);
}

std::vector<pid_t> g_children;
std::vector<std::string> g_paths;  // removed at exit

// Every way out ends the children and removes the private copy.
void CleanUp() {
  for (pid_t pid : g_children) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  g_children.clear();
  std::error_code ec;
  for (const auto& p : g_paths) std::filesystem::remove_all(p, ec);
  g_paths.clear();
}

// Runs `body` in a child that reports "ok" on its pipe when it is set up,
// then waits for ever; the parent waits for the report.
pid_t Spawn(const std::function<void(int report)>& body) {
  int p[2];
  if (::pipe(p) != 0) Die("pipe");
  pid_t pid = ::fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    ::close(p[0]);
    body(p[1]);
    ssize_t ignored = ::write(p[1], "ok", 2);
    (void)ignored;
    ::close(p[1]);
    for (;;) ::pause();
  }
  ::close(p[1]);
  g_children.push_back(pid);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0) {
    got.append(buf, static_cast<size_t>(n));
    if (got == "ok") break;
  }
  ::close(p[0]);
  if (got != "ok") Die("child set-up failed: " + got);
  return pid;
}

int Listen4(int out, const char* ip) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, 4096) != 0) {
    ChildFail(out, std::string("listen on ") + ip);
  }
  return fd;
}

int Listen6(int out, const char* ip, int v6only) {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, ip, &a.sin6_addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, 64) != 0) {
    ChildFail(out, std::string("listen on ") + ip);
  }
  return fd;
}

// Connects to a listener on 127.0.0.1 and accepts: two established sockets.
void Connect(int out, int listener) {
  sockaddr_in to{};
  socklen_t len = sizeof to;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&to), &len);
  int c = ::socket(AF_INET, SOCK_STREAM, 0);
  if (c < 0 || ::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ChildFail(out, "connect");
  }
  if (::accept(listener, nullptr, nullptr) < 0) ChildFail(out, "accept");
}

void DropTo(int out, uid_t uid, gid_t gid) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
    ChildFail(out, "setuid");
  }
  ::prctl(PR_SET_DUMPABLE, 1);  // like a started program of that user
}

// The load: `connections` established connections spread over 100
// listeners. This process holds the listeners and the accepted ends, a child
// of it the connecting ends.
pid_t StartLoad(int connections) {
  return Spawn([connections](int out) {
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < static_cast<rlim_t>(connections + kLoadListeners + 64)) {
      errno = EMFILE;
      ChildFail(out, "descriptor limit " + std::to_string(rl.rlim_cur) + " too low");
    }
    std::vector<int> listeners;
    std::vector<sockaddr_in> addrs;
    for (int i = 0; i < kLoadListeners; ++i) {
      int fd = Listen4(out, "127.0.0.1");
      sockaddr_in a{};
      socklen_t len = sizeof a;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      listeners.push_back(fd);
      addrs.push_back(a);
    }
    pid_t connector = ::fork();
    if (connector < 0) ChildFail(out, "fork");
    if (connector == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (int fd : listeners) ::close(fd);
      ::close(out);
      for (int i = 0; i < connections; ++i) {
        const sockaddr_in& to = addrs[static_cast<size_t>(i) % addrs.size()];
        int c = ::socket(AF_INET, SOCK_STREAM, 0);
        if (c < 0 || ::connect(c, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
          ::_exit(1);
        }
      }
      for (;;) ::pause();
    }
    for (int i = 0; i < connections; ++i) {
      if (::accept(listeners[static_cast<size_t>(i) % listeners.size()], nullptr, nullptr) < 0) {
        ChildFail(out, "accept");
      }
    }
  });
}

// The target: 100 descriptors, 5 of them listening.
pid_t StartTarget() {
  return Spawn([](int out) {
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != out) ::close(fd);  // nothing inherited
    }
    DropTo(out, kNobody, kNogroup);
    int first = Listen4(out, "127.0.0.1");
    Listen6(out, "::", 1);
    Listen6(out, "::1", 1);
    Listen4(out, "127.0.0.2");
    Listen6(out, "::ffff:127.0.0.3", 0);
    for (int i = 0; i < kTargetConnections; ++i) Connect(out, first);
    // Files up to the descriptor count (the report pipe is one of them).
    for (;;) {
      int fd = ::open("/dev/null", O_RDONLY);
      if (fd < 0) ChildFail(out, "open");
      // 0..100 with the report pipe, which is closed once set up.
      if (fd > kTargetDescriptors) {
        ::close(fd);
        break;
      }
    }
    (void)kTargetListeners;
  });
}

struct Server {
  pid_t pid = -1;
  int in = -1, out = -1;
  std::string dir, log;
};

// A private 0500 copy of zel-proc owned by nobody, with the capabilities a
// deployment gives it, started with pipes; its log goes to a file.
Server StartZelProc() {
  Server s;
  char tmpl[] = "/tmp/zel-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) Die("mkdtemp");
  s.dir = tmpl;
  g_paths.push_back(s.dir);
  std::string exe = s.dir + "/zel-proc";
  fs::copy_file(ZEL_PROC_BINARY, exe);
  if (::chown(s.dir.c_str(), kNobody, kNogroup) != 0 ||
      ::chown(exe.c_str(), kNobody, kNogroup) != 0 || ::chmod(s.dir.c_str(), 0755) != 0 ||
      ::chmod(exe.c_str(), 0500) != 0) {
    Die("cannot prepare the private copy");
  }
  std::string setcap = "setcap cap_dac_read_search,cap_sys_ptrace+ep " + exe;
  if (std::system(setcap.c_str()) != 0) {
    std::fprintf(stderr, "bench_host_bindings: setcap failed; running without capabilities\n");
  }
  s.log = s.dir + ".log";
  g_paths.push_back(s.log);
  int logFd = ::open(s.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int in[2], out[2];
  if (logFd < 0 || ::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) Die("pipe");
  s.pid = ::fork();
  if (s.pid < 0) Die("fork");
  if (s.pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(logFd, 2);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(126);
    }
    ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(logFd);
  s.in = in[1];
  s.out = out[0];
  return s;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A "VmHWM:" style field of /proc/<pid>/status, in KiB.
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);) {
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

struct Setup {
  pid_t target = -1;
  Server server;
  std::unique_ptr<stream::StreamEncoder> enc;
  std::unique_ptr<stream::StreamDecoder> dec;
  long rssAfterStartKb = -1;
};
Setup g;

long g_queries = 0;

// User and system CPU time of a process, in seconds.
double CpuSeconds(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

types::GetProcessBindingsResponse Query() {
  ++g_queries;
  types::ZelProc req;
  req.name = types::RegisteredName("GetProcessBindingsArgs");
  req.content = types::GetProcessBindingsArgs{g.target, ::getpid(), "target", false};
  if (auto st = g.enc->EncodeRequest(req); !st) Die("request: " + st.error());
  types::GetProcessBindingsResponse resp;
  if (auto st = g.dec->DecodeAnswer(resp); !st) {
    Die("answer: " + st.error() + "\nzel-proc log:\n" + ReadFile(g.server.log));
  }
  return resp;
}

void Floor(std::vector<char>& buf) {
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    size_t used = 0;
    for (;;) {
      if (buf.size() < used + kReadBuffer) buf.resize(used + kReadBuffer);
      ssize_t n = ::read(fd, buf.data() + used, kReadBuffer);
      if (n <= 0) break;
      used += static_cast<size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(used);
  }
  std::string dir = "/proc/" + std::to_string(g.target) + "/fd/";
  DIR* d = ::opendir(dir.c_str());
  if (!d) Die("opendir " + dir);
  char link[256];
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    ssize_t n = ::readlinkat(::dirfd(d), e->d_name, link, sizeof link);
    benchmark::DoNotOptimize(n);
  }
  ::closedir(d);
}

void BM_Query(benchmark::State& state) {
  for (auto _ : state) {
    auto resp = Query();
    benchmark::DoNotOptimize(resp);
  }
}

void BM_Floor(benchmark::State& state) {
  std::vector<char> buf;
  for (auto _ : state) Floor(buf);
}

// Query and floor back to back, `pairs` times, so that both see the same
// load: the medians of each and of the per-pair ratios, and the ratio of
// zel-proc's CPU time to the floor's over all pairs.
struct Paired {
  double query = 0, floor = 0, ratio = 0, cpuRatio = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ThreadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Paired RunPaired(int pairs) {
  std::vector<double> q, f, r;
  std::vector<char> buf;
  double floorCpu = 0;
  const double serverCpu = CpuSeconds(g.server.pid);
  for (int i = 0; i < pairs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto resp = Query();
    auto t1 = std::chrono::steady_clock::now();
    double c0 = ThreadCpuSeconds();
    Floor(buf);
    floorCpu += ThreadCpuSeconds() - c0;
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(resp);
    q.push_back(std::chrono::duration<double>(t1 - t0).count());
    f.push_back(std::chrono::duration<double>(t2 - t1).count());
    r.push_back(q.back() / f.back());
  }
  Paired p;
  p.query = Median(q);
  p.floor = Median(f);
  p.ratio = Median(r);
  p.cpuRatio = floorCpu > 0 ? (CpuSeconds(g.server.pid) - serverCpu) / floorCpu : 0;
  return p;
}

constexpr int kRepetitions = 301;
BENCHMARK(BM_Floor)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_Query)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// Keeps the medians for the summary.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        medians[r.run_name.function_name] = r.GetAdjustedRealTime();
        cpuMedians[r.run_name.function_name] = r.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians, cpuMedians;
};

}  // namespace

int main(int argc, char** argv) {
  if (::geteuid() != 0) Die("run as root: zel-proc runs as nobody from a private copy");
  ::signal(SIGPIPE, SIG_IGN);
  int connections = 10000;
  if (const char* env = std::getenv("ZEL_BENCH_CONNECTIONS")) connections = std::atoi(env);

  benchmark::Initialize(&argc, argv);
  std::atexit(CleanUp);
  std::fprintf(stderr, "setting up %d connections, %d listeners and the target...\n", connections,
               kLoadListeners);
  StartLoad(connections);
  g.target = StartTarget();
  g.server = StartZelProc();
  g_children.push_back(g.server.pid);
  g.enc = std::make_unique<stream::StreamEncoder>(stream::FdWriter(g.server.in));
  g.dec = std::make_unique<stream::StreamDecoder>(stream::FdReader(g.server.out));

  auto first = Query();
  g.rssAfterStartKb = StatusKb(g.server.pid, "VmHWM");
  std::string binds;
  for (const auto& b : first.Bind) binds += " " + b;
  std::fprintf(stderr, "target %d listens on%s\n", g.target, binds.c_str());
  if (first.Bind.size() != kTargetListeners) {
    Die("expected 5 addresses\nzel-proc log:\n" + ReadFile(g.server.log));
  }

  Reporter reporter;
  const double cpuBefore = CpuSeconds(g.server.pid);
  const long queriesBefore = g_queries;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double cpuPerQuery = (CpuSeconds(g.server.pid) - cpuBefore) /
                             static_cast<double>(std::max(1L, g_queries - queriesBefore));
  const Paired paired = RunPaired(kRepetitions);

  long hwm = StatusKb(g.server.pid, "VmHWM");
  long rss = StatusKb(g.server.pid, "VmRSS");
  double query = reporter.medians["BM_Query"], floor = reporter.medians["BM_Floor"];
  double floorCpu = reporter.cpuMedians["BM_Floor"];
  const std::string tcp = ReadFile("/proc/net/tcp");
  size_t targetFds = 0;
  for ([[maybe_unused]] const auto& e :
       fs::directory_iterator("/proc/" + std::to_string(g.target) + "/fd")) {
    ++targetFds;
  }
  std::printf("\nconnections %d, lines in /proc/net/tcp %zu, target descriptors %zu\n", connections,
              static_cast<size_t>(std::count(tcp.begin(), tcp.end(), '\n')), targetFds);
  std::printf("median query %.0f us, median floor %.0f us, ratio query/floor %.2f\n", query / 1000,
              floor / 1000, floor > 0 ? query / floor : 0);
  std::printf("CPU: zel-proc %.0f us per query (mean), floor %.0f us (median), ratio %.2f\n",
              cpuPerQuery * 1e6, floorCpu / 1000, floorCpu > 0 ? cpuPerQuery * 1e9 / floorCpu : 0);
  std::printf(
      "interleaved, %d pairs: median query %.0f us, median floor %.0f us, median ratio "
      "query/floor %.2f, CPU ratio %.2f\n",
      kRepetitions, paired.query * 1e6, paired.floor * 1e6, paired.ratio, paired.cpuRatio);
  std::printf(
      "zel-proc peak RSS %.2f MiB (after the first answer %.2f MiB; now %.2f MiB: %.2f MiB "
      "anonymous, %.2f MiB files)\n",
      hwm / 1024.0, g.rssAfterStartKb / 1024.0, rss / 1024.0,
      StatusKb(g.server.pid, "RssAnon") / 1024.0, StatusKb(g.server.pid, "RssFile") / 1024.0);

  ::close(g.server.in);
  CleanUp();
  benchmark::Shutdown();
  return 0;
}
