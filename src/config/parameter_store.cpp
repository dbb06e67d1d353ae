#include "config/parameter_store.hpp"

namespace zel::config {

// Stand-in until the AWS client lands.
text::Result<std::unique_ptr<ParameterStoreClient>> NewParameterStoreClient() {
  return text::Error("failed to create ssm client");
}

text::Result<std::map<std::string, std::string>> readParameterStore(
    ParameterStoreClient* client, const std::string& prefixes) {
  std::map<std::string, std::string> out;
  if (prefixes.empty()) return out;
  if (client == nullptr) return text::Error("failed to create ssm client");
  return text::Error("failed to create ssm client");
}

}  // namespace zel::config
