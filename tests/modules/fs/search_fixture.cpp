/*
 * Wires a headless host, the shared runtime and one content-search state into a context, then runs
 * search commands against it by name. A test takes a reference from channel(), passes it in the
 * arguments of call() or ok(), and reads what was sent with messages() under the same id. The sink
 * set in the constructor fills that store from the sending thread, so one mutex guards messages,
 * hook and next id.
 */
#include "search_fixture.hpp"

#include "core/runtime.hpp"
#include "modules/fs/glob.hpp"
#include "modules/fs/search.hpp"
#include "modules/fs/skills.hpp"
#include "support/command_call.hpp"
#include "support/run_program.hpp"

namespace torvanel::fs::testing {

namespace {

std::vector<host::CommandRow> search_rows() {
  std::vector<host::CommandRow> rows;
  for (const auto& r : kSearchCommands) rows.push_back(r);
  for (const auto& r : kGrepCommands) rows.push_back(r);
  for (const auto& r : kGlobCommands) rows.push_back(r);
  for (const auto& r : kSkillsCommands) rows.push_back(r);
  return rows;
}

}  // namespace

SearchCommandTest::SearchCommandTest() {
  ctx_.host = &host_;
  ctx_.runtime = &Runtime::shared();
  EXPECT_TRUE(ctx_.states.manage(search_state_));
  host_.set_channel_sink([this](const std::string&, std::uint64_t id, const host::ChannelPayload& payload) {
    std::function<void(std::uint64_t)> hook;
    {
      // The hook is copied under the lock but run without it, since it may block or call
      // messages(), which takes the same non-recursive mutex. While it runs, the current message
      // is not yet stored.
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(id);
    std::lock_guard lock(mutex_);
    messages_[id].push_back(json(std::get<ordered_json>(payload)));
  });
}

host::Answer SearchCommandTest::call(std::string_view name, json args) {
  static const std::vector<host::CommandRow> rows = search_rows();
  return torvanel::testing::call_command_ordered(rows, name, std::move(args), ctx_, std::chrono::seconds(50));
}

ordered_json SearchCommandTest::ok(std::string_view name, json args) {
  auto answer = call(name, std::move(args));
  EXPECT_TRUE(answer) << name << ": " << answer.error();
  // EXPECT_TRUE does not stop the test, so a failed call yields null here, which rels() turns into
  // an empty list.
  return answer ? *answer : ordered_json();
}

std::string SearchCommandTest::channel(std::uint64_t& id) {
  std::lock_guard lock(mutex_);
  id = next_channel_++;
  return host::channel_reference(id);
}

std::vector<json> SearchCommandTest::messages(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = messages_.find(id);
  return it == messages_.end() ? std::vector<json>{} : it->second;
}

void SearchCommandTest::on_send(std::function<void(std::uint64_t)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::filesystem::path SearchCommandTest::write(const std::string& relative, const std::string& content) const {
  return dir_.write(relative, content);
}

void SearchCommandTest::git_init(const std::filesystem::path& dir) const {
  const auto run = torvanel::testing::run_program({"/usr/bin/git", "init", "-q", dir.string()});
  // ASSERT_EQ leaves only this helper, and the caller runs on; in SetUp the fatal failure still
  // keeps the test body from starting.
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

std::vector<std::string> rels(const ordered_json& answer) {
  std::vector<std::string> out;
  if (!answer.is_object()) return out;
  for (const auto& hit : answer["hits"]) out.push_back(hit["rel"].get<std::string>());
  return out;
}

}  // namespace torvanel::fs::testing
