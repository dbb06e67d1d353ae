// Helpers for the host-side tests of ps: a proc root fixture, captured log
// lines and socket table texts.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"
#include "log_capture.hpp"
#include "support/support.hpp"
#include "sys/ps/ps.hpp"

namespace zel::ps::hosttest {

// A fixture proc tree in a temporary directory, used as the proc root for
// the life of the object; namespaces are off unless a test sets them.
class FakeProc : public zel::testing::TempDir {
 public:
  FakeProc() : savedInode_(HostNetNamespaceInode()) {
    SetProcRootForTest(path());
    SetHostNetNamespaceInodeForTest(0);
  }
  ~FakeProc() {
    SetProcRootForTest("/proc");
    SetHostNetNamespaceInodeForTest(savedInode_);
  }
  // A descriptor link /<pid>/fd/<fd> with the given target.
  void Fd(ns_pid pid, int fd, const std::string& target) {
    Symlink(std::to_string(pid) + "/fd/" + std::to_string(fd), target);
  }

 private:
  ns_inode savedInode_;
};

using testlog::LogCapture;

inline constexpr std::string_view kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";
inline constexpr std::string_view kTcp6Header =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One kernel-style table line (17 fields) with the given local address,
// state and inode.
inline std::string TcpLine(int slot, const std::string& local, const std::string& state,
                           const std::string& inode) {
  return "   " + std::to_string(slot) + ": " + local + " 00000000:0000 " + state +
         " 00000000:00000000 00:00000000 00000000  1000        0 " + inode +
         " 1 0000000000000000 100 0 0 10 0\n";
}
inline std::string Tcp6Line(int slot, const std::string& local, const std::string& state,
                            const std::string& inode) {
  return "   " + std::to_string(slot) + ": " + local + " 00000000000000000000000000000000:0000 " +
         state + " 00000000:00000000 00:00000000 00000000  1000        0 " + inode +
         " 1 0000000000000000 100 0 0 10 0\n";
}

}  // namespace zel::ps::hosttest
