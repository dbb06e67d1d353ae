// The Parameter Store client: URLs, the shared AWS files, region and
// endpoint, every source of the credentials chain, the signed JSON requests
// and their retries, against the loopback fake server, which checks each
// signature on its own.
#include "config/ssm_client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "config/ssm_fake_server.hpp"
#include "log/log.hpp"
#include "support/support.hpp"
#include "text/format.hpp"

namespace zel::config {
namespace {

using aws::Environment;
using nlohmann::json;
using std::chrono::milliseconds;
using zel::testing::ErrorRule;
using zel::testing::FakeSsm;
using zel::testing::kTestAccessKey;
using zel::testing::kTestRegion;
using zel::testing::kTestSecretKey;
using zel::testing::Page;
using zel::testing::TempDir;

// A loopback port that nothing listens on.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Binding to port 0 lets the kernel pick a free ephemeral port, and getsockname reads it back.
  // The socket is closed without ever listening, so connecting to that port is refused and gives a
  // quick connection failure rather than a timeout.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// ---------------------------------------------------------------- URLs

TEST(AwsUrl, ParsesSchemeHostPortAndPath) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
    const char* authority;
  } cases[] = {
      {"https://ssm.eu-west-1.amazonaws.com", "https", "ssm.eu-west-1.amazonaws.com", 0, "/",
       "ssm.eu-west-1.amazonaws.com"},
      {"http://127.0.0.1:8080", "http", "127.0.0.1", 8080, "/", "127.0.0.1:8080"},
      {"HTTP://localhost:1/base/", "http", "localhost", 1, "/base/", "localhost:1"},
      {"http://[::1]:443/x", "http", "::1", 443, "/x", "[::1]:443"},
      {"http://[fd00:ec2::254]", "http", "fd00:ec2::254", 0, "/", "[fd00:ec2::254]"},
  };
  for (const auto& c : cases) {
    auto u = aws::ParseUrl(c.url);
    ASSERT_TRUE(u) << c.url << ": " << u.error();
    EXPECT_EQ(u->scheme, c.scheme) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->path, c.path) << c.url;
    EXPECT_EQ(u->Authority(), c.authority) << c.url;
  }
}

