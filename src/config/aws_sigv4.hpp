// AWS Signature Version 4: the canonical request, the string to sign and the
// Authorization header of one HTTP request.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace zel::config::aws {

struct Credentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;  // empty for long-term keys
  std::string source;        // where they were found, for diagnostics
};

struct HttpHeader {
  std::string name;
  std::string value;
};

// The parts of a request that the signature covers.
struct SigningRequest {
  std::string method;
  std::string path;                 // as sent on the request line
  std::string query;                // as sent, without the "?"
  std::vector<HttpHeader> headers;  // every header here is signed
  std::string body;
};

struct SigningResult {
  std::string canonicalRequest;
  std::string stringToSign;
  std::string authorization;  // the Authorization header's value
};

// Adds X-Amz-Date (from `when`) and, for session credentials,
// X-Amz-Security-Token unless the request carries them already, then signs
// every header of the request.
SigningResult SignV4(SigningRequest& request, const Credentials& credentials,
                     std::string_view region, std::string_view service, std::time_t when);

// "20150830T123600Z" for the given time (UTC).
std::string AmzDate(std::time_t when);
// Lower-case hexadecimal SHA-256 digest.
std::string Sha256Hex(std::string_view data);
// Raw HMAC-SHA256.
std::string HmacSha256(std::string_view key, std::string_view data);
// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - _ . ~),
// and "/" too when keepSlash is set.
std::string UriEncode(std::string_view s, bool keepSlash);
// Resolves "." and ".." segments and empty segments; keeps a trailing "/".
std::string NormalizePath(std::string_view path);

}  // namespace zel::config::aws
