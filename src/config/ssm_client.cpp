/*
 * Sends signed GetParametersByPath requests to Systems Manager and turns each HTTP answer into a
 * page of parameters or an error. GetParametersByPathBody builds the JSON body, SignV4 signs it
 * again on every attempt, HttpDo sends it and ParseGetParametersByPathAnswer reads the answer.
 * When an attempt fails, SsmErrorCode and SsmRetryable decide whether to back off and try again.
 * NewSsmClient gathers region, endpoint and credentials from an environment, and the constructor
 * fills in any sleep, jitter or clock hook left empty. Error texts pass through OneLine, and a
 * malformed answer is described by its size, not its content.
 */
#include "config/ssm_client.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "config/aws_libs.hpp"
#include "log/log.hpp"
#include "text/format.hpp"

namespace zel::config {
namespace {

using nlohmann::json;

// Control characters would break the one log line an error becomes.
std::string OneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes below 0x20 and DEL become spaces. Bytes from 0x80 up are kept, so UTF-8 text passes
    // through unchanged.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

std::string StringMember(const json& doc, const char* key) {
  auto it = doc.find(key);
  // A missing key and a member that is not text both give "", which callers treat as absent.
  if (it == doc.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

void SleepFor(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

double Jitter() {
  // One generator, seeded once, is shared by every caller. The mutex serialises draws so that
  // concurrent clients can use it.
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

// Text member of a parameter entry: absent or null gives nothing.
text::Result<std::optional<std::string>> OptionalText(const json& entry, const char* key,
                                                      size_t index) {
  auto it = entry.find(key);
  // A failure reads, for example, "malformed answer: Parameters[2].Value is not a text".
  if (it == entry.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) {
    return text::Error(
        text::Format("malformed answer: Parameters[%d].%s is not a text", index, key));
  }
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::string SsmErrorCode(const aws::HttpResponse& response) {
  // The header wins over the body, and the body members are tried in the order "__type", "code",
  // "Code". A body that does not parse gives an empty code.
  std::string code = response.Header("X-Amzn-ErrorType");
  if (code.empty()) {
    json doc = json::parse(response.body, nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) {
      code = StringMember(doc, "__type");
      if (code.empty()) code = StringMember(doc, "code");
      if (code.empty()) code = StringMember(doc, "Code");
    }
  }
  // "namespace#Code" in the body, "Code:uri" in the header.
  if (size_t colon = code.find(':'); colon != std::string::npos) code.resize(colon);
  // The part after the colon is cut first and the namespace second.
  // "com.amazonaws.ssm#ThrottlingException" and "ThrottlingException:uri" both become
  // "ThrottlingException".
  if (size_t hash = code.rfind('#'); hash != std::string::npos) code.erase(0, hash + 1);
  return OneLine(code);
}

bool SsmRetryable(const std::string& code, long status) {
  static const std::set<std::string> kRetryCodes = {
      // throttling
      "Throttling", "ThrottlingException", "ThrottledException", "RequestThrottledException",
      "TooManyRequestsException", "ProvisionedThroughputExceededException",
      "TransactionInProgressException", "RequestLimitExceeded", "BandwidthLimitExceeded",
      "LimitExceededException", "RequestThrottled", "SlowDown", "EC2ThrottledException",
      // transient
      "RequestTimeout", "RequestTimeoutException", "PriorRequestNotComplete"};
  // A listed code retries whatever the status is.
  if (kRetryCodes.contains(code)) return true;
  // Otherwise only the gateway and server statuses retry. A 400 with "ValidationException" fails
  // at once, while a 500 with no code retries.
  return status == 500 || status == 502 || status == 503 || status == 504;
}

text::Result<std::string> GetParametersByPathBody(const std::string& path,
                                                  const std::optional<std::string>& nextToken) {
  // ordered_json keeps insertion order, so the body reads {"Path":…,"WithDecryption":true} with
  // "NextToken" added only after the first page.
  nlohmann::ordered_json body;
  body["Path"] = path;
  body["WithDecryption"] = true;
  if (nextToken) body["NextToken"] = *nextToken;
  try {
    // dump throws when a text is not valid UTF-8.
    return body.dump();
  } catch (const json::exception&) {
    return text::Error(text::Format("parameter path %q is not valid UTF-8", path));
  }
}

text::Result<std::shared_ptr<GetParametersByPathOutput>> ParseGetParametersByPathAnswer(
    const aws::HttpResponse& response) {
  if (response.status != 200) {
    std::string code = SsmErrorCode(response);
    std::string message;
    json doc = json::parse(response.body, nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) {
      message = StringMember(doc, "message");
      if (message.empty()) message = StringMember(doc, "Message");
    }
    message = OneLine(message);
    std::string status = text::Format("HTTP status %d", response.status);
    // With neither code nor message, the result is only "HTTP status 403".
    if (code.empty() && message.empty()) return text::Error(status);
    // For example, "ThrottlingException: Rate exceeded (HTTP status 400)".
    std::string what = code.empty() ? message : message.empty() ? code : code + ": " + message;
    return text::Error(what + " (" + status + ")");
  }
  std::string_view body = response.body;
  // An empty or whitespace-only body is a null page, not an error. readParameterStore reports a
  // null page as "unexpected EOF".
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return std::shared_ptr<GetParametersByPathOutput>();
  }
  // The parser's own message would quote the answer, which holds values.
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) {
    return text::Error(text::Format("malformed answer: not JSON (%d bytes)", body.size()));
  }
  if (doc.is_null()) return std::shared_ptr<GetParametersByPathOutput>();
  if (!doc.is_object()) return text::Error("malformed answer: not a JSON object");

  auto out = std::make_shared<GetParametersByPathOutput>();
  // A missing or null Parameters leaves the list empty, so a page that holds only a NextToken is
  // still valid.
  if (auto it = doc.find("Parameters"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return text::Error("malformed answer: Parameters is not a list");
    for (size_t i = 0; i < it->size(); ++i) {
      const json& entry = (*it)[i];
      if (entry.is_null()) {
        // Null entries are kept as empty slots so that later error indexes match positions in the
        // answer. readParameterStore skips these slots.
        out->parameters.emplace_back(std::nullopt);
        continue;
      }
      if (!entry.is_object()) {
        return text::Error(text::Format("malformed answer: Parameters[%d] is not an object", i));
      }
      auto name = OptionalText(entry, "Name", i);
      if (!name) return text::Error(name.error());
      auto value = OptionalText(entry, "Value", i);
      if (!value) return text::Error(value.error());
      out->parameters.emplace_back(Parameter{std::move(*name), std::move(*value)});
    }
  }
  if (auto it = doc.find("NextToken"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return text::Error("malformed answer: NextToken is not a text");
    out->nextToken = it->get<std::string>();
  }
  return out;
}

SsmClient::SsmClient(SsmClientSettings settings) : settings_(std::move(settings)) {
  if (!settings_.retry.sleep) settings_.retry.sleep = SleepFor;
  if (!settings_.retry.random) settings_.retry.random = Jitter;
  if (!settings_.clock) settings_.clock = [] { return std::time(nullptr); };
  // A count below 1 still makes one attempt.
  if (settings_.retry.maxAttempts < 1) settings_.retry.maxAttempts = 1;
}

text::Result<std::shared_ptr<GetParametersByPathOutput>> SsmClient::GetParametersByPath(
    const std::string& path, const std::optional<std::string>& nextToken) {
  const std::string what = text::Format("ssm GetParametersByPath %q", path);
  auto body = GetParametersByPathBody(path, nextToken);
  if (!body) return text::Error(what + ": " + body.error());
  if (!settings_.credentials) return text::Error(what + ": no AWS credentials provider");
  // Credentials are fetched once per call, before the loop, and every attempt reuses them.
  auto creds = settings_.credentials->Retrieve();
  if (!creds) return text::Error(what + ": " + creds.error());

  const aws::Url& ep = settings_.endpoint;
  const int attempts = settings_.retry.maxAttempts;
  for (int attempt = 1;; ++attempt) {
    // Signing is redone on each attempt, because clock() supplies a fresh signing time.
    aws::SigningRequest signing{
        "POST",
        ep.path,
        "",
        {{"Host", ep.Authority()}, {"Content-Type", kSsmContentType}, {"X-Amz-Target", kSsmTarget}},
        *body};
    aws::SigningResult signature =
        aws::SignV4(signing, *creds, settings_.region, kSsmService, settings_.clock());
    aws::HttpRequest req;
    req.method = "POST";
    req.url = ep.Origin() + ep.path;
    req.headers = signing.headers;
    req.headers.push_back({"Authorization", signature.authorization});
    req.body = *body;
    req.connectTimeoutMs = settings_.connectTimeoutMs;
    req.totalTimeoutMs = settings_.totalTimeoutMs;

    std::string failure;
    bool retry = false;
    auto resp = aws::HttpDo(req);
    // A transport failure, with no HTTP answer at all, is always retried.
    if (!resp) {
      failure = resp.error();
      retry = true;
    } else {
      auto page = ParseGetParametersByPathAnswer(*resp);
      if (page) return page;
      failure = page.error();
      // A 200 answer that fails to parse is never retried. A non-200 answer retries only when
      // SsmRetryable accepts its code or status.
      retry = resp->status != 200 && SsmRetryable(SsmErrorCode(*resp), resp->status);
    }
    if (!retry) return text::Error(what + ": " + failure);
    // With the default of 3 attempts, the client sleeps after attempts 1 and 2 and then fails with
    // "after 3 attempts".
    if (attempt >= attempts) {
      return text::Error(text::Format("%s: %s, after %d attempts", what, failure, attempt));
    }
    // Full jitter: a random share of 2^(attempt-1) seconds, capped.
    double ceiling = std::min(std::ldexp(1000.0, attempt - 1),
                              static_cast<double>(settings_.retry.maxBackoff.count()));
    auto delay = std::chrono::milliseconds(
        static_cast<long long>(std::clamp(settings_.retry.random(), 0.0, 1.0) * ceiling));
    log::Debugf("%s: attempt %d failed: %s; next in %d ms", what, attempt, failure,
                static_cast<long long>(delay.count()));
    settings_.retry.sleep(delay);
  }
}

text::Result<std::unique_ptr<SsmClient>> NewSsmClient(const aws::Environment& env) {
  // The HTTP and crypto libraries must load before any configuration is read.
  if (auto curl = aws::Curl(); !curl) return text::Error(curl.error());
  if (auto crypto = aws::Crypto(); !crypto) return text::Error(crypto.error());
  aws::SharedConfig shared = aws::LoadSharedConfig(env);
  auto region = aws::ResolveRegion(env, shared);
  if (!region) return text::Error(region.error());
  auto endpoint = aws::ResolveSsmEndpoint(env, *region);
  if (!endpoint) return text::Error(endpoint.error());
  SsmClientSettings settings;
  settings.region = *region;
  settings.endpoint = *endpoint;
  // The shared configuration is moved into the chain only after region resolution has finished
  // with it.
  settings.credentials = aws::DefaultCredentialsChain(env, std::move(shared));
  log::Debugf("ssm: region %s, endpoint %s", settings.region,
              settings.endpoint.Origin() + settings.endpoint.path);
  return std::make_unique<SsmClient>(std::move(settings));
}

}  // namespace zel::config
