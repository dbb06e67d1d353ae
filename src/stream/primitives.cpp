// Primitive encodings shared by both directions, and the descriptor reader
// and writer.
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "stream/stream.hpp"
#include "text/format.hpp"

namespace zel::stream {

// Values 0..127 take one byte. Larger values take a byte of 256 minus the count, then the
// big-endian bytes without leading zeros. For example, 300 needs 9 bits, so n = 2 and the bytes
// are 254, 0x01, 0x2C.
void AppendUint(std::string& out, uint64_t v) {
  if (v <= 0x7f) {
    out.push_back(static_cast<char>(v));
    return;
  }
  int n = (64 - std::countl_zero(v) + 7) / 8;
  out.push_back(static_cast<char>(256 - n));
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void AppendInt(std::string& out, int64_t v) {
  // Zig-zag maps 0, -1, 1, -2 to 0, 1, 2, 3, so small magnitudes of either sign stay one byte.
  uint64_t u = v < 0 ? (~static_cast<uint64_t>(v) << 1) | 1 : static_cast<uint64_t>(v) << 1;
  AppendUint(out, u);
}

void AppendFloat(std::string& out, double v) {
  // Reversing the bytes puts the exponent byte last, so 2.0 (bits 0x4000000000000000) becomes 64
  // and fits in one byte.
  AppendUint(out, __builtin_bswap64(std::bit_cast<uint64_t>(v)));
}

void AppendBytes(std::string& out, std::string_view s) {
  AppendUint(out, s.size());
  out.append(s);
}

text::Result<uint64_t> ReadUint(std::string_view data, size_t& pos) {
  if (pos >= data.size()) return text::Error("EOF");
  auto b = static_cast<unsigned char>(data[pos++]);
  if (b <= 0x7f) return uint64_t{b};
  // A first byte of 0x80 gives 128 and is refused; 0xF8 to 0xFF give 8 down to 1.
  size_t n = 256 - b;
  if (n > 8) return text::Error("unsigned integer out of range");
  if (n > data.size() - pos) {
    return text::Error(
        text::Format("invalid data length: %d bytes needed, %d left", n, data.size() - pos));
  }
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(data[pos++]);
  return v;
}

text::Result<int64_t> ReadInt(std::string_view data, size_t& pos) {
  auto u = ReadUint(data, pos);
  if (!u) return text::Error(u.error());
  // Odd values are negative: 3 gives ~1, which is -2.
  if (*u & 1) return static_cast<int64_t>(~(*u >> 1));
  return static_cast<int64_t>(*u >> 1);
}

text::Result<double> ReadFloat(std::string_view data, size_t& pos) {
  auto u = ReadUint(data, pos);
  if (!u) return text::Error(u.error());
  return std::bit_cast<double>(__builtin_bswap64(*u));
}

text::Result<std::string_view> ReadBytes(std::string_view data, size_t& pos) {
  auto n = ReadUint(data, pos);
  if (!n) return text::Error(n.error());
  // If this fails, pos already sits past the count.
  if (*n > data.size() - pos) {
    return text::Error(text::Format("invalid length %d: %d bytes left", *n, data.size() - pos));
  }
  std::string_view s = data.substr(pos, *n);
  pos += *n;
  return s;
}

ReadFn FdReader(int fd) {
  return [fd](char* buf, size_t cap) -> text::Result<size_t> {
    for (;;) {
      ssize_t n = ::read(fd, buf, cap);
      // A result of 0 is passed on as the end of input.
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return text::Error(std::strerror(errno));
    }
  };
}

WriteFn FdWriter(int fd) {
  return [fd](const char* data, size_t n) -> text::Status {
    while (n > 0) {
      ssize_t w = ::write(fd, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return text::Error(std::strerror(errno));
      }
      // After a short write, the next write continues where the last one stopped.
      data += w;
      n -= static_cast<size_t>(w);
    }
    return {};
  };
}

}  // namespace zel::stream
