#pragma once
// The user's provider choices that the front end sends with every turn (the back end never
// stores them), and the small mode values and scalars that travel beside them. Each has a
// strict reader: jsonread::read<T>(value), or a RecordReader field of type T.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_read.hpp"

namespace torvanel::harness {

// One user-defined OpenAI-compatible endpoint, selected by the model id "compat:<id>" or
// "compat-<id>".
struct CustomEndpointConfig {
  std::string id;
  std::string name;                            // shown in the endpoint's error texts
  std::string base_url;                        // "baseURL"
  std::string model_id;                        // "modelId"
  std::optional<std::uint64_t> context_limit;  // 0 or none: 128000 tokens
  std::optional<std::string> api_key;          // none: the secret store's "compat-<id>-api-key"
};

struct LocalProviderSettings {
  std::optional<std::string> lmstudio_base_url;
  std::optional<std::string> lmstudio_model_id;
  std::optional<std::string> mlx_base_url;
  std::optional<std::string> mlx_model_id;
  std::optional<std::string> ollama_base_url;
  std::optional<std::string> ollama_model_id;
  std::optional<std::string> openai_compatible_base_url;
  std::optional<std::string> openai_compatible_model_id;
  std::optional<std::string> openrouter_model_id;
  std::optional<std::string> azure_base_url;
  std::map<std::string, std::string> provider_base_urls;  // provider id -> base URL override
  std::vector<CustomEndpointConfig> custom_endpoints;
};

enum class CompactionMode : std::uint8_t { Aggressive, Balanced, Conservative };
enum class PermissionMode : std::uint8_t { Ask, ApproveSafe, Full };
enum class SandboxMode : std::uint8_t { ReadOnly, WorkspaceWrite, DangerFullAccess };

inline constexpr std::array<std::string_view, 3> kCompactionModeNames = {"aggressive", "balanced", "conservative"};
inline constexpr std::array<std::string_view, 3> kPermissionModeNames = {"ask", "approve-safe", "full"};
inline constexpr std::array<std::string_view, 3> kSandboxModeNames = {"read-only", "workspace-write",
                                                                      "danger-full-access"};

inline std::string_view wire_name(CompactionMode m) { return kCompactionModeNames[static_cast<std::size_t>(m)]; }
inline std::string_view wire_name(PermissionMode m) { return kPermissionModeNames[static_cast<std::size_t>(m)]; }
inline std::string_view wire_name(SandboxMode m) { return kSandboxModeNames[static_cast<std::size_t>(m)]; }

// A mode value: its wire name as a string, or a one-key object {"<name>": null}.
Result<std::size_t> read_mode_value(const json& value, std::span<const std::string_view> names,
                                    std::string_view enum_name);

}  // namespace torvanel::harness

namespace torvanel::jsonread {

// Object form: keys by name, unknown keys ignored, every key optional. Array form: the twelve
// values in declaration order, the first ten required (null for an absent one).
// providerBaseUrls and customEndpoints refuse null.
template <>
struct Reader<harness::LocalProviderSettings> {
  static Result<harness::LocalProviderSettings> read(const json& value);
};

// id, name, baseURL and modelId required; contextLimit and apiKey optional (null: none).
template <>
struct Reader<harness::CustomEndpointConfig> {
  static Result<harness::CustomEndpointConfig> read(const json& value);
};

template <>
struct Reader<harness::CompactionMode> {
  static Result<harness::CompactionMode> read(const json& value) {
    auto index = TRY(harness::read_mode_value(value, harness::kCompactionModeNames, "CompactionMode"));
    return static_cast<harness::CompactionMode>(index);
  }
};

template <>
struct Reader<harness::PermissionMode> {
  static Result<harness::PermissionMode> read(const json& value) {
    auto index = TRY(harness::read_mode_value(value, harness::kPermissionModeNames, "PermissionMode"));
    return static_cast<harness::PermissionMode>(index);
  }
};

template <>
struct Reader<harness::SandboxMode> {
  static Result<harness::SandboxMode> read(const json& value) {
    auto index = TRY(harness::read_mode_value(value, harness::kSandboxModeNames, "SandboxMode"));
    return static_cast<harness::SandboxMode>(index);
  }
};

}  // namespace torvanel::jsonread