// Each message quotes the whole URL before the reason. The scheme, user information, query and
// fragment, port range from 1 to 65535, and host are each checked.
TEST(AwsUrl, RefusesWhatCannotBeAnEndpoint) {
  struct Case {
    const char* url;
    const char* error;
  } cases[] = {
      {"127.0.0.1:8080", R"(invalid URL "127.0.0.1:8080": missing scheme)"},
      {"ftp://host/", R"(invalid URL "ftp://host/": scheme must be http or https)"},
      {"http://user:pw@host/",
       R"(invalid URL "http://user:pw@host/": user information is not allowed)"},
      {"http://host/?a=b", R"(invalid URL "http://host/?a=b": query and fragment are not allowed)"},
      {"http://host:0/", R"(invalid URL "http://host:0/": bad port)"},
      {"http://host:65536/", R"(invalid URL "http://host:65536/": bad port)"},
      {"http://host:12x/", R"(invalid URL "http://host:12x/": bad port)"},
      {"http://host:/", R"(invalid URL "http://host:/": empty port)"},
      {"http:///path", R"(invalid URL "http:///path": missing host)"},
      {"http://[::1/", R"(invalid URL "http://[::1/": unclosed IPv6 literal)"},
      {"http://host/a\r\nX-Injected: 1",
       R"(invalid URL "http://host/a\r\nX-Injected: 1": blank or control character)"},
  };
  for (const auto& c : cases) {
    auto u = aws::ParseUrl(c.url);
    ASSERT_FALSE(u) << c.url;
    EXPECT_EQ(u.error(), c.error);
  }
}

// Each header is rejected before any connection is tried. The URL points at a closed port, so a
// header that slipped through would give a connection error instead of the expected message. Names
// holding a colon and empty names count as bad, as do values with CR or LF. The error quotes only
// the header name, never the value.
TEST(AwsHttp, RefusesHeadersThatWouldSplitTheRequest) {
  for (aws::HttpHeader h :
       {aws::HttpHeader{"X-Bad", "a\r\nX-Injected: 1"}, aws::HttpHeader{"X-Bad", "a\nb"},
        aws::HttpHeader{"X-Bad:", "v"}, aws::HttpHeader{"", "v"}}) {
    aws::HttpRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
    req.headers = {h};
    auto r = aws::HttpDo(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid HTTP header " + zel::text::Quote(h.name));
  }
}

// ------------------------------------------------- shared files, region

TEST(AwsSharedFiles, IniKeepsSectionsKeysAndTrimmedValuesOnly) {
  // The input covers comments starting with '#' or ';', a key before any section, CRLF endings, an
  // indented nested line, padding inside the brackets, and an unclosed header. The expected result
  // keeps two sections. The indented "max_concurrent_requests" line and the "orphan" key are
  // dropped. After "[broken" the key "lost" lands nowhere: it is neither added to "profile work"
  // nor makes a section of its own.
  aws::IniFile ini = aws::ParseIni(
      "# comment\n"
      "orphan = x\n"
      "[default]\r\n"
      "aws_access_key_id = AKID \r\n"
      "; another comment\n"
      "s3 =\n"
      "  max_concurrent_requests = 20\n"
      "[ profile work ]\n"
      "region=eu-central-1\n"
      "empty =\n"
      "[broken\n"
      "lost = yes\n");
  ASSERT_EQ(ini.size(), 2u);
  // A key with nothing after '=' is kept with an empty value rather than dropped, and trailing
  // blanks and the CR of "AKID \r\n" are trimmed.
  EXPECT_EQ(ini["default"], (aws::IniSection{{"aws_access_key_id", "AKID"}, {"s3", ""}}));
  EXPECT_EQ(ini["profile work"], (aws::IniSection{{"region", "eu-central-1"}, {"empty", ""}}));
}

class SharedFilesTest : public ::testing::Test {
 protected:
  // HOME is pointed at the temporary directory so the default "~/.aws/..." paths resolve inside
  // it. emplace leaves a HOME already present in extra unchanged.
  Environment Env(Environment extra = {}) {
    extra.emplace("HOME", dir.path());
    return extra;
  }
  TempDir dir;
};

TEST_F(SharedFilesTest, ProfileSectionsOfBothFilesWithTheirNamingRules) {
  dir.Write(".aws/credentials", "[default]\naws_access_key_id=D\n[work]\naws_access_key_id=W\n");
  // The config file names profiles "profile work" and the credentials file names them plain
  // "work". A plain "[work]" in the config file is not the profile, which is why "wrong" must
  // never be returned. The default profile is plain "[default]" in both files.
  dir.Write(
      ".aws/config",
      "[default]\nregion=eu-west-3\n[profile work]\nregion=us-west-2\n[work]\nregion=wrong\n");
  aws::SharedConfig def = aws::LoadSharedConfig(Env());
  EXPECT_EQ(def.profile, "default");
  EXPECT_FALSE(def.profileExplicit);
  EXPECT_EQ(def.credentialsPath, dir.path() + "/.aws/credentials");
  EXPECT_EQ(def.configPath, dir.path() + "/.aws/config");
  EXPECT_EQ(def.Get("aws_access_key_id"), "D");
  EXPECT_EQ(def.Get("region"), "eu-west-3");

  aws::SharedConfig work = aws::LoadSharedConfig(Env({{"AWS_PROFILE", "work"}}));
  EXPECT_TRUE(work.profileExplicit);
  EXPECT_EQ(work.Get("aws_access_key_id"), "W");
  EXPECT_EQ(work.Get("region"), "us-west-2");
}

TEST_F(SharedFilesTest, FileLocationsFromTheEnvironment) {
  std::string creds = dir.Write("elsewhere/creds", "[default]\nregion=from-creds\n");
  std::string cfg = dir.Write("elsewhere/cfg", "[profile default]\nregion=ap-south-1\n");
  // Both environment variables replace the default locations outright, so nothing under HOME/.aws
  // is consulted here.
  aws::SharedConfig s = aws::LoadSharedConfig(
      Env({{"AWS_SHARED_CREDENTIALS_FILE", creds}, {"AWS_CONFIG_FILE", cfg}}));
  EXPECT_EQ(s.credentialsPath, creds);
  EXPECT_EQ(s.configPath, cfg);
  // The credentials file is asked first for every setting.
  EXPECT_EQ(s.Get("region"), "from-creds");
  // A leading "~" in AWS_CONFIG_FILE is expanded with HOME from the given environment, so
  // "~/elsewhere/cfg" resolves to the same path as cfg.
  aws::SharedConfig tilde = aws::LoadSharedConfig(Env({{"AWS_CONFIG_FILE", "~/elsewhere/cfg"}}));
  EXPECT_EQ(tilde.configPath, cfg);
  EXPECT_EQ(tilde.Get("region"), "ap-south-1");
}

TEST_F(SharedFilesTest, MissingAndUnreadableFilesCountAsEmpty) {
  // With neither file present, loading still succeeds. It finds no profile and records no note, so
  // absence is not treated as a failure.
  aws::SharedConfig none = aws::LoadSharedConfig(Env());
  EXPECT_FALSE(none.HasProfile());
  EXPECT_EQ(none.credentialsNote, "");
  // A directory where the file should be cannot be read as one.
  dir.Mkdir(".aws/credentials");
  aws::SharedConfig dirAsFile = aws::LoadSharedConfig(Env());
  EXPECT_FALSE(dirAsFile.HasProfile());
}

TEST_F(SharedFilesTest, RegionComesFromTheEnvironmentThenTheProfile) {
  dir.Write(".aws/config", "[default]\nregion=eu-north-1\n[profile p]\nregion=sa-east-1\n");
  // The cases trace the lookup order: AWS_REGION beats AWS_DEFAULT_REGION, which beats the region
  // of the selected profile. With no variables the default profile gives "eu-north-1", and
  // AWS_PROFILE=p switches it to "sa-east-1".
  struct Case {
    Environment env;
    std::string want;
  } cases[] = {
      {{{"AWS_REGION", "us-east-2"}, {"AWS_DEFAULT_REGION", "us-west-1"}}, "us-east-2"},
      {{{"AWS_DEFAULT_REGION", "us-west-1"}}, "us-west-1"},
      {{}, "eu-north-1"},
      {{{"AWS_PROFILE", "p"}}, "sa-east-1"},
  };
  for (auto& c : cases) {
    Environment env = Env(c.env);
    auto r = aws::ResolveRegion(env, aws::LoadSharedConfig(env));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want);
  }
}

TEST_F(SharedFilesTest, RegionErrors) {
  Environment none = Env();
  // With no region anywhere, the error names both variables and the config path that would hold
  // the profile's region, so the user knows where to set it.
  auto r = aws::ResolveRegion(none, aws::LoadSharedConfig(none));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "no AWS region: set AWS_REGION, AWS_DEFAULT_REGION or the region of profile "
            "\"default\" in \"" +
                dir.path() + "/.aws/config\"");

  // A profile asked for by name that neither file holds is an error naming both paths, even though
  // the region itself was never found.
  Environment missing = Env({{"AWS_PROFILE", "nope"}});
  r = aws::ResolveRegion(missing, aws::LoadSharedConfig(missing));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "AWS profile \"nope\" not found in \"" + dir.path() +
                           "/.aws/credentials\" or \"" + dir.path() + "/.aws/config\"");

  // The region becomes part of the endpoint's host name.
  Environment bad = Env({{"AWS_REGION", "evil.com/x"}});
  r = aws::ResolveRegion(bad, aws::LoadSharedConfig(bad));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid AWS region \"evil.com/x\"");
}

TEST(AwsEndpoint, ServiceVariableThenGeneralThenRegionalDefault) {
  // AWS_ENDPOINT_URL_SSM wins over AWS_ENDPOINT_URL, which wins over the regional default. A "cn-"
  // region gets the ".amazonaws.com.cn" suffix. An override's path is kept exactly, with or
  // without a trailing slash, while the default path is "/". A bad override reports the variable
  // name before the URL error.
  struct Case {
    Environment env;
    std::string region;
    std::string want;  // origin + path, or the error
    bool ok;
  } cases[] = {
      {{}, "eu-west-1", "https://ssm.eu-west-1.amazonaws.com/", true},
      {{}, "cn-north-1", "https://ssm.cn-north-1.amazonaws.com.cn/", true},
      {{{"AWS_ENDPOINT_URL", "http://127.0.0.1:9/all"}},
       "eu-west-1",
       "http://127.0.0.1:9/all",
       true},
      {{{"AWS_ENDPOINT_URL", "http://127.0.0.1:9/all"},
        {"AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:10/ssm/"}},
       "eu-west-1",
       "http://127.0.0.1:10/ssm/",
       true},
      {{{"AWS_ENDPOINT_URL_SSM", "127.0.0.1:10"}},
       "eu-west-1",
       R"(AWS_ENDPOINT_URL_SSM: invalid URL "127.0.0.1:10": missing scheme)",
       false},
  };
  for (auto& c : cases) {
    auto r = aws::ResolveSsmEndpoint(c.env, c.region);
    ASSERT_EQ(static_cast<bool>(r), c.ok) << c.want;
    EXPECT_EQ(c.ok ? r->Origin() + r->path : r.error(), c.want);
  }
}

// ----------------------------------------------------- credential sources

TEST(AwsCredentials, EnvironmentNeedsBothKeys) {
  // A source that finds nothing still returns success, with no credentials and a note explaining
  // why. Only both keys together count as found. A lone session token is reported as "none set",
  // because the token alone is not a key.
  struct Case {
    Environment env;
    bool found;
    std::string note;
  } cases[] = {
      {{{"AWS_ACCESS_KEY_ID", "A"}, {"AWS_SECRET_ACCESS_KEY", "S"}}, true, ""},
      {{{"AWS_ACCESS_KEY_ID", "A"}},
       false,
       "environment: AWS_ACCESS_KEY_ID set without AWS_SECRET_ACCESS_KEY"},
      {{{"AWS_SECRET_ACCESS_KEY", "S"}},
       false,
       "environment: AWS_SECRET_ACCESS_KEY set without AWS_ACCESS_KEY_ID"},
      {{{"AWS_SESSION_TOKEN", "T"}}, false, "environment: none set"},
  };
  for (auto& c : cases) {
    auto r = aws::CredentialsFromEnvironment(c.env);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->credentials.has_value(), c.found);
    EXPECT_EQ(r->note, c.note);
  }
  // A session token is picked up only alongside both keys, and the credentials record
  // "environment" as their source for later messages.
  auto withToken = aws::CredentialsFromEnvironment(
      {{"AWS_ACCESS_KEY_ID", "A"}, {"AWS_SECRET_ACCESS_KEY", "S"}, {"AWS_SESSION_TOKEN", "T"}});
  ASSERT_TRUE(withToken && withToken->credentials);
  EXPECT_EQ(withToken->credentials->sessionToken, "T");
  EXPECT_EQ(withToken->credentials->source, "environment");
}

TEST_F(SharedFilesTest, CredentialsFromTheProfileCredentialsFileFirst) {
  dir.Write(".aws/credentials",
            "[work]\naws_access_key_id = CK\naws_secret_access_key = CS\naws_session_token = CT\n");
  dir.Write(".aws/config",
            "[profile work]\naws_access_key_id=FK\naws_secret_access_key=FS\n"
            "[profile other]\naws_access_key_id=OK\naws_secret_access_key=OS\n");
  // "work" exists in both files. The credentials file wins as a whole, so all three values come
  // from it ("CK", not "FK"). The source string names the profile and the file it came from.
  auto work =
      aws::CredentialsFromSharedFiles(aws::LoadSharedConfig(Env({{"AWS_PROFILE", "work"}})));
  ASSERT_TRUE(work && work->credentials);
  EXPECT_EQ(work->credentials->accessKeyId, "CK");
  EXPECT_EQ(work->credentials->secretAccessKey, "CS");
  EXPECT_EQ(work->credentials->sessionToken, "CT");
  EXPECT_EQ(work->credentials->source,
            "profile \"work\" of \"" + dir.path() + "/.aws/credentials\"");

  // "other" exists only in the config file, so the keys are read from there. Without
  // aws_session_token, the token is left empty.
  auto other =
      aws::CredentialsFromSharedFiles(aws::LoadSharedConfig(Env({{"AWS_PROFILE", "other"}})));
  ASSERT_TRUE(other && other->credentials);
  EXPECT_EQ(other->credentials->accessKeyId, "OK");
  EXPECT_EQ(other->credentials->sessionToken, "");

  // The default profile, not asked for by name and absent from both files, gives only a note, so
  // the chain can go on to later sources.
  auto none = aws::CredentialsFromSharedFiles(aws::LoadSharedConfig(Env()));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->credentials);
  EXPECT_EQ(none->note, "shared files: no keys for profile \"default\"");
}

TEST_F(SharedFilesTest, CredentialFileErrors) {
  // Half a key pair is an error, not a note, so the chain stops rather than silently falling
  // through to another identity.
  dir.Write(".aws/credentials", "[half]\naws_access_key_id = K\n");
  auto half =
      aws::CredentialsFromSharedFiles(aws::LoadSharedConfig(Env({{"AWS_PROFILE", "half"}})));
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error(), "profile \"half\" in \"" + dir.path() +
                              "/.aws/credentials\" has only one of aws_access_key_id and "
                              "aws_secret_access_key");
  // A profile selected by AWS_PROFILE that neither file contains is likewise an error naming both
  // paths.
  auto missing =
      aws::CredentialsFromSharedFiles(aws::LoadSharedConfig(Env({{"AWS_PROFILE", "gone"}})));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "AWS profile \"gone\" not found in \"" + dir.path() +
                                 "/.aws/credentials\" or \"" + dir.path() + "/.aws/config\"");
}

// This is the JSON body the fake server's container and metadata endpoints serve. AccessKeyId,
// SecretAccessKey and Token map to the three credential fields.
const json kServedCredentials = {{"AccessKeyId", "ASIAFROMENDPOINT"},
                                 {"SecretAccessKey", "endpoint-secret"},
                                 {"Token", "endpoint-session-token"},
                                 {"Expiration", "2026-12-16T06:00:00Z"}};

TEST(AwsCredentials, ContainerEndpointWithAuthorizationToken) {
  // The fake endpoint answers only the given path, and only with the given Authorization header
  // value.
  FakeSsm fake(json{{"container",
                     {{"path", "/v2/credentials/abc"},
                      {"authorization", "Bearer container-token"},
                      {"credentials", kServedCredentials}}}});
  ASSERT_NE(fake.port(), 0);
  TempDir dir;
  // The file ends in a newline while the server expects the bare token, so the reader must strip
  // the trailing line break.
  std::string tokenFile = dir.Write("token", "Bearer container-token\n");
  struct Case {
    const char* what;
    Environment env;
  } cases[] = {
      {"token variable",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", fake.Url("/v2/credentials/abc")},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "Bearer container-token"}}},
      {"token file before the variable",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", fake.Url("/v2/credentials/abc")},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "wrong"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", tokenFile}}},
  };
  for (auto& c : cases) {
    auto r = aws::CredentialsFromContainer(c.env);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    ASSERT_TRUE(r->credentials) << c.what;
    EXPECT_EQ(r->credentials->accessKeyId, "ASIAFROMENDPOINT") << c.what;
    EXPECT_EQ(r->credentials->secretAccessKey, "endpoint-secret") << c.what;
    EXPECT_EQ(r->credentials->sessionToken, "endpoint-session-token") << c.what;
  }
  // Both cases reached the endpoint with a GET carrying the exact Authorization value.
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (auto& r : reqs) {
    EXPECT_EQ(r["method"], "GET");
    EXPECT_EQ(r["headers"]["authorization"], "Bearer container-token");
  }
}

TEST(AwsCredentials, ContainerEndpointFailuresEndTheChain) {
  // Every failure here is an error, not a note, so a configured container source that fails stops
  // the chain instead of falling through to instance metadata.
  FakeSsm fake(json{{"container",
                     {{"path", "/creds"},
                      {"authorization", "Bearer right"},
                      {"credentials", kServedCredentials}}}});
  ASSERT_NE(fake.port(), 0);
  struct Case {
    Environment env;
    std::string error;
  } cases[] = {
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", fake.Url("/creds")},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "Bearer wrong"}},
       "container credentials: \"" + fake.Url("/creds") +
           "\" answered HTTP status 403: AccessDenied: bad token"},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://198.51.100.7/creds"}},
       "AWS_CONTAINER_CREDENTIALS_FULL_URI host \"198.51.100.7\" is not allowed: plain http only "
       "reaches loopback or container agent addresses"},
      {{{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "v2/creds"}},
       "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI \"v2/creds\" does not begin with \"/\""},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", fake.Url("/creds")},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "Bearer right\r\nX-Other: 1"}},
       "container authorization token holds a line break"},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", fake.Url("/creds")},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/nonexistent/token"}},
       "cannot read AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE \"/nonexistent/token\": No such file or "
       "directory"},
  };
  for (auto& c : cases) {
    auto r = aws::CredentialsFromContainer(c.env);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // Only the first case reached the endpoint.
  EXPECT_EQ(fake.Requests().size(), 1u);
}

