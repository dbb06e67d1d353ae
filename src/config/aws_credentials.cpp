/*
 * Implements the four credential sources and the provider that tries them in order.
 * ChainProvider::Retrieve calls the environment, shared-file, container and instance-metadata
 * sources in that fixed order and caches the first credentials found. A source that returns an
 * error ends the chain at once, and a source that returns nothing adds its note to the final
 * error. The container and metadata sources reach their endpoints through HttpDo with short time
 * limits and no proxy, and read the JSON answer with CredentialsFromJson. The metadata source
 * turns network and status failures into notes, so a machine off EC2 falls through to the final
 * error.
 */
#include "config/aws_credentials.hpp"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "log/log.hpp"
#include "text/format.hpp"
#include "text/strings.hpp"

namespace zel::config::aws {
namespace {

using nlohmann::json;

// A source result without credentials; the note reaches the chain's final error only when no later
// source succeeds.
SourceOutcome Nothing(std::string note) { return SourceOutcome{std::nullopt, std::move(note)}; }

// Gives an empty string both when the key is missing and when it holds a non-string such as a
// number or null, so callers treat both as absent.
std::string StringField(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// Credentials from a JSON answer of the container or metadata endpoint:
// AccessKeyId, SecretAccessKey and, for temporary ones, Token.
std::optional<Credentials> CredentialsFromJson(std::string_view body, const std::string& source) {
  // With exceptions off, malformed JSON yields a discarded value instead of throwing.
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  Credentials c;
  c.accessKeyId = StringField(doc, "AccessKeyId");
  c.secretAccessKey = StringField(doc, "SecretAccessKey");
  c.sessionToken = StringField(doc, "Token");
  c.source = source;
  // Token may be absent, which leaves sessionToken empty for long-term keys, but both keys are
  // required; {"AccessKeyId":"A"} alone gives nullopt.
  if (c.accessKeyId.empty() || c.secretAccessKey.empty()) return std::nullopt;
  return c;
}

// "Code: Message" of an endpoint's JSON error answer, when it has one.
std::string ErrorDetail(std::string_view body) {
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return "";
  // Lower-case field names are tried before capitalised ones; {"Code":"X","message":"m"} gives "X:
  // m", {"message":"m"} gives "m", and a non-JSON body gives "".
  std::string code = StringField(doc, "code");
  if (code.empty()) code = StringField(doc, "Code");
  std::string message = StringField(doc, "message");
  if (message.empty()) message = StringField(doc, "Message");
  if (code.empty()) return message;
  return message.empty() ? code : code + ": " + message;
}

// Compares the parsed binary forms, so one address spelled two ways ("::1" and "0:0:0:0:0:0:0:1")
// matches; false when either side does not parse for that family. The 16-byte buffers fit either
// family.
bool SameAddress(int family, const std::string& host, const char* literal) {
  unsigned char a[16], b[16];
  return inet_pton(family, host.c_str(), a) == 1 && inet_pton(family, literal, b) == 1 &&
         std::memcmp(a, b, family == AF_INET ? 4 : 16) == 0;
}

// The file named by AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE wins over
// AWS_CONTAINER_AUTHORIZATION_TOKEN, and an empty result means no Authorization header is sent; an
// unreadable file is an error, not a fallback to the variable.
text::Result<std::string> ContainerAuthorization(const Environment& env) {
  std::string token;
  std::string file = Getenv(env, "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE");
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      return text::Error(text::Format("cannot read AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE %q: %s",
                                      file, std::strerror(errno)));
    }
    std::stringstream ss;
    ss << in.rdbuf();
    token = text::TrimSpace(ss.str());
  } else {
    token = Getenv(env, "AWS_CONTAINER_AUTHORIZATION_TOKEN");
  }
  // A CR, LF or NUL would break the header line, so it is refused; only the file content is
  // trimmed, so a trailing newline in the variable fails here.
  if (token.find_first_of("\r\n") != std::string::npos || token.find('\0') != std::string::npos) {
    return text::Error("container authorization token holds a line break");
  }
  return token;
}

// The role name is appended to the metadata URL path, so only letters, digits and +=,.@_- pass;
// "a/b", "a b" and "" all fail. The unsigned char cast keeps isalnum defined for bytes above 127.
bool ValidRoleName(std::string_view role) {
  if (role.empty()) return false;
  for (char c : role) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || std::strchr("+=,.@_-", c) != nullptr;
    if (!ok) return false;
  }
  return true;
}

