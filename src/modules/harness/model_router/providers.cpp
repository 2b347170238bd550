/*
 * Answers questions about providers and models from fixed tables and an ordered list of id rules.
 * A model id is first mapped to a provider id, which then leads to the registry row with its URL,
 * key account and key rule. Context windows come from separate tables keyed by the model id
 * itself. Nothing here changes state, so the calls may come in any order.
 */
#include "modules/harness/model_router/providers.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace torvanel::harness {

namespace {

// The array size must match the rows. With too few rows the rest would be filled with empty ids,
// and find_provider("") would return one of them.
constexpr std::array<ProviderInfo, 22> kProviders = {{
    {"openai", "https://api.openai.com/v1", "openai-api-key", true},
    {"anthropic", "https://api.anthropic.com/v1", "anthropic-api-key", true},
    {"openrouter", "https://openrouter.ai/api/v1", "openrouter-api-key", true},
    {"openai-compatible", "", "openai-compatible-api-key", false},
    {"groq", "https://api.groq.com/openai/v1", "groq-api-key", true},
    {"mistral", "https://api.mistral.ai/v1", "mistral-api-key", true},
    {"cerebras", "https://api.cerebras.ai/v1", "cerebras-api-key", true},
    {"google", "https://generativelanguage.googleapis.com/v1beta/openai", "", true},
    {"perplexity", "https://api.perplexity.ai", "perplexity-api-key", true},
    {"cohere", "https://api.cohere.ai/compatibility/v1", "cohere-api-key", true},
    {"xai", "https://api.x.ai/v1", "xai-api-key", true},
    {"deepseek", "https://api.deepseek.com", "deepseek-api-key", true},
    {"deepinfra", "https://api.deepinfra.com/v1/openai", "deepinfra-api-key", true},
    {"togetherai", "https://api.together.xyz/v1", "togetherai-api-key", true},
    {"azure", "https://models.inference.ai.azure.com", "azure-api-key", true},
    {"nous", "https://inference-api.nousresearch.com/v1", "nous-api-key", false},
    {"sail", "https://api.sailresearch.com/v1", "sail-api-key", true},
    {"experiential", "https://api.experientiallabs.ai/v1", "experiential-api-key", true},
    {"ollama", "http://127.0.0.1:11434/v1", "", false},
    {"lmstudio", "http://127.0.0.1:1234/v1", "", false},
    {"mlx", "http://127.0.0.1:8080/v1", "", false},
    {"torvanel", kCloudApiBaseUrl, "torvanel_auth_token", false},
}};

// The comparison is case-sensitive. provider_for_model_id passes lower-cased text, so its prefixes
// must be written in lower case.
bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

// Keep the size equal to the number of names: a spare slot would be an empty string, and the empty
// model id passed for custom endpoints would then match it and get 256000.
constexpr std::array<std::string_view, 11> k256kModels = {
    "gpt-5.5",      "gpt-5.6",       "gpt-5.5-pro", "gpt-5.6-luna",        "gpt-5.6-terra",        "gpt-5.4-mini",
    "gpt-5.4-nano", "gpt-5.3-codex", "grok-4.5",    "grok-4.20-reasoning", "grok-4-fast-reasoning"};

constexpr std::array<std::string_view, 7> k200kModels = {"claude-fable-5",   "claude-sonnet-5", "claude-opus-4-6",
                                                         "claude-opus-4-7",  "claude-opus-4-8", "claude-haiku-4-5",
                                                         "claude-sonnet-4-6"};

}  // namespace

// The pointer leads into the static table, so it stays valid and must not be freed.
const ProviderInfo* find_provider(std::string_view id) {
  for (const auto& p : kProviders)
    if (p.id == id) return &p;
  return nullptr;
}

// The first matching rule wins, so a narrow prefix must stand above a broader one that also covers
// it.
std::string provider_for_model_id(std::string_view model_id) {
  const std::string m = ascii_lower(model_id);
  if (starts_with_any(m, {"compat:", "compat-"})) return "openai-compatible";
  if (m == "openai-compatible-custom") return "openai-compatible";
  if (m == "openrouter-custom") return "openrouter";
  // The colon form matches as a prefix but the "-local" form only as a whole: "lmstudio:abc" goes
  // to lmstudio, while "lmstudio-local-2" falls through to "torvanel".
  if (m.starts_with("lmstudio:") || m == "lmstudio-local") return "lmstudio";
  if (m.starts_with("ollama:") || m == "ollama-local") return "ollama";
  if (m.starts_with("mlx:") || m == "mlx-local") return "mlx";
  if (m.starts_with("openrouter:")) return "openrouter";
  if (starts_with_any(m, {"nous:", "poolside/", "stepfun/", "meituan/", "inclusionai/", "upstage/"})) return "nous";
  // Must stay above the "deepseek-" rule: "deepseek-ai/x" belongs to sail, "deepseek-x" to
  // deepseek.
  if (starts_with_any(m, {"sail:", "zai-org/", "deepseek-ai/"})) return "sail";
  if (starts_with_any(m, {"experiential:", "experiential/", "typesafe/"})) return "experiential";
  if (starts_with_any(m, {"cohere:", "command-"})) return "cohere";
  if (starts_with_any(m, {"google:", "gemini-"})) return "google";
  if (starts_with_any(m, {"perplexity:", "sonar"})) return "perplexity";
  if (m.starts_with("claude-")) return "anthropic";
  if (m.starts_with("deepseek-")) return "deepseek";
  if (m.starts_with("grok-")) return "xai";
  // Must come before the "gpt-" rule, which would otherwise send this model to openai.
  if (m.starts_with("gpt-oss-120b")) return "cerebras";
  if (starts_with_any(m, {"gpt-", "o1", "o3", "o4"})) return "openai";
  if (starts_with_any(m, {"llama-3.3-70b-versatile", "openai/gpt-oss-20b"})) return "groq";
  if (m.starts_with("qwen-3-32b") || m == "llama3.3-70b") return "cerebras";
  if (starts_with_any(m, {"mistral-", "codestral-", "devstral-"})) return "mistral";
  return "torvanel";
}

std::optional<std::string> provider_key_account(std::string_view provider) {
  const ProviderInfo* p = find_provider(provider);
  // An unknown provider and one without an account give the same answer, so the caller simply
  // skips the secret store.
  if (!p || p->key_account.empty()) return std::nullopt;
  return std::string(p->key_account);
}

bool provider_requires_key(std::string_view provider) {
  const ProviderInfo* p = find_provider(provider);
  // Unknown ids count as needing a key, so without one they fail in resolve_provider_route before
  // their registry entry is looked up.
  return !p || p->requires_key;
}

std::uint64_t context_window_for_model(std::string_view model_id, std::optional<std::uint64_t> limit) {
  // Zero means no limit, not an empty window: limit 0 with "claude-opus-4-7" goes on to the tables
  // and gives 200000.
  if (limit && *limit != 0) return *limit;
  // The match is exact and case-sensitive, so a prefixed id such as "openrouter:gpt-5.5" gets
  // 128000.
  if (std::find(k256kModels.begin(), k256kModels.end(), model_id) != k256kModels.end()) return 256000;
  if (std::find(k200kModels.begin(), k200kModels.end(), model_id) != k200kModels.end()) return 200000;
  return 128000;
}

}  // namespace torvanel::harness