TEST(AwsCredentials, ContainerHostsAllowedOverPlainHttp) {
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.10.0.2", true},
      {"localhost", true},
      {"LocalHost", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"169.254.170.2", true},
      {"169.254.170.23", true},
      {"fd00:ec2::23", true},
      {"169.254.169.254", false},
      {"10.0.0.1", false},
      {"::2", false},
      {"localhost.example.com", false},
      {"128.0.0.1", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(aws::AllowedContainerHost(c.host), c.allowed) << c.host;

  // An allowed host that refuses the connection is still an error, prefixed with the request
  // method and URL.
  auto r = aws::CredentialsFromContainer(
      {{"AWS_CONTAINER_CREDENTIALS_FULL_URI",
        "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/creds"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("container credentials: GET \"http://127.0.0.1:")) << r.error();
}

TEST(AwsCredentials, InstanceMetadataTokenFlow) {
  // The fake metadata service hands out a session token, lists one role, and returns that role's
  // credentials. A Code other than "Success" would make them unusable, as a later test shows.
  FakeSsm fake(json{{"imds",
                     {{"token", "imds-session-token"},
                      {"role", "zel-role"},
                      {"credentials",
                       {{"Code", "Success"},
                        {"AccessKeyId", "ASIAIMDS"},
                        {"SecretAccessKey", "imds-secret"},
                        {"Token", "imds-creds-token"}}}}}});
  ASSERT_NE(fake.port(), 0);
  auto r =
      aws::CredentialsFromInstanceMetadata({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", fake.Url("/")}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->credentials) << r->note;
  EXPECT_EQ(r->credentials->accessKeyId, "ASIAIMDS");
  EXPECT_EQ(r->credentials->sessionToken, "imds-creds-token");
  EXPECT_EQ(r->credentials->source, "instance metadata role \"zel-role\"");

  // The order is a PUT for a session token valid 21600 seconds (six hours), then a GET listing the
  // role, then a GET of that role's credentials. Both GETs carry the session token. Paths are
  // built from the endpoint root, so the "/" given in the URL is not doubled.
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0]["method"], "PUT");
  EXPECT_EQ(reqs[0]["path"], "/latest/api/token");
  EXPECT_EQ(reqs[0]["headers"]["x-aws-ec2-metadata-token-ttl-seconds"], "21600");
  EXPECT_EQ(reqs[1]["path"], "/latest/meta-data/iam/security-credentials/");
  EXPECT_EQ(reqs[2]["path"], "/latest/meta-data/iam/security-credentials/zel-role");
  for (int i : {1, 2}) {
    EXPECT_EQ(reqs[i]["method"], "GET");
    EXPECT_EQ(reqs[i]["headers"]["x-aws-ec2-metadata-token"], "imds-session-token");
  }
}

TEST(AwsCredentials, InstanceMetadataWithoutTokenSupportIsAskedWithout) {
  // Here the token PUT is answered with 405. The client goes on to ask without a token, which this
  // fake accepts because require_token is false.
  FakeSsm fake(json{{"imds",
                     {{"token_status", 405},
                      {"require_token", false},
                      {"role", "r"},
                      {"credentials", kServedCredentials}}}});
  ASSERT_NE(fake.port(), 0);
  auto r =
      aws::CredentialsFromInstanceMetadata({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", fake.Url()}});
  ASSERT_TRUE(r && r->credentials) << (r ? r->note : r.error());
  // The failed PUT still counts, so there are three requests. The listing request carries no token
  // header.
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_FALSE(reqs[1]["headers"].contains("x-aws-ec2-metadata-token"));
}

TEST(AwsCredentials, InstanceMetadataFindingNothing) {
  // Neither fake lists a role for the first case, and the second serves credentials whose Code is
  // "Expired".
  FakeSsm noRole(json{{"imds", {{"token", "t"}}}});
  FakeSsm failing(
      json{{"imds", {{"token", "t"}, {"role", "r"}, {"credentials", {{"Code", "Expired"}}}}}});
  ASSERT_NE(noRole.port(), 0);
  ASSERT_NE(failing.port(), 0);
  std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
  struct Case {
    Environment env;
    std::string notePrefix;
  } cases[] = {
      {{{"AWS_EC2_METADATA_DISABLED", "TRUE"}},
       "instance metadata: disabled by AWS_EC2_METADATA_DISABLED"},
      {{{"AWS_EC2_METADATA_SERVICE_ENDPOINT", noRole.Url()}},
       "instance metadata: no instance profile"},
      {{{"AWS_EC2_METADATA_SERVICE_ENDPOINT", failing.Url()}},
       "instance metadata: credentials of role \"r\": Expired"},
      // Off EC2 nothing answers: one attempt, then the chain goes on.
      {{{"AWS_EC2_METADATA_SERVICE_ENDPOINT", closed}},
       "instance metadata: PUT \"" + closed + "/latest/api/token\": "},
  };
  for (auto& c : cases) {
    auto r = aws::CredentialsFromInstanceMetadata(c.env);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->credentials);
    EXPECT_TRUE(r->note.starts_with(c.notePrefix)) << r->note;
  }
  // An endpoint variable that is not a valid URL is a hard error, unlike an unreachable endpoint.
  auto bad = aws::CredentialsFromInstanceMetadata(
      {{"AWS_EC2_METADATA_SERVICE_ENDPOINT", "169.254.169.254"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            R"(AWS_EC2_METADATA_SERVICE_ENDPOINT: invalid URL "169.254.169.254": missing scheme)");
}

TEST_F(SharedFilesTest, ChainTakesTheFirstSourceThatYields) {
  // This container endpoint needs no authorization header. If the test's first part passes, it has
  // not been asked.
  FakeSsm fake(json{{"container", {{"path", "/creds"}, {"credentials", kServedCredentials}}}});
  ASSERT_NE(fake.port(), 0);
  dir.Write(".aws/credentials", "[default]\naws_access_key_id=FILEKEY\naws_secret_access_key=S\n");
  // All three sources are configured, and instance metadata is disabled so the chain never reaches
  // a real network address.
  Environment env = Env({{"AWS_ACCESS_KEY_ID", "ENVKEY"},
                         {"AWS_SECRET_ACCESS_KEY", "S"},
                         {"AWS_CONTAINER_CREDENTIALS_FULL_URI", fake.Url("/creds")},
                         {"AWS_EC2_METADATA_DISABLED", "true"}});
  struct Case {
    std::vector<std::string> drop;
    std::string key;
  } cases[] = {
      {{}, "ENVKEY"},
      {{"AWS_ACCESS_KEY_ID"}, "FILEKEY"},
  };
  for (auto& c : cases) {
    Environment e = env;
    for (auto& d : c.drop) e.erase(d);
    auto chain = aws::DefaultCredentialsChain(e, aws::LoadSharedConfig(e));
    auto r = chain->Retrieve();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->accessKeyId, c.key);
  }
  EXPECT_TRUE(fake.Requests().empty()) << "the container endpoint was asked";

  // With the file gone and the environment pair broken, the container endpoint is the first source
  // that yields. LoadSharedConfig is called after the removal, so it sees no file.
  std::filesystem::remove(dir.path() + "/.aws/credentials");
  Environment e = env;
  e.erase("AWS_ACCESS_KEY_ID");
  auto chain = aws::DefaultCredentialsChain(e, aws::LoadSharedConfig(e));
  auto r = chain->Retrieve();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->accessKeyId, "ASIAFROMENDPOINT");
  // Kept for later requests: the endpoint is asked once.
  ASSERT_TRUE(chain->Retrieve());
  EXPECT_EQ(fake.Requests().size(), 1u);
}

TEST_F(SharedFilesTest, ChainWithoutAnySourceNamesWhatItTried) {
  Environment env = Env({{"AWS_EC2_METADATA_DISABLED", "true"}});
  // When no source yields, the error joins each source's note with "; " in chain order:
  // environment, shared files, container, instance metadata.
  auto r = aws::DefaultCredentialsChain(env, aws::LoadSharedConfig(env))->Retrieve();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "no AWS credentials found: environment: none set; shared files: no keys for profile "
            "\"default\"; container: not configured; instance metadata: disabled by "
            "AWS_EC2_METADATA_DISABLED");
}

// ------------------------------------------------------- the JSON requests

TEST(SsmAnswer, ErrorCodesAndRetries) {
  // The code is the part of "__type" after '#', or else the part of the X-Amzn-ErrorType header
  // before ':'. The message is read from "message" or "Message", and a newline in it becomes a
  // space. Retrying follows code and status: throttling, RequestTimeoutException, 500 and 503 are
  // retried, while AccessDenied, ParameterNotFound, TooManyUpdates and 501 are not. A body that is
  // not JSON leaves the code empty and the error gives only the status.
  struct Case {
    long status;
    std::vector<aws::HttpHeader> headers;
    std::string body;
    std::string code;
    bool retry;
    std::string error;
  } cases[] = {
      {400,
       {},
       R"({"__type":"com.amazonaws.ssm#ThrottlingException","message":"Rate exceeded"})",
       "ThrottlingException",
       true,
       "ThrottlingException: Rate exceeded (HTTP status 400)"},
      {400,
       {{"X-Amzn-ErrorType", "AccessDeniedException:http://internal.amazon.com/"}},
       R"({"Message":"User: arn:aws:iam::1:user/u is not authorized"})",
       "AccessDeniedException",
       false,
       "AccessDeniedException: User: arn:aws:iam::1:user/u is not authorized (HTTP status 400)"},
      {400,
       {},
       R"({"__type":"ParameterNotFound"})",
       "ParameterNotFound",
       false,
       "ParameterNotFound (HTTP status 400)"},
      {503, {}, "<html>busy</html>", "", true, "HTTP status 503"},
      {500,
       {},
       R"({"__type":"InternalServerError","message":"line\none"})",
       "InternalServerError",
       true,
       "InternalServerError: line one (HTTP status 500)"},
      {501, {}, "", "", false, "HTTP status 501"},
      {400,
       {},
       R"({"__type":"TooManyUpdates"})",
       "TooManyUpdates",
       false,
       "TooManyUpdates (HTTP status 400)"},
      {400,
       {},
       R"({"__type":"RequestTimeoutException"})",
       "RequestTimeoutException",
       true,
       "RequestTimeoutException (HTTP status 400)"},
  };
  for (auto& c : cases) {
    aws::HttpResponse resp{c.status, c.headers, c.body};
    EXPECT_EQ(SsmErrorCode(resp), c.code) << c.body;
    EXPECT_EQ(SsmRetryable(c.code, c.status), c.retry) << c.body;
    auto page = ParseGetParametersByPathAnswer(resp);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), c.error);
  }
}

TEST(SsmAnswer, PagesAndMalformedAnswers) {
  // A null entry, an entry without Name and one without Value are kept, not rejected. The null
  // becomes an empty pointer and the missing fields become empty optionals, so the caller decides
  // how to treat them. "Type" is read past without being stored here.
  auto ok = ParseGetParametersByPathAnswer(
      {200,
       {},
       R"({"Parameters":[{"Name":"/a/x","Value":"1","Type":"String"},null,{"Value":"v"},{"Name":"/a/y"}],"NextToken":"t2"})"});
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_TRUE(*ok);
  const auto& params = (*ok)->parameters;
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(params[0]->name, "/a/x");
  EXPECT_EQ(params[0]->value, "1");
  EXPECT_FALSE(params[1]);
  EXPECT_FALSE(params[2]->name);
  EXPECT_FALSE(params[3]->value);
  EXPECT_EQ((*ok)->nextToken, "t2");

  // An empty, blank or "null" body is success with no page at all, which differs from a page with
  // an empty list.
  for (const char* nothing : {"", " \n", "null"}) {
    auto r = ParseGetParametersByPathAnswer({200, {}, nothing});
    ASSERT_TRUE(r) << nothing;
    EXPECT_FALSE(*r) << nothing;
  }

  struct Case {
    std::string body;
    std::string error;
  } bad[] = {
      {R"({"Parameters":[{"Name":"/a/x","Value":"s3cr3t")",
       "malformed answer: not JSON (46 bytes)"},
      {"[]", "malformed answer: not a JSON object"},
      {R"({"Parameters":{}})", "malformed answer: Parameters is not a list"},
      {R"({"Parameters":[1]})", "malformed answer: Parameters[0] is not an object"},
      {R"({"Parameters":[{"Name":"/a","Value":5}]})",
       "malformed answer: Parameters[0].Value is not a text"},
      {R"({"NextToken":7})", "malformed answer: NextToken is not a text"},
  };
  for (auto& c : bad) {
    auto r = ParseGetParametersByPathAnswer({200, {}, c.body});
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(SsmRequest, BodyCarriesPathDecryptionAndToken) {
  // The keys come in the order Path, WithDecryption, NextToken. NextToken is left out when absent,
  // and a quote inside the token is JSON-escaped.
  EXPECT_EQ(*GetParametersByPathBody("/app/", std::nullopt),
            R"({"Path":"/app/","WithDecryption":true})");
  EXPECT_EQ(*GetParametersByPathBody("/app/", "tok\"en"),
            R"({"Path":"/app/","WithDecryption":true,"NextToken":"tok\"en"})");
  // A path that is not valid UTF-8 is refused before any request, and the bad byte is shown as
  // "\xff" in the quoted path.
  auto bad = GetParametersByPathBody("/\xff/", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "parameter path \"/\\xff/\" is not valid UTF-8");
}

// A client of the fake server with fixed credentials; the waits between
// attempts are recorded instead of slept.
struct Harness {
  // The four credential fields are access key, secret key, session token and source. By default
  // the token is empty, so no security-token header is sent.
  explicit Harness(json scenario,
                   aws::Credentials creds = {kTestAccessKey, kTestSecretKey, "", "t"})
      : fake(std::move(scenario)) {
    SsmClientSettings s;
    s.region = kTestRegion;
    s.endpoint = *aws::ParseUrl(fake.Url("/"));
    s.credentials = aws::StaticCredentials(std::move(creds));
    // The lambda captures this, so a Harness must stay where it was built. Copying or moving it
    // would leave the client recording into the old object.
    s.retry.sleep = [this](milliseconds d) { sleeps.push_back(d); };
    // A fixed 0.5 makes the jitter predictable: each recorded wait is exactly half the backoff
    // step.
    s.retry.random = [] { return 0.5; };
    client = std::make_unique<SsmClient>(std::move(s));
  }
  FakeSsm fake;
  std::vector<milliseconds> sleeps;
  std::unique_ptr<SsmClient> client;
};

TEST(SsmClientWire, SignedJsonRequestWithSessionToken) {
  // The fake accepts only these credentials, and serves the first page with NextToken "next-1" and
  // the second page only when that token is sent.
  json scenario = {{"credentials",
                    {{{"access_key", "ASIATEMP"},
                      {"secret_key", "temp-secret"},
                      {"token", "the-session-token"}}}},
                   {"rules",
                    {Page("/app/", std::nullopt, {{"/app/a", "1"}}, "next-1"),
                     Page("/app/", "next-1", {{"/app/b", "2"}})}}};
  Harness h(scenario, {"ASIATEMP", "temp-secret", "the-session-token", "test"});
  ASSERT_NE(h.fake.port(), 0);
  auto first = h.client->GetParametersByPath("/app/", std::nullopt);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->nextToken, "next-1");
  auto second = h.client->GetParametersByPath("/app/", "next-1");
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ((*second)->parameters.size(), 1u);
  EXPECT_EQ((*second)->parameters[0]->value, "2");

  // Every request signs correctly, goes to the endpoint root, and carries the JSON 1.1 content
  // type, the GetParametersByPath target and the session token. The Host header includes the port
  // because the endpoint URL has one.
  auto reqs = h.fake.SsmRequests();
  ASSERT_EQ(reqs.size(), 2u);
  for (auto& r : reqs) {
    EXPECT_TRUE(r["signature_ok"].get<bool>()) << r["signature_problem"];
    EXPECT_EQ(r["path"], "/");
    EXPECT_EQ(r["headers"]["content-type"], "application/x-amz-json-1.1");
    EXPECT_EQ(r["headers"]["x-amz-target"], "AmazonSSM.GetParametersByPath");
    EXPECT_EQ(r["headers"]["x-amz-security-token"], "the-session-token");
    EXPECT_EQ(r["headers"]["host"], "127.0.0.1:" + std::to_string(h.fake.port()));
  }
  EXPECT_EQ(reqs[0]["body"], json::parse(R"({"Path":"/app/","WithDecryption":true})"));
  EXPECT_EQ(reqs[1]["body"],
            json::parse(R"({"Path":"/app/","WithDecryption":true,"NextToken":"next-1"})"));
  // Requests that succeed the first time never wait.
  EXPECT_TRUE(h.sleeps.empty());
}

TEST(SsmClientWire, WrongSecretIsRefusedByTheServer) {
  // An empty scenario still knows the test keys, so the wrong secret yields a 403
  // InvalidSignatureException. That is sent once and not retried.
  Harness h(json{}, {kTestAccessKey, "not-the-secret", "", "t"});
  ASSERT_NE(h.fake.port(), 0);
  auto r = h.client->GetParametersByPath("/app/", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "ssm GetParametersByPath \"/app/\": InvalidSignatureException: signature mismatch "
            "(HTTP status 403)");
  EXPECT_EQ(h.fake.SsmRequests().size(), 1u);
}

TEST(SsmClientWire, RetriesThrottlingAndServerErrorsThenServes) {
  // A 400 ThrottlingException and a 503 both count as retryable. The rule fails the first two
  // requests, and the third falls through to the page.
  for (auto [status, type] :
       {std::pair{400, "ThrottlingException"}, std::pair{503, "ServiceUnavailable"}}) {
    Harness h(json{{"rules",
                    {ErrorRule("/app/", std::nullopt, status, type, "slow down", 2),
                     Page("/app/", std::nullopt, {{"/app/a", "1"}})}}});
    ASSERT_NE(h.fake.port(), 0);
    auto r = h.client->GetParametersByPath("/app/", std::nullopt);
    ASSERT_TRUE(r) << type << ": " << r.error();
    EXPECT_EQ((*r)->parameters.size(), 1u);
    EXPECT_EQ(h.fake.SsmRequests().size(), 3u) << type;
    // Half (the jitter) of one, then two seconds.
    EXPECT_EQ(h.sleeps, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000)})) << type;
  }
}

