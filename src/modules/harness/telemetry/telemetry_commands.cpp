/*
 * Condenses recorded edit, verify and index events into one JSON summary, and serves the commands
 * that record, list, summarise and clear them. Each command first goes through loaded_telemetry,
 * so the store is loaded before it is used. telemetry_summary works on its own vector and touches
 * no store: it sorts by time, tallies in one pass by event type, then ranks failure codes and
 * builds the answer.
 */
#include "modules/harness/telemetry/telemetry_commands.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

#include "modules/harness/harness_state.hpp"

namespace torvanel::harness {

namespace {

constexpr std::size_t kTopFailureCodes = 5;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares before adding, since an unsigned sum would wrap: with a at the maximum less 1 and b
  // at 2, a exceeds the maximum less 2 and the answer is the maximum.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

double ratio(std::uint64_t numerator, std::uint64_t divisor) {
  // With no events of a kind the divisor is 0 and the answer is 0.0, which keeps NaN out of the
  // JSON. One conflict in 4 edits gives 0.25.
  return divisor == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(divisor);
}

ordered_json counts_json(const std::map<std::string, std::uint64_t>& counts) {
  ordered_json out = ordered_json::object();
  // The map iterates in key order and ordered_json keeps insertion order, so the keys come out
  // sorted.
  for (const auto& [key, n] : counts) out[key] = n;
  return out;
}

Result<std::shared_ptr<TelemetryStore>> loaded_telemetry(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  load_telemetry_store(*state->telemetry);
  return state->telemetry;
}

}  // namespace

ordered_json telemetry_summary(std::vector<TelemetryEvent> events) {
  // Sorted so that the first and last events give the window's bounds; events with equal
  // timestamps keep their recorded order.
  std::stable_sort(events.begin(), events.end(), [](const TelemetryEvent& a, const TelemetryEvent& b) {
    return telemetry_timestamp(a) < telemetry_timestamp(b);
  });
  std::uint64_t edits = 0, applied = 0, conflicts = 0;
  // The operations seeded with 0 show up in the summary even when no event used them. Reasons have
  // no such seed and appear once seen.
  std::map<std::string, std::uint64_t> edit_ops{{"edit", 0}, {"write", 0}}, reasons;
  std::uint64_t verifies = 0, passed = 0, failed = 0, inconclusive = 0, verify_ms = 0;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> checks;
  std::unordered_map<std::string, std::uint64_t> codes;
  std::uint64_t indexes = 0, truncated = 0, timed_out = 0, index_ms = 0;
  std::map<std::string, std::uint64_t> index_ops{
      {"entry_points", 0}, {"file_symbols", 0}, {"importers", 0}, {"search", 0}, {"summary", 0}};
  for (const auto& event : events) {
    if (const auto* e = std::get_if<EditTelemetry>(&event)) {
      ++edits;
      // The comparison adds 1 or 0. An edit with some other status still counts in the total, so
      // applied and conflicts need not add up to it.
      applied += e->status == "applied";
      conflicts += e->status == "conflict";
      ++edit_ops[e->operation];
      if (e->reason) ++reasons[*e->reason];
    } else if (const auto* v = std::get_if<VerifyTelemetry>(&event)) {
      verify_ms = saturating_add(verify_ms, v->duration_ms);
      // Any result other than "passed" or "failed" lands in inconclusive, so the three counts add
      // up to the total.
      if (v->overall == "passed") ++passed;
      else if (v->overall == "failed") ++failed;
      else ++inconclusive;
      ++verifies;
      for (const auto& check : v->checks) {
        auto& [runs, check_failed] = checks[check.id];
        ++runs;
        check_failed += check.status == "failed";
        // Codes are counted per occurrence: one code reported by two checks of the same run counts
        // twice.
        for (const auto& code : check.failure_codes) ++codes[code];
      }
    } else if (const auto* i = std::get_if<IndexTelemetry>(&event)) {
      index_ms = saturating_add(index_ms, i->duration_ms);
      truncated += i->truncated;
      timed_out += i->timed_out;
      ++index_ops[i->operation];
      ++indexes;
    }
  }
  std::vector<std::pair<std::string, std::uint64_t>> top(codes.begin(), codes.end());
  // Highest count first, ties by code, because the hash map's order is unspecified and would
  // otherwise show through. Counts of B 3, A 3 and C 5 come out as C, A, B.
  std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  // The size test matters: resize on a shorter list would pad it with empty codes counted 0.
  if (top.size() > kTopFailureCodes) top.resize(kTopFailureCodes);

  ordered_json window;
  // Without events there is no front or back to read, so both bounds are null and the count is 0.
  window["from"] = events.empty() ? ordered_json(nullptr) : ordered_json(telemetry_timestamp(events.front()));
  window["to"] = events.empty() ? ordered_json(nullptr) : ordered_json(telemetry_timestamp(events.back()));
  window["count"] = events.size();
  ordered_json by_check = ordered_json::object();
  for (const auto& [id, counts] : checks)
    by_check[id] = ordered_json{{"total", counts.first}, {"failed", counts.second}};
  ordered_json top_codes = ordered_json::array();
  for (const auto& [code, n] : top) top_codes.push_back(ordered_json{{"code", code}, {"count", n}});
  return ordered_json{
      {"window", std::move(window)},
      {"edits",
       {{"total", edits},
        {"applied", applied},
        {"conflicts", conflicts},
        {"conflictRate", ratio(conflicts, edits)},
        {"byOperation", counts_json(edit_ops)},
        {"byReason", counts_json(reasons)}}},
      {"verification",
       {{"total", verifies},
        {"passed", passed},
        {"failed", failed},
        {"inconclusive", inconclusive},
        {"passRate", ratio(passed, verifies)},
        {"avgDurationMs", ratio(verify_ms, verifies)},
        {"byCheck", std::move(by_check)},
        {"topFailureCodes", std::move(top_codes)}}},
      {"index",
       {{"total", indexes},
        {"byOperation", counts_json(index_ops)},
        {"truncated", truncated},
        {"timedOut", timed_out},
        {"avgDurationMs", ratio(index_ms, indexes)}}},
  };
}

Result<json> harness_record_telemetry_event(const host::Invocation& inv) {
  // The event is parsed first, so a malformed one is refused before the store is loaded.
  auto event = TRY(inv.arg<TelemetryEvent>("event"));
  auto store = TRY(loaded_telemetry(inv));
  TRY_STATUS(record_telemetry_event(*store, std::move(event)));
  return nullptr;
}

host::Answer harness_get_telemetry_events(const host::Invocation& inv) {
  auto store = TRY(loaded_telemetry(inv));
  ordered_json out = ordered_json::array();
  for (const auto& e : telemetry_events(*store)) out.push_back(to_json(e));
  return out;
}

host::Answer harness_get_telemetry_summary(const host::Invocation& inv) {
  auto store = TRY(loaded_telemetry(inv));
  // The summary sorts its by-value parameter, so the store's own order is left alone.
  return telemetry_summary(telemetry_events(*store));
}

Result<json> harness_clear_telemetry(const host::Invocation& inv) {
  auto store = TRY(loaded_telemetry(inv));
  TRY_STATUS(clear_telemetry(*store));
  return nullptr;
}

}  // namespace torvanel::harness
