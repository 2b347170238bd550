// Background shells: the bounded buffer read by offset, kill, list and refusals.
#include <gtest/gtest.h>

#include <thread>

#include "modules/shell/background.hpp"
#include "shell_fixture.hpp"

namespace torvanel::testing {
namespace {

using namespace std::chrono_literals;

class BackgroundTest : public ShellFixture {
 protected:
  std::uint32_t spawn(const std::string& command, json extra = json::object()) {
    extra["command"] = command;
    auto handle = call("shell_bg_spawn", extra);
    EXPECT_TRUE(handle) << handle.error();
    return handle ? handle->get<std::uint32_t>() : 0;
  }
  json logs(std::uint32_t handle, std::uint64_t since = 0) {
    auto got = call("shell_bg_logs", {{"handle", handle}, {"sinceOffset", since}});
    EXPECT_TRUE(got) << got.error();
    return got ? *got : json();
  }
  // Waits until the command ended and its output is complete.
  json wait_done(std::uint32_t handle) {
    std::shared_ptr<shell::BackgroundShell> record;
    {
      std::shared_lock lock(state_->background_mutex);
      record = state_->background.at(handle);
    }
    for (int i = 0; i < 1000 && !(record->exited && record->open_readers == 0); ++i) std::this_thread::sleep_for(10ms);
    return logs(handle);
  }
};

TEST_F(BackgroundTest, FiveMebibytesKeepTheNewestFour) {
  const auto h = spawn("head -c 5242880 /dev/zero");
  auto got = wait_done(h);
  EXPECT_EQ(got["next_offset"], 5'242'880u);
  EXPECT_EQ(got["dropped"], 1'048'576u);
  EXPECT_EQ(got["bytes"].get<std::string>().size(), 4'194'304u);
  EXPECT_EQ(got["exited"], true);
  EXPECT_EQ(got["exit_code"], 0);
  // An offset that was dropped already gives the oldest bytes still kept.
  EXPECT_EQ(logs(h, 10)["bytes"].get<std::string>().size(), 4'194'304u);
  EXPECT_EQ(logs(h, 5'242'880 - 5)["bytes"].get<std::string>().size(), 5u);
}

TEST_F(BackgroundTest, OffsetsAtAndPastTheEnd) {
  const auto h = spawn("printf 'abc'; printf 'err' >&2");
  auto got = wait_done(h);
  EXPECT_EQ(got["next_offset"], 6u);
  const auto bytes = got["bytes"].get<std::string>();
  EXPECT_TRUE(bytes == "abcerr" || bytes == "errabc") << bytes;
  for (std::uint64_t since : {6u, 100u}) {
    auto tail = logs(h, since);
    EXPECT_EQ(tail["bytes"], "");
    EXPECT_EQ(tail["next_offset"], 6u);
  }
  EXPECT_EQ(call_ordered("shell_bg_logs", {{"handle", h}, {"since_offset", 3}})->dump(),
            R"({"bytes":")" + bytes.substr(3) + R"(","next_offset":6,"dropped":0,"exited":true,"exit_code":0})");
}

TEST_F(BackgroundTest, SplitCharacterIsReplacedOnBothSides) {
  const auto h = spawn("printf 'a\\303\\251b'");  // a é b
  auto all = wait_done(h);
  EXPECT_EQ(all["bytes"],
            "a\xC3\xA9"
            "b");
  EXPECT_EQ(logs(h, 2)["bytes"],
            "\xEF\xBF\xBD"
            "b");
  auto head = call("shell_bg_logs", {{"handle", h}});
  ASSERT_TRUE(head);
  EXPECT_EQ((*head)["next_offset"], 4u);
}

TEST_F(BackgroundTest, KillEndsTheWholeTreeAndStaysListed) {
  const auto h = spawn("sh -c 'sleep 5678 & sleep 5678; wait'; echo after");
  for (int i = 0; i < 500 && processes_with_cmdline("sleep 5678").size() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(processes_with_cmdline("sleep 5678").size(), 2u);
  auto killed = call("shell_bg_kill", {{"handle", h}});
  ASSERT_TRUE(killed);
  EXPECT_TRUE(killed->is_null());
  // Listed as ended as soon as the stop returns: the page lists the shells right after a stop.
  auto at_once = call("shell_bg_list");
  ASSERT_EQ(at_once->size(), 1u);
  EXPECT_EQ((*at_once)[0]["exited"], true);
  auto got = wait_done(h);
  EXPECT_EQ(got["exited"], true);
  EXPECT_EQ(got["exit_code"], 1);
  EXPECT_TRUE(processes_with_cmdline("sleep 5678").empty());
  auto list = call("shell_bg_list");
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["exit_code"], 1);
}

TEST_F(BackgroundTest, UnknownHandlesAndBlankCommands) {
  auto kill = call("shell_bg_kill", {{"handle", 99}});
  ASSERT_TRUE(kill);
  EXPECT_TRUE(kill->is_null());
  auto read = call("shell_bg_logs", {{"handle", 99}});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "no background handle");
  auto blank = call("shell_bg_spawn", {{"command", "   "}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "empty command");
  EXPECT_EQ(spawn("true"), 1u);
}

TEST_F(BackgroundTest, ListIsInHandleOrderWithTheCallersFolderText) {
  std::filesystem::create_directory(root_.path() / "sub");
  const auto a = spawn("sleep 0.2");
  const auto b = spawn("pwd", {{"cwd", "  " + root() + "/sub  "}});
  const auto c = spawn("pwd", {{"cwd", "   "}});
  EXPECT_EQ(wait_done(b)["bytes"], root() + "/sub\n");
  wait_done(c);
  auto answer = call_ordered("shell_bg_list");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), 3u);
  EXPECT_EQ((*answer)[0]["handle"], a);
  EXPECT_EQ((*answer)[1]["cwd"], root() + "/sub");
  EXPECT_TRUE((*answer)[2]["cwd"].is_null());
  std::vector<std::string> keys;
  for (auto it = (*answer)[1].begin(); it != (*answer)[1].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"handle", "command", "cwd", "started_at_ms", "exited", "exit_code"}));
}

TEST(BackgroundBuffer, ChunkLargerThanTheLimitKeepsItsTail) {
  shell::BackgroundOutput out;
  out.limit = 4;
  shell::append_background_output(out, "ab");
  shell::append_background_output(out, "cdefgh");
  EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), "efgh");
  EXPECT_EQ(out.total, 8u);
  EXPECT_EQ(out.dropped, 4u);
  shell::append_background_output(out, "ij");
  EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), "ghij");
  EXPECT_EQ(out.dropped, 6u);
}

}  // namespace
}  // namespace torvanel::testing
