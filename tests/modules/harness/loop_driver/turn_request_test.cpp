// The turn request and message records read from the page's JSON, with the reader's texts.
#include <gtest/gtest.h>

#include <string>

#include "modules/harness/loop_driver/turn_request.hpp"

namespace torvanel::harness {
namespace {

std::string array_of(std::size_t n) {
  // sessionId, modelId, then nulls and empty containers where a list, map or record goes.
  std::string out = R"(["s","m")";
  for (std::size_t i = 2; i < n; ++i) {
    switch (i) {
      case 4:
      case 6:
      case 18:
      case 19: out += ",[]"; break;  // messages, allowedRoots, laneModels, fallbackModels
      case 14:
      case 16: out += ",{}"; break;  // localSettings, providerKeys
      default: out += ",null";
    }
  }
  return out + "]";
}

TEST(TurnRequest, ReadsAndRefusesAsTheTableSays) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const std::string min = R"("sessionId":"s","modelId":"m","messages":[])";
  const Case cases[] = {
      {"{" + min + "}", ""},
      {"{" + min + R"(,"allowedRoots":null})", "invalid type: null, expected a sequence"},
      {"{" + min + R"(,"fallbackModels":null})", "invalid type: null, expected a sequence"},
      {R"({"sessionId":"s","modelId":"m","messages":null})", "invalid type: null, expected a sequence"},
      {"{" + min + R"(,"maxTokens":-1})", "invalid value: integer `-1`, expected u32"},
      {"{" + min + R"(,"maxSubagentDepth":-1})", "invalid value: integer `-1`, expected u64"},
      {"{" + min + R"(,"maxSubagentDepth":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"{" + min + R"(,"maxSubagentDepth":18446744073709551615,"teamEnabled":null})", ""},
      {R"({"sessionId":"s","modelId":"m","messages":[{"role":"user","images":[{"mediaType":"image/png"}]}]})",
       "missing field `url`"},
      {R"({"sessionId":"s","modelId":"m","messages":[{"role":"user","role":"tool"}]})", "duplicate field `role`"},
      {R"({"sessionId":"s","messages":[]})", "missing field `modelId`"},
      {"{" + min + R"(,"sandboxMode":"sideways"})",
       "unknown variant `sideways`, expected one of `read-only`, `workspace-write`, `danger-full-access`"},
      {"{" + min + R"(,"x":{"y":[1,{"z":null}]},"localSettings":{"unknown":1}})", ""},
      {array_of(16), ""},
      {array_of(22), ""},
      {array_of(15), "invalid length 15, expected struct HarnessStartTurnRequest with 22 elements"},
      {array_of(22).substr(0, array_of(22).size() - 1) + ",null]",
       "invalid length 23, expected struct HarnessStartTurnRequest with 22 elements"},
      {R"({"sessionId":"s","modelId":"m","messages":[["user","",null,null]]})",
       "invalid length 4, expected struct ChatMessage with 6 elements"},
      {R"({"sessionId":"s","modelId":"m","messages":[["user","hi",null,null,null]]})", ""},
      {R"("request")", "invalid type: string \"request\", expected struct HarnessStartTurnRequest"},
  };
  for (const auto& c : cases) {
    auto r = jsonrecord::parse<HarnessStartTurnRequest>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(TurnRequest, DefaultsAndValues) {
  auto r = jsonrecord::parse<HarnessStartTurnRequest>(R"({"sessionId":"s","modelId":"m","messages":[]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->messages.empty() && r->allowed_roots.empty() && r->lane_models.empty() && r->fallback_models.empty());
  EXPECT_TRUE(r->provider_keys.empty() && r->local_settings.provider_base_urls.empty() &&
              r->local_settings.custom_endpoints.empty() && !r->local_settings.ollama_base_url);
  EXPECT_FALSE(r->bot_id || r->provider || r->workspace_root || r->sandbox_mode || r->permission_mode ||
               r->compaction_mode || r->system_prompt || r->temperature || r->max_tokens || r->thinking_level ||
               r->api_key_override || r->lane_policy || r->team_enabled || r->max_subagent_depth);

  auto full = jsonrecord::parse<HarnessStartTurnRequest>(R"({
    "sessionId":"s","modelId":"m","temperature":1,"maxSubagentDepth":18446744073709551615,
    "permissionMode":"approve-safe","compactionMode":{"aggressive":null},"providerKeys":{"groq":"k"},
    "messages":[
      {"role":"system"},
      {"role":"assistant","content":"x","toolCalls":[{"id":"c1","name":"grep","arguments":"{\"q\":1}"},
                                                      {"id":"c2","name":"ls","arguments":null}]},
      {"role":"tool","content":"out","toolCallId":"c1","name":"grep","toolCalls":null,
       "images":[{"url":"data:image/png;base64,AA=="}]}]})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->temperature, 1.0f);
  EXPECT_EQ(full->max_subagent_depth, 18446744073709551615ull);
  EXPECT_EQ(full->permission_mode, PermissionMode::ApproveSafe);
  EXPECT_EQ(full->compaction_mode, CompactionMode::Aggressive);
  EXPECT_EQ(full->provider_keys.at("groq"), "k");
  ASSERT_EQ(full->messages.size(), 3u);
  EXPECT_EQ(full->messages[0].role, "system");
  EXPECT_EQ(full->messages[0].content, "");
  ASSERT_TRUE(full->messages[1].tool_calls);
  EXPECT_EQ((*full->messages[1].tool_calls)[0].arguments, json("{\"q\":1}"));
  EXPECT_TRUE((*full->messages[1].tool_calls)[1].arguments.is_null());
  EXPECT_FALSE(full->messages[2].tool_calls);
  EXPECT_EQ(full->messages[2].images[0].media_type, "");
  EXPECT_EQ(full->messages[2].tool_call_id, "c1");

  auto call = jsonrecord::parse<ToolCallSpec>(R"({"id":"c","name":"n"})");
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error(), "missing field `arguments`");
  EXPECT_EQ(jsonrecord::parse<ImageAttachment>(R"(["image/png"])").error(),
            "invalid length 1, expected struct ImageAttachment with 2 elements");
}

}  // namespace
}  // namespace torvanel::harness