TEST(SsmClientWire, GivesUpAfterThreeAttempts) {
  // Without a count, the rule fails every request. The default allows three attempts, with a wait
  // only between attempts, so two waits. The last error gets ", after 3 attempts" appended.
  Harness h(json{
      {"rules", {ErrorRule("/app/", std::nullopt, 400, "ThrottlingException", "Rate exceeded")}}});
  ASSERT_NE(h.fake.port(), 0);
  auto r = h.client->GetParametersByPath("/app/", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "ssm GetParametersByPath \"/app/\": ThrottlingException: Rate exceeded (HTTP status "
            "400), after 3 attempts");
  EXPECT_EQ(h.fake.SsmRequests().size(), 3u);
  EXPECT_EQ(h.sleeps.size(), 2u);
}

TEST(SsmClientWire, OtherErrorsAreNotRetried) {
  // AccessDeniedException is final: one request, no wait, and no attempt count in the message.
  Harness h(json{{"rules",
                  {ErrorRule("/app/", std::nullopt, 400, "AccessDeniedException",
                             "User is not authorized to perform ssm:GetParametersByPath")}}});
  ASSERT_NE(h.fake.port(), 0);
  auto r = h.client->GetParametersByPath("/app/", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "ssm GetParametersByPath \"/app/\": AccessDeniedException: User is not authorized to "
            "perform ssm:GetParametersByPath (HTTP status 400)");
  EXPECT_EQ(h.fake.SsmRequests().size(), 1u);
  EXPECT_TRUE(h.sleeps.empty());
}

