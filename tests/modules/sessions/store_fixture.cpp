/*
 * Runs store commands inside the test process and looks at the same file from outside through the
 * sqlite3 tool. ok() goes through call() to call_ordered(), which finds the command's row, gives
 * its handler an invocation and blocks until the responder fulfils a promise. restart() supplies
 * the state and context these calls need, so the constructor runs it first. The tool either runs a
 * script to its end or stays alive on pipes with a write transaction open, as a competing process
 * would.
 */
#include "modules/sessions/store_fixture.hpp"

#include <unistd.h>

#include <cstdlib>
#include <future>
#include <sstream>

#include <spdlog/sinks/base_sink.h>

#include "core/app_dirs.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "modules/sessions/commands.hpp"
#include "support/run_program.hpp"

namespace torvanel::sessions::testing {

namespace fs = std::filesystem;

struct CaptureSink : spdlog::sinks::base_sink<std::mutex> {
  std::vector<std::pair<std::string, LogLine>> lines;  // logger name, line

  std::vector<std::pair<std::string, LogLine>> snapshot() {
    // base_sink holds this same mutex while sink_it_ runs, so the copy cannot meet a line being
    // appended by another thread.
    std::lock_guard lock(mutex_);
    return lines;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The message only views its text for the length of this call, so the name, level and payload
    // are copied into strings.
    lines.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()),
                     LogLine{std::string(spdlog::level::to_string_view(msg.level).begin(),
                                         spdlog::level::to_string_view(msg.level).end()),
                             std::string(msg.payload.begin(), msg.payload.end())}});
  }
  void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<CaptureSink>()) {
  log::get("torvanel_lib::modules::sessions");
  log::add_sink(sink_);
}
LogCapture::~LogCapture() { log::remove_sink(sink_); }

std::vector<LogLine> LogCapture::lines() const {
  std::vector<LogLine> out;
  for (auto& [name, line] : sink_->snapshot())
    if (name == "torvanel_lib::modules::sessions") out.push_back(line);
  return out;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (auto& line : lines()) out.push_back(line.message);
  return out;
}

namespace {
std::string sqlite3_program() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/sqlite3").c_str(), X_OK) == 0) return dir + "/sqlite3";
  return "/usr/bin/sqlite3";
}
}  // namespace

std::string error_of(const Result<json>& answer) { return answer ? "ok: " + dump_json(*answer) : answer.error(); }

std::string cli(const fs::path& db, const std::string& sql) {
  // With -bail the tool stops at the first failing statement and exits nonzero, so later
  // statements do not run and the check below catches it.
  auto run = torvanel::testing::run_program({sqlite3_program(), "-batch", "-bail", db.string()}, sql);
  EXPECT_EQ(run.exit_code, 0) << "sqlite3 failed on:\n" << sql << "\n" << run.err;
  return run.out;
}

CliWriteLock::CliWriteLock(const fs::path& db) {
  ProcessSpec spec;
  spec.argv = {sqlite3_program(), "-batch", "-bail", db.string()};
  auto tool = spawn_process(spec, ChildStdio{Stdio::Pipe, Stdio::Pipe, Stdio::Inherit});
  if (!tool) {
    ADD_FAILURE() << "sqlite3 did not start: " << tool.error();
    return;
  }
  tool_.emplace(std::move(*tool));
  // BEGIN IMMEDIATE takes the write lock at once instead of at the first write. If it is refused,
  // -bail ends the tool before the SELECT, so seeing "locked" proves the lock is held.
  const std::string script = "BEGIN IMMEDIATE;\nSELECT 'locked';\n";
  const int in = tool_->stdin_pipe().get();
  if (::write(in, script.data(), script.size()) != static_cast<ssize_t>(script.size())) ADD_FAILURE() << "write failed";
  std::string seen;
  char buf[64];
  while (seen.find("locked\n") == std::string::npos) {
    const ssize_t n = ::read(tool_->stdout_pipe().get(), buf, sizeof buf);
    if (n <= 0) {
      ADD_FAILURE() << "sqlite3 did not take the write lock";
      return;
    }
    seen.append(buf, static_cast<std::size_t>(n));
  }
}

void CliWriteLock::release() {
  // Covers a tool that never started and a second call, since the destructor calls this after an
  // explicit release.
  if (!tool_) return;
  const std::string script = "COMMIT;\n.quit\n";
  [[maybe_unused]] auto n = ::write(tool_->stdin_pipe().get(), script.data(), script.size());
  // Closing its input lets the tool end even if the script did not arrive; wait() must come after
  // this.
  tool_->stdin_pipe().reset();
  tool_->stdout_pipe().reset();
  (void)tool_->wait();
  tool_.reset();
}

CliWriteLock::~CliWriteLock() { release(); }

StoreTest::StoreTest() { restart(); }

StoreTest::~StoreTest() {
  ctx_.reset();
  state_.reset();
}

void StoreTest::restart() {
  state_ = std::make_shared<SessionStoreState>();
  ctx_ = std::make_unique<host::AppContext>();
  ctx_->runtime = &Runtime::shared();
  EXPECT_TRUE(ctx_->states.manage(state_));
}

fs::path StoreTest::data_dir() const { return app_dirs::data_dir(); }

host::Answer StoreTest::call_ordered(std::string_view command, json args) {
  const host::CommandRow* row = nullptr;
  for (const auto& r : kSessionsCommands)
    if (r.name == command) row = &r;
  if (!row) return fail("no such store command");
  auto answer = std::make_shared<std::promise<host::Answer>>();
  auto future = answer->get_future();
  // The promise is shared so that it lives as long as the responder, which a handler may use from
  // another thread.
  auto responder = std::make_shared<host::Responder>([answer](host::Answer r) { answer->set_value(std::move(r)); });
  row->handler(host::Invocation(std::string(command), std::move(args), ctx_.get(), std::move(responder)));
  return future.get();
}

Result<json> StoreTest::call(std::string_view command, json args) {
  auto answer = call_ordered(command, std::move(args));
  if (!answer) return fail(std::move(answer).error());
  // Plain json does not keep the member order, so tests of record layout use call_ordered().
  return json(std::move(*answer));
}

json StoreTest::ok(std::string_view command, json args) {
  auto answer = call(command, std::move(args));
  EXPECT_TRUE(answer.has_value()) << command << ": " << (answer ? "" : answer.error());
  return answer ? *answer : json();
}

}  // namespace torvanel::sessions::testing
