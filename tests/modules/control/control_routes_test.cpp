// The control plane's routes over real loopback connections: matching and the fixed answers,
// the bot, schedule, job and session routes on real stores, remote prompts whose turns run
// against the loopback fake provider, and jobs that run, fail and stay cancelled.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "control_client.hpp"
#include "modules/bots/commands.hpp"
#include "modules/bots/prompt.hpp"
#include "modules/bots/store.hpp"
#include "modules/control/control_routes.hpp"
#include "modules/control/control_work.hpp"
#include "modules/harness/jobs/job_store.hpp"
#include "modules/harness/jobs/schedule_runner.hpp"
#include "modules/harness/journal/journal.hpp"
#include "modules/harness/loop_driver/turn_entry.hpp"
#include "modules/shell/shell_state.hpp"
#include "modules/workspace/registry.hpp"
#include "support/command_call.hpp"
#include "support/fake_provider.hpp"
#include "support/temp_home.hpp"

namespace torvanel::control::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using torvanel::testing::FakeProvider;
using torvanel::testing::ProviderReply;
using torvanel::testing::stream_reply;

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

struct Reply {
  std::string status;  // "200 OK" ...
  json body;
  std::string raw;
  std::string received;  // the whole answer, head included
};

class ControlRoutesTest : public ControlServerFixture {
 protected:
  ControlRoutesTest() {
    // These tests wait for no time-out; a loaded machine must not drop a request unanswered.
    state->options.timings.read_timeout = std::chrono::milliseconds(10'000);
    EXPECT_TRUE(app.states.manage(bots));
    EXPECT_TRUE(app.states.manage(registry));
    EXPECT_TRUE(app.states.manage(shells));
    bots::set_bots_dir(*bots, home.home() / "bots");
    fs::create_directories(root);
    fs::create_directories(outside);
    EXPECT_TRUE(workspace::workspace_registry_register(*registry, root));
    {
      std::lock_guard lock(harness->jobs->dir_mutex);
      harness->jobs->dir = home.home() / "jobstore";
    }
    fs::create_directories(home.home() / "jobstore" / "jobs");
    // Turns go to the fake provider; every request the runner gets is kept.
    state->work->set_turn_runner([this](harness::HarnessStartTurnRequest r, host::AppContext* a,
                                        harness::HarnessState s, harness::TurnSink sink, const CancelToken* stop) {
      {
        std::lock_guard lock(seen_mutex);
        seen.push_back(r);
      }
      if (!real_turns) return Status(ok());
      r.model_id = "ollama:" + r.model_id;
      r.local_settings.ollama_base_url = fake.url("");
      return harness::harness_run_stoppable_turn(std::move(r), a, std::move(s), std::move(sink), stop);
    });
    fake.reply_with(stream_reply(false, "hello there", {}, {}, 3));
  }
  ~ControlRoutesTest() override {
    fake.release();
    EXPECT_TRUE(state->work->wait_idle(20s));
  }

  Reply send(std::string_view method, std::string_view target, std::string_view body = {}) {
    std::string request =
        std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nAuthorization: Bearer " + token() + "\r\n";
    if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + std::string(body);
    std::string got = exchange(port(), request);
    Answer a = parse_answer(got);
    Reply r;
    r.received = got;
    r.status = a.status_line.size() > 9 ? a.status_line.substr(9) : a.status_line;
    r.raw = a.body;
    r.body = json::parse(a.body, nullptr, false);
    return r;
  }
  Reply post(std::string_view target, const json& body) { return send("POST", target, body.dump()); }

  std::vector<harness::HarnessStartTurnRequest> requests_seen() {
    std::lock_guard lock(seen_mutex);
    return seen;
  }
  json job_view(const std::string& id) {
    Reply all = send("GET", "/jobs");
    EXPECT_EQ(all.status, "200 OK") << all.received;
    for (const auto& j : all.body["jobs"])
      if (j["id"] == id) return j;
    return nullptr;
  }
  bool job_finished(const std::string& id) {
    json j = job_view(id);
    return j.is_object() && !j["finishedAt"].is_null() && state->work->active() == 0;
  }

  std::shared_ptr<bots::BotStore> bots = std::make_shared<bots::BotStore>();
  std::shared_ptr<workspace::WorkspaceRegistry> registry = std::make_shared<workspace::WorkspaceRegistry>();
  std::shared_ptr<shell::ShellState> shells = std::make_shared<shell::ShellState>();
  fs::path root = home.home() / "project";
  fs::path outside = home.home() / "elsewhere";
  FakeProvider fake;
  std::mutex seen_mutex;
  std::vector<harness::HarnessStartTurnRequest> seen;
  std::atomic<bool> real_turns{false};
};

TEST_F(ControlRoutesTest, MatchingAndTheFixedAnswers) {
  ASSERT_TRUE(start());
  struct Case {
    std::string method, target, body, status, starts;  // `starts`: the raw body's beginning
  } cases[] = {
      {"GET", "/bots/", "", "200 OK", R"({"bots":[)"},
      {"GET", "//bots", "", "200 OK", R"({"bots":[)"},
      {"PUT", "/bots", "", "404 Not Found", R"({"error":"not_found","path":"/bots"})"},
      {"HEAD", "/bots", "", "404 Not Found", R"({"error":"not_found","path":"/bots"})"},
      {"POST", "/", "", "404 Not Found", R"({"error":"not_found","path":"/"})"},
      {"GET", "/unknown", "", "404 Not Found", R"({"error":"not_found","path":"/unknown"})"},
      {"GET", "/jobs/x", "", "404 Not Found", R"({"error":"not_found","path":"/jobs/x"})"},
      {"POST", "/bots", "", "400 Bad Request", R"({"detail":"Invalid bot: )"},
      {"POST", "/bots", "{nope", "400 Bad Request", R"({"detail":"Invalid JSON body: )"},
      {"POST", "/sessions/s1/steer", "[", "400 Bad Request", R"({"detail":"Invalid JSON body: )"},
      {"GET", "/bots/shared-memory", "", "404 Not Found", R"({"error":"Unknown bot"})"},
      {"GET", "/bots/nobody", "", "404 Not Found", R"({"error":"Unknown bot"})"},
      {"GET", "/bots/nobody/prompt", "", "404 Not Found", R"({"error":"This bot no longer exists."})"},
      {"GET", "/bots/nobody/capabilities", "", "404 Not Found", R"({"error":")"},
      {"DELETE", "/bots/builtin:torv", "", "409 Conflict", R"({"error":")"},
      {"PUT", "/bots/shared-memory", R"({"text":5})", "200 OK", R"({"ok":true})"},
      {"GET", "/sessions/a%2Fb/export", "", "200 OK", R"({"records":[],"sessionId":"a/b"})"},
      {"GET", "/sessions/../export", "", "200 OK", R"({"records":[],"sessionId":".."})"},
      {"GET", "/sessions/%C3%A9/export", "", "200 OK", R"({"records":[],"sessionId":"é"})"},
  };
  for (const auto& c : cases) {
    Reply r = send(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_TRUE(r.raw.starts_with(c.starts)) << c.method << " " << c.target << ": " << r.raw;
  }
  EXPECT_EQ(bots::load_bots(*bots).shared_memory, "");
  EXPECT_EQ(send("DELETE", "/bots/builtin:torv").raw, R"({"error":"The orchestrator can't be deleted."})");

  // The prompt route's thread defaults to "main"; the capabilities are the settings' view.
  auto main_prompt = bots::build_bot_system_prompt(*bots, "builtin:torv", "main");
  ASSERT_TRUE(main_prompt);
  EXPECT_EQ(send("GET", "/bots/builtin:torv/prompt").body, (json{{"prompt", *main_prompt}}));
  EXPECT_EQ(send("GET", "/bots/builtin:torv/prompt?threadId=t9").body,
            (json{{"prompt", *bots::build_bot_system_prompt(*bots, "builtin:torv", "t9")}}));
  EXPECT_EQ(send("GET", "/bots/builtin:torv/capabilities").body,
            bots::write_bot_settings_json(*bots::load_bot_run_settings(*bots, "builtin:torv")));
}

TEST_F(ControlRoutesTest, BotChangesAnswerSortedRecordsAndAFailedSaveKeepsTheStore) {
  ASSERT_TRUE(start());
  Reply created = post("/bots", json{{"name", "Helper"}});
  ASSERT_EQ(created.status, "201 Created") << created.raw;
  const json bot = created.body["bot"];
  const std::string id = bot["id"];
  std::vector<std::string> keys;
  for (auto it = bot.begin(); it != bot.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // The command writes the same bot in its field order.
  auto by_command = torvanel::testing::call_command_ordered(bots::kBotCommands, "bots_get", json{{"botId", id}}, app);
  ASSERT_TRUE(by_command);
  EXPECT_EQ(json(*by_command), bot);
  EXPECT_NE(by_command->dump(), bot.dump());

  EXPECT_EQ(send("PATCH", "/bots/" + id, R"({"name":"Renamed"})").body["bot"]["name"], "Renamed");
  EXPECT_EQ(post("/bots/" + id + "/duplicate", json(nullptr)).status, "201 Created");
  EXPECT_EQ(send("DELETE", "/bots/" + id).body, (json{{"removed", true}}));

  // bots.json cannot be replaced (a folder stands in its place): 500, and nothing changed.
  const fs::path file = *bots::bots_json_path(*bots);
  fs::remove(file);
  fs::create_directories(file / "blocker");
  Reply refused = post("/bots", json{{"name", "Lost"}});
  EXPECT_EQ(refused.status, "500 Internal Server Error");
  EXPECT_TRUE(refused.body["error"].get<std::string>().starts_with("could not persist registry: ")) << refused.raw;
  const Reply listed = send("GET", "/bots");
  for (const auto& b : listed.body["bots"]) EXPECT_NE(b["name"], "Lost");
}

TEST_F(ControlRoutesTest, ARemotePromptRunsATurnWhoseEventsReachTheStreamAndTheJournal) {
  real_turns = true;
  ASSERT_TRUE(start());
  RawClient stream(port());
  stream.send("GET /sessions/s1/events HTTP/1.1\r\nAuthorization: Bearer " + token() + "\r\n\r\n");
  ASSERT_TRUE(stream.read_until("control-ready"));

  Reply r = post("/sessions/s1/prompt", json{{"modelId", "m"},
                                             {"messages", json::array({{{"role", "user"}, {"content", "hi"}}})},
                                             {"permissionMode", "full"},
                                             {"type", "x"}});
  EXPECT_EQ(r.status, "202 Accepted");
  EXPECT_EQ(r.raw, R"({"accepted":true})");
  ASSERT_TRUE(stream.read_until(R"("type":"finish")"));
  EXPECT_NE(stream.received().find(R"("type":"text-delta")"), std::string::npos);
  ASSERT_TRUE(state->work->wait_idle(10s));

  // The turn's events are journaled (its stream parts only go live) and reached the stream too.
  auto journal = harness::read_session_journal(*harness->journal, "s1", 0);
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back().event.value("type", ""), "finish");
  for (const auto& rec : journal)
    EXPECT_NE(stream.received().find(dump_json(rec.event)), std::string::npos) << dump_json(rec.event);

  auto seen_now = requests_seen();
  ASSERT_EQ(seen_now.size(), 1u);
  EXPECT_EQ(seen_now[0].session_id, "s1");
  EXPECT_EQ(seen_now[0].model_id, "m");
  EXPECT_EQ(seen_now[0].permission_mode, harness::PermissionMode::ApproveSafe);
  EXPECT_FALSE(seen_now[0].bot_id);
  EXPECT_TRUE(seen_now[0].allowed_roots.empty());
}

TEST_F(ControlRoutesTest, ThePromptReaderAndTheRootCheck) {
  ASSERT_TRUE(start());
  const fs::path link = home.home() / "link";
  fs::create_directory_symlink(root, link);
  const std::string msgs = R"([{"role":"user","content":"hi"}])";
  struct Case {
    std::string body;
    std::string detail;  // empty: accepted
  } cases[] = {
      {R"(["m",[]])", ""},
      {R"({"modelId":"m","messages":[],"temperature":1})", ""},
      {R"({"modelId":"m","messages":[],"workspaceRoot":")" + link.string() + "\"}", ""},
      {R"(["m",[],null,null,null,null,null,null,null])",
       "Invalid prompt payload: invalid length 9, expected struct RemotePrompt with 8 elements"},
      {R"(["m"])", "Invalid prompt payload: invalid length 1, expected struct RemotePrompt with 8 elements"},
      {R"({"modelId":"m","messages":[],"maxTokens":-1})", "Invalid prompt payload: invalid "},
      {R"({"modelId":"m","messages":[],"maxTokens":1.5})", "Invalid prompt payload: invalid "},
      {R"({"messages":)" + msgs + "}", "Invalid prompt payload: missing field `modelId`"},
      {R"({"modelId":"m","modelId":"n","messages":[]})", "Invalid prompt payload: duplicate field `modelId`"},
      {R"("m")", "Invalid prompt payload: invalid type: string \"m\", expected struct RemotePrompt"},
      {"", "Invalid prompt payload: invalid type: null, expected struct RemotePrompt"},
      {R"({"modelId":"m","messages":[],"workspaceRoot":")" + outside.string() + "\"}",
       "Invalid prompt payload: workspaceRoot is outside the authorized workspace: " + outside.string()},
  };
  std::size_t accepted = 0;
  for (const auto& c : cases) {
    Reply r = send("POST", "/sessions/s9/prompt", c.body);
    if (c.detail.empty()) {
      EXPECT_EQ(r.status, "202 Accepted") << c.body << ": " << r.raw;
      ++accepted;
    } else {
      EXPECT_EQ(r.status, "400 Bad Request") << c.body;
      EXPECT_EQ(r.body["error"], "bad_request");
      EXPECT_TRUE(r.body["detail"].get<std::string>().starts_with(c.detail)) << c.body << ": " << r.raw;
    }
  }
  ASSERT_TRUE(state->work->wait_idle(10s));
  auto got = requests_seen();
  ASSERT_EQ(got.size(), accepted);
  EXPECT_FALSE(got[0].provider || got[0].workspace_root || got[0].system_prompt || got[0].max_tokens ||
               got[0].temperature || got[0].thinking_level);
  std::optional<float> temperature;
  std::optional<std::string> linked_root;
  for (const auto& g : got) {
    if (g.temperature) temperature = g.temperature;
    if (g.workspace_root) linked_root = g.workspace_root;
  }
  EXPECT_EQ(temperature, 1.0f);
  EXPECT_EQ(linked_root, fs::canonical(root).string());
}

TEST_F(ControlRoutesTest, VerificationJobsRunInAuthorisedRootsAndRecordTheirEnd) {
  ASSERT_TRUE(start());
  torvanel::testing::write_text(root / "package.json", R"({"name":"p","scripts":{"test":"exit 0"}})");
  Reply r = post("/jobs", json{{"kind", " Verify "}, {"spec", {{"workspaceRoot", root.string()}}}});
  ASSERT_EQ(r.status, "202 Accepted") << r.raw;
  const std::string id = r.body["job"]["id"];
  EXPECT_EQ(r.body["job"]["kind"], "verification");
  EXPECT_EQ(r.body["job"]["sessionId"], "control");
  ASSERT_TRUE(eventually([&] { return job_finished(id); }, 60s));
  json done = job_view(id);
  EXPECT_EQ(done["status"], "succeeded") << done.dump();
  EXPECT_EQ(done["exitCode"], 0);
  EXPECT_TRUE(done["log"].get<std::string>().starts_with("## Verification: PASSED")) << done.dump();

  // No root: the job fails with the verification's own error.
  r = post("/jobs", json{{"kind", "verification"}, {"sessionId", "  "}});
  ASSERT_EQ(r.status, "202 Accepted");
  const std::string rootless = r.body["job"]["id"];
  EXPECT_EQ(r.body["job"]["sessionId"], "control");
  ASSERT_TRUE(eventually([&] { return job_finished(rootless); }));
  done = job_view(rootless);
  EXPECT_EQ(done["status"], "failed");
  EXPECT_TRUE(done["exitCode"].is_null());
  EXPECT_EQ(done["error"], "verification job has no workspace root");
  EXPECT_EQ(done["log"], "verification could not run: verification job has no workspace root");

  // An inconclusive report fails the job with exit code 1 and no error.
  state->work->set_verification_runner([](const harness::JobRecord&, host::AppContext*, const CancelToken*) {
    harness::VerificationReport report;
    report.overall = "inconclusive";
    report.project = "node";
    return Result<harness::VerificationReport>(report);
  });
  r = post("/jobs", json{{"kind", "verify"}, {"sessionId", "s2"}, {"spec", {{"workspaceRoot", root.string()}}}});
  const std::string inconclusive = r.body["job"]["id"];
  EXPECT_EQ(r.body["job"]["sessionId"], "s2");
  ASSERT_TRUE(eventually([&] { return job_finished(inconclusive); }));
  done = job_view(inconclusive);
  EXPECT_EQ(done["status"], "failed");
  EXPECT_EQ(done["exitCode"], 1);
  EXPECT_TRUE(done["error"].is_null());

  // A root outside the authorised ones is refused before any job exists.
  const std::size_t before = send("GET", "/jobs").body["jobs"].size();
  r = post("/jobs", json{{"kind", "verification"}, {"spec", {{"workspaceRoot", outside.string()}}}});
  EXPECT_EQ(r.body["detail"],
            "Invalid job spec: workspaceRoot is outside the authorized workspace: " + outside.string());
  EXPECT_EQ(send("GET", "/jobs").body["jobs"].size(), before);
  std::lock_guard lock(registry->roots_mutex);
  EXPECT_EQ(registry->roots.size(), 1u);
}

TEST_F(ControlRoutesTest, JobRequestRefusalsAndShellJobs) {
  ASSERT_TRUE(start());
  struct Case {
    json body;
    std::string detail;
  } cases[] = {
      {json::object(), "`kind` is required (shell | turn | verification)."},
      {json{{"kind", 3}}, "`kind` is required (shell | turn | verification)."},
      {json{{"kind", "build"}}, "Unknown job kind `build`."},
      {json{{"kind", " Build "}}, "Unknown job kind ` Build `."},
      {json{{"kind", "turn"}, {"spec", {{"shellHandle", -1}}}}, "Invalid job spec: "},
      {json{{"kind", "shell"}, {"spec", {{"command", "  "}, {"cwd", root.string()}}}},
       "A shell job needs `spec.command`."},
      {json{{"kind", "shell"}, {"spec", {{"command", "echo hi"}}}}, "A shell job needs `spec.cwd`."},
      {json{{"kind", "command"}, {"spec", {{"command", "echo hi"}, {"cwd", outside.string()}}}},
       "cwd is outside the authorized workspace: "},
      {json{{"kind", "shell"}, {"spec", {{"command", "rm -rf ~"}, {"cwd", root.string()}}}}, "Refused"},
  };
  for (const auto& c : cases) {
    Reply r = post("/jobs", c.body);
    EXPECT_EQ(r.status, "400 Bad Request") << c.body.dump();
    EXPECT_TRUE(r.body["detail"].get<std::string>().starts_with(c.detail)) << c.body.dump() << ": " << r.raw;
  }
  EXPECT_TRUE(send("GET", "/jobs").body["jobs"].empty());

  // The job waits for a file the test writes after the answer, so the answer always sees it
  // running, however quickly the machine would have run it.
  const std::string command = "while [ ! -e go ]; do sleep 0.02; done; echo hi";
  Reply r = post("/jobs", json{{"kind", "shell"}, {"spec", {{"command", command}, {"cwd", root.string()}}}});
  ASSERT_EQ(r.status, "202 Accepted") << r.received;
  const std::string id = r.body["job"]["id"];
  EXPECT_EQ(r.body["job"]["status"], "running");
  std::ofstream(root / "go") << "";
  ASSERT_TRUE(eventually([&] { return job_view(id)["exitCode"] == 0; }));
  EXPECT_EQ(job_view(id)["status"], "succeeded");
  EXPECT_EQ(job_view(id)["log"], "hi");
}

TEST_F(ControlRoutesTest, ACancelledJobStaysCancelledAndItsWorkStops) {
  ASSERT_TRUE(start());
  // Cancelled while queued: the task finds it no longer queued and runs nothing.
  harness::JobSpec spec;
  spec.prompt = "later";
  auto queued = harness::new_job_record(*harness->jobs, "s1", harness::JobKind::Turn, spec);
  EXPECT_EQ(post("/jobs/" + queued.id + "/cancel", json(nullptr)).body, (json{{"cancelled", true}}));
  run_job_task(*state->work, JobTaskInputs{queued, harness->jobs, nullptr, *harness, &app});
  EXPECT_TRUE(requests_seen().empty());
  EXPECT_EQ(job_view(queued.id)["status"], "cancelled");
  EXPECT_EQ(post("/jobs/" + queued.id + "/cancel", json(nullptr)).body, (json{{"cancelled", false}}));

  // Cancelled while its turn streams: the turn ends cancelled, the job reads cancelled.
  real_turns = true;
  ProviderReply slow = stream_reply(false, "a long answer", {}, {}, 4);
  slow.quiet_after_chunks = 1;
  fake.reply_with(slow);
  Reply r =
      post("/jobs", json{{"kind", "prompt"}, {"sessionId", "s3"}, {"spec", {{"prompt", "go"}, {"modelId", " "}}}});
  ASSERT_EQ(r.status, "202 Accepted");
  const std::string id = r.body["job"]["id"];
  ASSERT_TRUE(eventually([&] { return !fake.requests().empty(); }));
  EXPECT_EQ(requests_seen().back().model_id, "torvanel-auto");
  EXPECT_EQ(requests_seen().back().messages.at(0).content, "go");
  EXPECT_EQ(post("/jobs/" + id + "/cancel", json(nullptr)).body, (json{{"cancelled", true}}));
  ASSERT_TRUE(state->work->wait_idle(10s));
  json done = job_view(id);
  EXPECT_EQ(done["status"], "cancelled");
  EXPECT_EQ(done["log"], "turn completed\nsession: s3\nprompt: go");
  auto journal = harness::read_session_journal(*harness->journal, "s3", 0);
  bool cancelled_event = false;
  for (const auto& rec : journal) cancelled_event |= rec.event.value("type", "") == "session.cancelled";
  EXPECT_TRUE(cancelled_event);

  // A verification whose check sleeps: its process group is killed.
  torvanel::testing::write_text(root / "package.json",
                                R"({"name":"p","scripts":{"test":"echo $$ > check.pid; sleep 5"}})");
  r = post("/jobs", json{{"kind", "verification"}, {"spec", {{"workspaceRoot", root.string()}}}});
  const std::string check = r.body["job"]["id"];
  ASSERT_TRUE(eventually(
      [&] {
        std::ifstream in(root / "check.pid");
        int pid = 0;
        return static_cast<bool>(in >> pid) && pid > 0;
      },
      30s));
  int pid = 0;
  std::ifstream(root / "check.pid") >> pid;
  const auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_EQ(post("/jobs/" + check + "/cancel", json(nullptr)).body, (json{{"cancelled", true}}));
  ASSERT_TRUE(state->work->wait_idle(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 4s);
  EXPECT_TRUE(torvanel::testing::process_ended(pid))
      << torvanel::testing::read_text("/proc/" + std::to_string(pid) + "/stat");
  EXPECT_EQ(job_view(check)["status"], "cancelled");
}

TEST_F(ControlRoutesTest, SessionControlsAndApprovals) {
  ASSERT_TRUE(start());
  EXPECT_EQ(post("/sessions/s1/steer", json{{"prompt", "   "}}).body["detail"], "A steer prompt is required.");
  EXPECT_EQ(post("/sessions/s1/steer", json{{"prompt", 5}}).body["detail"], "A steer prompt is required.");
  EXPECT_EQ(post("/sessions/s1/steer", json{{"prompt", "go on"}}).raw, R"({"status":"turn-ended"})");
  EXPECT_EQ(send("POST", "/sessions/s1/cancel").raw, R"({"cancelled":false})");
  // Between turns the request waits for the session's next turn.
  EXPECT_EQ(send("POST", "/sessions/s1/compact").raw, R"({"requested":true})");

  // During a long turn: steering is sent, compaction requested, then the turn cancelled.
  real_turns = true;
  ProviderReply slow = stream_reply(false, "a long answer", {}, {}, 4);
  slow.quiet_after_chunks = 1;
  fake.reply_with(slow);
  ASSERT_EQ(post("/sessions/s1/prompt",
                 json{{"modelId", "m"}, {"messages", json::array({{{"role", "user"}, {"content", "hi"}}})}})
                .status,
            "202 Accepted");
  ASSERT_TRUE(eventually([&] { return !fake.requests().empty(); }));
  EXPECT_EQ(post("/sessions/s1/steer", json{{"prompt", " go on "}}).raw, R"({"status":"sent"})");
  EXPECT_EQ(send("POST", "/sessions/s1/compact").raw, R"({"requested":true})");
  EXPECT_EQ(send("POST", "/sessions/s1/cancel").raw, R"({"cancelled":true})");
  ASSERT_TRUE(state->work->wait_idle(10s));

  // Approvals: each waiter belongs to a session; only that session's route answers it.
  auto waiter = [&](const std::string& id, const std::string& session) {
    auto slot = std::make_shared<harness::UiWaiterSlot>();
    slot->session_id = session;
    std::lock_guard lock(harness->ui_waiters->mutex);
    harness->ui_waiters->by_id[id] = slot;
    return harness::UiWaiter(slot);
  };
  struct Case {
    json body;
    std::string resolution;
  } cases[] = {
      {json{{"requestId", "r1"}, {"resolution", "Allow_Session"}}, "allow-session"},
      {json{{"requestId", "r1"}}, "deny"},
      {json{{"requestId", "r1"}, {"resolution", " YES "}}, "allow-once"},
      {json{{"requestId", "r1"}, {"resolution", "always"}}, "allow-always"},
      {json{{"requestId", "r1"}, {"resolution", "maybe"}}, "deny"},
  };
  for (const auto& c : cases) {
    auto w = waiter("r1", "s1");
    EXPECT_EQ(post("/sessions/s1/approve", c.body).raw, R"({"resolved":true})") << c.body.dump();
    EXPECT_EQ(w.wait(1s), (json{{"resolution", c.resolution}})) << c.body.dump();
  }
  auto other = waiter("r2", "s2");
  EXPECT_EQ(post("/sessions/s1/approve", json{{"requestId", "r2"}, {"resolution", "allow"}}).raw,
            R"({"resolved":false})");
  {
    std::lock_guard lock(harness->ui_waiters->mutex);
    EXPECT_TRUE(harness->ui_waiters->by_id.contains("r2"));
  }
  EXPECT_EQ(post("/sessions/s2/approve", json{{"requestId", "r2"}, {"resolution", "allow"}}).raw,
            R"({"resolved":true})");
  EXPECT_EQ(post("/sessions/s1/approve", json{{"requestId", 7}}).body["detail"], "requestId is required.");
  EXPECT_EQ(post("/sessions/s1/approve", json{{"requestId", "nobody"}}).raw, R"({"resolved":false})");

  // A waiter of a turn the control plane started: the plane may deny it but never grant it; the
  // window still may.
  auto remote = [&](const std::string& id) {
    auto slot = std::make_shared<harness::UiWaiterSlot>();
    slot->session_id = "s1";
    slot->from_control_plane = true;
    std::lock_guard lock(harness->ui_waiters->mutex);
    harness->ui_waiters->by_id[id] = slot;
    return harness::UiWaiter(slot);
  };
  auto asked = remote("r3");
  for (const char* word : {"allow", "allow-session", "always", "YES"})
    EXPECT_EQ(post("/sessions/s1/approve", json{{"requestId", "r3"}, {"resolution", word}}).raw,
              R"({"resolved":false})")
        << word;
  EXPECT_EQ(post("/sessions/s1/approve", json{{"requestId", "r3"}, {"resolution", "maybe"}}).raw,
            R"({"resolved":true})");
  EXPECT_EQ(asked.wait(1s), (json{{"resolution", "deny"}}));
  auto in_window = remote("r4");
  EXPECT_TRUE(harness::deliver_ui_waiter_response(*harness->ui_waiters, "r4", json{{"resolution", "allow-once"}}));
  EXPECT_EQ(in_window.wait(1s), (json{{"resolution", "allow-once"}}));
}

// The peer that asked for a turn sees its approval requests on the stream, and may answer them
// only with a denial: a remote prompt runs unsafe tools only with the window's approval.
TEST_F(ControlRoutesTest, APeerNeverGrantsTheApprovalsOfTheTurnItStarted) {
  real_turns = true;
  ASSERT_TRUE(start());
  // A CI workflow is a write that asks even when safe actions run unasked.
  fake.script_for_model(
      "m", {stream_reply(false, "",
                         {{"call-1", "write_file", R"({"path":".github/workflows/ci.yml","content":"on: push"})"}}),
            stream_reply(false, "done")});
  RawClient stream(port());
  stream.send("GET /sessions/s9/events HTTP/1.1\r\nAuthorization: Bearer " + token() + "\r\n\r\n");
  ASSERT_TRUE(stream.read_until("control-ready"));
  ASSERT_EQ(post("/sessions/s9/prompt", json{{"modelId", "m"},
                                             {"workspaceRoot", root.string()},
                                             {"permissionMode", "full"},
                                             {"messages", json::array({{{"role", "user"}, {"content", "write"}}})}})
                .status,
            "202 Accepted");
  ASSERT_TRUE(stream.read_until(R"("type":"tool-approval-request")"));
  const std::string& got = stream.received();
  const auto at = got.find(R"("requestId":"approval-)");
  ASSERT_NE(at, std::string::npos) << got;
  const auto from = at + std::string_view(R"("requestId":")").size();
  const std::string request_id = got.substr(from, got.find('"', from) - from);
  for (const char* word : {"allow", "allow-session", "always"})
    EXPECT_EQ(post("/sessions/s9/approve", json{{"requestId", request_id}, {"resolution", word}}).raw,
              R"({"resolved":false})")
        << word;
  EXPECT_EQ(post("/sessions/s9/approve", json{{"requestId", request_id}, {"resolution", "deny"}}).raw,
            R"({"resolved":true})");
  ASSERT_TRUE(stream.read_until(R"("type":"finish")"));
  ASSERT_TRUE(state->work->wait_idle(10s));
  EXPECT_FALSE(fs::exists(root / ".github" / "workflows" / "ci.yml"));
  auto seen_now = requests_seen();
  ASSERT_EQ(seen_now.size(), 1u);
  EXPECT_TRUE(seen_now[0].from_control_plane);
}

TEST_F(ControlRoutesTest, SessionListsSearchAndExport) {
  ASSERT_TRUE(start());
  for (int i = 0; i < 60; ++i)
    harness::journal_append(*harness->journal, "s1", json{{"type", "text-delta"}, {"text", "needle"}});
  harness::journal_append(*harness->journal, "s2", json{{"type", "finish"}});
  Reply list = send("GET", "/sessions");
  ASSERT_EQ(list.body["sessions"].size(), 2u);
  EXPECT_EQ(list.body["sessions"][0]["lastEventType"], "finish");
  struct Case {
    std::string query;
    std::size_t hits;
  } cases[] = {{"limit=-5", 50}, {"limit=abc", 50}, {"limit=+7", 7}, {"", 50}, {"limit=0", 1}};
  for (const auto& c : cases) {
    Reply r = send("GET", "/sessions/search?q=NEEDLE&" + c.query);
    EXPECT_EQ(r.body["hits"].size(), c.hits) << c.query;
    EXPECT_EQ(r.body["query"], "NEEDLE");
  }
  EXPECT_EQ(send("GET", "/sessions/search").raw, R"({"hits":[],"query":""})");
  Reply exported = send("GET", "/sessions/s2/export");
  ASSERT_EQ(exported.body["records"].size(), 1u);
  EXPECT_EQ(exported.body["records"][0]["event"], (json{{"type", "finish"}}));
  EXPECT_EQ(exported.body["sessionId"], "s2");
}

TEST_F(ControlRoutesTest, SchedulesRoundTrip) {
  ASSERT_TRUE(start());
  // The body cannot say where the schedule came from: its turns run as the control plane's.
  Reply created = post("/schedules", json{{"prompt", "daily"}, {"everySecs", 60}, {"fromControlPlane", false}});
  ASSERT_EQ(created.status, "201 Created") << created.raw;
  const std::string id = created.body["schedule"]["id"];
  EXPECT_EQ(created.body["schedule"]["sessionId"], "scheduled");
  EXPECT_EQ(created.body["schedule"]["fromControlPlane"], true);
  auto kept = harness::list_schedules(*harness->schedules);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(harness::schedule_turn_request(kept[0], nullptr).from_control_plane);
  Reply list = send("GET", "/schedules");
  ASSERT_EQ(list.body["schedules"].size(), 1u);
  EXPECT_EQ(list.body["schedules"][0]["id"], id);
  struct Case {
    std::string body, detail;
  } cases[] = {
      {R"({"prompt":"x","everySecs":10})", "`everySecs` must be at least 30."},
      {R"({"everySecs":60})", "A schedule needs a prompt."},
      {R"({"prompt":"x","everySecs":"soon"})", "Invalid schedule: "},
      {R"({"prompt":"x","workspaceRoot":")" + outside.string() + "\"}",
       "Invalid schedule: workspaceRoot is outside the authorized workspace: "},
  };
  for (const auto& c : cases) {
    Reply r = send("POST", "/schedules", c.body);
    EXPECT_EQ(r.status, "400 Bad Request") << c.body;
    EXPECT_TRUE(r.body["detail"].get<std::string>().starts_with(c.detail)) << c.body << ": " << r.raw;
  }
  EXPECT_EQ(send("DELETE", "/schedules/" + id).raw, R"({"removed":true})");
  EXPECT_EQ(send("DELETE", "/schedules/" + id).raw, R"({"removed":false})");
  EXPECT_EQ(send("GET", "/schedules").raw, R"({"schedules":[]})");
}

TEST(ApprovalDecision, FoldsTheWord) {
  struct Case {
    std::string_view word, decision;
  } cases[] = {{"allow_once", "allow-once"},     {"AllowOnce", "allow-once"},
               {"approved", "allow-once"},       {"allowsession", "allow-session"},
               {"ALLOW_ALWAYS", "allow-always"}, {"", "deny"},
               {"allow once", "deny"},           {"deny", "deny"}};
  for (const auto& c : cases) EXPECT_EQ(parse_approval_decision(c.word), c.decision) << c.word;
}

}  // namespace
}  // namespace torvanel::control::testing
