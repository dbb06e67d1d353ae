// Parameter store source: options read from AWS Systems Manager Parameter
// Store (GetParametersByPath, one level below each configured path).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "text/result.hpp"

namespace zel::config {

struct Parameter {
  std::optional<std::string> name;
  std::optional<std::string> value;
};

struct GetParametersByPathOutput {
  std::vector<std::optional<Parameter>> parameters;
  std::optional<std::string> nextToken;
};

class ParameterStoreClient {
 public:
  virtual ~ParameterStoreClient() = default;
  // One page of GetParametersByPath with WithDecryption true, not recursive.
  // A null result with no error stands for "no answer object".
  virtual text::Result<std::shared_ptr<GetParametersByPathOutput>> GetParametersByPath(
      const std::string& path, const std::optional<std::string>& nextToken) = 0;
};

// Creates a client from the platform's default AWS settings: region,
// endpoint and credentials from the process environment and the shared AWS
// files. Credentials are looked up on the first request.
text::Result<std::unique_ptr<ParameterStoreClient>> NewParameterStoreClient();

// Reads every parameter directly below each comma-separated prefix; the first
// path and the first parameter win. An empty prefix text sends nothing. A
// null client with a non-empty prefix text fails with
// "failed to create ssm client".
text::Result<std::map<std::string, std::string>> readParameterStore(ParameterStoreClient* client,
                                                                    const std::string& prefixes);

}  // namespace zel::config
