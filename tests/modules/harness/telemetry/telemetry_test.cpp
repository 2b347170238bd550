// The telemetry store (ids, the 500 cap, loading and merging, the file and its damage) and its
// four commands, including the summary and two torvanel-call processes on one folder.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "modules/harness/area.hpp"
#include "modules/harness/telemetry/telemetry_commands.hpp"
#include "modules/harness/telemetry/telemetry_store.hpp"
#include "support/command_call.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

std::string golden(const char* name) {
  return testing::read_text(fs::path(TORVANEL_SOURCE_DIR "/tests/modules/harness/telemetry") / name);
}

TelemetryEvent edit(std::uint64_t ts, std::string id = "e", std::string status = "applied", std::string op = "edit") {
  return EditTelemetry{std::move(id), ts, "p", std::move(op), std::move(status), {}, {}, {}, 1};
}

std::vector<std::string> ids(const std::vector<TelemetryEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(std::visit([](const auto& x) { return x.id; }, e));
  return out;
}

struct Telemetry : ::testing::Test {
  testing::TempHome home;
  std::int64_t now = 1'700'000'000'000;
  ScopedTestClock clock{[this] { return now; }};
  TelemetryStore store;
  fs::path file() const { return home.data_home() / "app.torvanel/harness-telemetry.json"; }
};

TEST_F(Telemetry, IdsAndTheCapOnAnUnboundStore) {
  EXPECT_EQ(telemetry_event_id(store, "edit"), "edit-1700000000000-1");
  EXPECT_EQ(telemetry_event_id(store, "index"), "index-1700000000000-2");
  for (int i = 1; i <= 501; ++i) EXPECT_TRUE(record_telemetry_event(store, edit(1000 - i, std::to_string(i))));
  auto events = telemetry_events(store);
  ASSERT_EQ(events.size(), 500u);
  EXPECT_EQ(ids(events).front(), "2");  // by position, whatever the timestamps
  EXPECT_EQ(ids(events).back(), "501");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Telemetry, LoadMergesTheNewest500OnceAndWritesCompactGoldenBytes) {
  std::vector<TelemetryEvent> on_disk;
  for (int i = 0; i < 700; ++i) on_disk.push_back(edit(700 - i, "f" + std::to_string(700 - i)));
  testing::write_text(file(), telemetry_file_text(on_disk));
  EXPECT_TRUE(record_telemetry_event(store, edit(500, "memory")));  // before the first load
  load_telemetry_store(store);
  auto events = telemetry_events(store);
  ASSERT_EQ(events.size(), 500u);
  EXPECT_EQ(ids(events)[0], "f202");    // 701 events: the 201 oldest go
  EXPECT_EQ(ids(events)[298], "f500");  // the file's event first on an equal timestamp
  EXPECT_EQ(ids(events)[299], "memory");
  EXPECT_EQ(ids(events).back(), "f700");

  testing::write_text(file(), "[]");
  load_telemetry_store(store);  // same path: read again only because another writer replaced it
  EXPECT_EQ(telemetry_events(store).size(), 0u);

  EXPECT_TRUE(clear_telemetry(store));
  EXPECT_EQ(testing::read_text(file()), "[]");
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto parsed = parse_json_strict(golden("golden-events.json"));
  ASSERT_TRUE(parsed);
  for (const auto& e : *parsed) EXPECT_TRUE(record_telemetry_event(store, *read_telemetry_event(e)));
  EXPECT_EQ(testing::read_text(file()), golden("golden-events.json"));
  // Absent flags and nulls read as absent.
  auto index = read_telemetry_event(json::parse(
      R"({"type":"index","id":"i","timestamp":1,"operation":"search","durationMs":1,"truncated":false,"resultCount":null})"));
  ASSERT_TRUE(index);
  EXPECT_FALSE(std::get<IndexTelemetry>(*index).timed_out);
  EXPECT_FALSE(std::get<IndexTelemetry>(*index).result_count);
}

TEST_F(Telemetry, UnreadableRecordsAndADamagedFile) {
  const char* unreadable[] = {
      R"({"id":"x","timestamp":1})",
      R"({"type":"other","id":"x","timestamp":1})",
      R"({"type":"edit","id":"x","timestamp":-1,"path":"p","operation":"o","status":"s","durationMs":1})",
      R"({"type":"edit","id":"x","timestamp":1.5,"path":"p","operation":"o","status":"s","durationMs":1})",
      R"({"type":"edit","id":"x","timestamp":1,"operation":"o","status":"s","durationMs":1})",
      R"({"type":"verify","id":"v","timestamp":1,"project":"p","overall":"passed","durationMs":1,)"
      R"("checks":[{"id":"c","status":"failed","durationMs":1,"failureCount":1}]})",
      R"("edit")",
  };
  for (const char* text : unreadable) EXPECT_FALSE(read_telemetry_event(json::parse(text))) << text;

  // One check without failureCodes makes the whole file unreadable.
  const std::string damaged = std::string("[") + golden("golden-events.json").substr(1, 100) + "]";
  const std::string bad_verify = std::string("[") + unreadable[5] + "]";
  for (const std::string& bytes : {bad_verify, std::string("[1,"), std::string("[] x"), damaged}) {
    SCOPED_TRACE(bytes);
    TelemetryStore fresh;
    fs::remove_all(file().parent_path());
    testing::write_text(file(), bytes);
    EXPECT_TRUE(record_telemetry_event(fresh, edit(5, "before")));
    load_telemetry_store(fresh);
    EXPECT_EQ(ids(telemetry_events(fresh)), std::vector<std::string>{"before"});
    EXPECT_EQ(testing::read_text(file()), bytes);  // nothing is written by a load
    now += 1;
    EXPECT_TRUE(record_telemetry_event(fresh, edit(6, "after")));
    const fs::path aside = file().string() + ".corrupt-" + std::to_string(now);
    EXPECT_EQ(testing::read_text(aside), bytes);
    EXPECT_EQ(json::parse(testing::read_text(file())).size(), 2u);
  }
}

