// Costs, the user's wording of provider errors, rate-limit marks and the read-only tool list,
// through the functions and through the command rows the page calls.
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "modules/harness/commands.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/llm/prices.hpp"
#include "modules/harness/llm/provider_errors.hpp"
#include "modules/harness/llm/rate_limits.hpp"
#include "modules/harness/llm/read_only_tools.hpp"
#include "support/command_call.hpp"

namespace torvanel::harness {
namespace {

using testing::call_command;
using testing::call_command_ordered;

TEST(Prices, WorkedExamplesAndExactIds) {
  auto cost = compute_cost_breakdown("claude-sonnet-4-6", 1'000'000, 200'000, 500'000);
  EXPECT_DOUBLE_EQ(cost.input_cost_usd, 3.0);
  EXPECT_DOUBLE_EQ(cost.output_cost_usd, 3.0);
  EXPECT_DOUBLE_EQ(cost.cache_read_cost_usd, 0.15);
  EXPECT_DOUBLE_EQ(cost.total_cost_usd, 6.15);
  // Division before multiplication, as the front end computes it.
  EXPECT_EQ(compute_cost_breakdown("gpt-5.4-nano", 3, 0).input_cost_usd, 3.0 / 1'000'000.0 * 0.2);
  EXPECT_EQ(model_price_per_mtok("deepseek-reasoner"), (ModelPrice{0.55, 2.19, 0.14}));
  for (auto unknown : {"GPT-5.5", "openai:gpt-5.5", "gpt-5.5-mini", "", "claude-sonnet-4-6 "}) {
    auto c = compute_cost_breakdown(unknown, 1000, 1000, 1000);
    EXPECT_EQ(c.total_cost_usd, 0.0) << unknown;
    EXPECT_EQ(c.input_cost_usd + c.output_cost_usd + c.cache_read_cost_usd, 0.0) << unknown;
  }
  EXPECT_EQ(compute_cost_breakdown("gpt-5.5", 0, 0).cache_read_cost_usd, 0.0);
}

TEST(Prices, CostCommand) {
  host::AppContext ctx;
  auto answer = call_command_ordered(kHarnessCommands, "harness_calculate_cost",
                                     {{"modelId", "claude-sonnet-4-6"},
                                      {"inputTokens", 1000000},
                                      {"outputTokens", 200000},
                                      {"cacheReadTokens", nullptr}},
                                     ctx);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"inputCostUsd":3.0,"outputCostUsd":3.0,"cacheReadCostUsd":0.0,"totalCostUsd":6.0})");

  const std::vector<std::pair<json, std::string>> refused = {
      {{{"modelId", "m"}, {"inputTokens", -1}, {"outputTokens", 0}},
       "invalid args `inputTokens` for command `harness_calculate_cost`: invalid value: integer `-1`, expected u64"},
      {{{"modelId", "m"}, {"inputTokens", 1}, {"outputTokens", 2.5}},
       "invalid args `outputTokens` for command `harness_calculate_cost`: invalid type: floating point `2.5`, expected "
       "u64"},
      {{{"modelId", "m"}, {"inputTokens", 1}, {"outputTokens", 1}, {"cacheReadTokens", "7"}},
       "invalid args `cacheReadTokens` for command `harness_calculate_cost`: invalid type: string \"7\", expected u64"},
      {{{"modelId", "m"}, {"outputTokens", 1}}, "command harness_calculate_cost missing required key inputTokens"},
  };
  for (const auto& [args, error] : refused) {
    auto r = call_command(kHarnessCommands, "harness_calculate_cost", args, ctx);
    ASSERT_FALSE(r) << args.dump();
    EXPECT_EQ(r.error(), error);
  }
}

TEST(ProviderErrors, FixedSentencesAndRedaction) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTP 401: {\"error\":\"bad key\"}", std::string(kAuthenticationFailedText)},
      {"code INVALID_API_KEY returned", std::string(kAuthenticationFailedText)},
      {"Authentication Failed for user", std::string(kAuthenticationFailedText)},
      {"HTTP 429: slow down", std::string(kRateLimitText)},
      {"Too Many Requests", std::string(kRateLimitText)},
      {"request req_84015 failed", std::string(kAuthenticationFailedText)},  // "401" inside a longer number
      {"HTTP 401: Rate limit exceeded", std::string(kAuthenticationFailedText)},
      {"This model's maximum context length is 128000 tokens", std::string(kContextWindowText)},
      {"error: context_length_exceeded", std::string(kContextWindowText)},
      {"upstream said: Authorization: Bearer sk-abcdefghijklmnopqrstu",
       "upstream said: Authorization: Bearer [REDACTED]"},
      {"plain Text stays as written", "plain Text stays as written"},
      {"", ""},
  };
  for (const auto& [raw, friendly] : cases) EXPECT_EQ(friendly_provider_error(raw), friendly) << raw;
  EXPECT_EQ(kRateLimitText.substr(0, 22), "Rate limit reached \u2014");

  host::AppContext ctx;
  auto answer = call_command(kHarnessCommands, "harness_format_error", {{"raw", "password=hunter2 broke"}}, ctx);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "password=[REDACTED] broke");
}

TEST(RateLimits, MarksExpireAndTheCommandSetsThem) {
  std::int64_t now = 1'000'000;
  ScopedTestClock clock([&] { return now; });
  RateLimitMarks marks;
  EXPECT_FALSE(is_model_rate_limited(marks, "m"));
  mark_model_rate_limited(marks, "m");
  EXPECT_EQ(marks.expiry_ms.at("m"), 1'300'000u);
  now += 1000;
  mark_model_rate_limited(marks, "m");  // a later mark replaces the earlier one
  EXPECT_EQ(marks.expiry_ms.at("m"), 1'301'000u);
  now += 299'999;
  EXPECT_TRUE(is_model_rate_limited(marks, "m"));
  now += 1;
  EXPECT_FALSE(is_model_rate_limited(marks, "m"));
  EXPECT_TRUE(marks.expiry_ms.empty());  // the expired mark went

  host::AppContext ctx;
  auto without_state = call_command(kHarnessCommands, "harness_mark_rate_limited", {{"modelId", "gpt-5.5"}}, ctx);
  ASSERT_FALSE(without_state);
  EXPECT_EQ(without_state.error(),
            "state not managed for field `state` on command `harness_mark_rate_limited`. You must call `.manage()` "
            "before using this command");
  auto state = std::make_shared<HarnessState>();
  ASSERT_TRUE(ctx.states.manage(state));
  auto marked = call_command(kHarnessCommands, "harness_mark_rate_limited", {{"modelId", "gpt-5.5"}}, ctx);
  ASSERT_TRUE(marked) << marked.error();
  EXPECT_EQ(*marked, nullptr);
  EXPECT_TRUE(is_model_rate_limited(*state->rate_limits, "gpt-5.5"));
  EXPECT_FALSE(is_model_rate_limited(*state->rate_limits, "gpt-5.6"));
}

TEST(ReadOnlyTools, ExactNames) {
  for (auto name : {"read_file", "glob", "list_subagent_models", "mcp_list_resources", "web_search", "torvgrep"})
    EXPECT_TRUE(is_read_only_tool(name)) << name;
  for (auto name :
       {"write_file", "bash_run", "apply_patch", "Read_File", "read_file ", "", "todo_write", "send_message"})
    EXPECT_FALSE(is_read_only_tool(name)) << name;
}

}  // namespace
}  // namespace torvanel::harness
