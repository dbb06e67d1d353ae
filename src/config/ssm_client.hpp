// The Systems Manager client: GetParametersByPath over the AWS JSON 1.1
// protocol, signed with Signature Version 4, with the standard retry mode.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/aws_config.hpp"
#include "config/aws_credentials.hpp"
#include "config/aws_http.hpp"
#include "config/parameter_store.hpp"
#include "text/result.hpp"

namespace zel::config {

inline constexpr const char* kSsmService = "ssm";
inline constexpr const char* kSsmTarget = "AmazonSSM.GetParametersByPath";
inline constexpr const char* kSsmContentType = "application/x-amz-json-1.1";

struct SsmRetryPolicy {
  int maxAttempts = 3;
  std::chrono::milliseconds maxBackoff{20000};
  // Waits between attempts and the jitter source in [0, 1); replaceable so
  // that tests need not wait.
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<double()> random;
};

struct SsmClientSettings {
  std::string region;
  aws::Url endpoint;
  std::shared_ptr<aws::CredentialsProvider> credentials;
  long connectTimeoutMs = 5000;
  long totalTimeoutMs = 20000;
  SsmRetryPolicy retry;
  // Signing time; the system clock when empty.
  std::function<std::time_t()> clock;
};

class SsmClient : public ParameterStoreClient {
 public:
  explicit SsmClient(SsmClientSettings settings);

  text::Result<std::shared_ptr<GetParametersByPathOutput>> GetParametersByPath(
      const std::string& path, const std::optional<std::string>& nextToken) override;

  const SsmClientSettings& settings() const { return settings_; }

 private:
  SsmClientSettings settings_;
};

// Region, endpoint and credentials chain from the given environment and the
// shared files it points to. Credentials are looked up on the first request.
text::Result<std::unique_ptr<SsmClient>> NewSsmClient(const aws::Environment& env);

// The request body of one page.
text::Result<std::string> GetParametersByPathBody(const std::string& path,
                                                  const std::optional<std::string>& nextToken);

// One answer taken apart: the page, no answer object (null), or the error
// text the service gave.
text::Result<std::shared_ptr<GetParametersByPathOutput>> ParseGetParametersByPathAnswer(
    const aws::HttpResponse& response);

// The error code of a failed answer ("__type" without its namespace, or the
// X-Amzn-ErrorType header), empty when there is none.
std::string SsmErrorCode(const aws::HttpResponse& response);

// Whether an answer's code and status ask for another attempt.
bool SsmRetryable(const std::string& code, long status);

}  // namespace zel::config