TEST(SsmClientWire, BackoffDoublesUpToTwentySeconds) {
  SsmClientSettings s;
  s.region = kTestRegion;
  s.endpoint = *aws::ParseUrl("http://127.0.0.1:" + std::to_string(ClosedPort()));
  s.credentials = aws::StaticCredentials({"A", "S", "", "t"});
  std::vector<milliseconds> sleeps;
  s.retry.maxAttempts = 8;
  s.retry.sleep = [&](milliseconds d) { sleeps.push_back(d); };
  // With random at 1.0 the full step is slept. It starts at one second and doubles, so 1, 2, 4, 8
  // and 16 seconds, and the next would be 32 s but is capped at 20 s. Eight attempts give seven
  // waits.
  s.retry.random = [] { return 1.0; };
  SsmClient client(std::move(s));
  auto r = client.GetParametersByPath("/app/", std::nullopt);
  ASSERT_FALSE(r);
  // Connection failures are retried like throttling.
  EXPECT_TRUE(r.error().starts_with("ssm GetParametersByPath \"/app/\": POST \"http://127.0.0.1:"))
      << r.error();
  EXPECT_TRUE(r.error().ends_with(", after 8 attempts")) << r.error();
  std::vector<milliseconds> want;
  for (long ms : {1000, 2000, 4000, 8000, 16000, 20000, 20000}) want.emplace_back(ms);
  EXPECT_EQ(sleeps, want);
}