// Returns the same credentials on every call and never fails.
class StaticProvider : public CredentialsProvider {
 public:
  explicit StaticProvider(Credentials c) : c_(std::move(c)) {}
  text::Result<Credentials> Retrieve() override { return c_; }

 private:
  Credentials c_;
};

class ChainProvider : public CredentialsProvider {
 public:
  ChainProvider(Environment env, SharedConfig shared)
      : env_(std::move(env)), shared_(std::move(shared)) {}

  // A hit is served from cached_ without calling any source; a failure leaves cached_ empty, so
  // the next call runs every source again, network ones included.
  text::Result<Credentials> Retrieve() override {
    if (cached_) return *cached_;
    std::vector<std::string> notes;
    // The order sets precedence: keys in the environment hide a profile in the shared files, which
    // hides the container endpoint.
    for (int step = 0; step < 4; ++step) {
      SourceResult r = step == 0   ? CredentialsFromEnvironment(env_)
                       : step == 1 ? CredentialsFromSharedFiles(shared_)
                       : step == 2 ? CredentialsFromContainer(env_)
                                   : CredentialsFromInstanceMetadata(env_);
      // An error, such as AWS_PROFILE naming a missing profile, stops here even if a later source
      // would succeed, and the notes gathered so far are dropped.
      if (!r) return text::Error(r.error());
      if (r->credentials) {
        log::Debugf("aws: credentials from %s", r->credentials->source);
        cached_ = std::move(r->credentials);
        return *cached_;
      }
      notes.push_back(r->note);
    }
    std::string joined;
    for (const auto& n : notes) {
      if (!joined.empty()) joined += "; ";
      joined += n;
    }
    // With nothing configured off EC2 the message holds four notes joined by "; ", starting
    // "environment: none set; shared files: …".
    return text::Error("no AWS credentials found: " + joined);
  }

 private:
  Environment env_;
  SharedConfig shared_;
  // Set only on success and never cleared, so the first credentials found are returned for the
  // provider's lifetime.
  std::optional<Credentials> cached_;
};

}  // namespace

bool AllowedContainerHost(const std::string& host) {
  if (text::EqualFold(host, "localhost")) return true;
  unsigned char v4[4];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) {
    return v4[0] == 127 || SameAddress(AF_INET, host, "169.254.170.2") ||
           SameAddress(AF_INET, host, "169.254.170.23");
  }
  return SameAddress(AF_INET6, host, "::1") || SameAddress(AF_INET6, host, "fd00:ec2::23");
}

// A key without its partner is only a note, not an error, so the chain goes on to the shared
// files; AWS_SESSION_TOKEN is optional.
SourceResult CredentialsFromEnvironment(const Environment& env) {
  std::string id = Getenv(env, "AWS_ACCESS_KEY_ID");
  std::string secret = Getenv(env, "AWS_SECRET_ACCESS_KEY");
  if (id.empty() && secret.empty()) return Nothing("environment: none set");
  if (id.empty())
    return Nothing("environment: AWS_SECRET_ACCESS_KEY set without AWS_ACCESS_KEY_ID");
  if (secret.empty()) {
    return Nothing("environment: AWS_ACCESS_KEY_ID set without AWS_SECRET_ACCESS_KEY");
  }
  return SourceOutcome{Credentials{id, secret, Getenv(env, "AWS_SESSION_TOKEN"), "environment"},
                       ""};
}

