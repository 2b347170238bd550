#pragma once
// The providers the back end reaches directly: their ids, default base URLs, secret-store
// accounts and key rules; which provider a model id belongs to; and how large a model's
// context window is.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/version.hpp"

namespace torvanel::harness {

// The secret-store service that holds provider and search keys, one account per key.
inline constexpr std::string_view kSecretService = "Torvanel";

// Sent with every model and probe request.
inline constexpr std::string_view kUserAgent = "Torvanel/" TORVANEL_VERSION;

// The product's public web site (OpenRouter's "HTTP-Referer") and its hosted models' API.
inline constexpr std::string_view kProductSiteUrl = "https://torvanel.app";
inline constexpr std::string_view kCloudApiBaseUrl = "https://api.torvanel.app/v1";

// Addresses of Azure OpenAI resources contain this domain; they take the key in "api-key".
inline constexpr std::string_view kAzureOpenAiDomain = ".openai.azure.com";

struct ProviderInfo {
  std::string_view id;                // lower case, compared byte for byte
  std::string_view default_base_url;  // empty: none (openai-compatible)
  std::string_view key_account;       // empty: no secret-store account
  bool requires_key;
};

// The registry entry of `id`, or nullptr for an id outside it.
const ProviderInfo* find_provider(std::string_view id);

// The provider a model id belongs to (ASCII case ignored); "torvanel" when no rule matches.
std::string provider_for_model_id(std::string_view model_id);

std::optional<std::string> provider_key_account(std::string_view provider);

// False for the local servers, "nous", "openai-compatible" and "torvanel"; true for every
// other id, ids outside the registry included.
bool provider_requires_key(std::string_view provider);

// A custom endpoint's non-zero limit, else the window the exact model id is known to have
// (256000 or 200000 tokens), else 128000.
std::uint64_t context_window_for_model(std::string_view model_id, std::optional<std::uint64_t> limit = std::nullopt);

}  // namespace torvanel::harness