TEST(SsmClientWire, MalformedAnswerIsNotQuotedOrRetried) {
  // The fake sends this cut-off body as-is. The error gives only its size, so "hunter2" is never
  // quoted, and a malformed answer is sent once without a retry.
  std::string raw = R"({"Parameters":[{"Name":"/app/pw","Value":"hunter2")";
  Harness h(json{{"rules", {{{"path", "/app/"}, {"token", nullptr}, {"raw", raw}}}}});
  ASSERT_NE(h.fake.port(), 0);
  auto r = h.client->GetParametersByPath("/app/", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ssm GetParametersByPath \"/app/\": malformed answer: not JSON (" +
                           std::to_string(raw.size()) + " bytes)");
  EXPECT_EQ(h.fake.SsmRequests().size(), 1u);
}

TEST(SsmClientWire, EndpointPathIsKeptAndSigned) {
  FakeSsm fake(json{{"rules", {Page("/app/", std::nullopt, {{"/app/a", "1"}})}}});
  ASSERT_NE(fake.port(), 0);
  TempDir home;
  // NewSsmClient builds the client from the environment alone, and the empty HOME keeps the real
  // user's shared files out.
  auto client = NewSsmClient({{"AWS_ACCESS_KEY_ID", kTestAccessKey},
                              {"AWS_SECRET_ACCESS_KEY", kTestSecretKey},
                              {"AWS_REGION", kTestRegion},
                              {"AWS_ENDPOINT_URL", fake.Url("/gateway/ssm/")},
                              {"HOME", home.path()}});
  ASSERT_TRUE(client) << client.error();
  auto r = (*client)->GetParametersByPath("/app/", std::nullopt);
  ASSERT_TRUE(r) << r.error();
  auto reqs = fake.SsmRequests();
  ASSERT_EQ(reqs.size(), 1u);
  // The endpoint's path prefix becomes the request path, and the fake verifies that the signature
  // covers it.
  EXPECT_EQ(reqs[0]["path"], "/gateway/ssm/");
  EXPECT_TRUE(reqs[0]["signature_ok"].get<bool>()) << reqs[0]["signature_problem"];
}