SourceResult CredentialsFromSharedFiles(const SharedConfig& shared) {
  // Only a profile named by AWS_PROFILE must exist; a missing implicit "default" profile just
  // yields a note.
  if (shared.profileExplicit && !shared.HasProfile()) {
    return text::Error(MissingProfileError(shared));
  }
  struct FileSection {
    const std::optional<IniSection>* section;
    const std::string* path;
  };
  // The credentials file is searched before the config file. A section with neither key is
  // skipped, so the config file can supply the keys, but a section with just one key is an error
  // and the other file is not tried.
  for (FileSection f : {FileSection{&shared.credentialsSection, &shared.credentialsPath},
                        FileSection{&shared.configSection, &shared.configPath}}) {
    if (!*f.section) continue;
    const IniSection& s = **f.section;
    auto get = [&](const char* key) {
      auto it = s.find(key);
      return it == s.end() ? std::string() : it->second;
    };
    std::string id = get("aws_access_key_id"), secret = get("aws_secret_access_key");
    if (id.empty() && secret.empty()) continue;
    if (id.empty() || secret.empty()) {
      return text::Error(text::Format("profile %q in %q has only one of %s and %s", shared.profile,
                                      *f.path, "aws_access_key_id", "aws_secret_access_key"));
    }
    return SourceOutcome{Credentials{id, secret, get("aws_session_token"),
                                     text::Format("profile %q of %q", shared.profile, *f.path)},
                         ""};
  }
  // The read notes of either file are appended, so an unreadable file shows up in the final error.
  std::string note = text::Format("shared files: no keys for profile %q", shared.profile);
  if (!shared.credentialsNote.empty()) note += " (" + shared.credentialsNote + ")";
  if (!shared.configNote.empty()) note += " (" + shared.configNote + ")";
  return Nothing(note);
}

