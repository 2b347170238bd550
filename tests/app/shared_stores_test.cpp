// Two processes on one home change the same store at the same time: every change is kept and
// every file parses. Stores with commands are changed through two `torvanel-call --stdio`
// processes; the others by two copies of this test program running their store's own code.
#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/json.hpp"
#include "host/plugins/store.hpp"
#include "modules/harness/jobs/job_store.hpp"
#include "modules/harness/jobs/store_loading.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"
#include "modules/harness/subagents/subagent_registry.hpp"
#include "modules/harness/team/team_tasks.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWorkerVariable = "TORVANEL_STORE_WORKER";
constexpr int kTimeoutMs = 90'000;

// A store's file as JSON (null when it is missing or does not parse).
json file_json(const fs::path& path) { return json::parse(testing::read_text(path), nullptr, false, true); }

std::size_t array_size(const json& value) { return value.is_array() ? value.size() : 0; }

struct Row {
  std::string name;
  int changes;  // per process
  // The request a --stdio process sends for its change `i`; empty: the worker makes it.
  std::function<json(int process, int i)> request;
  // How many of the changes the store's file holds; nullopt when it does not parse.
  std::function<std::optional<std::size_t>()> kept;
};

// What a worker process does for one row, in its own process and its own store value; the
// changes it made without an error.
int run_worker(const std::string& row, int process, int changes) {
  const std::string tag = fmt::format("p{}", process);
  int made = 0;
  auto count = [&](const auto& outcome) {
    if (outcome) ++made;
    else std::cerr << "store error: " << outcome.error() << "\n";
  };
  if (row == "jobs") {
    harness::JobStore store;
    harness::load_job_store(store);
    for (int i = 0; i < changes; ++i) {
      harness::JobSpec spec;
      spec.command = fmt::format("{}-{}", tag, i);
      (void)harness::new_job_record(store, tag, harness::JobKind::Shell, spec);
      ++made;  // the job's file is counted afterwards
    }
  } else if (row == "child records") {
    harness::SubagentRegistry registry;
    harness::init_harness_dir(registry);
    for (int i = 0; i < changes; ++i) {
      harness::SpawnRequest request;
      request.parent_session_id = request.root_session_id = "parent";
      request.requested_name = fmt::format("{}-{}", tag, i);
      request.role = "worker";
      request.objective = "count";
      count(harness::spawn_subagent(registry, request));
    }
  } else if (row == "team board") {
    harness::TeamStore store;
    harness::init_harness_dir(store);
    for (int i = 0; i < changes; ++i)
      count(harness::handle_team_task_create(store, "team", fmt::format("{}-{}", tag, i), "d", {}, {}));
  } else if (row == "page store") {
    host::plugins::Store store(app_dirs::data_dir() / "settings.json", json::object(), std::nullopt, nullptr);
    if (auto loaded = store.load(); !loaded) std::cerr << "store error: " << loaded.error() << "\n";
    for (int i = 0; i < changes; ++i) {
      store.set(fmt::format("{}-{}", tag, i), i);
      count(store.save());
    }
  }
  return made;
}

TEST(SharedStoreWorker, Run) {
  if (!std::getenv(std::string(kWorkerVariable).c_str())) GTEST_SKIP() << "run by SharedStores only";
  std::string row;
  int process = 0, changes = 0;
  std::getline(std::cin, row);
  std::cin >> process >> changes;
  // Told on standard output, so a worker that read no row, or made no change, is seen.
  std::cout << "\nworker made " << run_worker(row, process, changes) << " changes of " << row << "\n";
}

