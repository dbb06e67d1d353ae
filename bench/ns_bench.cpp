// Namespaced bindings query on a machine full of containers.
//
// Run as root. The benchmark makes its own PID namespace with its own /proc
// (so that /proc/1/ns/net is readable), starts 30 network namespaces, each
// with one idle process and 10 listeners that carry the namespace's HOSTNAME
// (330 container processes in all), and then times, in the same run:
//
//   query  GetProcessBindings for one listener: the search, the namespaced
//          search and the walk over every process that checks that no other
//          process shows the same bindings;
//   naive  the same walk done the plain way (getProcessBindingsNS of every
//          process, then Equal), for comparison;
//   floor  what the kernel must be asked in any case: a status read of every
//          process's ns/net, plus reading environ and cgroup of every process
//          in a foreign network namespace.
//
// It prints the medians and the ratio query/floor (target: at most 1.5).
//
//   ns_bench [--namespaces N] [--per-namespace M] [--rounds R] [--parts]
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "sys/ps/ns.hpp"
#include "sys/ps/ps.hpp"
#include "text/format.hpp"

using namespace zel;

namespace {

constexpr int kBasePort = 9000;

struct Options {
  int namespaces = 30;
  int perNamespace = 10;
  int rounds = 50;
  bool parts = false;  // also time the parts of the query one by one
};

[[noreturn]] void Die(const std::string& msg) {
  std::fprintf(stderr, "ns_bench: %s: %s\n", msg.c_str(), std::strerror(errno));
  std::exit(2);
}

std::string Hostname(int ns) { return text::Format("%012x", 0xc0ffee000000ull + ns); }

// Worker modes, entered through exec so that HOSTNAME is in the process's
// own environment as /proc shows it.
[[noreturn]] void Listen(int port, int readyFd) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 8) != 0) {
    Die("listen");
  }
  if (::write(readyFd, "l", 1) != 1) Die("ready");
  ::close(readyFd);
  for (;;) ::pause();
}

[[noreturn]] void Idle(int readyFd) {
  if (::write(readyFd, "i", 1) != 1) Die("ready");
  ::close(readyFd);
  for (;;) ::pause();
}

[[noreturn]] void ExecSelf(std::vector<std::string> args, const std::string& hostname) {
  args.insert(args.begin(), "ns_bench");
  std::vector<char*> av;
  for (auto& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  std::string env = "HOSTNAME=" + hostname;
  char* ev[] = {env.data(), nullptr};
  ::execve("/proc/self/exe", av.data(), ev);
  Die("exec");
}

// One network namespace: an idle process that made it and the listeners it
// started.
void StartNamespace(int ns, int perNamespace, int readyFd) {
  pid_t leader = ::fork();
  if (leader < 0) Die("fork");
  if (leader > 0) return;
  if (::unshare(CLONE_NEWNET) != 0) Die("unshare network namespace");
  for (int i = 0; i < perNamespace; ++i) {
    pid_t w = ::fork();
    if (w < 0) Die("fork");
    if (w == 0) {
      ExecSelf({"--listen", std::to_string(kBasePort + i), std::to_string(readyFd)}, Hostname(ns));
    }
  }
  ExecSelf({"--idle", std::to_string(readyFd)}, Hostname(ns));
}

double Millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool ReadWhole(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return n == 0;
}

std::vector<ps::ns_pid> ProcessIds() {
  std::vector<ps::ns_pid> out;
  DIR* d = ::opendir("/proc");
  if (!d) Die("opendir /proc");
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(e->d_name, &end, 10);
    if (*end == '\0' && v > 1) out.push_back(v);
  }
  ::closedir(d);
  return out;
}

// The kernel's share: ns/net of every process, environ and cgroup of the
// foreign-namespace ones. Returns how many were foreign.
size_t Floor(ps::ns_inode host) {
  size_t foreign = 0;
  std::string buf;
  for (ps::ns_pid pid : ProcessIds()) {
    std::string dir = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (::stat((dir + "/ns/net").c_str(), &st) != 0) continue;
    if (st.st_ino == host) continue;
    ++foreign;
    buf.clear();
    ReadWhole(dir + "/environ", buf);
    buf.clear();
    ReadWhole(dir + "/cgroup", buf);
  }
  return foreign;
}

// The walk as written plainly: every process's namespaced bindings, compared.
size_t NaiveWalk(const ps::Bindings& want) {
  size_t n = 0;
  ps::OptBindings given = want;
  for (ps::ns_pid pid : ProcessIds()) {
    if (ps::Equal(ps::getProcessBindingsNS(pid, true, false), given)) ++n;
  }
  return n;
}

