#pragma once
// Prices of the known models and the cost of a call's tokens.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.hpp"

namespace torvanel::harness {

// US dollars per million tokens.
struct ModelPrice {
  double input = 0;
  double output = 0;
  double cache_read = 0;
  bool operator==(const ModelPrice&) const = default;
};

// US dollars.
struct CostBreakdown {
  double input_cost_usd = 0;
  double output_cost_usd = 0;
  double cache_read_cost_usd = 0;
  double total_cost_usd = 0;
};

// The price of the exact model id (no prefix, suffix or case folding); 0, 0, 0 when unknown.
ModelPrice model_price_per_mtok(std::string_view model_id);

CostBreakdown compute_cost_breakdown(std::string_view model_id, std::uint64_t input_tokens, std::uint64_t output_tokens,
                                     std::optional<std::uint64_t> cache_read_tokens = std::nullopt);

// {inputCostUsd, outputCostUsd, cacheReadCostUsd, totalCostUsd}
ordered_json to_json(const CostBreakdown& cost);

}  // namespace torvanel::harness
