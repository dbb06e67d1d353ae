/*
 * Carries out single HTTP(S) exchanges through the libcurl that Curl() loads at run time, and
 * takes apart the URLs the credential sources read from the environment. HttpDo checks the
 * headers, then sets up a curl easy handle with redirects off, only the http and https protocols
 * and the caller's time limits. OnBody and OnHeader collect the answer into one Collected value.
 * The handle and header list are freed before the outcome is judged, so each return after
 * easy_init leaves nothing allocated. ParseUrl is independent of libcurl.
 */
#include "config/aws_http.hpp"

#include <cctype>
#include <charconv>
#include <mutex>

#include "config/aws_libs.hpp"
#include "text/format.hpp"
#include "text/strings.hpp"

namespace zel::config::aws {
namespace {

// CR or LF would start a new header line, and a NUL would cut the C string passed to libcurl.
bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos ||
         s.find('\0') != std::string_view::npos;
}

// Both callbacks share it through WRITEDATA and HEADERDATA; tooLarge tells the size refusal apart
// from other transport errors.
struct Collected {
  HttpResponse response;
  bool tooLarge = false;
};

// A chunk that would push the body past kMaxResponseBytes is refused whole: with 8 MiB minus 10
// bytes kept, a 16-byte chunk is dropped and the exchange stops.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Collected*>(user);
  size_t n = size * count;
  if (c->response.body.size() + n > kMaxResponseBytes) {
    c->tooLarge = true;
    return 0;  // makes libcurl stop with a write error
  }
  c->response.body.append(data, n);
  return n;
}

// Lines without a colon, such as the blank line that ends the headers, are skipped; a repeated
// name is kept as another entry. Trimming removes the trailing CRLF.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Collected*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new answer (after an interim 1xx one): forget the earlier headers.
    c->response.headers.clear();
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    c->response.headers.push_back(
        {text::TrimSpace(line.substr(0, colon)), text::TrimSpace(line.substr(colon + 1))});
  }
  return n;
}

}  // namespace

std::string Url::Authority() const {
  // In a host from ParseUrl a colon can only come from an IPv6 literal; host fd00::1 with port
  // 8080 gives "[fd00::1]:8080".
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != 0) out += ":" + std::to_string(port);
  return out;
}

std::string Url::Origin() const { return scheme + "://" + Authority(); }

text::Result<Url> ParseUrl(std::string_view url) {
  auto fail = [&](std::string_view why) {
    return text::Error(text::Format("invalid URL %q: %s", url, why));
  };
  Url out;
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return fail("missing scheme");
  std::string scheme = text::ToLower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return fail("scheme must be http or https");
  out.scheme = scheme;
  std::string_view rest = url.substr(sep + 3);
  if (rest.find_first_of("?#") != std::string_view::npos) {
    return fail("query and fragment are not allowed");
  }
  if (HasLineBreak(rest) || rest.find_first_of(" \t") != std::string_view::npos) {
    return fail("blank or control character");
  }
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  out.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (authority.find('@') != std::string_view::npos) return fail("user information is not allowed");
  std::string_view portText;
  // Inside brackets the colons belong to the address, so a port is looked for only after "]".
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("unclosed IPv6 literal");
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("bad text after the IPv6 literal");
      portText = after.substr(1);
      if (portText.empty()) return fail("empty port");
    }
  } else {
    size_t colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return fail("empty port");
    }
  }
  if (out.host.empty()) return fail("missing host");
  if (!portText.empty()) {
    int port = 0;
    // The whole text must convert: "80x" stops early, "+80" does not parse, and "-1" or "99999"
    // fall outside 1 to 65535.
    auto [p, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || p != portText.data() + portText.size() || port < 1 || port > 65535) {
      return fail("bad port");
    }
    out.port = port;
  }
  return out;
}

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& h : headers) {
    if (text::EqualFold(h.name, name)) return h.value;
  }
  return "";
}

text::Result<HttpResponse> HttpDo(const HttpRequest& request) {
  auto loaded = Curl();
  if (!loaded) return text::Error(loaded.error());
  const CurlApi& api = **loaded;
  // Headers are checked before any handle exists, so a bad one costs no curl resources; a colon in
  // a name would move the split between name and value.
  for (const auto& h : request.headers) {
    if (HasLineBreak(h.name) || HasLineBreak(h.value) || h.name.empty() ||
        h.name.find(':') != std::string::npos) {
      return text::Error(text::Format("invalid HTTP header %q", h.name));
    }
  }
  CURL* curl = api.easy_init();
  if (curl == nullptr) return text::Error("cannot start an HTTP exchange");

  Collected collected;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  bool hasContentType = false;
  for (const auto& h : request.headers) {
    if (text::EqualFold(h.name, "Content-Type")) hasContentType = true;
    // An empty value is sent as "Name;", libcurl's form for an empty header, because "Name:" would
    // remove the header instead.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    headers = api.slist_append(headers, line.c_str());
  }
  // No "Expect: 100-continue" round trip, and no form content type of our own.
  headers = api.slist_append(headers, "Expect:");
  // An empty "Content-Type:" removes the form type libcurl adds to POSTFIELDS bodies; a caller's
  // own Content-Type is kept.
  if (!hasContentType) headers = api.slist_append(headers, "Content-Type:");

  api.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its time-outs, which matters when exchanges run on
  // several threads.
  api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
  api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.totalTimeoutMs);
  api.easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  api.easy_setopt(curl, CURLOPT_USERAGENT, "zel-proc");
  api.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  api.easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
  api.easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  api.easy_setopt(curl, CURLOPT_HEADERDATA, &collected);
  if (request.noProxy) api.easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Any method other than GET sends request.body, even an empty one; the metadata token PUT sends
  // zero bytes this way.
  if (request.method == "GET") {
    api.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    api.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    api.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                    static_cast<curl_off_t>(request.body.size()));
  }

  CURLcode rc = api.easy_perform(curl);
  long status = 0;
  api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  api.slist_free_all(headers);
  api.easy_cleanup(curl);

  // Checked before rc because the refusal in OnBody also makes perform fail with a write error;
  // this keeps the size message instead of libcurl's.
  if (collected.tooLarge) {
    return text::Error(text::Format("%s %q: answer larger than %d bytes", request.method,
                                    request.url, kMaxResponseBytes));
  }
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] != 0 ? std::string(errbuf) : api.easy_strerror(rc);
    return text::Error(text::Format("%s %q: %s", request.method, request.url, detail));
  }
  // Any status counts as success here; callers judge it.
  collected.response.status = status;
  return std::move(collected.response);
}

}  // namespace zel::config::aws
