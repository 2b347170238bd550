/*
 * Looks a model up in a fixed table and turns token counts into dollar amounts for input, output
 * and cached reads, plus their sum. An id that is not in the table yields zero prices, so its
 * costs come out as zero and no error is raised.
 */
#include "modules/harness/llm/prices.hpp"

#include <array>

#include "core/json_record.hpp"

namespace torvanel::harness {

namespace {

struct PriceRow {
  std::string_view model_id;
  ModelPrice price;
};

// The numbers follow ModelPrice's member order: input, output, cache read. The array size must
// change with the rows: too small does not compile, while too large leaves rows with an empty id
// at the end.
constexpr std::array<PriceRow, 24> kPrices = {{
    {"gpt-5.5", {5.0, 30.0, 0.5}},
    {"gpt-5.6", {5.0, 30.0, 0.5}},
    {"gpt-5.5-pro", {30.0, 180.0, 0.0}},
    {"gpt-5.6-luna", {1.0, 6.0, 0.1}},
    {"gpt-5.6-terra", {2.5, 15.0, 0.25}},
    {"gpt-5.4-mini", {0.75, 4.5, 0.075}},
    {"gpt-5.4-nano", {0.2, 1.25, 0.02}},
    {"gpt-5.3-codex", {1.5, 6.0, 0.15}},
    {"gpt-4.1-mini", {0.4, 1.6, 0.1}},
    {"claude-fable-5", {10.0, 50.0, 1.0}},
    {"claude-opus-4-8", {5.0, 25.0, 0.5}},
    {"claude-opus-4-7", {15.0, 75.0, 1.5}},
    {"claude-opus-4-6", {15.0, 75.0, 1.5}},
    {"claude-sonnet-5", {3.0, 15.0, 0.3}},
    {"claude-sonnet-4-6", {3.0, 15.0, 0.3}},
    {"claude-haiku-4-5", {1.0, 5.0, 0.1}},
    {"grok-4.5", {2.0, 6.0, 0.5}},
    {"grok-4.20-reasoning", {3.0, 15.0, 0.0}},
    {"grok-4.20-non-reasoning", {1.0, 5.0, 0.0}},
    {"grok-4-fast-reasoning", {0.2, 0.5, 0.0}},
    {"deepseek-v4-pro", {0.28, 1.1, 0.028}},
    {"deepseek-v4-flash", {0.07, 0.27, 0.007}},
    {"deepseek-chat", {0.07, 0.27, 0.007}},
    {"deepseek-reasoner", {0.55, 2.19, 0.14}},
}};

// Tokens are divided first, then multiplied by the price.
double cost_of(std::uint64_t tokens, double price_per_mtok) {
  return static_cast<double>(tokens) / 1'000'000.0 * price_per_mtok;
}

}  // namespace

ModelPrice model_price_per_mtok(std::string_view model_id) {
  for (const auto& row : kPrices)
    if (row.model_id == model_id) return row.price;
  return {};
}

CostBreakdown compute_cost_breakdown(std::string_view model_id, std::uint64_t input_tokens, std::uint64_t output_tokens,
                                     std::optional<std::uint64_t> cache_read_tokens) {
  // The three counts are priced independently, so a token counted both as input and as a cached
  // read is charged twice. For claude-sonnet-5, 200,000 input, 10,000 output and 100,000 cached
  // tokens cost 0.60 + 0.15 + 0.03 = 0.78 dollars.
  ModelPrice p = model_price_per_mtok(model_id);
  CostBreakdown c;
  c.input_cost_usd = cost_of(input_tokens, p.input);
  c.output_cost_usd = cost_of(output_tokens, p.output);
  c.cache_read_cost_usd = cost_of(cache_read_tokens.value_or(0), p.cache_read);
  c.total_cost_usd = c.input_cost_usd + c.output_cost_usd + c.cache_read_cost_usd;
  return c;
}

// Pairs each JSON key with its member; the keys are part of the output, so renaming one changes
// what readers of the JSON see.
constexpr auto json_fields(jsonrecord::Of<CostBreakdown> r) {
  return r.table("CostBreakdown", r.field("inputCostUsd", &CostBreakdown::input_cost_usd),
                 r.field("outputCostUsd", &CostBreakdown::output_cost_usd),
                 r.field("cacheReadCostUsd", &CostBreakdown::cache_read_cost_usd),
                 r.field("totalCostUsd", &CostBreakdown::total_cost_usd));
}

ordered_json to_json(const CostBreakdown& cost) { return jsonrecord::write(cost); }

}  // namespace torvanel::harness
