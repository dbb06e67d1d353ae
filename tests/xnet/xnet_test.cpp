/*
 * Checks the address helpers. GetIP turns IPv4 or IPv6 text into raw bytes, reducing IPv4-mapped
 * addresses to four. GetIPStr prints them back in compressed form, GetBindStr and getIPandPort
 * handle address-and-port texts, and SplitHostAndPort separates names from ports.
 * GetOrResolveBindStr asks the system resolver when the host is not a literal. Hex makes the bytes
 * comparable as text, and ResolverAnswer builds the expected resolver output straight from
 * getaddrinfo.
 */
#include "xnet/xnet.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zel::xnet {
namespace {

// Two lowercase hex digits per byte, high nibble first, so IPv4 gives 8 characters and IPv6 gives
// 32.
std::string Hex(const IP& ip) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : ip) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

// Brackets must pair, and zone suffixes and names are refused. Each IPv4 part must be 0 to 255
// with no leading zero, also in an IPv6 dotted tail, and that tail can only stand for the last two
// groups. Groups take up to four hex digits. One '::' must stand for at least one zero group. Only
// the ::ffff: prefix collapses to four bytes.
TEST(GetIP, Table) {
  struct Case {
    std::string in;
    std::string hex;  // empty: nothing
  };
  const std::vector<Case> cases = {
      {"[::1]", "00000000000000000000000000000001"},
      {"::1", "00000000000000000000000000000001"},
      {"[::1", ""},
      {"::1]", ""},
      {"::ffff:10.0.0.1", "0a000001"},
      {"[::ffff:10.0.0.1]", "0a000001"},
      {"::FFFF:0a00:0001", "0a000001"},
      {"10.0.0.1", "0a000001"},
      {"[1.2.3.4]", "01020304"},
      {"1", ""},
      {"", ""},
      {"[]", ""},
      {"localhost", ""},
      {"fe80::1%eth0", ""},
      {"[fe80::1%eth0]", ""},
      {"010.0.0.1", ""},  // leading zero
      {"1.2.3.04", ""},   // leading zero
      {"1.2.3.256", ""},
      {"1.2.3", ""},
      {"1.2.3.4.5", ""},
      {"::", "00000000000000000000000000000000"},
      {"1::", "00010000000000000000000000000000"},
      {"::1.2.3.4", "00000000000000000000000001020304"},  // IPv4-compatible stays 16 bytes
      {"1:2:3:4:5:6:1.2.3.4", "00010002000300040005000601020304"},
      {"1:2:3:4:5:6:7:1.2.3.4", ""},
      {"::ffff:01.2.3.4", ""},
      {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"1:2:3:4:5:6:7::8", ""},  // "::" must stand for a zero group
      {"1::2:3:4:5:6:7", "00010000000200030004000500060007"},
      {"1:2:3:4:5:6:7:", ""},
      {":1::", ""},
      {"1:::2", ""},
      {"1::2::3", ""},
      {"12345::", ""},
      {"0001:02:3::", "00010002000300000000000000000000"},
      {"g::", ""},
  };
  for (const auto& c : cases) {
    auto ip = GetIP(c.in);
    // Hex is taken only when GetIP returned an address, so an empty hex means it returned nothing.
    EXPECT_EQ(ip ? Hex(*ip) : "", c.hex) << c.in;
  }
}

// Output is lowercase with leading zeros dropped. '::' replaces the longest run of two or more
// zero groups, the first one on a tie. IPv4-mapped addresses print dotted and every other address
// prints pure hex. Text that is not an address gives an empty string.
TEST(GetIPStr, Rfc5952) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::", "::"},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0002:0001", "2001:db8::2:1"},
      // A single zero group is not shortened.
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      // The longest run wins; on a tie the first one.
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"1:0:0:0:1:0:0:0", "1::1:0:0:0"},
      {"0:0:1:0:0:0:0:0", "0:0:1::"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"fe80::abcd:0:0:1", "fe80::abcd:0:0:1"},
      // No dotted tail for IPv4-compatible or other embedded forms.
      {"::1.2.3.4", "::102:304"},
      {"64:ff9b::1.2.3.4", "64:ff9b::102:304"},
      {"::ffff:0:1.2.3.4", "::ffff:0:102:304"},
      // IPv4-mapped reduces to IPv4.
      {"::ffff:1.2.3.4", "1.2.3.4"},
      {"::ffff:7f00:1", "127.0.0.1"},
      {"127.0.0.1", "127.0.0.1"},
      {"[::1]", "::1"},
      {"localhost", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(GetIPStr(in), want) << in;
}

// An unbracketed host is split at the last colon, so in "::1:80" and "2001:db8::1:443" the last
// group becomes the port. The port must be decimal 0 to 65535 with no sign, and leading zeros are
// dropped. IPv6 output is bracketed. A host of exactly "0" means the IPv6 any address, but "00"
// does not.
TEST(GetBindStr, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"127.0.0.1:80", "127.0.0.1:80"},
      {"[::ffff:127.0.0.1]:80", "127.0.0.1:80"},
      {"[0:0:0:0:0:0:0:1]:0080", "[::1]:80"},
      {"::1:80", "[::1]:80"},
      {"0:3306", "[::]:3306"},
      {"0:0", "[::]:0"},
      {"[1.2.3.4]:80", "1.2.3.4:80"},
      {"[::]:22", "[::]:22"},
      {"0.0.0.0:22", "0.0.0.0:22"},
      {"1.2.3.4:65535", "1.2.3.4:65535"},
      {"1.2.3.4:0", "1.2.3.4:0"},
      {"[2001:DB8::1]:443", "[2001:db8::1]:443"},
      {"2001:db8::1:443", "[2001:db8::1]:443"},
      {"1.2.3.4:", ""},
      {"1.2.3.4:65536", ""},
      {"1.2.3.4:+80", ""},
      {"1.2.3.4:-1", ""},
      {"1.2.3.4:8a", ""},
      {"1.2.3.4", ""},
      {"localhost:80", ""},
      {":80", ""},
      {"00:80", ""},
      {"0:", ""},
      {"0:x", ""},
      {"[::1]80", ""},
      {"[::1]:", ""},
      {"[]:80", ""},
      {"[1]:80", ""},
      {"[::1]:80:90", ""},
      {"[fe80::1%eth0]:80", ""},
      {"fe80::1%eth0:80", ""},
      {"1.2.3.04:80", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(GetBindStr(in), want) << in;
}

