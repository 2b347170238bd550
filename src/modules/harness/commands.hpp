#pragma once
// The harness commands of the model client: costs, error wording and rate-limit marks for the
// front end, and the provider probes of the settings screens.
#include <array>

#include "host/command.hpp"

namespace torvanel::harness {

host::Answer harness_calculate_cost(const host::Invocation& inv);
Result<json> harness_format_error(const host::Invocation& inv);
Result<json> harness_mark_rate_limited(const host::Invocation& inv);
host::Answer harness_discover_models(const host::Invocation& inv);
host::Answer harness_validate_provider(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 5> kHarnessCommands{{
    {"harness_calculate_cost", host::Placement::Inline, host::answer<harness_calculate_cost>},
    {"harness_discover_models", host::Placement::Pool, host::answer<harness_discover_models>},
    {"harness_format_error", host::Placement::Inline, host::answer<harness_format_error>},
    {"harness_mark_rate_limited", host::Placement::Inline, host::answer<harness_mark_rate_limited>},
    {"harness_validate_provider", host::Placement::Pool, host::answer<harness_validate_provider>},
}};

}  // namespace torvanel::harness