int Bench(const Options& o) {
  // PID 1 of the new namespace: a /proc of its own.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    Die("mount --make-rprivate /");
  if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    Die("mount /proc");
  }
  int ready[2];
  if (::pipe(ready) != 0) Die("pipe");
  for (int ns = 0; ns < o.namespaces; ++ns) StartNamespace(ns, o.perNamespace, ready[1]);
  ::close(ready[1]);
  int expected = o.namespaces * (o.perNamespace + 1);
  for (int got = 0; got < expected;) {
    char c[64];
    ssize_t n = ::read(ready[0], c, sizeof c);
    if (n <= 0) Die("a worker did not start");
    got += static_cast<int>(n);
  }

  ps::InitPackage();
  ps::ns_inode host = ps::HostNetNamespaceInode();
  if (host == 0) {
    std::fprintf(stderr, "ns_bench: namespaces are not inspected here\n");
    return 2;
  }
  log::SetSinkForTest([](std::string_view) {});  // the lines are formed, not written

  // The first listener of the first namespace (its pid is the lowest).
  ps::ns_pid target = 0;
  for (ps::ns_pid pid : ProcessIds()) {
    std::string env;
    ReadWhole("/proc/" + std::to_string(pid) + "/environ", env);
    std::string cmd;
    ReadWhole("/proc/" + std::to_string(pid) + "/cmdline", cmd);
    if (env.starts_with("HOSTNAME=" + Hostname(0)) && cmd.find("--listen") != std::string::npos &&
        (target == 0 || pid < target)) {
      target = pid;
    }
  }
  ps::OptBindings answer = ps::GetProcessBindings(target, 1, "bench", false);
  std::string want = "HN=" + Hostname(0) + "@(0.0.0.0:" + std::to_string(kBasePort) + ")";
  if (ps::String(answer) != want) {
    std::fprintf(stderr, "ns_bench: answer %s, expected %s\n", ps::String(answer).c_str(),
                 want.c_str());
    return 1;
  }

  std::vector<double> query, naive, floor;
  size_t foreign = 0, naiveMatches = 0;
  for (int r = 0; r < o.rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    ps::OptBindings got = ps::GetProcessBindings(target, 1, "bench", false);
    auto t1 = std::chrono::steady_clock::now();
    foreign = Floor(host);
    auto t2 = std::chrono::steady_clock::now();
    naiveMatches = NaiveWalk(*answer);
    auto t3 = std::chrono::steady_clock::now();
    if (!ps::Equal(got, answer)) {
      std::fprintf(stderr, "ns_bench: answer changed to %s\n", ps::String(got).c_str());
      return 1;
    }
    query.push_back(Millis(t1 - t0));
    floor.push_back(Millis(t2 - t1));
    naive.push_back(Millis(t3 - t2));
  }
  if (o.parts) {
    auto time = [&](const char* what, const std::function<void()>& f) {
      std::vector<double> v;
      for (int r = 0; r < o.rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        v.push_back(Millis(std::chrono::steady_clock::now() - t0));
      }
      std::printf("part %-28s %8.3f ms\n", what, Median(v));
    };
    time("host tables", [] { ps::GetAllListeningSocketData(); });
    time("process tables", [&] { ps::GetProcessListeningSocketData(target); });
    time("getProcessBindingsNS", [&] { ps::getProcessBindingsNS(target, true, false); });
    time("getBindingsPIDs", [&] { ps::getBindingsPIDs(*answer, false, false); });
    const std::vector<std::string> nsAddrs{"0.0.0.0:" + std::to_string(kBasePort)};
    time("namespacedAnswer",
         [&] { ps::namespacedAnswer(target, {}, nsAddrs, "bench", log::INFO, false); });
    const ps::SocketTable rows = ps::GetProcessListeningSocketData(target);
    time("namespacedAnswer, rows given",
         [&] { ps::namespacedAnswer(target, {}, nsAddrs, "bench", log::INFO, false, &rows); });
    ps::Bindings other{{"1.2.3.4:5"}, "HN=000000000000"};
    time("getBindingsPIDs other label", [&] { ps::getBindingsPIDs(other, false, false); });
    time("floor", [&] { Floor(host); });
    time("getOpenFiles", [&] { ps::getOpenFiles(target); });
    time("getContainerName", [&] { (void)ps::getContainerName(target); });
  }
  double q = Median(query), f = Median(floor), nv = Median(naive);
  std::printf("processes %zu (in foreign network namespaces %zu), namespaces %d, rounds %d\n",
              ProcessIds().size(), foreign, o.namespaces, o.rounds);
  std::printf("query  %8.3f ms  (GetProcessBindings of pid %llu: %s)\n", q,
              static_cast<unsigned long long>(target), want.c_str());
  std::printf("naive  %8.3f ms  (plain walk, %zu match)\n", nv, naiveMatches);
  std::printf("floor  %8.3f ms\n", f);
  std::printf("ratio  %8.2f  (query/floor, target at most 1.5)\n", q / f);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--listen") == 0)
    Listen(std::atoi(argv[2]), std::atoi(argv[3]));
  if (argc >= 3 && std::strcmp(argv[1], "--idle") == 0) Idle(std::atoi(argv[2]));

  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--parts") {
      o.parts = true;
      continue;
    }
    int v = i + 1 < argc ? std::atoi(argv[++i]) : 0;
    if (a == "--namespaces") {
      o.namespaces = v;
    } else if (a == "--per-namespace") {
      o.perNamespace = v;
    } else if (a == "--rounds") {
      o.rounds = v;
    } else {
      std::fprintf(stderr,
                   "usage: ns_bench [--namespaces N] [--per-namespace M] [--rounds R] [--parts]\n");
      return 2;
    }
  }
  if (o.namespaces < 1 || o.perNamespace < 1 || o.rounds < 1) {
    std::fprintf(stderr, "ns_bench: counts must be at least 1\n");
    return 2;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "ns_bench: needs root (PID and network namespaces)\n");
    return 2;
  }
  std::fflush(stdout);
  // A PID namespace whose PID 1 runs the benchmark; when it ends, every
  // process in the namespace ends with it.
  if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) Die("unshare PID namespace");
  pid_t init = ::fork();
  if (init < 0) Die("fork");
  if (init == 0) {
    int rc = Bench(o);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(init, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
