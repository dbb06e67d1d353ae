// Socket tables: reading /proc TCP tables into rows, picking rows by field
// text and decoding local addresses.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "log/log.hpp"
#include "sys/ps/ps.hpp"
#include "text/format.hpp"
#include "xnet/xnet.hpp"

namespace zel::ps {
namespace {

constexpr size_t kReadBuffer = 256 * 1024;
constexpr size_t kMinFields = 10;

struct SpaceTable {
  bool v[256] = {};
  constexpr SpaceTable() {
    for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) v[static_cast<unsigned char>(c)] = true;
  }
};
constexpr SpaceTable kSpace;
inline bool isSpace(char c) { return kSpace.v[static_cast<unsigned char>(c)]; }

// Collects the rows of one table, optionally only those whose field
// keep->field equals keep->value. Lines that are not rows draw the same
// warning either way.
class TableParser {
 public:
  TableParser(const std::string& path, const Criterion* keep) : path_(path), keep_(keep) {}

  void Line(std::string_view line) {
    if (!haveHeader_) {
      header_ = line;
      haveHeader_ = true;
      return;
    }
    ++lineNo_;
    // Fast path: count the first ten fields; a row that the filter drops is
    // never split further.
    if (keep_ && keep_->field < kMinFields) {
      const char* p = line.data();
      const char* end = p + line.size();
      size_t n = 0;
      std::string_view probe;
      while (n < kMinFields) {
        while (p < end && isSpace(*p)) ++p;
        if (p == end) break;
        const char* start = p;
        while (p < end && !isSpace(*p)) ++p;
        if (n == keep_->field) probe = std::string_view(start, static_cast<size_t>(p - start));
        ++n;
      }
      if (n == kMinFields && probe != keep_->value) return;
    }
    fields_.clear();
    const char* p = line.data();
    const char* end = p + line.size();
    for (;;) {
      while (p < end && isSpace(*p)) ++p;
      if (p == end) break;
      const char* start = p;
      while (p < end && !isSpace(*p)) ++p;
      fields_.emplace_back(start, static_cast<size_t>(p - start));
    }
    if (fields_.size() >= kMinFields) {
      if (keep_ && (keep_->field >= fields_.size() || fields_[keep_->field] != keep_->value)) {
        return;
      }
      rows_.emplace_back(fields_.begin(), fields_.end());
      return;
    }
    if (fields_.size() < 3) {
      bool zeros = true;
      for (auto f : fields_) zeros = zeros && f == "0";
      if (zeros) return;
    }
    std::vector<std::string> fields(fields_.begin(), fields_.end());
    log::Warnf("Error parsing %s line %d [%q]->%v with header [%q]: %v", path_, lineNo_, line,
               fields, header_, nullptr);
  }

  SocketTable Take() { return std::move(rows_); }

 private:
  const std::string& path_;
  const Criterion* keep_;
  bool haveHeader_ = false;
  std::string header_;
  int64_t lineNo_ = 0;
  std::vector<std::string_view> fields_;
  SocketTable rows_;
};

// Reads path through one 256 KiB buffer and hands every line (with its line
// feed) to the parser. A last line without a line feed is dropped. False
// when the file cannot be opened.
bool readLines(const std::string& path, TableParser& parser) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::string err = "open " + path + ": " + std::strerror(errno);
    log::Debugln("Warning: unable to open", path, ":", err);
    return false;
  }
  std::unique_ptr<char[]> buf(new char[kReadBuffer]);
  std::string pending;  // a line that spans two reads
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), kReadBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file or a read error
    const char* p = buf.get();
    const char* end = p + n;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!nl) {
        pending.append(p, end);
        break;
      }
      if (pending.empty()) {
        parser.Line(std::string_view(p, static_cast<size_t>(nl + 1 - p)));
      } else {
        pending.append(p, nl + 1);
        parser.Line(pending);
        pending.clear();
      }
      p = nl + 1;
    }
  }
  ::close(fd);
  return true;
}

SocketTable readTable(const std::string& path, const Criterion* keep) {
  TableParser parser(path, keep);
  readLines(path, parser);
  return parser.Take();
}

const Criterion kListening{3, "0A"};

void appendRows(SocketTable& to, SocketTable from) {
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  for (auto& r : from) to.push_back(std::move(r));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

SocketTable getSocketsData(const std::string& path) { return readTable(path, nullptr); }

SocketTable getListeningSocketsData(const std::string& path) {
  return readTable(path, &kListening);
}

namespace {

// The rows of tcp and then tcp6 in the directory `dir` (a proc "net" path).
SocketTable readTcpTables(const std::string& dir, const Criterion* keep) {
  SocketTable rows = readTable(dir + "/tcp", keep);
  appendRows(rows, readTable(dir + "/tcp6", keep));
  return rows;
}

}  // namespace

SocketTable GetAllSocketData() { return readTcpTables(ProcPath("/net"), nullptr); }

SocketTable GetProcessSocketData(ns_pid pid) {
  return readTcpTables(ProcPath(text::Format("/%d/net", pid)), nullptr);
}

SocketTable GetAllListeningSocketData() { return readTcpTables(ProcPath("/net"), &kListening); }

SocketTable GetProcessListeningSocketData(ns_pid pid) {
  return readTcpTables(ProcPath(text::Format("/%d/net", pid)), &kListening);
}

SocketTable filterSocketRows(const SocketTable& table, const std::vector<Criterion>& criteria) {
  SocketTable out;
  for (const auto& row : table) {
    bool ok = true;
    for (const auto& c : criteria) {
      if (c.field >= row.size() || row[c.field] != c.value) {
        ok = false;
        break;
      }
    }
    if (ok) out.push_back(row);
  }
  return out;
}

std::optional<std::vector<uint8_t>> parseIPFromProc(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> b(hex.size() / 2);
  for (size_t i = 0; i < b.size(); ++i) {
    int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    b[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (b.size() != 4 && b.size() != 16) return std::nullopt;
  // Each 32-bit word is printed in the host's (little-endian) byte order.
  for (size_t w = 0; w < b.size(); w += 4) {
    std::swap(b[w], b[w + 3]);
    std::swap(b[w + 1], b[w + 2]);
  }
  return b;
}

std::optional<TCPAddr> parseAddrFromProc(std::string_view field) {
  size_t colon = field.find(':');
  if (colon == std::string_view::npos || field.find(':', colon + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  auto ip = parseIPFromProc(field.substr(0, colon));
  if (!ip) return std::nullopt;
  std::string_view port = field.substr(colon + 1);
  if (port.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : port) {
    int d = hexValue(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
    if (v > 0xffff) return std::nullopt;
  }
  return TCPAddr{std::move(*ip), static_cast<uint16_t>(v)};
}

std::string TCPAddr::String() const {
  std::string addr = xnet::IPString(ip);
  if (ip.size() == 16 && !xnet::IsV4Mapped(ip.data())) {
    return "[" + addr + "]:" + std::to_string(port);
  }
  return addr + ":" + std::to_string(port);
}

}  // namespace zel::ps