// RELATIVE_URI wins when both variables are set; it is appended to kContainerHost, which is why it
// must begin with "/": "/v2/creds" gives kContainerHost followed by "/v2/creds".
SourceResult CredentialsFromContainer(const Environment& env) {
  std::string relative = Getenv(env, "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
  std::string full = Getenv(env, "AWS_CONTAINER_CREDENTIALS_FULL_URI");
  std::string url;
  if (!relative.empty()) {
    if (relative[0] != '/') {
      return text::Error(text::Format(
          "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI %q does not begin with \"/\"", relative));
    }
    url = std::string(kContainerHost) + relative;
  } else if (!full.empty()) {
    auto parsed = ParseUrl(full);
    if (!parsed) {
      return text::Error("AWS_CONTAINER_CREDENTIALS_FULL_URI: " + parsed.error());
    }
    // https URLs may name any host; plain http is limited to the hosts AllowedContainerHost
    // accepts. The scheme is compared as ParseUrl lowercased it.
    if (parsed->scheme == "http" && !AllowedContainerHost(parsed->host)) {
      return text::Error(text::Format(
          "AWS_CONTAINER_CREDENTIALS_FULL_URI host %q is not allowed: plain http only reaches "
          "loopback or container agent addresses",
          parsed->host));
    }
    url = full;
  } else {
    return Nothing("container: not configured");
  }
  // The token is read only once the URL has passed its checks; an unreadable token file ends the
  // chain.
  auto token = ContainerAuthorization(env);
  if (!token) return text::Error(token.error());

  HttpRequest req;
  req.url = url;
  req.connectTimeoutMs = kContainerConnectTimeoutMs;
  req.totalTimeoutMs = kContainerTotalTimeoutMs;
  req.noProxy = true;
  if (!token->empty()) req.headers.push_back({"Authorization", *token});
  auto resp = HttpDo(req);
  if (!resp) return text::Error("container credentials: " + resp.error());
  // Any status other than 200 ends the chain, with the endpoint's code and message added when its
  // body carries them.
  if (resp->status != 200) {
    std::string detail = ErrorDetail(resp->body);
    return text::Error(text::Format("container credentials: %q answered HTTP status %d%s", url,
                                    resp->status, detail.empty() ? "" : ": " + detail));
  }
  auto creds = CredentialsFromJson(resp->body, "container endpoint");
  if (!creds) {
    return text::Error(text::Format(
        "container credentials: %q answered without AccessKeyId and SecretAccessKey", url));
  }
  return SourceOutcome{std::move(creds), ""};
}

SourceResult CredentialsFromInstanceMetadata(const Environment& env) {
  // Only "true" in any case disables the service; "1" or "yes" do not.
  if (text::EqualFold(Getenv(env, "AWS_EC2_METADATA_DISABLED"), "true")) {
    return Nothing("instance metadata: disabled by AWS_EC2_METADATA_DISABLED");
  }
  std::string endpoint = Getenv(env, "AWS_EC2_METADATA_SERVICE_ENDPOINT");
  if (endpoint.empty()) {
    endpoint = text::EqualFold(Getenv(env, "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE"), "IPv6")
                   ? kMetadataEndpointIPv6
                   : kMetadataEndpoint;
  }
  auto parsed = ParseUrl(endpoint);
  if (!parsed) return text::Error("AWS_EC2_METADATA_SERVICE_ENDPOINT: " + parsed.error());
  // The endpoint's own path is kept and its trailing slashes dropped, so a path "/prefix/" becomes
  // "/prefix" and joins "/latest/…" without a double slash; Origin keeps any port.
  std::string base = parsed->Origin() + parsed->path;
  while (!base.empty() && base.back() == '/') base.pop_back();

  auto exchange = [&](const std::string& method, const std::string& path,
                      std::vector<HttpHeader> headers) {
    HttpRequest req;
    req.method = method;
    req.url = base + path;
    req.headers = std::move(headers);
    req.connectTimeoutMs = kMetadataConnectTimeoutMs;
    req.totalTimeoutMs = kMetadataTotalTimeoutMs;
    req.noProxy = true;
    return HttpDo(req);
  };

  // IMDSv2: a session token first. A service that does not know the token
  // call (or refuses it) is asked without one.
  std::string token;
  // Asks for a session token valid 21600 seconds, six hours. A transport failure here, such as a
  // connect time-out off EC2, is only a note.
  auto tok =
      exchange("PUT", "/latest/api/token", {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}});
  if (!tok) return Nothing("instance metadata: " + tok.error());
  // 403, 404 and 405 fall back to requests without a token; any other status that is not 200 gives
  // up. An empty 200 body also leaves the token empty.
  if (tok->status == 200) {
    token = text::TrimSpace(tok->body);
  } else if (tok->status != 403 && tok->status != 404 && tok->status != 405) {
    return Nothing(
        text::Format("instance metadata: token request answered HTTP status %d", tok->status));
  }
  std::vector<HttpHeader> auth;
  if (!token.empty()) {
    // The token goes into a header, so a line break in it is refused.
    if (token.find_first_of("\r\n") != std::string::npos) {
      return Nothing("instance metadata: malformed session token");
    }
    auth.push_back({"X-aws-ec2-metadata-token", token});
  }

  const std::string rolesPath = "/latest/meta-data/iam/security-credentials/";
  auto roles = exchange("GET", rolesPath, auth);
  if (!roles) return Nothing("instance metadata: " + roles.error());
  if (roles->status == 404) return Nothing("instance metadata: no instance profile");
  if (roles->status != 200) {
    return Nothing(
        text::Format("instance metadata: role request answered HTTP status %d", roles->status));
  }
  // Only the first line of the role list is used: a body "web\nbatch" gives role "web".
  std::string role = text::TrimSpace(roles->body.substr(0, roles->body.find('\n')));
  if (role.empty()) return Nothing("instance metadata: no instance profile");
  if (!ValidRoleName(role))
    return Nothing(text::Format("instance metadata: bad role name %q", role));

  auto creds = exchange("GET", rolesPath + role, auth);
  if (!creds) return Nothing("instance metadata: " + creds.error());
  if (creds->status != 200) {
    return Nothing(text::Format("instance metadata: credentials of role %q answered HTTP status %d",
                                role, creds->status));
  }
  // A JSON body with a Code other than "Success" is reported with that code; a body without Code,
  // or one that is not JSON, goes on to CredentialsFromJson.
  json doc = json::parse(creds->body, nullptr, false);
  if (!doc.is_discarded() && doc.is_object()) {
    std::string code = StringField(doc, "Code");
    if (!code.empty() && code != "Success") {
      return Nothing(text::Format("instance metadata: credentials of role %q: %s", role, code));
    }
  }
  auto found = CredentialsFromJson(creds->body, text::Format("instance metadata role %q", role));
  if (!found) {
    return Nothing(text::Format("instance metadata: credentials of role %q are incomplete", role));
  }
  return SourceOutcome{std::move(found), ""};
}

std::unique_ptr<CredentialsProvider> StaticCredentials(Credentials credentials) {
  return std::make_unique<StaticProvider>(std::move(credentials));
}

// The chain owns its own copies of env and shared, so later changes to the process environment or
// the files do not reach it.
std::unique_ptr<CredentialsProvider> DefaultCredentialsChain(Environment env, SharedConfig shared) {
  return std::make_unique<ChainProvider>(std::move(env), std::move(shared));
}

}  // namespace zel::config::aws