// Every source of the chain signs requests the server accepts.
TEST(SsmClientWire, CredentialsFromEachSourceOfTheChain) {
  json creds = json::array();
  // The fake accepts any of these four key sets. An empty C string for the token means the set has
  // no token, so "token" is left out of that entry.
  for (auto [k, s, t] :
       {std::tuple{"ENVKEY", "env-secret", ""}, std::tuple{"FILEKEY", "file-secret", "file-token"},
        std::tuple{"ASIACONTAINER", "container-secret", "container-token"},
        std::tuple{"ASIAIMDS", "imds-secret", "imds-token"}}) {
    json c = {{"access_key", k}, {"secret_key", s}};
    if (*t != 0) c["token"] = t;
    creds.push_back(c);
  }
  FakeSsm fake(json{{"credentials", creds},
                    {"parameters", {{"/app/a", "1"}}},
                    {"container",
                     {{"path", "/creds"},
                      {"authorization", "Bearer c"},
                      {"credentials",
                       {{"AccessKeyId", "ASIACONTAINER"},
                        {"SecretAccessKey", "container-secret"},
                        {"Token", "container-token"}}}}},
                    {"imds",
                     {{"token", "session"},
                      {"role", "role"},
                      {"credentials",
                       {{"Code", "Success"},
                        {"AccessKeyId", "ASIAIMDS"},
                        {"SecretAccessKey", "imds-secret"},
                        {"Token", "imds-token"}}}}}});
  ASSERT_NE(fake.port(), 0);
  TempDir home;
  home.Write(".aws/credentials",
             "[zel]\naws_access_key_id=FILEKEY\naws_secret_access_key=file-secret\n"
             "aws_session_token=file-token\n");
  // Instance metadata is disabled in the base environment, and only the last case drops that to
  // reach it. The file profile is named "zel", so only the case that selects it with AWS_PROFILE
  // uses the file.
  Environment base = {{"AWS_REGION", kTestRegion},
                      {"AWS_ENDPOINT_URL_SSM", fake.Url()},
                      {"AWS_EC2_METADATA_DISABLED", "true"},
                      {"HOME", home.path()}};
  struct Case {
    const char* source;
    Environment extra;
    std::vector<std::string> drop;
    const char* key;
  } cases[] = {
      {"environment",
       {{"AWS_ACCESS_KEY_ID", "ENVKEY"}, {"AWS_SECRET_ACCESS_KEY", "env-secret"}},
       {},
       "ENVKEY"},
      {"shared files", {{"AWS_PROFILE", "zel"}}, {}, "FILEKEY"},
      {"container",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", fake.Url("/creds")},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "Bearer c"}},
       {},
       "ASIACONTAINER"},
      {"instance metadata",
       {{"AWS_EC2_METADATA_SERVICE_ENDPOINT", fake.Url()}},
       {"AWS_EC2_METADATA_DISABLED"},
       "ASIAIMDS"},
  };
  for (auto& c : cases) {
    Environment env = base;
    for (auto& [k, v] : c.extra) env[k] = v;
    for (auto& d : c.drop) env.erase(d);
    auto client = NewSsmClient(env);
    ASSERT_TRUE(client) << c.source << ": " << client.error();
    auto r = (*client)->GetParametersByPath("/app/", std::nullopt);
    ASSERT_TRUE(r) << c.source << ": " << r.error();
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->parameters.size(), 1u) << c.source;
    auto reqs = fake.SsmRequests();
    ASSERT_FALSE(reqs.empty());
    const json& last = reqs.back();
    EXPECT_TRUE(last["signature_ok"].get<bool>()) << c.source << ": " << last["signature_problem"];
    // The Authorization header's credential scope begins with the access key, which shows which
    // source signed this request.
    EXPECT_NE(last["headers"]["authorization"].get<std::string>().find(std::string("Credential=") +
                                                                       c.key + "/"),
              std::string::npos)
        << c.source;
  }
}