TEST_F(Telemetry, ConcurrentRecordersLeaveTheFinalListOnDisk) {
  load_telemetry_store(store);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 20; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(record_telemetry_event(store, edit(t * 100 + i, fmt::format("{}-{}", t, i))));
    });
  threads.clear();
  auto on_disk = parse_json_strict(testing::read_text(file()));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(*on_disk, json::parse(telemetry_file_text(telemetry_events(store))));
  EXPECT_EQ(on_disk->size(), 500u);
}

TEST(TelemetrySummary, CountsRatesAndTopCodes) {
  EXPECT_EQ(dump_json(telemetry_summary({})), golden("golden-empty-summary.json"));

  std::vector<TelemetryEvent> events{edit(30, "a"), edit(10, "b", "Applied"), edit(20, "c", "conflicts"),
                                     edit(40, "d", "conflict", "patch")};
  std::get<EditTelemetry>(events[3]).reason = "REVISION_MISMATCH";
  const std::pair<const char*, int> codes[] = {{"E3b", 3}, {"E3a", 3}, {"E2c", 2}, {"E2a", 2}, {"E2b", 2}, {"E1", 1}};
  VerifyCheckTelemetry check{"tsc", "failed", 1, 0, {}};
  for (const auto& [code, n] : codes)
    for (int i = 0; i < n; ++i) check.failure_codes.push_back(code);
  events.push_back(VerifyTelemetry{"v1", 5, "p", "failed", std::numeric_limits<std::uint64_t>::max() - 1, {check}});
  events.push_back(VerifyTelemetry{"v2", 50, "p", "passed", 10, {{"tsc", "passed", 1, 0, {}}}});
  events.push_back(VerifyTelemetry{"v3", 6, "p", "skipped", 0, {}});
  events.push_back(IndexTelemetry{"i1", 7, "search", 3, true, false, {}});
  events.push_back(IndexTelemetry{"i2", 8, "custom", 0, false, true, 4});
  json s = json::parse(dump_json(telemetry_summary(events)));
  EXPECT_EQ(s["window"], (json{{"from", 5}, {"to", 50}, {"count", 9}}));
  EXPECT_EQ(s["edits"]["total"], 4);
  EXPECT_EQ(s["edits"]["applied"], 1);
  EXPECT_EQ(s["edits"]["conflicts"], 1);
  EXPECT_EQ(s["edits"]["conflictRate"], 0.25);
  EXPECT_EQ(s["edits"]["byOperation"], (json{{"edit", 3}, {"patch", 1}, {"write", 0}}));
  EXPECT_EQ(s["edits"]["byReason"], (json{{"REVISION_MISMATCH", 1}}));
  EXPECT_EQ(s["verification"]["inconclusive"], 1);
  EXPECT_EQ(s["verification"]["byCheck"], (json{{"tsc", {{"total", 2}, {"failed", 1}}}}));
  EXPECT_EQ(s["verification"]["avgDurationMs"],
            static_cast<double>(std::numeric_limits<std::uint64_t>::max()) / 3.0);  // the sum saturates
  EXPECT_EQ(s["verification"]["topFailureCodes"],
            json::parse(R"([{"code":"E3a","count":3},{"code":"E3b","count":3},{"code":"E2a","count":2},)"
                        R"({"code":"E2b","count":2},{"code":"E2c","count":2}])"));
  EXPECT_EQ(s["index"]["byOperation"]["custom"], 1);
  EXPECT_EQ(s["index"]["truncated"], 1);
  EXPECT_EQ(s["index"]["timedOut"], 1);
  EXPECT_EQ(s["index"]["avgDurationMs"], 1.5);
  const std::string text = dump_json(telemetry_summary({edit(1)}));
  EXPECT_NE(text.find("\"conflictRate\":0.0"), std::string::npos) << text;
}

TEST(TelemetryCommands, RecordThroughOneProcessSummariseInAnother) {
  testing::TempHome home;
  host::AppContext ctx;
  auto state = std::make_shared<HarnessState>();
  ASSERT_TRUE(ctx.states.manage(state));
  static constexpr auto kRows = commands();
  auto refused = testing::call_command(kRows, "harness_record_telemetry_event", {{"event", {{"type", "edit"}}}}, ctx);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("missing field `id`"), std::string::npos) << refused.error();
  EXPECT_EQ(*testing::call_command(kRows, "harness_get_telemetry_events", json::object(), ctx), json::array());

  const std::string call = testing::built_program("torvanel-call");
  const auto event = json::parse(golden("golden-events.json"))[2];
  auto recorded = testing::run_program({call, "harness_record_telemetry_event", json{{"event", event}}.dump()});
  ASSERT_EQ(recorded.exit_code, 0) << recorded.out << recorded.err;
  auto summary = testing::run_program({call, "harness_get_telemetry_summary"});
  ASSERT_EQ(summary.exit_code, 0) << summary.out << summary.err;
  json s = json::parse(summary.out);
  EXPECT_EQ(s["verification"]["failed"], 1);
  EXPECT_EQ(s["verification"]["topFailureCodes"], json::parse(R"([{"code":"TS2304","count":2}])"));
  auto cleared = testing::run_program({call, "harness_clear_telemetry"});
  EXPECT_EQ(cleared.exit_code, 0);
  EXPECT_EQ(testing::read_text(home.data_home() / "app.torvanel/harness-telemetry.json"), "[]");
}

}  // namespace
}  // namespace torvanel::harness
