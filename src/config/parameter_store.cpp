/*
 * Creates a Parameter Store client from the process environment and collects the parameters under
 * comma-separated path prefixes into a map from option name to value. Each path is read page by
 * page until the service stops handing out a new continuation token.
 */
#include "config/parameter_store.hpp"

#include <utility>

#include "config/config.hpp"
#include "config/ssm_client.hpp"

namespace zel::config {
text::Result<std::unique_ptr<ParameterStoreClient>> NewParameterStoreClient() {
  auto client = NewSsmClient(aws::EnvironmentFrom(ProcessEnvironment()));
  if (!client) return text::Error(client.error());
  return std::unique_ptr<ParameterStoreClient>(std::move(*client));
}

text::Result<std::map<std::string, std::string>> readParameterStore(ParameterStoreClient* client,
                                                                    const std::string& prefixes) {
  std::map<std::string, std::string> out;
  // With no prefixes, nothing is sent and even a null client succeeds.
  if (prefixes.empty()) return out;
  if (client == nullptr) return text::Error("failed to create ssm client");

  size_t start = 0;
  while (true) {
    size_t comma = prefixes.find(',', start);
    std::string path =
        prefixes.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Each segment gets a trailing slash, so an empty segment becomes "/". For example,
    // "/app,/shared/" yields "/app/" and "/shared/".
    if (path.empty() || path.back() != '/') path += '/';

    std::optional<std::string> token;
    while (true) {
      auto page = client->GetParametersByPath(path, token);
      if (!page) return text::Error(page.error());
      if (!*page) return text::Error("unexpected EOF");
      for (const auto& param : (*page)->parameters) {
        if (!param) continue;
        std::string name = param->name.value_or("");
        if (name.size() <= path.size()) continue;
        // "/app/port" under "/app/" becomes "port". A name outside the path is kept whole.
        std::string option = name.starts_with(path) ? name.substr(path.size()) : name;
        // The first value wins, both across paths and within a path.
        if (out.contains(option)) continue;
        out.emplace(std::move(option), param->value.value_or(""));
      }
      const std::optional<std::string>& next = (*page)->nextToken;
      // A repeated token also ends the loop, so a service that echoes the same token cannot make
      // it run forever.
      if (!next || next->empty() || next == token) break;
      token = next;
    }

    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace zel::config
