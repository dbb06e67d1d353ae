// Container processes end to end: real network namespaces, cgroup v1 devices
// groups and HOSTNAME environments, with zel-proc as the unprivileged user
// inside its own PID namespace (whose /proc/1 it may read) and the listeners
// started into that PID namespace as the same user.
//
// The listeners are this test program itself: started with ZEL_E2E_LISTEN in
// its environment it listens, reports, and waits to be killed (see the end of
// this file).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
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
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/support.hpp"

namespace zel::testing {
namespace {

constexpr const char* kCgroupDevices = "/sys/fs/cgroup/devices";
constexpr const char* kPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

std::string Tool(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
    std::string p = dir + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool WriteFile(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  return ok;
}

std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts a command as root with /dev/null on its standard descriptors and
// only PATH in its environment; its pid, or -1.
pid_t SpawnQuiet(std::vector<std::string> argv) {
  std::vector<std::string> env{std::string("PATH=") + kPath};
  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execve(argv[0].c_str(), CStrings(argv).data(), CStrings(env).data());
    ::_exit(127);
  }
  return pid;
}

// Runs a command as root to its end, output discarded; its exit status.
int RunQuiet(std::vector<std::string> argv) {
  pid_t pid = SpawnQuiet(argv);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for `done` to hold, checking every 20 ms for at most 30 s.
template <class F>
bool WaitFor(F done) {
  for (int i = 0; i < 1500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Reads one line from fd, waiting at most 30 s.
std::string ReadLine(int fd) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return "";
}

// A PID namespace with its own /proc whose PID 1 belongs to nobody:
// unshare --pid --fork --mount-proc, then setpriv to nobody, then sleep.
class PidNamespace {
 public:
  PidNamespace() = default;
  ~PidNamespace() { Stop(); }

  std::string Start() {
    std::string unshare = Tool("unshare"), setpriv = Tool("setpriv"), sleep = Tool("sleep");
    if (unshare.empty() || setpriv.empty() || sleep.empty())
      return "unshare, setpriv or sleep missing";
    std::vector<std::string> argv{unshare, "--pid",         "--fork",        "--mount-proc",
                                  setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                  sleep,   "infinity"};
    // Quiet: unshare complains about its signal mask when PID 1 is killed.
    unshare_ = SpawnQuiet(argv);
    if (unshare_ < 0) return "fork failed";
    std::string children =
        "/proc/" + std::to_string(unshare_) + "/task/" + std::to_string(unshare_) + "/children";
    bool up = WaitFor([&] {
      std::istringstream in(ReadFile(children));
      pid_t child = 0;
      if (!(in >> child)) return false;
      std::string comm = ReadFile("/proc/" + std::to_string(child) + "/comm");
      if (comm != "sleep\n") return false;
      init_ = child;
      return true;
    });
    if (!up) return "the PID namespace did not come up (unshare --pid --fork --mount-proc)";
    return "";
  }

  // PID 1 ignores SIGTERM; SIGKILL ends it and with it every process inside.
  void Stop() {
    if (init_ > 0) ::kill(init_, SIGKILL);
    if (unshare_ > 0) ::waitpid(unshare_, nullptr, 0);
    init_ = unshare_ = 0;
  }

  pid_t init() const { return init_; }

 private:
  pid_t unshare_ = 0;
  pid_t init_ = 0;  // host pid of the namespace's PID 1
};

class NetNamespace {
 public:
  explicit NetNamespace(std::string name) : name_(std::move(name)) {}
  ~NetNamespace() {
    if (made_) RunQuiet({Tool("ip"), "netns", "delete", name_});
  }
  bool Make() {
    made_ = RunQuiet({Tool("ip"), "netns", "add", name_}) == 0;
    return made_;
  }
  std::string path() const { return "/run/netns/" + name_; }

 private:
  std::string name_;
  bool made_ = false;
};

// Control-group directories under the devices hierarchy, removed (deepest
// first) when no process is left in them.
class CgroupDirs {
 public:
  ~CgroupDirs() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      for (int i = 0; i < 100 && ::rmdir(it->c_str()) != 0 && errno == EBUSY; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  // Makes every missing directory of rel; the path of the last one.
  std::string Make(const std::string& rel) {
    std::string path = kCgroupDevices;
    std::istringstream parts(rel);
    std::string part;
    while (std::getline(parts, part, '/')) {
      path += "/" + part;
      if (::mkdir(path.c_str(), 0755) == 0) made_.push_back(path);
    }
    return path;
  }

 private:
  std::vector<std::string> made_;
};

struct Listener {
  pid_t nsenter = 0;     // host pid of the nsenter that started it
  std::string pid;       // in the PID namespace
  std::string childPid;  // its child sharing the socket, when asked for
  std::string inode;     // of the listening socket
  int port = 0;
};

// A Docker id of 64 hex digits, upper case in front, unique to this run.
std::string DockerId() {
  char pid[16];
  std::snprintf(pid, sizeof pid, "%08X", static_cast<unsigned>(::getpid()));
  std::string id =
      std::string(pid) + "E2Ea1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d";
  id.resize(64);
  return id;
}
std::string DockerLabel() {
  std::string l = "HN=" + DockerId().substr(0, 12);
  std::transform(l.begin() + 3, l.end(), l.begin() + 3,
                 [](char c) { return static_cast<char>(std::tolower(c)); });
  return l;
}

class ContainerProcesses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skip_ = new std::string();
    if (!IsRoot()) {
      *skip_ = "needs root for network namespaces, cgroups and PID namespaces";
      return;
    }
    for (const char* t : {"ip", "nsenter", "unshare", "setpriv"}) {
      if (Tool(t).empty()) {
        *skip_ = std::string(t) + " is not installed";
        return;
      }
    }
    if (::access((std::string(kCgroupDevices) + "/cgroup.procs").c_str(), W_OK) != 0) {
      *skip_ = std::string("no cgroup v1 devices hierarchy at ") + kCgroupDevices;
      return;
    }
    state_ = new State();
    std::string err = state_->Build();
    if (!err.empty()) {
      delete state_;
      state_ = nullptr;
      *fail_ = err;
    }
  }
  static void TearDownTestSuite() {
    delete state_;
    state_ = nullptr;
    delete skip_;
    skip_ = nullptr;
  }
  void SetUp() override {
    if (!skip_->empty()) GTEST_SKIP() << *skip_;
    ASSERT_TRUE(state_) << *fail_;
  }

  // Everything the tests share, torn down in reverse order of building.
  struct State {
    std::string tag = std::to_string(::getpid());
    PidNamespace pidns;
    std::vector<std::unique_ptr<NetNamespace>> nets;
    CgroupDirs cgroups;
    std::unique_ptr<PrivateCopy> listenerExe;
    Listener hostname, docker, lxc, shared, unnamed;
    std::vector<Listener*> all{&hostname, &docker, &lxc, &shared, &unnamed};

    ~State() {
      pidns.Stop();  // ends every listener
      for (Listener* l : all) {
        if (l->nsenter > 0) ::waitpid(l->nsenter, nullptr, 0);
      }
    }

    std::string Build() {
      if (std::string err = pidns.Start(); !err.empty()) return err;
      char self[4096];
      ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
      if (n <= 0) return "cannot find this test program";
      self[n] = '\0';
      listenerExe = std::make_unique<PrivateCopy>(kNobody, kNogroup, 0500, std::string(self));

      struct Spec {
        Listener* l;
        int port;
        std::string env, cgroup;
        bool child;
      } specs[] = {
          {&hostname, 8081, "HOSTNAME=3F2a9c0B7d11", "", false},
          {&docker, 8082, "HOSTNAME=web01", "docker/" + DockerId(), false},
          {&lxc, 8083, "", "lxc/web/system.slice/zel-e2e-" + tag + ".service", false},
          {&shared, 8084, "HOSTNAME=0123456789ab", "", true},
          {&unnamed, 8085, "", "zel-e2e-" + tag, false},
      };
      int k = 0;
      for (const Spec& s : specs) {
        nets.push_back(
            std::make_unique<NetNamespace>("zel-e2e-" + tag + "-" + std::to_string(k++)));
        if (!nets.back()->Make()) return "ip netns add failed";
        std::string procs;
        if (!s.cgroup.empty()) procs = cgroups.Make(s.cgroup) + "/cgroup.procs";
        if (std::string err = StartListener(*s.l, *nets.back(), s.port, s.env, procs, s.child);
            !err.empty()) {
          return err;
        }
      }
      return "";
    }

    // nsenter into the PID namespace and the network namespace, setpriv to
    // nobody, then this program in listener mode with only `env` (and the
    // listener switch) in its environment.
    std::string StartListener(Listener& l, const NetNamespace& net, int port,
                              const std::string& env, const std::string& cgroupProcs, bool child) {
      std::vector<std::string> argv{Tool("nsenter"),
                                    "-t",
                                    std::to_string(pidns.init()),
                                    "-p",
                                    "-m",
                                    "--net=" + net.path(),
                                    Tool("setpriv"),
                                    "--reuid=65534",
                                    "--regid=65534",
                                    "--clear-groups",
                                    listenerExe->path()};
      std::vector<std::string> envs{"ZEL_E2E_LISTEN=" + std::to_string(port) +
                                    (child ? ",fork" : "")};
      if (!env.empty()) envs.push_back(env);
      int out[2];
      if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
      l.nsenter = ::fork();
      if (l.nsenter == 0) {
        // Joined before nsenter runs, so that every process it starts is in it.
        if (!cgroupProcs.empty() && !WriteFile(cgroupProcs, std::to_string(::getpid()))) {
          ::_exit(125);
        }
        ::dup2(out[1], 1);
        ::execve(argv[0].c_str(), CStrings(argv).data(), CStrings(envs).data());
        ::_exit(127);
      }
      ::close(out[1]);
      std::string line = ReadLine(out[0]);
      ::close(out[0]);
      std::istringstream in(line);
      std::string ready;
      in >> ready >> l.pid >> l.inode;
      if (child) in >> l.childPid;
      l.port = port;
      if (ready != "ready" || l.pid.empty() || l.inode.empty() || (child && l.childPid.empty())) {
        return "listener on port " + std::to_string(port) + " did not start: " + line;
      }
      return "";
    }
  };

  // zel-proc as nobody from a private 0500 copy, inside the PID namespace.
  static RunResult Serve(const std::string& input) {
    PrivateCopy copy;
    RunOptions opts;
    opts.uid = 0;
    opts.gid = 0;
    opts.env = {{"PATH", kPath}};
    opts.input = input;
    opts.args = {"-t",
                 std::to_string(state_->pidns.init()),
                 "-p",
                 "-m",
                 Tool("setpriv"),
                 "--reuid=65534",
                 "--regid=65534",
                 "--clear-groups",
                 copy.path()};
    return zel::testing::Run(Tool("nsenter"), opts);
  }

  static std::string* skip_;
  static std::string* fail_;
  static State* state_;
};

std::string* ContainerProcesses::skip_ = nullptr;
std::string* ContainerProcesses::fail_ = new std::string();
ContainerProcesses::State* ContainerProcesses::state_ = nullptr;

std::string BindingsValue(int id, const std::string& bind, const std::string& ns) {
  return testing::BindingsValue(id, {bind}, ns);
}
std::string EmptyBindings(int id) { return testing::BindingsValue(id, {}, ""); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The diagnostic line's socket piece for a listener.
std::string Piece(const Listener& l) {
  return " {NS file \"socket:[" + l.inode + "]\" inode " + l.inode +
         " addr \"0.0.0.0:" + std::to_string(l.port) + "\"}";
}
std::string Header(const Listener& l, const std::string& name) {
  return ", 1 for [" + name + "] pid " + l.pid + " (ppid 1):";
}

TEST_F(ContainerProcesses, AnswersWithContainerLabels) {
  const State& s = *state_;
  RunResult r = Serve(BindingsRequest(true, std::stoll(s.hostname.pid), 1, "hostname", false, 70) +
                      BindingsRequest(false, std::stoll(s.docker.pid), 1, "docker", false, 70) +
                      BindingsRequest(false, std::stoll(s.lxc.pid), 1, "lxc", true, 70) +
                      BindingsRequest(false, std::stoll(s.shared.pid), 1, "shared", false, 70) +
                      BindingsRequest(false, std::stoll(s.unnamed.pid), 1, "unnamed", false, 70));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(
      Hex(r.out),
      Hex(BindingsDefinitions(65) + BindingsValue(65, "0.0.0.0:8081", "HN=3f2a9c0b7d11") +
          BindingsValue(65, "0.0.0.0:8082", DockerLabel()) +
          BindingsValue(65, "0.0.0.0:8083", "LX=web") + EmptyBindings(65) + EmptyBindings(65)))
      << r.err;

  // One line per request, in request order.
  std::vector<std::string> lines = Lines(NormalizeLog(r.err));
  ASSERT_EQ(lines.size(), 6u) << r.err;
  // "GPB found <host listeners> listeners" and the given tail.
  auto expectLine = [&](size_t i, const std::string& level, const std::string& tail) {
    const std::string head = "[zel-proc] [" + level + "] pid[N] GPB found ";
    ASSERT_TRUE(lines[i].starts_with(head)) << lines[i];
    std::string rest = lines[i].substr(head.size());
    size_t digits = rest.find_first_not_of("0123456789");
    ASSERT_GT(digits, 0u) << lines[i];
    EXPECT_EQ(rest.substr(digits), " listeners" + tail);
  };
  expectLine(0, "INFO", Header(s.hostname, "hostname") + Piece(s.hostname) + " OK");
  expectLine(1, "INFO", Header(s.docker, "docker") + Piece(s.docker) + " OK");
  expectLine(2, "INFO", Header(s.lxc, "lxc") + Piece(s.lxc) + " OK");

  std::vector<std::string> both{s.shared.pid, s.shared.childPid};
  std::sort(both.begin(), both.end());  // the walk's order: names in byte order
  expectLine(3, "WARN",
             Header(s.shared, "shared") + Piece(s.shared) + " expected a single pid (" +
                 s.shared.pid + ") to match \"HN=0123456789ab@(0.0.0.0:8084)\", but got 2: [" +
                 both[0] + " " + both[1] + "]");
  EXPECT_EQ(lines[4],
            "[zel-proc] [WARN] pid[N] Cannot retrieve container name: environ.HOSTNAME not found "
            "; /docker/ not found; /lxc/ not found");
  expectLine(5, "INFO", Header(s.unnamed, "unnamed") + Piece(s.unnamed));
}

TEST_F(ContainerProcesses, QueryToolShowsTheAnswers) {
  const State& s = *state_;
  RunOptions opts;
  opts.uid = 0;
  opts.gid = 0;
  opts.env = {{"PATH", kPath}};
  opts.args = {"-t",
               std::to_string(s.pidns.init()),
               "-p",
               "-m",
               ZEL_PROC_QUERY_BINARY,
               "--exe",
               ZEL_PROC_BINARY,
               "--json",
               s.hostname.pid,
               s.docker.pid,
               s.lxc.pid,
               s.shared.pid,
               s.unnamed.pid};
  RunResult r = zel::testing::Run(Tool("nsenter"), opts);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string expected = "\"processes\":[{\"pid\":" + s.hostname.pid +
                         ",\"bind\":[\"0.0.0.0:8081\"],\"namespace\":\"HN=3f2a9c0b7d11\"},"
                         "{\"pid\":" +
                         s.docker.pid + ",\"bind\":[\"0.0.0.0:8082\"],\"namespace\":\"" +
                         DockerLabel() +
                         "\"},"
                         "{\"pid\":" +
                         s.lxc.pid +
                         ",\"bind\":[\"0.0.0.0:8083\"],\"namespace\":\"LX=web\"},"
                         "{\"pid\":" +
                         s.shared.pid +
                         ",\"bind\":[],\"namespace\":\"\"},"
                         "{\"pid\":" +
                         s.unnamed.pid + ",\"bind\":[],\"namespace\":\"\"}]}\n";
  EXPECT_TRUE(r.out.ends_with(expected)) << r.out << "\nexpected to end with\n"
                                         << expected << r.err;
}

// Listener mode: listen on 0.0.0.0:<port>, optionally fork a child that
// holds the same socket, report "ready <pid> <inode> [<child pid>]" on
// standard output and wait to be killed.
struct ListenerMode {
  ListenerMode() {
    const char* spec = std::getenv("ZEL_E2E_LISTEN");
    if (!spec) return;
    int port = std::atoi(spec);
    bool child = std::strstr(spec, ",fork") != nullptr;
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    struct stat st {};
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 8) != 0 ||
        ::fstat(s, &st) != 0) {
      std::printf("failed %s\n", std::strerror(errno));
      std::fflush(stdout);
      ::_exit(1);
    }
    std::string line = "ready " + std::to_string(::getpid()) + " " + std::to_string(st.st_ino);
    if (child) {
      pid_t c = ::fork();
      if (c == 0) {
        for (;;) ::pause();
      }
      line += " " + std::to_string(c);
    }
    line += "\n";
    if (::write(1, line.data(), line.size()) < 0) ::_exit(1);
    ::close(1);
    for (;;) ::pause();
  }
};
const ListenerMode listenerMode;

}  // namespace
}  // namespace zel::testing
