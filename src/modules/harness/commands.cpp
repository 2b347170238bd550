/*
 * Decodes the arguments of the model-client commands, passes them to the cost, error-wording,
 * rate-limit or probe code and returns the outcome as JSON. TRY leaves a handler with the error as
 * soon as an argument or state cannot be had, so the work starts only once its inputs are
 * complete. The rate-limit mark is the one command here that changes shared HarnessState.
 */
#include "modules/harness/commands.hpp"

#include "modules/harness/harness_state.hpp"
#include "modules/harness/llm/prices.hpp"
#include "modules/harness/llm/provider_errors.hpp"
#include "modules/harness/llm/rate_limits.hpp"
#include "modules/harness/model_router/discovery.hpp"

namespace torvanel::harness {

host::Answer harness_calculate_cost(const host::Invocation& inv) {
  auto model_id = TRY(inv.arg<std::string>("modelId"));
  auto input = TRY(inv.arg<std::uint64_t>("inputTokens"));
  auto output = TRY(inv.arg<std::uint64_t>("outputTokens"));
  auto cache_read = TRY(inv.arg<std::optional<std::uint64_t>>("cacheReadTokens"));
  return to_json(compute_cost_breakdown(model_id, input, output, cache_read));
}

Result<json> harness_format_error(const host::Invocation& inv) {
  auto raw = TRY(inv.arg<std::string>("raw"));
  return friendly_provider_error(raw);
}

Result<json> harness_mark_rate_limited(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  auto model_id = TRY(inv.arg<std::string>("modelId"));
  mark_model_rate_limited(*state->rate_limits, model_id);
  return nullptr;
}

host::Answer harness_discover_models(const host::Invocation& inv) {
  auto request = TRY(inv.arg<ProviderValidationRequest>("request"));
  ProviderProbeResult result = probe_provider(inv.ctx, request);
  // A failed probe becomes a command error here, while harness_validate_provider returns the same
  // result as data, failure included.
  if (!result.ok) return fail(result.error.value_or("Model discovery failed"));
  ordered_json models = ordered_json::array();
  for (const auto& m : result.models) models.push_back(to_json(m));
  return models;
}

host::Answer harness_validate_provider(const host::Invocation& inv) {
  auto request = TRY(inv.arg<ProviderValidationRequest>("request"));
  return to_json(probe_provider(inv.ctx, request));
}

}  // namespace torvanel::harness
