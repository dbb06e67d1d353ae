/*
 * Parses and formats IP literals, host:port pairs and bind addresses. ParseIP yields 16 bytes and
 * stores IPv4 as a v4-mapped address. GetIP shrinks mapped addresses back to 4 bytes, and IPString
 * prints 4-byte and mapped forms dotted and the rest in compressed IPv6 form. GetOrResolveBindStr
 * tries the literal forms of getIPandPort first and falls back to getaddrinfo for host names.
 */
#include "xnet/xnet.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace zel::xnet {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four decimal numbers 0..255 separated by dots; no leading zeros.
bool parseIPv4(std::string_view s, uint8_t out[4]) {
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
    size_t start = i;
    int v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // A fourth digit fails before v can grow large.
      if (i - start >= 3) return false;
      v = v * 10 + (s[i] - '0');
      ++i;
    }
    if (i == start || v > 255) return false;
    // Leading zeros are refused: "01" fails, while a lone "0" passes.
    if (i - start > 1 && s[start] == '0') return false;
    out[part] = static_cast<uint8_t>(v);
  }
  // Any text after the fourth number makes the whole parse fail.
  return i == s.size();
}

bool parseIPv6(std::string_view s, uint8_t out[16]) {
  std::memset(out, 0, 16);
  int ellipsis = -1;  // byte position of "::"
  size_t i = 0;
  int n = 0;  // bytes filled
  // A leading "::" records the gap at byte 0, and "::" alone is the all-zero address.
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    i = 2;
    if (i == s.size()) return true;
  }
  while (n < 16) {
    // One group of 1..4 hex digits, or a dotted IPv4 tail.
    size_t start = i;
    unsigned v = 0;
    while (i < s.size() && hexValue(s[i]) >= 0) {
      if (i - start >= 4) return false;
      v = v * 16 + static_cast<unsigned>(hexValue(s[i]));
      ++i;
    }
    if (i == start) return false;
    if (i < s.size() && s[i] == '.') {
      // The tail is reparsed from the start of the current group, so a first number already
      // scanned as hex is read again in decimal, and it must run to the end of s.
      if (n > 12) return false;  // the tail must fit the last four bytes
      if (ellipsis < 0 && n != 12) return false;
      if (!parseIPv4(s.substr(start), out + n)) return false;
      n += 4;
      i = s.size();
      break;
    }
    out[n] = static_cast<uint8_t>(v >> 8);
    out[n + 1] = static_cast<uint8_t>(v);
    n += 2;
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    // A second colon marks "::" at the current byte count; in "1::2" ellipsis becomes 2.
    if (i < s.size() && s[i] == ':') {
      if (ellipsis >= 0) return false;  // a second "::"
      ellipsis = n;
      ++i;
      if (i == s.size()) break;
    } else if (i == s.size()) {
      return false;  // a trailing single ":"
    }
  }
  // Reaching sixteen bytes with text left over, such as a ninth group, is rejected.
  if (i != s.size()) return false;
  if (n < 16) {
    if (ellipsis < 0) return false;
    int gap = 16 - n;
    // Groups after "::" slide to the end and the gap is zeroed. "1::2" fills bytes 0-3 and leaves
    // a gap of 12, so the bytes 00 02 move to 14-15 and bytes 2-13 become zero.
    std::memmove(out + ellipsis + gap, out + ellipsis, static_cast<size_t>(n - ellipsis));
    std::memset(out + ellipsis, 0, static_cast<size_t>(gap));
  } else if (ellipsis >= 0) {
    return false;  // "::" must stand for at least one group
  }
  return true;
}

std::string dotted(const uint8_t* b) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    if (i) s.push_back('.');
    s += std::to_string(b[i]);
  }
  return s;
}

std::string withPort(const std::string& addr, uint16_t port) {
  if (addr.find(':') != std::string::npos) return "[" + addr + "]:" + std::to_string(port);
  return addr + ":" + std::to_string(port);
}

std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

}  // namespace

std::optional<std::array<uint8_t, 16>> ParseIP(std::string_view s) {
  std::array<uint8_t, 16> ip{};
  uint8_t v4[4];
  if (parseIPv4(s, v4)) {
    ip[10] = ip[11] = 0xff;
    std::memcpy(ip.data() + 12, v4, 4);
    return ip;
  }
  if (s.find(':') != std::string_view::npos && parseIPv6(s, ip.data())) return ip;
  return std::nullopt;
}

bool IsV4Mapped(const uint8_t* ip) {
  for (int i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xff && ip[11] == 0xff;
}

std::string FormatIPv6(const uint8_t* ip) {
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(ip[2 * i] << 8 | ip[2 * i + 1]);
  // The longest run of two or more zero groups; the first one on a tie.
  int best = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > bestLen) {
      best = i;
      bestLen = j - i;
    }
    i = j;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(39);
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      s += "::";
      i += bestLen - 1;
      continue;
    }
    // No separator is added after "::", which already ends in a colon.
    if (!s.empty() && s.back() != ':') s.push_back(':');
    bool lead = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (g[i] >> shift) & 0xf;
      // Leading zero nibbles are skipped but the last is always written, so a zero group prints
      // "0".
      if (lead && d == 0 && shift > 0) continue;
      lead = false;
      s.push_back(kHex[d]);
    }
  }
  return s;
}

std::string IPString(const IP& ip) {
  if (ip.size() == 4) return dotted(ip.data());
  if (ip.size() == 16) {
    if (IsV4Mapped(ip.data())) return dotted(ip.data() + 12);
    return FormatIPv6(ip.data());
  }
  // Any length other than 4 or 16 gives an empty text.
  return "";
}

