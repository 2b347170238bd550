#pragma once
// Turns a model id (with an optional provider id, the user's provider settings and an optional
// key) into the route of one model call. Resolution never touches the network; its only
// outside reads are the secret store (for keys the caller does not pass) and the
// private-address test of the base URL.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "host/invocation.hpp"
#include "modules/harness/model_router/provider_settings.hpp"

namespace torvanel::harness {

struct ProviderRoute {
  std::string provider;  // a custom endpoint gives "openai-compatible"
  std::string model;     // the model name put into the request body
  std::string base_url;  // without trailing "/"
  std::optional<std::string> api_key;
  std::map<std::string, std::string> extra_headers;  // added to every request of the route
  std::uint64_t context_window = 128000;
  bool anthropic_format = false;       // the Anthropic messages format; else OpenAI-compatible
  bool allow_private_network = false;  // may connect to loopback and private addresses

  bool operator==(const ProviderRoute&) const = default;
};

// The stored secret of `account` under the service "Torvanel", when an application is given,
// it has the secret store registered, and the value holds more than white space. A missing
// entry, a blank value and a store error all give none.
std::optional<std::string> read_provider_secret(const host::AppContext* app, std::string_view account);

// The route, or one of the resolution's error texts ("No API key configured for provider
// `{}`. Add one in Settings -> Models." and the others). `provider` is the caller's choice for
// this model; `api_key` the caller's key override.
Result<ProviderRoute> resolve_provider_route(const host::AppContext* app, std::string_view model_id,
                                             const std::optional<std::string>& provider,
                                             const LocalProviderSettings& settings,
                                             const std::optional<std::string>& api_key);

}  // namespace torvanel::harness
