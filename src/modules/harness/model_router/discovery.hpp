#pragma once
// The provider probe behind the settings screens: one GET of a provider's model list through
// the guarded send, timed and parsed. It uses the key accounts and key rule of the registry
// but its own base URLs: it never reads the user's provider settings, so the caller passes the
// base URL whenever the default is not the one to probe.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_read.hpp"
#include "host/invocation.hpp"

namespace torvanel::harness {

struct ProviderValidationRequest {
  std::string provider;
  std::optional<std::string> api_key;   // "apiKey"
  std::optional<std::string> base_url;  // "baseURL"
  std::optional<std::string> model_id;  // "modelId": accepted, not used
};

struct DiscoveredModel {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> owned_by;  // "ownedBy"
};

struct ProviderProbeResult {
  bool ok = false;
  std::optional<std::uint16_t> status_code;  // absent when no HTTP answer arrived
  std::uint64_t latency_ms = 0;
  std::string base_url;
  std::vector<DiscoveredModel> models;
  std::optional<std::string> error;
};

ordered_json to_json(const DiscoveredModel& model);
ordered_json to_json(const ProviderProbeResult& result);

// The probe's own base URL of a provider, for the hosted and local providers it knows.
std::optional<std::string> probe_default_base_url(std::string_view provider);

// Models of an OpenAI-style list ({"data": [...]}) or an Ollama tag list ({"models": [...]}),
// in the body's order; anything else gives none.
std::vector<DiscoveredModel> parse_model_list(const json& body);

ProviderProbeResult probe_provider(const host::AppContext* app, const ProviderValidationRequest& request);

}  // namespace torvanel::harness

namespace torvanel::jsonread {

// An object, or an array of all four values in order (null for an absent one).
template <>
struct Reader<harness::ProviderValidationRequest> {
  static Result<harness::ProviderValidationRequest> read(const json& value);
};

}  // namespace torvanel::jsonread
