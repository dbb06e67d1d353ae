// The default AWS credentials chain: the environment, the shared files, a
// container credentials endpoint, then the EC2 instance metadata service.
// The first source that yields credentials wins.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "config/aws_config.hpp"
#include "config/aws_sigv4.hpp"
#include "text/result.hpp"

namespace zel::config::aws {

// Time limits of the metadata and container endpoints: a single attempt, so
// that start-up off EC2 costs at most about a second.
inline constexpr long kMetadataConnectTimeoutMs = 1000;
inline constexpr long kMetadataTotalTimeoutMs = 2000;
inline constexpr long kContainerConnectTimeoutMs = 1000;
inline constexpr long kContainerTotalTimeoutMs = 5000;

inline constexpr const char* kContainerHost = "http://169.254.170.2";
inline constexpr const char* kMetadataEndpoint = "http://169.254.169.254";
inline constexpr const char* kMetadataEndpointIPv6 = "http://[fd00:ec2::254]";

// Each source gives credentials, nothing (with a note saying why, for the
// chain's final error), or an error that ends the chain: a source the
// environment asks for explicitly and that fails.
struct SourceOutcome {
  std::optional<Credentials> credentials;
  std::string note;
};
using SourceResult = text::Result<SourceOutcome>;

// Whether plain http may fetch container credentials from this host:
// loopback names and addresses, and the container agents' link-local ones.
bool AllowedContainerHost(const std::string& host);

SourceResult CredentialsFromEnvironment(const Environment& env);
SourceResult CredentialsFromSharedFiles(const SharedConfig& shared);
SourceResult CredentialsFromContainer(const Environment& env);
SourceResult CredentialsFromInstanceMetadata(const Environment& env);

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual text::Result<Credentials> Retrieve() = 0;
};

// Fixed credentials (for tests and callers that have them).
std::unique_ptr<CredentialsProvider> StaticCredentials(Credentials credentials);

// The chain over a snapshot of the environment. It runs on the first
// Retrieve() and keeps what it found; a failure is not kept.
std::unique_ptr<CredentialsProvider> DefaultCredentialsChain(Environment env, SharedConfig shared);

}  // namespace zel::config::aws
