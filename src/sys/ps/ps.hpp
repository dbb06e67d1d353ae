// Listener discovery: socket tables, socket inodes, binding sets, namespace
// support and the process bindings search. Every /proc path is formed from
// ProcRoot(), which is "/proc" in the program and a fixture tree in tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "text/result.hpp"

namespace zel::ps {

using ns_pid = uint64_t;
using ns_inode = uint64_t;

// ---- proc root ----
const std::string& ProcRoot();
void SetProcRootForTest(std::string root);
// ProcRoot() followed by rel, which begins with "/" (for instance "/net/tcp").
std::string ProcPath(std::string_view rel);

// ---- package start-up ----
// Compiles the socket link pattern, builds localHostNames with the machine's
// host name, then runs EnableNamespaces. Called once before main's own steps.
void InitPackage();
// Rebuilds localHostNames as if the machine's host name were `hostName`
// (nullopt: the system reported an error).
void ResetLocalHostNamesForTest(std::optional<std::string> hostName);
const std::set<std::string>& LocalHostNames();
ns_inode HostNetNamespaceInode();
void SetHostNetNamespaceInodeForTest(ns_inode inode);

// ---- socket tables ----
using Row = std::vector<std::string>;
using SocketTable = std::vector<Row>;

struct Criterion {
  size_t field;
  std::string value;
};

SocketTable getSocketsData(const std::string& path);
SocketTable GetAllSocketData();
SocketTable GetProcessSocketData(ns_pid pid);
SocketTable filterSocketRows(const SocketTable& table, const std::vector<Criterion>& criteria);

// The listening rows (field 3 "0A") of the same tables, kept while the file
// is read so that a table of many connections is never held whole. Same rows
// and same warnings as filterSocketRows over the whole table.
SocketTable getListeningSocketsData(const std::string& path);
SocketTable GetAllListeningSocketData();
SocketTable GetProcessListeningSocketData(ns_pid pid);

struct TCPAddr {
  std::vector<uint8_t> ip;  // 4 or 16 bytes
  uint16_t port = 0;
  // 127.0.0.1:3306, [::1]:631; IPv4-mapped addresses print as IPv4.
  std::string String() const;
};
std::optional<std::vector<uint8_t>> parseIPFromProc(std::string_view hex);
std::optional<TCPAddr> parseAddrFromProc(std::string_view field);

// The names in `dir` (without "." and ".."), in byte order; entries that
// vanish while it is listed are left out. With `directoriesOnly`, only the
// entries that are directories themselves (links are not followed).
text::Result<std::vector<std::string>> readDirNames(const std::string& dir, bool directoriesOnly);

// ---- socket inodes of a process ----
std::vector<std::string> getOpenFiles(ns_pid pid);
// The inode digits when the target matches the socket link pattern
// "^socket:\[(\d+)\]" (ASCII digits, anchored at the start only).
std::optional<std::string> matchSocketLink(std::string_view target);

// ---- binding sets ----
struct Bindings {
  std::vector<std::string> bind;
  std::string namespace_;  // empty for the host's network namespace
};
using OptBindings = std::optional<Bindings>;

std::string String(const OptBindings& b);
bool Equal(const OptBindings& a, const OptBindings& b);
bool Contains(const OptBindings& a, const OptBindings& b);
std::vector<std::string> sanitizedBinds(const std::vector<std::string>& binds, bool sortBinds);

// ---- namespace support ----
ns_inode getNetNamespaceInode(ns_pid pid);
// The identity of this process's own network namespace, 0 when unknown.
ns_inode selfNetNamespaceInode();
void EnableNamespaces();

// ---- the search ----
// The TCP addresses on which process pid listens, or nothing. Writes one
// diagnostic line about what it matched (see search.cpp for when).
OptBindings GetProcessBindings(ns_pid pid, int64_t ppid, const std::string& nameForLog,
                               bool sortBinds);

}  // namespace zel::ps