std::vector<Row> rows() {
  const fs::path local = app_dirs::local_data_dir(), data = app_dirs::data_dir();
  auto counted = [](fs::path path, std::function<std::size_t(const json&)> count) {
    return [path, count]() -> std::optional<std::size_t> {
      json value = file_json(path);
      if (value.is_discarded()) return std::nullopt;
      return count(value);
    };
  };
  auto named = [](const json& list, const char* key) {
    std::size_t n = 0;
    for (const auto& item : list)
      if (item.is_object() && item.value(key, "").starts_with("p")) ++n;
    return n;
  };
  return {
      {"bots", 200,
       [](int p, int i) {
         return json{{"command", "bots_create"}, {"args", {{"patch", {{"name", fmt::format("p{}-{}", p, i)}}}}}};
       },
       counted(local / "torvanel/bots.json",
               [=](const json& v) { return named(v.value("bots", json::array()), "name"); })},
      {"memory", 200,
       [](int p, int i) {
         return json{{"command", "harness_memory_upsert"},
                     {"args",
                      {{"input",
                        {{"kind", "fact"},
                         {"scope", "global"},
                         {"projectKey", ""},
                         {"title", fmt::format("p{}-{}", p, i)},
                         {"content", "kept"},
                         {"sessionId", "s"}}}}}};
       },
       counted(local / "harness-memory.json",
               [=](const json& v) { return named(v.value("items", json::array()), "title"); })},
      {"acp agents", 200,
       [](int p, int i) {
         return json{
             {"command", "acp_save_agent"},
             {"args",
              {{"entry",
                {{"id", fmt::format("p{}-{}", p, i)}, {"name", "n"}, {"description", "d"}, {"command", "true"}}}}}};
       },
       counted(data / "harness/acp_agents.json", [=](const json& v) { return named(v, "id"); })},
      // Switches off the agents the row above saved.
      {"acp disabled", 200,
       [](int p, int i) {
         return json{{"command", "acp_set_agent_enabled"},
                     {"args", {{"agentId", fmt::format("p{}-{}", p, i)}, {"enabled", false}}}};
       },
       counted(data / "harness/acp_disabled.json", [](const json& v) { return array_size(v); })},
      // Schedules and jobs keep at most 200: two times 100.
      {"schedules", 100,
       [](int p, int i) {
         return json{{"command", "harness_execute_tool"},
                     {"args",
                      {{"tool", "schedule_create"},
                       {"permissionMode", "full"},
                       {"args", {{"prompt", fmt::format("p{}-{}", p, i)}, {"delay_secs", 3600}}}}}};
       },
       counted(local / "torvanel/schedules.json", [=](const json& v) { return named(v, "prompt"); })},
      {"jobs", 100, nullptr,
       counted(local / "torvanel/jobs.json",
               [](const json& v) {
                 std::size_t n = 0;
                 for (const auto& job : v)
                   if (job.is_object() && job.contains("spec") && job["spec"].value("command", "").starts_with("p"))
                     ++n;
                 return n;
               })},
      {"team board", 200, nullptr,
       counted(local / "harness/teams/team.json",
               [=](const json& v) { return named(v.value("tasks", json::array()), "subject"); })},
      {"child records", 200, nullptr,
       counted(local / "harness/children/parent.json", [=](const json& v) { return named(v, "name"); })},
      {"telemetry", 200,
       [](int p, int i) {
         return json{{"command", "harness_record_telemetry_event"},
                     {"args",
                      {{"event",
                        {{"type", "edit"},
                         {"id", fmt::format("p{}-{}", p, i)},
                         {"timestamp", i},
                         {"path", "f"},
                         {"operation", "edit"},
                         {"status", "applied"},
                         {"durationMs", 1}}}}}};
       },
       counted(data / "harness-telemetry.json", [=](const json& v) { return named(v, "id"); })},
      {"permission rules", 200,
       [](int p, int i) {
         return json{{"command", "harness_save_permission_rule"},
                     {"args", {{"tool", "bash_run"}, {"pattern", fmt::format("p{}-{}", p, i)}, {"action", "allow"}}}};
       },
       counted(data / "ai-permissions.json", [=](const json& v) { return named(v, "pattern"); })},
      {"page store", 200, nullptr,
       counted(data / "settings.json", [](const json& v) { return v.is_object() ? v.size() : 0; })},
  };
}

// One process's run of a row; the answer lines that were errors.
std::vector<std::string> run_process(const Row& row, int process) {
  testing::ProgramRun run;
  if (row.request) {
    std::string input;
    for (int i = 0; i < row.changes; ++i) {
      json line = row.request(process, i);
      line["id"] = i;
      input += line.dump() + "\n";
    }
    run = testing::run_program({testing::built_program("torvanel-call"), "--stdio"}, input, kTimeoutMs);
  } else {
    run = testing::run_program({"/proc/self/exe", "--gtest_filter=SharedStoreWorker.Run"},
                               fmt::format("{}\n{} {}\n", row.name, process, row.changes), kTimeoutMs);
  }
  std::vector<std::string> errors;
  if (run.exit_code != 0) errors.push_back(fmt::format("exit {}: {}", run.exit_code, run.err));
  std::istringstream lines(run.out);
  int answered = 0;
  for (std::string line; std::getline(lines, line);) {
    json parsed = json::parse(line, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("id") || parsed.contains("channel")) continue;
    ++answered;
    if (parsed.contains("error")) errors.push_back(parsed["error"].dump());
    // A tool's own refusal is an answer too.
    if (parsed.contains("result") && parsed["result"].is_object() && parsed["result"].value("success", true) == false)
      errors.push_back(parsed["result"].dump());
  }
  if (row.request && answered != row.changes) errors.push_back(fmt::format("{} answers", answered));
  if (!row.request && run.err.find("store error: ") != std::string::npos) errors.push_back(run.err);
  const std::string made = fmt::format("worker made {} changes of {}\n", row.changes, row.name);
  if (!row.request && run.out.find(made) == std::string::npos)
    errors.push_back(fmt::format("the worker did not make its {} changes: {}{}", row.changes, run.out, run.err));
  return errors;
}

// The files a store sets aside (damaged, unreadable) or falls back on (last good), which tell how a lost change went.
std::string set_aside_files(const fs::path& home) {
  std::string out;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(home, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".corrupt") != std::string::npos || name.find(".last-good") != std::string::npos ||
        name.find(".unreadable") != std::string::npos)
      out += " " + fs::relative(entry.path(), home).string();
  }
  return out.empty() ? " none" : out;
}

TEST(SharedStores, TwoProcessesKeepEveryChange) {
  testing::TempHome home;
  testing::ScopedEnv worker(std::string(kWorkerVariable), "1");
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    auto first = std::async(std::launch::async, [&] { return run_process(row, 0); });
    auto second = std::async(std::launch::async, [&] { return run_process(row, 1); });
    const auto errors_0 = first.get(), errors_1 = second.get();
    // The messages carry "error: " and "Expected", which a CI log's excerpt of a failure keeps.
    EXPECT_TRUE(errors_0.empty()) << row.name << " error: " << errors_0.front();
    EXPECT_TRUE(errors_1.empty()) << row.name << " error: " << errors_1.front();
    EXPECT_EQ(row.kept(), std::optional<std::size_t>(2 * row.changes))
        << "Expected every change of " << row.name
        << " kept; files set aside or kept as last good:" << set_aside_files(home.home());
  }
}

}  // namespace
}  // namespace torvanel
