// Package values of ps: the proc root, the local host names and the host's
// network-namespace identity.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "sys/ps/ps.hpp"
#include "sys/sys.hpp"
#include "text/format.hpp"
#include "text/strings.hpp"
#include "version/version.hpp"

namespace zel::ps {
namespace {

// Allocated once and never freed, so it stays usable during static destruction.
std::string& procRoot() {
  static std::string* root = new std::string("/proc");
  return *root;
}

std::set<std::string>& localHostNames() {
  static std::set<std::string>* names = new std::set<std::string>();
  return *names;
}

// 0 means namespaces are not inspected; bindingsNS then answers nothing.
ns_inode g_hostNetNamespaceInode = 0;

void buildLocalHostNames(const std::optional<std::string>& hostName) {
  auto& names = localHostNames();
  // Assignment replaces the whole set, so a rebuild drops the host name added before.
  names = {"",
           "localhost",
           "localhost.localdomain",
           "127.0.0.1",
           "localhost6",
           "localhost6.localdomain6",
           "ip6-localhost",
           "ip6-loopback",
           "ip6-localnet",
           "ip6-mcastprefix",
           "ip6-allnodes",
           "ip6-allrouters"};
  if (!hostName) return;
  // " Box\n" is stored as "box"; a failed gethostname adds nothing.
  names.insert(text::ToLower(text::TrimSpace(*hostName)));
}

std::optional<std::string> systemHostName() {
  // Zero-filled, and gethostname is given one byte less than the buffer, so the last byte stays
  // '\0' even if the name is truncated without a terminator.
  char buf[HOST_NAME_MAX + 2] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

}  // namespace

const std::string& ProcRoot() { return procRoot(); }
void SetProcRootForTest(std::string root) { procRoot() = std::move(root); }
// Plain concatenation with no separator added, so rel must begin with "/".
std::string ProcPath(std::string_view rel) { return procRoot() + std::string(rel); }

void InitPackage() {
  // The socket link pattern is a fixed hand matcher (matchSocketLink); it
  // needs no compiling, so the host names come first.
  buildLocalHostNames(systemHostName());
  EnableNamespaces();
}

void ResetLocalHostNamesForTest(std::optional<std::string> hostName) {
  buildLocalHostNames(hostName);
}
const std::set<std::string>& LocalHostNames() { return localHostNames(); }

ns_inode HostNetNamespaceInode() { return g_hostNetNamespaceInode; }
void SetHostNetNamespaceInodeForTest(ns_inode inode) { g_hostNetNamespaceInode = inode; }

namespace {

// The inode of a namespace file (followed), 0 when it cannot be read.
ns_inode netNamespaceInodeAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Any file that is not regular gives 0, the same as a failed stat.
  if (!S_ISREG(st.st_mode)) return 0;
  // Processes in the same network namespace give the same inode, so the value serves as the
  // namespace's identity.
  return static_cast<ns_inode>(st.st_ino);
}

}  // namespace

ns_inode getNetNamespaceInode(ns_pid pid) {
  return netNamespaceInodeAt(ProcPath(text::Format("/%d/ns/net", pid)));
}

ns_inode selfNetNamespaceInode() { return netNamespaceInodeAt(ProcPath("/self/ns/net")); }

void EnableNamespaces() {
  // Once the inode is known, later calls change nothing.
  if (g_hostNetNamespaceInode != 0) return;
  auto release = sys::GetOsRelease(ProcRoot());
  if (!release) return;
  auto v = version::NewGeneric(*release);
  if (!v) return;
  // Below 3.0.0, or with a release that cannot be read or parsed, the inode stays 0 and namespaces
  // are not inspected.
  if (version::Compare(*v, version::Version("3.0.0")) >= 0) {
    // The namespace of pid 1 is taken as the host's; if it cannot be read, the value stays 0 and a
    // later call tries again.
    g_hostNetNamespaceInode = getNetNamespaceInode(1);
  }
}

}  // namespace zel::ps
