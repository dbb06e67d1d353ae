// Helpers for the host-side tests of ps: a proc root fixture, captured log
// lines and socket table texts.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"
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

// Log lines written while the object lives, as "[LEVEL] text" without the
// date, the pid part and the final newline.
class LogCapture {
 public:
  explicit LogCapture(log::LogLevel level = log::INFO) : savedLevel_(log::CurrentLevel()) {
    log::SetLevel(level);
    log::SetSinkForTest([this](std::string_view line) { lines_.push_back(Strip(line)); });
  }
  ~LogCapture() {
    log::SetSinkForTest(nullptr);
    log::SetLevel(savedLevel_);
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  static std::string Strip(std::string_view line) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    // "YYYY/MM/DD HH:MM:SS " comes first (no prefix is set in tests).
    if (s.size() >= 20) s.erase(0, 20);
    std::string pidPart = "pid[" + std::to_string(::getpid()) + "] ";
    if (auto at = s.find(pidPart); at != std::string::npos) s.erase(at, pidPart.size());
    return s;
  }

  log::LogLevel savedLevel_;
  std::vector<std::string> lines_;
};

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
