#pragma once
// The page's window onto the telemetry store: record an event as sent, list, clear, and the
// summary the settings show. Each binds the store first (the file is read once per process).
#include <array>
#include <vector>

#include "host/command.hpp"
#include "modules/harness/telemetry/telemetry_store.hpp"

namespace torvanel::harness {

// Counts, rates and the most frequent verification failure codes over every stored event.
ordered_json telemetry_summary(std::vector<TelemetryEvent> events);

Result<json> harness_record_telemetry_event(const host::Invocation& inv);
host::Answer harness_get_telemetry_events(const host::Invocation& inv);
host::Answer harness_get_telemetry_summary(const host::Invocation& inv);
Result<json> harness_clear_telemetry(const host::Invocation& inv);

// The first call of a process reads the file and every change rewrites it: the pool.
inline constexpr std::array<host::CommandRow, 4> kTelemetryCommands{{
    {"harness_clear_telemetry", host::Placement::Pool, host::answer<harness_clear_telemetry>},
    {"harness_get_telemetry_events", host::Placement::Pool, host::answer<harness_get_telemetry_events>},
    {"harness_get_telemetry_summary", host::Placement::Pool, host::answer<harness_get_telemetry_summary>},
    {"harness_record_telemetry_event", host::Placement::Pool, host::answer<harness_record_telemetry_event>},
}};

}  // namespace torvanel::harness
