/*
 * Probes a provider by settling a key and a base URL, sending a GET for its model list and turning
 * the answer into a ProviderProbeResult. Problems found before sending, transport failures and
 * HTTP errors all end up in that result's error text instead of being thrown or returned
 * separately. For ollama, an unsuccessful status leads to a second request to its own tag list.
 * Both body formats go through parse_model_list. The JSON reader for the request and the writers
 * for the results are here too.
 */
#include "modules/harness/model_router/discovery.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "core/json_record.hpp"
#include "core/text.hpp"
#include "modules/harness/llm/provider_errors.hpp"
#include "modules/harness/model_router/providers.hpp"
#include "modules/harness/model_router/route.hpp"
#include "modules/mcp/http/private_url.hpp"
#include "modules/net/guarded_send.hpp"

namespace torvanel::harness {

namespace {

using Clock = std::chrono::steady_clock;

// The providers whose registry default the probe may use when the caller gives no base URL.
constexpr std::array<std::string_view, 20> kProbeDefaults = {
    "xai",       "mlx",       "groq",       "nous",       "sail",       "azure",       "openai",
    "cohere",    "google",    "ollama",     "mistral",    "deepseek",   "cerebras",    "lmstudio",
    "anthropic", "deepinfra", "openrouter", "togetherai", "perplexity", "experiential"};

// Makes blank text count as absent, so a field holding only spaces falls back to the stored key or
// the default URL.
std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  auto t = trim_whitespace(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The steady clock never runs backwards, so the count cannot be negative and the unsigned cast
// holds.
std::uint64_t ms_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Null for a missing key and for a value of another type. The pointer refers into the JSON object
// and is valid only while that object lives unchanged.
const std::string* string_member(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// A failed read becomes an empty text, so the status still decides the outcome of the probe.
std::string body_text(http::Response& response) {
  auto body = response.read_all(net::kMaxWholeAnswerBytes);
  return body ? utf8_lossy(*body) : std::string();
}

// A body that is not JSON gives an empty list; a 2xx answer with such a body still counts as ok.
std::vector<DiscoveredModel> models_of(const std::string& body) {
  auto parsed = parse_json(body);
  return parsed ? parse_model_list(*parsed) : std::vector<DiscoveredModel>{};
}

bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace

constexpr auto json_fields(jsonrecord::Of<DiscoveredModel> r) {
  return r.table("DiscoveredModel", r.field("id", &DiscoveredModel::id), r.field("name", &DiscoveredModel::name),
                 r.field("ownedBy", &DiscoveredModel::owned_by));
}

// statusCode and error are left out when there is none.
constexpr auto json_fields(jsonrecord::Of<ProviderProbeResult> r) {
  return r.table("ProviderProbeResult", r.field("ok", &ProviderProbeResult::ok),
                 r.field("statusCode", &ProviderProbeResult::status_code),
                 r.field("latencyMs", &ProviderProbeResult::latency_ms),
                 r.field("baseUrl", &ProviderProbeResult::base_url), r.field("models", &ProviderProbeResult::models),
                 r.field("error", &ProviderProbeResult::error));
}

ordered_json to_json(const DiscoveredModel& model) { return jsonrecord::write(model); }
ordered_json to_json(const ProviderProbeResult& result) { return jsonrecord::write(result); }

std::optional<std::string> probe_default_base_url(std::string_view provider) {
  // This check has to come first: the registry lookup below is dereferenced directly, so each name
  // in kProbeDefaults must be one find_provider knows.
  if (std::find(kProbeDefaults.begin(), kProbeDefaults.end(), provider) == kProbeDefaults.end()) return std::nullopt;
  return std::string(find_provider(provider)->default_base_url);
}

std::vector<DiscoveredModel> parse_model_list(const json& body) {
  std::vector<DiscoveredModel> out;
  if (!body.is_object()) return out;
  // A "data" array settles the format even when it is empty; "models" is then not looked at.
  if (auto data = body.find("data"); data != body.end() && data->is_array()) {
    for (const auto& entry : *data) {
      if (!entry.is_object()) continue;
      const std::string* id = string_member(entry, "id");
      if (!id || trim_whitespace(*id).empty()) continue;
      DiscoveredModel model{std::string(trim_whitespace(*id)), std::nullopt, std::nullopt};
      // The presence of display_name decides, not its type: if it is null, the name stays unset
      // and "name" is not tried.
      if (entry.contains("display_name")) {
        if (const std::string* display = string_member(entry, "display_name")) model.name = *display;
      } else if (const std::string* name = string_member(entry, "name")) {
        model.name = *name;
      }
      if (const std::string* owner = string_member(entry, "owned_by")) model.owned_by = *owner;
      out.push_back(std::move(model));
    }
    return out;
  }
  if (auto tags = body.find("models"); tags != body.end() && tags->is_array()) {
    for (const auto& entry : *tags) {
      if (!entry.is_object()) continue;
      const std::string* name = string_member(entry, "name");
      // The id stands in only when name is missing or not a string; a blank name drops the entry.
      if (!name) name = string_member(entry, "id");
      if (!name || trim_whitespace(*name).empty()) continue;
      out.push_back(DiscoveredModel{std::string(trim_whitespace(*name)), std::nullopt, "ollama"});
    }
  }
  return out;
}

ProviderProbeResult probe_provider(const host::AppContext* app, const ProviderValidationRequest& request) {
  ProviderProbeResult result;
  // Later comparisons are exact and in lower case, so " OpenAI " has to become "openai" here.
  const std::string provider = ascii_lower(trim_whitespace(request.provider));

  std::optional<std::string> key = non_blank_trimmed(request.api_key);
  // A key given by the caller wins; the stored secret is read only without one.
  if (!key) {
    if (auto account = provider_key_account(provider)) key = read_provider_secret(app, *account);
  }
  std::optional<std::string> base = non_blank_trimmed(request.base_url);
  if (!base) base = probe_default_base_url(provider);
  if (!base) {
    result.error = fmt::format("No base URL configured for provider '{}'.", provider);
    return result;
  }
  if (provider_requires_key(provider) && !key) {
    result.base_url = *base;
    result.error = fmt::format("No API key supplied for provider '{}'.", provider);
    return result;
  }
  while (base->ends_with('/')) base->pop_back();
  result.base_url = *base;
  const bool allow_private = mcp::is_private_network_url(*base);

  net::HeaderList headers = {{"accept", "application/json"}, {"user-agent", std::string(kUserAgent)}};
  // At most one credential header is sent. An azure base outside the Azure OpenAI domain takes the
  // Bearer form like the remaining providers, and without a key no credential goes out.
  if (provider == "anthropic") {
    headers.emplace_back("anthropic-version", "2023-06-01");
    if (key) headers.emplace_back("x-api-key", *key);
  } else if (provider == "azure" && base->find(kAzureOpenAiDomain) != std::string::npos) {
    if (key) headers.emplace_back("api-key", *key);
  } else if (key) {
    headers.emplace_back("authorization", fmt::format("Bearer {}", *key));
  }
  const bool ollama = provider == "ollama";
  // For ollama, a base ending in "host" or "host/v1" gives "host/v1/models" either way; other
  // providers get "/models" appended to the base as it stands. Trailing slashes are already gone,
  // so "host/v1/" is recognised too.
  const std::string url = ollama && !base->ends_with("/v1") ? *base + "/v1/models" : *base + "/models";

  const auto start = Clock::now();
  auto response = net::send_safe_request("GET", url, headers, std::nullopt, allow_private);
  if (!response) {
    result.latency_ms = ms_since(start);
    result.error = friendly_provider_error(response.error());
    return result;
  }
  // Measured before the body is read, so reading and parsing a long list does not count here.
  result.latency_ms = ms_since(start);
  const int status = (*response)->status();
  std::string body = body_text(**response);
  if (is_success(status)) {
    result.ok = true;
    result.status_code = static_cast<std::uint16_t>(status);
    result.models = models_of(body);
    return result;
  }
  if (ollama) {
    std::string tags_base = *base;
    // Drops the three characters of "/v1", because the tag list is requested beside that path:
    // "host/v1" gives "host/api/tags".
    if (tags_base.ends_with("/v1")) tags_base.resize(tags_base.size() - 3);
    auto tags = net::send_safe_request("GET", tags_base + "/api/tags", headers, std::nullopt, allow_private);
    if (tags && is_success((*tags)->status())) {
      std::string tags_body = body_text(**tags);
      result.ok = true;
      result.status_code = static_cast<std::uint16_t>((*tags)->status());
      result.models = models_of(tags_body);
      // Replaces the first measurement with one covering both requests and their body reads.
      result.latency_ms = ms_since(start);
      return result;
    }
  }
  // Also reached when the tag request fails, so the status, error and latency reported are those
  // of the first request.
  result.status_code = static_cast<std::uint16_t>(status);
  result.error = friendly_provider_error(fmt::format("HTTP {}: {}", status, body));
  return result;
}

}  // namespace torvanel::harness

namespace torvanel::jsonread {

Result<harness::ProviderValidationRequest> Reader<harness::ProviderValidationRequest>::read(const json& value) {
  RecordReader r(value, "ProviderValidationRequest", 4);
  const bool array_form = value.is_array();
  // In an object these keys may be left out, while the array form needs each position filled, with
  // null for none: {"provider": "xai"} is accepted, ["xai"] is not.
  auto optional_text = [&](std::string_view key) {
    return array_form ? r.required<std::optional<std::string>>(key) : r.optional<std::optional<std::string>>(key);
  };
  harness::ProviderValidationRequest request;
  request.provider = r.required<std::string>("provider");
  request.api_key = optional_text("apiKey");
  request.base_url = optional_text("baseURL");
  request.model_id = optional_text("modelId");
  // The reads above have no error exit of their own; the request is handed out only once finish()
  // succeeds.
  TRY_STATUS(r.finish());
  return request;
}

}  // namespace torvanel::jsonread
