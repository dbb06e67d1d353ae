/*
 * Computes SigV4 signatures in three stages inside SignV4. It first adds the date and token
 * headers to the caller's request. It then builds the canonical request from the method, the
 * normalized and encoded path, the sorted query, the lower-cased header block and the body hash.
 * Finally it hashes that into the string to sign and signs it with a key derived by four chained
 * HMACs. The hashing helpers reach libcrypto through CryptoOrDie; the encoding helpers are plain
 * string functions.
 */
#include "config/aws_sigv4.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "config/aws_libs.hpp"
#include "log/log.hpp"
#include "text/strings.hpp"

namespace zel::config::aws {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Two lower-case digits per byte, high nibble first: the byte 0xAB becomes "ab", so n bytes give
// 2n characters.
std::string Hex(const unsigned char* p, size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Trims the value and folds every run of white space into one blank.
std::string CanonicalValue(std::string_view v) {
  // A blank is written only before a following non-space character and only once something
  // precedes it, so leading and trailing white space vanish: "  a \t b  " gives "a b".
  std::string out;
  bool pendingSpace = false;
  for (char c : v) {
    if (IsSpace(c)) {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace && !out.empty()) out += ' ';
    pendingSpace = false;
    out += c;
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Decoding each key and value before re-encoding makes "a%20b" and a raw "a b" sign alike. Pairs
// sort by key, then value, and empty parts are dropped: "b=2&&a=1&a" gives "a=&a=1&b=2".
std::string CanonicalQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  // Looping while start <= size takes the text after the last "&". The empty query yields one
  // empty part, which is skipped.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view part = query.substr(start, amp - start);
    if (!part.empty()) {
      size_t eq = part.find('=');
      std::string_view key = part.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? "" : part.substr(eq + 1);
      pairs.emplace_back(UriEncode(PercentDecode(key), false),
                         UriEncode(PercentDecode(value), false));
    }
    start = amp + 1;
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += k;
    out += '=';
    out += v;
  }
  return out;
}

// Only the header's name is lowered, so lowerName must already be lower case; "X-Amz-Date" then
// matches "x-amz-date".
bool HasHeader(const std::vector<HttpHeader>& headers, std::string_view lowerName) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const HttpHeader& h) { return text::ToLower(h.name) == lowerName; });
}

}  // namespace

namespace {

// The client checks at its creation that libcrypto loads; a signer without
// it cannot sign at all.
const CryptoApi& CryptoOrDie() {
  auto api = Crypto();
  if (!api) log::Fatal(api.error());
  return **api;
}

}  // namespace

// SHA-256 yields 32 bytes, so the result is 64 hex characters; SignV4 uses it for the body hash
// and the canonical request hash.
std::string Sha256Hex(std::string_view data) {
  unsigned char digest[32];
  CryptoOrDie().sha256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return Hex(digest, sizeof digest);
}

// The buffer has room for 64 bytes, and the HMAC call sets len to the count returned. These raw
// bytes are the key for the next step of SignV4's key derivation.
std::string HmacSha256(std::string_view key, std::string_view data) {
  const CryptoApi& api = CryptoOrDie();
  unsigned char digest[64];
  unsigned int len = 0;
  api.hmac(api.evp_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &len);
  return std::string(reinterpret_cast<const char*>(digest), len);
}

// Hex digits are upper case here, unlike Hex: "a b/c" gives "a%20b/c" with keepSlash and
// "a%20b%2Fc" without it.
std::string UriEncode(std::string_view s, bool keepSlash) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved || (keepSlash && c == '/')) {
      out += ch;
    } else {
      out += '%';
      out += static_cast<char>("0123456789ABCDEF"[c >> 4]);
      out += static_cast<char>("0123456789ABCDEF"[c & 15]);
    }
  }
  return out;
}

// For "/a/./b/../c/", b is pushed, then removed by "..", then c is pushed, and the trailing slash
// is kept: "/a/c/". A ".." with nothing to remove is dropped; "" and "/" both give "/".
std::string NormalizePath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(start, slash - start);
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    start = slash + 1;
  }
  std::string out = "/";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  if (!segments.empty() && !path.empty() && path.back() == '/') out += '/';
  return out;
}

// gmtime_r converts to UTC, so the local time zone does not affect the 16-character result.
std::string AmzDate(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

SigningResult SignV4(SigningRequest& request, const Credentials& credentials,
                     std::string_view region, std::string_view service, std::time_t when) {
  // Both headers go into the caller's request before canonicalizing, so they are signed and then
  // sent with it. A header already present in any letter case is left alone.
  if (!HasHeader(request.headers, "x-amz-date")) {
    request.headers.push_back({"X-Amz-Date", AmzDate(when)});
  }
  if (!credentials.sessionToken.empty() && !HasHeader(request.headers, "x-amz-security-token")) {
    request.headers.push_back({"X-Amz-Security-Token", credentials.sessionToken});
  }
  // The first x-amz-date value after canonicalizing becomes amzDate, so a date the caller supplied
  // sets the scope, not `when`.
  std::string amzDate;
  // Header names in byte order; repeated names join their values with ",".
  std::map<std::string, std::string> canonical;
  for (const auto& h : request.headers) {
    std::string name = text::ToLower(h.name);
    std::string value = CanonicalValue(h.value);
    if (name == "x-amz-date" && amzDate.empty()) amzDate = value;
    auto [it, inserted] = canonical.emplace(name, value);
    if (!inserted) {
      it->second += ',';
      it->second += value;
    }
  }
  // The map iterates in name order, so SignedHeaders and the header block list the same names in
  // the same order, e.g. "host;x-amz-date".
  std::string signedHeaders, headerBlock;
  for (const auto& [name, value] : canonical) {
    if (!signedHeaders.empty()) signedHeaders += ';';
    signedHeaders += name;
    headerBlock += name + ":" + value + "\n";
  }

  SigningResult out;
  out.canonicalRequest = request.method + "\n" + UriEncode(NormalizePath(request.path), true) +
                         "\n" + CanonicalQuery(request.query) + "\n" + headerBlock + "\n" +
                         signedHeaders + "\n" + Sha256Hex(request.body);

  // The first 8 characters of "20150830T123600Z" are "20150830", the scope's date.
  std::string date = amzDate.substr(0, 8);
  std::string scope =
      date + "/" + std::string(region) + "/" + std::string(service) + "/aws4_request";
  out.stringToSign =
      "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + Sha256Hex(out.canonicalRequest);

  // Each HMAC result keys the next one: "AWS4" plus the secret signs the date, and the results
  // then sign region, service and "aws4_request". The final key signs the string to sign.
  std::string key = HmacSha256("AWS4" + credentials.secretAccessKey, date);
  key = HmacSha256(key, region);
  key = HmacSha256(key, service);
  key = HmacSha256(key, "aws4_request");
  std::string sig = HmacSha256(key, out.stringToSign);
  // The signature is the lower-case hex of the 32-byte HMAC, and the Credential part is the access
  // key id followed by the scope.
  out.authorization = "AWS4-HMAC-SHA256 Credential=" + credentials.accessKeyId + "/" + scope +
                      ", SignedHeaders=" + signedHeaders + ", Signature=" +
                      Hex(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
  return out;
}

}  // namespace zel::config::aws
