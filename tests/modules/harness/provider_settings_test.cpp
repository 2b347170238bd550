// Reading the provider settings and the mode values that travel with a turn request.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "modules/harness/model_router/provider_settings.hpp"

namespace torvanel::harness {
namespace {

// Parses like the command layer does for strict records (duplicate keys refused) and reads T.
template <class T>
Result<T> read_text(std::string_view text) {
  auto value = TRY(parse_json_strict(text));
  return jsonread::read<T>(value);
}

// The value read; a failed read fails the test and gives T{}.
template <class T>
T value_of(Result<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error();
    return T{};
  }
  return std::move(*r);
}

struct ErrorCase {
  std::string json;
  std::string error;
};

TEST(ProviderSettings, RecordsAreReadStrictly) {
  auto empty = read_text<LocalProviderSettings>("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(empty->ollama_base_url);
  EXPECT_TRUE(empty->provider_base_urls.empty());
  EXPECT_TRUE(empty->custom_endpoints.empty());

  auto full = read_text<LocalProviderSettings>(R"({
      "ollamaBaseURL": "http://127.0.0.1:11434", "ollamaModelId": null, "aNewerSetting": {"x": [1]},
      "providerBaseUrls": {"openai": "http://127.0.0.1:9/v1"},
      "customEndpoints": [{"id": "lab", "name": "Lab", "baseURL": "http://10.0.0.2/v1", "modelId": "m",
                           "contextLimit": 0},
                          ["lab2", "Lab 2", "http://10.0.0.3/v1", "m2"]]})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->ollama_base_url, std::optional<std::string>("http://127.0.0.1:11434"));
  EXPECT_FALSE(full->ollama_model_id);
  EXPECT_EQ(full->provider_base_urls.at("openai"), "http://127.0.0.1:9/v1");
  ASSERT_EQ(full->custom_endpoints.size(), 2u);
  EXPECT_EQ(full->custom_endpoints[0].context_limit, std::optional<std::uint64_t>(0));
  EXPECT_EQ(full->custom_endpoints[1].model_id, "m2");
  EXPECT_FALSE(full->custom_endpoints[1].api_key);

  // The array form: the ten settings in order (null for none); the map and the list may be
  // left off.
  auto array = read_text<LocalProviderSettings>(
      R"(["http://lms", null, null, null, null, null, null, null, null, "https://az"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->lmstudio_base_url, std::optional<std::string>("http://lms"));
  EXPECT_EQ(array->azure_base_url, std::optional<std::string>("https://az"));

  const std::vector<ErrorCase> errors = {
      {"null", "invalid type: null, expected struct LocalProviderSettings"},
      {"\"x\"", "invalid type: string \"x\", expected struct LocalProviderSettings"},
      {R"({"ollamaBaseURL": "a", "ollamaBaseURL": "b"})", "duplicate field `ollamaBaseURL`"},
      {R"({"mlxModelId": 3})", "invalid type: integer `3`, expected a string"},
      {R"([null, null, null, null, null, null, null, null, null])",
       "invalid length 9, expected struct LocalProviderSettings with 12 elements"},
      {R"([null, null, null, null, null, null, null, null, null, null, {}, [], 1])",
       "invalid length 13, expected struct LocalProviderSettings with 12 elements"},
      {R"({"providerBaseUrls": null})", "invalid type: null, expected a map"},
      {R"({"providerBaseUrls": {"openai": 5}})", "invalid type: integer `5`, expected a string"},
      {R"({"customEndpoints": null})", "invalid type: null, expected a sequence"},
      {R"({"customEndpoints": [{"id": "a", "name": "A", "baseURL": "u"}]})", "missing field `modelId`"},
      {R"({"customEndpoints": [{"id": "a", "name": "A", "baseURL": "u", "modelId": "m", "contextLimit": -1}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"customEndpoints": [{"id": "a", "name": "A", "baseURL": "u", "modelId": "m", "contextLimit": 1.5}]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"customEndpoints": [["a", "A", "u"]]})",
       "invalid length 3, expected struct CustomEndpointConfig with 6 elements"},
  };
  for (const auto& c : errors) {
    auto read = read_text<LocalProviderSettings>(c.json);
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error(), c.error) << c.json;
  }
}

TEST(ProviderSettings, ModesAndScalars) {
  EXPECT_EQ(read_text<CompactionMode>(R"("balanced")"), CompactionMode::Balanced);
  EXPECT_EQ(read_text<CompactionMode>(R"({"balanced": null})"), CompactionMode::Balanced);
  EXPECT_EQ(value_of(read_text<std::optional<CompactionMode>>("null")), std::optional<CompactionMode>());
  EXPECT_EQ(read_text<PermissionMode>(R"("approve-safe")"), PermissionMode::ApproveSafe);
  EXPECT_EQ(read_text<SandboxMode>(R"({"danger-full-access": null})"), SandboxMode::DangerFullAccess);
  EXPECT_EQ(wire_name(SandboxMode::WorkspaceWrite), "workspace-write");

  const std::vector<ErrorCase> mode_errors = {
      {R"("Balanced")", "unknown variant `Balanced`, expected one of `aggressive`, `balanced`, `conservative`"},
      {R"({"Balanced": null})", "unknown variant `Balanced`, expected one of `aggressive`, `balanced`, `conservative`"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"balanced": null, "aggressive": null})", "invalid value: map, expected map with a single key"},
      {R"({"balanced": 1})", "invalid type: integer `1`, expected unit"},
      {"5", "invalid type: integer `5`, expected string or map"},
  };
  for (const auto& c : mode_errors) {
    auto read = read_text<CompactionMode>(c.json);
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error(), c.error) << c.json;
  }
  auto underscored = read_text<PermissionMode>(R"("approve_safe")");
  ASSERT_FALSE(underscored);
  EXPECT_EQ(underscored.error(), "unknown variant `approve_safe`, expected one of `ask`, `approve-safe`, `full`");
  auto required_null = read_text<PermissionMode>("null");
  ASSERT_FALSE(required_null);
  EXPECT_EQ(required_null.error(), "invalid type: null, expected string or map");

  EXPECT_EQ(value_of(read_text<std::optional<float>>("1")), std::optional<float>(1.0f));
  EXPECT_EQ(value_of(read_text<std::optional<float>>("0.25")), std::optional<float>(0.25f));
  EXPECT_EQ(value_of(read_text<std::optional<float>>("null")), std::optional<float>());
  EXPECT_FALSE(read_text<std::optional<float>>("\"1\""));
  EXPECT_EQ(value_of(read_text<std::optional<std::uint32_t>>("4096")), std::optional<std::uint32_t>(4096));
  for (const auto& bad : {"4294967296", "-1", "1.5", "\"8\""})
    EXPECT_FALSE(read_text<std::optional<std::uint32_t>>(bad)) << bad;
  auto keys = read_text<std::map<std::string, std::string>>(R"({"openai": "sk-1", "groq": ""})");
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->size(), 2u);
}

}  // namespace
}  // namespace torvanel::harness