std::optional<uint16_t> ParsePort(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    // The check runs after each digit, so long inputs fail before v can overflow; "65536" fails,
    // and "080" reads as 80.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

std::optional<IP> GetIP(std::string_view s) {
  // Texts shorter than two characters are rejected, and brackets are stripped only as a matched
  // pair.
  if (s.size() < 2) return std::nullopt;
  if (s.front() == '[') {
    if (s.back() != ']') return std::nullopt;
    s = s.substr(1, s.size() - 2);
  }
  auto ip = ParseIP(s);
  if (!ip) return std::nullopt;
  if (IsV4Mapped(ip->data())) return IP(ip->begin() + 12, ip->end());
  return IP(ip->begin(), ip->end());
}

std::string GetIPStr(std::string_view s) {
  auto ip = GetIP(s);
  return ip ? IPString(*ip) : std::string();
}

std::optional<std::pair<IP, uint16_t>> getIPandPort(std::string_view s, bool allowZero) {
  // Four characters is the shortest input accepted; three are allowed only for the "0:p" form with
  // allowZero.
  if (!(s.size() >= 4 || (s.size() == 3 && allowZero))) return std::nullopt;
  if (s.front() == '[') {
    // In the bracketed form "[host]:port", the text after '[' must split on "]:" into exactly two
    // parts, with a host of at least two characters and a nonempty port.
    auto parts = split(s.substr(1), "]:");
    if (parts.size() != 2 || parts[0].size() < 2 || parts[1].empty()) return std::nullopt;
    auto port = ParsePort(parts[1]);
    if (!port) return std::nullopt;
    auto ip = GetIP(parts[0]);
    if (!ip) return std::nullopt;
    return std::make_pair(std::move(*ip), *port);
  }
  auto parts = split(s, ":");
  if (parts.size() == 2 && parts[0].size() >= 7 && !parts[1].empty()) {
    auto port = ParsePort(parts[1]);
    if (!port) return std::nullopt;
    auto ip = GetIP(parts[0]);
    if (!ip) return std::nullopt;
    return std::make_pair(std::move(*ip), *port);
  }
  // With allowZero, "0:8080" stands for the unspecified address, 16 zero bytes.
  if (parts.size() == 2 && allowZero && parts[0] == "0" && !parts[1].empty()) {
    auto port = ParsePort(parts[1]);
    if (!port) return std::nullopt;
    return std::make_pair(IP(16, 0), *port);
  }
  // More colons mean an unbracketed IPv6 address whose last colon piece is the port: "::1:80"
  // gives host "::1" and port 80.
  if (parts.size() > 2) {
    std::string_view last = parts.back();
    auto port = ParsePort(last);
    if (!port) return std::nullopt;
    auto ip = GetIP(s.substr(0, s.size() - last.size() - 1));
    if (!ip) return std::nullopt;
    return std::make_pair(std::move(*ip), *port);
  }
  return std::nullopt;
}

std::string GetBindStr(std::string_view s) {
  auto ap = getIPandPort(s, true);
  if (!ap) return "";
  const auto& [ip, port] = *ap;
  // 4-byte addresses, including mapped ones that GetIP shrank, print as "a.b.c.d:port". The rest
  // are bracketed, so the zero form gives "[::]:port".
  if (ip.size() == 4) return IPString(ip) + ":" + std::to_string(port);
  return "[" + IPString(ip) + "]:" + std::to_string(port);
}

HostPort SplitHostAndPort(std::string_view s) {
  // Texts containing a blank, comma, '@' or '!' are refused. An empty HostPort signals failure,
  // and callers test its host.
  if (s.find_first_of(" ,@!") != std::string_view::npos) return {};
  // Splitting at the last colon lets a bracketed IPv6 host keep its inner colons; a colon in first
  // or last position leaves no host or no port.
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon == s.size() - 1) return {};
  std::string_view host = s.substr(0, colon);
  if (s.front() == '[') host.remove_prefix(1);
  if (!host.empty() && host.back() == ']') host.remove_suffix(1);
  // Any '[' or ']' left after one leading and one trailing bracket are stripped means malformed
  // input.
  if (host.empty() || host.find_first_of("[]") != std::string_view::npos) return {};
  auto port = ParsePort(s.substr(colon + 1));
  if (!port) return {};
  return {std::string(host), *port};
}

std::vector<std::string> GetOrResolveBindStr(std::string_view s) {
  // A literal address is returned without a lookup.
  if (std::string bind = GetBindStr(s); !bind.empty()) return {bind};
  HostPort hp = SplitHostAndPort(s);
  if (hp.host.empty()) return {};

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one answer per address, not one per socket type
  addrinfo* res = nullptr;
  // Any resolver error yields an empty list. With AF_UNSPEC, both IPv4 and IPv6 answers come back
  // in the resolver's order.
  if (::getaddrinfo(hp.host.c_str(), nullptr, &hints, &res) != 0) return {};
  std::vector<std::string> addrs;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    std::string text;
    if (ai->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      // sin_addr and sin6_addr hold the address bytes in network order, which is the byte layout
      // dotted and FormatIPv6 read.
      text = dotted(reinterpret_cast<const uint8_t*>(&sin->sin_addr));
    } else if (ai->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      text = FormatIPv6(reinterpret_cast<const uint8_t*>(&sin6->sin6_addr));
    }
    if (!text.empty()) addrs.push_back(std::move(text));
  }
  ::freeaddrinfo(res);

  std::vector<std::string> out;
  for (const auto& a : addrs) {
    // Each answer is parsed again so that v4-mapped IPv6 answers print dotted, and withPort then
    // brackets only texts that still contain a colon.
    std::string ip = GetIPStr(a);
    if (ip.empty()) continue;
    out.push_back(withPort(ip, hp.port));
  }
  return out;
}

}  // namespace zel::xnet
