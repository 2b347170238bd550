/*
 * Turns the JSON of the user's provider choices into typed structs, and mode values into indexes.
 * RecordReader gathers failures while the fields are read, so a struct is returned only once
 * finish() has succeeded. LocalProviderSettings reads its nested endpoints through the
 * CustomEndpointConfig reader.
 */
#include "modules/harness/model_router/provider_settings.hpp"

namespace torvanel::harness {

namespace {

using StringMap = std::map<std::string, std::string>;

// A present key whose value must be given as such: null is refused like any other wrong type.
template <class T>
T read_present(jsonread::RecordReader& r, std::string_view key, Result<void>& error) {
  // An absent key, or an earlier failure in `error`, gives an empty T. The first failure is
  // therefore the one kept, and the caller must test `error` before using the values.
  const json* v = r.raw(key);
  if (!v || !error) return T{};
  auto read = jsonread::read<T>(*v);
  if (!read) {
    error = fail(std::move(read).error());
    return T{};
  }
  return std::move(*read);
}

}  // namespace

Result<std::size_t> read_mode_value(const json& value, std::span<const std::string_view> names,
                                    std::string_view enum_name) {
  // The result indexes `names`, and the mode readers cast it to their enum, so names and
  // enumerators must keep the same order: "approve-safe" and {"approve-safe": null} both give 1,
  // PermissionMode::ApproveSafe.
  if (value.is_object()) {
    if (value.size() != 1) return fail(jsonread::invalid_value(value, "map with a single key"));
    if (!value.begin().value().is_null()) return fail(jsonread::invalid_type(value.begin().value(), "unit"));
  } else if (!value.is_string()) {
    return fail(jsonread::invalid_type(value, "string or map"));
  }
  return jsonread::read_variant(value, names, enum_name);
}

}  // namespace torvanel::harness

namespace torvanel::jsonread {

Result<harness::LocalProviderSettings> Reader<harness::LocalProviderSettings>::read(const json& value) {
  RecordReader r(value, "LocalProviderSettings", 12);
  const bool array_form = value.is_array();
  // RecordReader is given a field count but no key list, so in array form the order of these calls
  // decides which element each key gets.
  auto setting = [&](std::string_view key) {
    return array_form ? r.required<std::optional<std::string>>(key) : r.optional<std::optional<std::string>>(key);
  };
  harness::LocalProviderSettings s;
  s.lmstudio_base_url = setting("lmstudioBaseURL");
  s.lmstudio_model_id = setting("lmstudioModelId");
  s.mlx_base_url = setting("mlxBaseURL");
  s.mlx_model_id = setting("mlxModelId");
  s.ollama_base_url = setting("ollamaBaseURL");
  s.ollama_model_id = setting("ollamaModelId");
  s.openai_compatible_base_url = setting("openaiCompatibleBaseURL");
  s.openai_compatible_model_id = setting("openaiCompatibleModelId");
  s.openrouter_model_id = setting("openrouterModelId");
  s.azure_base_url = setting("azureBaseURL");
  Result<void> error;
  s.provider_base_urls = harness::read_present<std::map<std::string, std::string>>(r, "providerBaseUrls", error);
  s.custom_endpoints = harness::read_present<std::vector<harness::CustomEndpointConfig>>(r, "customEndpoints", error);
  TRY_STATUS(error);
  TRY_STATUS(r.finish());
  return s;
}

Result<harness::CustomEndpointConfig> Reader<harness::CustomEndpointConfig>::read(const json& value) {
  RecordReader r(value, "CustomEndpointConfig", 6);
  harness::CustomEndpointConfig c;
  c.id = r.required<std::string>("id");
  c.name = r.required<std::string>("name");
  c.base_url = r.required<std::string>("baseURL");
  c.model_id = r.required<std::string>("modelId");
  // Blank strings are accepted here; resolve_custom_endpoint refuses a blank model ID or base URL
  // when the endpoint is used.
  c.context_limit = r.optional<std::optional<std::uint64_t>>("contextLimit");
  c.api_key = r.optional<std::optional<std::string>>("apiKey");
  TRY_STATUS(r.finish());
  return c;
}

}  // namespace torvanel::jsonread
