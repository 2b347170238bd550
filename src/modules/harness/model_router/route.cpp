/*
 * Builds the route of a model call in a fixed order: custom endpoints branch off first, then
 * provider, key, provider-specific fields, base URL override and context window are settled. The
 * order matters because later steps read what earlier ones stored in the route, above all the
 * provider and the key. Any failure ends the resolution with a text for the user, and no partial
 * route is returned. Secrets are read only when the caller, or a custom endpoint's own setting,
 * supplies no key.
 */
#include "modules/harness/model_router/route.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/harness/model_router/providers.hpp"
#include "modules/mcp/http/private_url.hpp"
#include "modules/secrets/keyring.hpp"
#include "modules/secrets/secrets_commands.hpp"

namespace torvanel::harness {

namespace {

bool is_blank(std::string_view s) { return trim_whitespace(s).empty(); }

// A setting counts when it is present and holds more than white space.
bool counts(const std::optional<std::string>& setting) { return setting && !is_blank(*setting); }

std::string without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

std::string trimmed_base(std::string_view s) { return without_trailing_slashes(trim_whitespace(s)); }

// Removes the prefix once at most, and leaves an id without it unchanged: "google:gemini-x" gives
// "gemini-x", and "gemini-x" stays as it is.
std::string strip_prefix(std::string_view m, std::string_view prefix) {
  return std::string(m.starts_with(prefix) ? m.substr(prefix.size()) : m);
}

// The part after a local server's prefix, when there is one and it is not empty.
std::optional<std::string> after_local_prefix(std::string_view m, std::string_view prefix) {
  // A bare "ollama:" gives none, so the caller goes on to the configured model instead of sending
  // an empty name.
  if (!m.starts_with(prefix) || m.size() == prefix.size()) return std::nullopt;
  return std::string(m.substr(prefix.size()));
}

// Local servers speak under /v1 (or /openai) whatever the user typed.
std::string normalise_local_base(std::string_view s) {
  std::string base = trimmed_base(s);
  if (!base.ends_with("/v1") && !base.ends_with("/openai")) base += "/v1";
  return base;
}

Result<ProviderRoute> resolve_custom_endpoint(const host::AppContext* app, std::string_view endpoint_id,
                                              const LocalProviderSettings& settings,
                                              const std::optional<std::string>& api_key) {
  // Points into `settings`, which outlives this call. When two endpoints share an id, the first
  // one is used.
  const CustomEndpointConfig* endpoint = nullptr;
  for (const auto& e : settings.custom_endpoints) {
    if (e.id == endpoint_id) {
      endpoint = &e;
      break;
    }
  }
  if (!endpoint) return fail(fmt::format("Custom endpoint `{}` not configured.", endpoint_id));
  std::string model(trim_whitespace(endpoint->model_id));
  if (model.empty()) return fail(fmt::format("Custom endpoint `{}` has no model ID set.", endpoint->name));
  // The caller's key comes first, then the endpoint's own, then the secret store: "lab" looks up
  // "compat-lab-api-key". Finding none is no error, and the route then carries no key.
  std::optional<std::string> key = api_key;
  if (!key) key = endpoint->api_key;
  if (!key) key = read_provider_secret(app, fmt::format("compat-{}-api-key", endpoint_id));
  std::string base = trimmed_base(endpoint->base_url);
  if (base.empty()) return fail(fmt::format("Custom endpoint `{}` has no base URL.", endpoint->name));

  ProviderRoute route;
  route.provider = "openai-compatible";
  route.model = std::move(model);
  // Must run before `base` is moved into the route below.
  route.allow_private_network = mcp::is_private_network_url(base);
  route.base_url = std::move(base);
  route.api_key = std::move(key);
  // The empty model id keeps the model tables out of it: the endpoint's non-zero limit applies,
  // else 128000, even if its model name is listed there.
  route.context_window = context_window_for_model("", endpoint->context_limit);
  return route;
}

// Step 5 of the resolution: the registry's model, base URL, headers and flags.
Status fill_provider_route(ProviderRoute& route, std::string_view m, const LocalProviderSettings& settings) {
  // A reference into the route, so route.provider must not change in this function. route.api_key
  // must already be settled, because the azure and torvanel branches read it.
  const std::string& p = route.provider;
  const ProviderInfo* info = find_provider(p);
  if (!info) {
    return fail(
        fmt::format("Provider `{}` requires Torvanel Cloud gateway or an OpenAI/Anthropic compatible endpoint.", p));
  }
  route.model = std::string(m);
  // The default that the branches below may replace. It is empty for openai-compatible, whose
  // branch must set a URL or fail.
  route.base_url = std::string(info->default_base_url);

  if (p == "anthropic") {
    route.anthropic_format = true;
  } else if (p == "openrouter") {
    route.extra_headers["HTTP-Referer"] = std::string(kProductSiteUrl);
    route.extra_headers["X-Title"] = "Torvanel";
    // This id is only a placeholder, so the real model name must come from the settings.
    if (m == "openrouter-custom") {
      if (!counts(settings.openrouter_model_id)) return fail("OpenRouter custom model ID not configured.");
      route.model = std::string(trim_whitespace(*settings.openrouter_model_id));
    } else {
      // Repeated prefixes all go, unlike in strip_prefix: "openrouter:openrouter:a/b" gives "a/b".
      std::string_view rest = m;
      while (rest.starts_with("openrouter:")) rest.remove_prefix(std::string_view("openrouter:").size());
      route.model = std::string(rest);
    }
  } else if (p == "openai-compatible") {
    if (!counts(settings.openai_compatible_base_url)) return fail("OpenAI-compatible base URL is not configured.");
    route.base_url = without_trailing_slashes(*settings.openai_compatible_base_url);
    // Any other id routed to this provider is sent as the model name unchanged.
    if (m == "openai-compatible-custom") {
      if (!counts(settings.openai_compatible_model_id)) return fail("OpenAI-compatible model ID is not configured.");
      route.model = *settings.openai_compatible_model_id;
    }
    route.allow_private_network = mcp::is_private_network_url(route.base_url);
  } else if (p == "google") {
    route.model = strip_prefix(m, "google:");
  } else if (p == "perplexity") {
    route.model = strip_prefix(m, "perplexity:");
  } else if (p == "cohere") {
    route.model = strip_prefix(m, "cohere:");
  } else if (p == "nous") {
    route.model = strip_prefix(m, "nous:");
  } else if (p == "sail") {
    route.model = strip_prefix(m, "sail:");
  } else if (p == "experiential") {
    route.model = strip_prefix(m, "experiential:");
  } else if (p == "azure") {
    // The providerBaseUrls entry is consulted here only when azureBaseURL is absent. A blank
    // candidate falls back to the registry's URL.
    std::optional<std::string> candidate = settings.azure_base_url;
    if (!candidate) {
      auto it = settings.provider_base_urls.find("azure");
      if (it != settings.provider_base_urls.end()) candidate = it->second;
    }
    std::string base = candidate && !is_blank(*candidate) ? *candidate : std::string(info->default_base_url);
    // The registry's default address does not contain this domain, so it gets no extra header, and
    // the key is then carried by route.api_key alone.
    if (route.api_key && base.find(kAzureOpenAiDomain) != std::string::npos)
      route.extra_headers["api-key"] = *route.api_key;
    route.base_url = trimmed_base(base);
    route.allow_private_network = mcp::is_private_network_url(route.base_url);
  } else if (p == "ollama" || p == "lmstudio" || p == "mlx") {
    // Both arms are lvalues of one type, so these references bind to the settings themselves and
    // copy nothing.
    const std::optional<std::string>& base_setting = p == "ollama"     ? settings.ollama_base_url
                                                     : p == "lmstudio" ? settings.lmstudio_base_url
                                                                       : settings.mlx_base_url;
    const std::optional<std::string>& model_setting = p == "ollama"     ? settings.ollama_model_id
                                                      : p == "lmstudio" ? settings.lmstudio_model_id
                                                                        : settings.mlx_model_id;
    // The model is taken from the id, then from the setting, then from this fallback:
    // "ollama:qwen" gives "qwen", while "ollama-local" with no setting gives "llama3.2". The other
    // two servers fall back to the id itself.
    std::string fallback_model = p == "ollama" ? std::string("llama3.2") : std::string(m);
    if (auto part = after_local_prefix(m, p + ":")) route.model = std::move(*part);
    else if (counts(model_setting)) route.model = std::string(trim_whitespace(*model_setting));
    else route.model = std::move(fallback_model);
    route.base_url = normalise_local_base(counts(base_setting) ? *base_setting : route.base_url);
    // Set whatever the address is; a non-blank providerBaseUrls entry makes resolve_provider_route
    // work the flag out again from the new URL.
    route.allow_private_network = true;
  } else if (p == "torvanel") {
    // The registry marks torvanel as needing no key so that the general key error does not fire
    // and this sign-in text is given instead.
    if (!route.api_key) {
      return fail(
          "Sign in to Torvanel Studio, or choose a BYOK or local model, to run Torvanel-hosted models in the "
          "desktop agent.");
    }
  }
  // Providers without a branch, such as openai and groq, keep the id as model name and the
  // registry's URL.
  return ok();
}

}  // namespace

std::optional<std::string> read_provider_secret(const host::AppContext* app, std::string_view account) {
  if (!app || !app->states.find<secrets::SecretsState>()) return std::nullopt;
  auto secret = secrets::keyring_get_secret(kSecretService, account);
  // The outer test is for a store error, the inner one for a missing entry. Trimming serves the
  // blank test only; the secret is returned as stored.
  if (!secret || !*secret || is_blank(**secret)) return std::nullopt;
  return **secret;
}

Result<ProviderRoute> resolve_provider_route(const host::AppContext* app, std::string_view model_id,
                                             const std::optional<std::string>& provider,
                                             const LocalProviderSettings& settings,
                                             const std::optional<std::string>& api_key) {
  // Both prefixes are seven characters long, so "compat:lab" and "compat-lab" each leave "lab".
  // This runs before a provider is chosen, so the caller's `provider` has no effect on such ids.
  if (model_id.starts_with("compat:") || model_id.starts_with("compat-"))
    return resolve_custom_endpoint(app, model_id.substr(7), settings, api_key);

  ProviderRoute route;
  route.provider = provider && !is_blank(*provider) ? *provider : provider_for_model_id(model_id);
  // A blank override counts as none and lets the stored key be used.
  if (api_key && !is_blank(*api_key)) {
    route.api_key = *api_key;
  } else if (auto account = provider_key_account(route.provider)) {
    route.api_key = read_provider_secret(app, *account);
  }
  if (provider_requires_key(route.provider) && !route.api_key) {
    return fail(fmt::format("No API key configured for provider `{}`. Add one in Settings -> Models.", route.provider));
  }
  TRY_STATUS(fill_provider_route(route, model_id, settings));

  // Applied after the provider's own rules so that a non-blank override has the last word on the
  // URL. The private-address flag must follow it, or it would describe the replaced address.
  auto override_it = settings.provider_base_urls.find(route.provider);
  if (override_it != settings.provider_base_urls.end()) {
    std::string base = trimmed_base(override_it->second);
    if (!base.empty()) {
      route.base_url = std::move(base);
      route.allow_private_network = mcp::is_private_network_url(route.base_url);
    }
  }
  // Looks up the caller's id, not route.model, so "openrouter-custom" gets 128000 whatever model
  // is configured behind it.
  route.context_window = context_window_for_model(model_id);
  return route;
}

}  // namespace torvanel::harness
