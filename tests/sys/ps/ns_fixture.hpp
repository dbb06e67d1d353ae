// A small proc tree for the namespaced search, the process walk and container
// names: per-process environ, cgroup, ns/net, net/ tables and fd/ links, with
// network namespaces as shared files, and a capture of the log's lines.
#pragma once

#include <sys/stat.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "log_capture.hpp"
#include "support/support.hpp"
#include "sys/ps/ps.hpp"

namespace zel::ps::nstest {

inline constexpr const char* kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";

// One line of a proc TCP table.
inline std::string TcpRow(int slot, const std::string& local, const std::string& state,
                          const std::string& inode) {
  return "   " + std::to_string(slot) + ": " + local + " 00000000:0000 " + state +
         " 00000000:00000000 00:00000000 00000000 65534        0 " + inode +
         " 1 0000000000000000 100 0 0 10 0\n";
}

// A proc root in a temporary directory. Process 1 and the host tables live in
// the namespace "host", whose identity becomes the host's network namespace.
class ProcTree {
 public:
  ProcTree() {
    savedInode_ = HostNetNamespaceInode();
    Namespace("host");
    dir_.Symlink("1/ns/net", NsFile("host"));
    dir_.Write("net/tcp", kTcpHeader);
    dir_.Write("net/tcp6", kTcpHeader);
    SetProcRootForTest(dir_.path());
    SetHostNetNamespaceInodeForTest(InodeOf(NsFile("host")));
    ResetLocalHostNamesForTest(std::string("Build-Host "));
  }
  ~ProcTree() {
    SetProcRootForTest("/proc");
    SetHostNetNamespaceInodeForTest(savedInode_);
    ResetLocalHostNamesForTest(std::nullopt);
  }
  ProcTree(const ProcTree&) = delete;
  ProcTree& operator=(const ProcTree&) = delete;

  const std::string& root() const { return dir_.path(); }
  testing::TempDir& dir() { return dir_; }

  // A network namespace: its identity file and its (empty) tables.
  void Namespace(const std::string& name) {
    dir_.Write("nsfiles/" + name, "");
    dir_.Write("nets/" + name + "/tcp", kTcpHeader);
    dir_.Write("nets/" + name + "/tcp6", kTcpHeader);
  }
  std::string NsFile(const std::string& name) const { return dir_.path() + "/nsfiles/" + name; }
  ns_inode NsInode(const std::string& name) const { return InodeOf(NsFile(name)); }

  // The tables that every process of the namespace shows.
  void Tables(const std::string& ns, const std::vector<std::string>& tcp,
              const std::vector<std::string>& tcp6 = {}) {
    std::string a = kTcpHeader, b = kTcpHeader;
    for (const auto& r : tcp) a += r;
    for (const auto& r : tcp6) b += r;
    dir_.Write("nets/" + ns + "/tcp", a);
    dir_.Write("nets/" + ns + "/tcp6", b);
  }

  // A process in namespace `ns` with the given environment entries (NUL
  // separated and ended, as the kernel shows them) and control groups.
  void Process(ns_pid pid, const std::string& ns, const std::vector<std::string>& environ,
               const std::string& cgroup = "5:devices:/\n") {
    std::string p = std::to_string(pid);
    dir_.Mkdir(p + "/fd");
    dir_.Symlink(p + "/ns/net", NsFile(ns));
    dir_.Symlink(p + "/net", dir_.path() + "/nets/" + ns);
    Environ(pid, environ);
    dir_.Write(p + "/cgroup", cgroup);
  }
  void Environ(ns_pid pid, const std::vector<std::string>& entries) {
    std::string env;
    for (const auto& e : entries) env += e + std::string(1, '\0');
    dir_.Write(std::to_string(pid) + "/environ", env);
  }
  void Fd(ns_pid pid, int fd, const std::string& target) {
    dir_.Symlink(std::to_string(pid) + "/fd/" + std::to_string(fd), target);
  }
  void Socket(ns_pid pid, int fd, const std::string& inode) {
    Fd(pid, fd, "socket:[" + inode + "]");
  }

  static ns_inode InodeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<ns_inode>(st.st_ino);
  }

 private:
  testing::TempDir dir_;
  ns_inode savedInode_ = 0;
};

using testlog::LogCapture;

}  // namespace zel::ps::nstest