TEST(GetIPandPort, HostZeroOnlyWithFlag) {
  auto with = getIPandPort("0:80", true);
  ASSERT_TRUE(with.has_value());
  // IP(16, 0) is sixteen zero bytes, the IPv6 any address.
  EXPECT_EQ(with->first, IP(16, 0));
  EXPECT_EQ(with->second, 80);
  EXPECT_FALSE(getIPandPort("0:80", false).has_value());
  // Three characters only with the flag; shorter never.
  EXPECT_FALSE(getIPandPort("0:8", false).has_value());
  EXPECT_TRUE(getIPandPort("0:8", true).has_value());
  EXPECT_FALSE(getIPandPort("0:", true).has_value());
  auto v4 = getIPandPort("10.0.0.1:8080", false);
  ASSERT_TRUE(v4.has_value());
  // An IPv4 host comes back as four bytes, not in IPv4-mapped form.
  EXPECT_EQ(v4->first, (IP{10, 0, 0, 1}));
  EXPECT_EQ(v4->second, 8080);
}

// Any failure gives an empty host and port 0. Spaces, commas, '@' and '!' in the host fail. A
// trailing ']' without a '[' is dropped, but a misplaced '[' fails. Ports must be decimal and fit
// 16 bits, so service names such as http are not looked up.
TEST(SplitHostAndPort, Table) {
  struct Case {
    std::string in, host;
    uint16_t port;
  };
  const std::vector<Case> cases = {
      {"dbhost:5432", "dbhost", 5432},
      {"[::1]:80", "::1", 80},
      {"dbhost]:80", "dbhost", 80},
      {"::1:80", "::1", 80},
      {"db:0080", "db", 80},
      {"a b:80", "", 0},
      {"a,b:80", "", 0},
      {"user@dbhost:80", "", 0},
      {"dbhost!:80", "", 0},
      {":80", "", 0},
      {"dbhost:", "", 0},
      {"dbhost:99999", "", 0},
      {"dbhost:http", "", 0},
      {"dbhost", "", 0},
      {"[]:80", "", 0},
      {"db[host:80", "", 0},
      {"[db]host:80", "", 0},
  };
  for (const auto& c : cases) {
    HostPort hp = SplitHostAndPort(c.in);
    EXPECT_EQ(hp.host, c.host) << c.in;
    EXPECT_EQ(hp.port, c.port) << c.in;
  }
}

// Literal addresses come back normalised as a single entry, with the mapped form reduced to IPv4.
TEST(GetOrResolveBindStr, AddressNeedsNoLookup) {
  EXPECT_EQ(GetOrResolveBindStr("10.0.0.1:80"), std::vector<std::string>{"10.0.0.1:80"});
  EXPECT_EQ(GetOrResolveBindStr("[::ffff:10.0.0.1]:80"), std::vector<std::string>{"10.0.0.1:80"});
}

// The system resolver's own answer for a name, as address texts with a port.
std::vector<std::string> ResolverAnswer(const char* name, const std::string& port) {
  // AF_UNSPEC asks for both families. SOCK_STREAM keeps each address to one entry instead of one
  // per socket type.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::vector<std::string> out;
  // A lookup error gives an empty list, which the caller takes as a reason to skip.
  if (::getaddrinfo(name, nullptr, &hints, &res) != 0) return out;
  // Entries are kept in the resolver's own order, since the compared result must match that order.
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (ai->ai_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, buf, sizeof buf);
      out.push_back(std::string(buf) + ":" + port);
    } else if (ai->ai_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, buf,
                  sizeof buf);
      // IPv6 addresses are bracketed before the port, as GetBindStr prints them.
      out.push_back("[" + std::string(buf) + "]:" + port);
    }
  }
  ::freeaddrinfo(res);
  return out;
}

TEST(GetOrResolveBindStr, ResolvesLocalhostInResolverOrder) {
  // localhost's answers (127.0.0.1, ::1) print the same through inet_ntop.
  auto want = ResolverAnswer("localhost", "80");
  if (want.empty()) GTEST_SKIP() << "localhost does not resolve on this machine";
  // The zero-padded port checks that every answer is normalised to 80.
  auto got = GetOrResolveBindStr("localhost:0080");
  EXPECT_EQ(got, want);
  EXPECT_NE(std::find(got.begin(), got.end(), "127.0.0.1:80"), got.end());
}

TEST(GetOrResolveBindStr, FailuresGiveNothing) {
  // A name under the reserved .invalid domain never resolves. The others fail on a port above
  // 65535, a space in the host, or a missing port.
  EXPECT_TRUE(GetOrResolveBindStr("no-such-host.invalid:80").empty());
  EXPECT_TRUE(GetOrResolveBindStr("localhost:99999").empty());
  EXPECT_TRUE(GetOrResolveBindStr("local host:80").empty());
  EXPECT_TRUE(GetOrResolveBindStr("localhost").empty());
}

}  // namespace
}  // namespace zel::xnet
