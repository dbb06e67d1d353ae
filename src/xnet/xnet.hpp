// Address strings: parsing IP addresses with or without brackets and ports,
// and printing them in one canonical form so that lists of listening
// addresses compare as texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel::xnet {

// 4 bytes (IPv4) or 16 bytes (IPv6).
using IP = std::vector<uint8_t>;

// Dotted-decimal IPv4 (no leading zeros) or an RFC 4291 IPv6 text, without
// a zone. Always 16 bytes; IPv4 comes back IPv4-mapped.
std::optional<std::array<uint8_t, 16>> ParseIP(std::string_view s);
// True for ::ffff:a.b.c.d.
bool IsV4Mapped(const uint8_t* ip16);
// Dotted decimal for 4 bytes and for IPv4-mapped 16 bytes, RFC 5952 for
// other 16 bytes; empty for any other length.
std::string IPString(const IP& ip);
// RFC 5952 text of 16 bytes (no dotted tail, no IPv4 reduction).
std::string FormatIPv6(const uint8_t* ip16);
// Decimal digits only, leading zeros allowed, 0..65535.
std::optional<uint16_t> ParsePort(std::string_view s);

// An IP text, optionally in brackets; IPv4 and IPv4-mapped give 4 bytes.
std::optional<IP> GetIP(std::string_view s);
// The canonical text of GetIP's address; empty when it gives nothing.
std::string GetIPStr(std::string_view s);
// An address with a port; allowZero accepts the host "0" as all interfaces.
std::optional<std::pair<IP, uint16_t>> getIPandPort(std::string_view s, bool allowZero);
// The canonical bind text (10.0.0.1:80, [::1]:80), or empty.
std::string GetBindStr(std::string_view s);

struct HostPort {
  std::string host;  // empty on failure
  uint16_t port = 0;
};
HostPort SplitHostAndPort(std::string_view s);

// GetBindStr's text, or else every address the host name resolves to, with
// the port. Empty when nothing parses or resolves.
std::vector<std::string> GetOrResolveBindStr(std::string_view s);

}  // namespace zel::xnet
