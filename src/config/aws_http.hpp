// Plain HTTP(S) exchanges over libcurl for the AWS clients: one request, one
// answer, with connect and total time limits and no redirects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/aws_sigv4.hpp"
#include "text/result.hpp"

namespace zel::config::aws {

// An http or https URL taken apart. Userinfo, query and fragment are refused.
struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;    // without the brackets of an IPv6 literal
  int port = 0;        // 0 when the URL names none
  std::string path;    // "/" when the URL has none

  // host, bracketed when it is an IPv6 literal, and ":port" when given.
  std::string Authority() const;
  // scheme://authority (no path).
  std::string Origin() const;
};

text::Result<Url> ParseUrl(std::string_view url);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  long connectTimeoutMs = 5000;
  long totalTimeoutMs = 20000;
  // Connect directly even when a proxy is configured in the environment
  // (link-local and loopback metadata services).
  bool noProxy = false;
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // names as received
  std::string body;

  // The first header of that name, compared without case; empty if none.
  std::string Header(std::string_view name) const;
};

// Answers larger than this are refused.
inline constexpr size_t kMaxResponseBytes = 8 << 20;

// Performs the exchange. An answer of any status is a success; a failure is
// the transport's own text (no connection, time-out, refused answer).
text::Result<HttpResponse> HttpDo(const HttpRequest& request);

}  // namespace zel::config::aws