TEST(SsmClientWire, NoCredentialsFailsTheFirstRequestWithoutSendingIt) {
  FakeSsm fake(json{});
  ASSERT_NE(fake.port(), 0);
  TempDir home;
  // Creation succeeds without any credentials because they are looked up at the first request, not
  // when the client is built.
  auto client = NewSsmClient({{"AWS_REGION", kTestRegion},
                              {"AWS_ENDPOINT_URL_SSM", fake.Url()},
                              {"AWS_EC2_METADATA_DISABLED", "true"},
                              {"HOME", home.path()}});
  ASSERT_TRUE(client) << client.error();
  auto r = (*client)->GetParametersByPath("/app/", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "ssm GetParametersByPath \"/app/\": no AWS credentials found: environment: none set; "
            "shared files: no keys for profile \"default\"; container: not configured; instance "
            "metadata: disabled by AWS_EC2_METADATA_DISABLED");
  // The credentials failure comes before any request, so the fake was never contacted.
  EXPECT_TRUE(fake.Requests().empty());
}

TEST(SsmClientWire, NoRegionFailsCreation) {
  TempDir home;
  // The region is resolved when the client is created, so its absence fails creation itself.
  auto client = NewSsmClient(
      {{"AWS_ACCESS_KEY_ID", "A"}, {"AWS_SECRET_ACCESS_KEY", "S"}, {"HOME", home.path()}});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(),
            "no AWS region: set AWS_REGION, AWS_DEFAULT_REGION or the region of profile "
            "\"default\" in \"" +
                home.path() + "/.aws/config\"");
}

// Debug lines name sources, paths and errors, never keys, tokens or values.
TEST(SsmClientWire, LogsNoSecretTokenOrValue) {
  // One throttling failure comes before the page, so the retry path is logged too. The secret, the
  // session token and the parameter value all appear on the wire and must not appear in any log
  // line.
  FakeSsm fake(
      {{"credentials",
        {{{"access_key", "ASIALOG"}, {"secret_key", "log-secret"}, {"token", "log-token"}}}},
       {"rules",
        {ErrorRule("/app/", std::nullopt, 400, "ThrottlingException", "Rate exceeded", 1),
         Page("/app/", std::nullopt, {{"/app/password", "log-value"}})}}});
  ASSERT_NE(fake.port(), 0);
  TempDir home;
  std::vector<std::string> lines;
  log::LogLevel old = log::CurrentLevel();
  log::SetLevel(log::DEBUG);
  // Every log line is captured at debug level. The old level and the sink are restored after the
  // block.
  log::SetSinkForTest([&](std::string_view l) { lines.emplace_back(l); });
  {
    auto client = NewSsmClient({{"AWS_ACCESS_KEY_ID", "ASIALOG"},
                                {"AWS_SECRET_ACCESS_KEY", "log-secret"},
                                {"AWS_SESSION_TOKEN", "log-token"},
                                {"AWS_REGION", kTestRegion},
                                {"AWS_ENDPOINT_URL_SSM", fake.Url()},
                                {"HOME", home.path()}});
    ASSERT_TRUE(client) << client.error();
    // readParameterStore strips the "/app" prefix and its slash from each name, so "/app/password"
    // becomes the key "password".
    auto page = readParameterStore(client->get(), "/app");
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(*page, (std::map<std::string, std::string>{{"password", "log-value"}}));
  }
  log::SetSinkForTest(nullptr);
  log::SetLevel(old);
  // The list must not be empty, which shows that debug lines were written at all and that the
  // secret check below actually ran.
  EXPECT_FALSE(lines.empty());
  for (const auto& l : lines) {
    for (const char* secret : {"log-secret", "log-token", "log-value"}) {
      EXPECT_EQ(l.find(secret), std::string::npos) << l;
    }
  }
}

}  // namespace
}  // namespace zel::config
