// The in-memory task list: creation replaces a task whole, updates change only what they
// name, cancels of unknown ids answer null, and the list is newest first.
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "modules/tasks/area.hpp"
#include "support/command_call.hpp"

namespace torvanel::tasks {
namespace {

struct TaskFixture : ::testing::Test {
  host::AppContext ctx;
  std::int64_t now = 1'700'000'000'000;
  ScopedTestClock clock{[this] { return now; }};
  TaskFixture() { EXPECT_TRUE(register_states(ctx, {})); }
  std::string call(std::string_view name, json args) {
    auto rows = commands();
    auto r = testing::call_command_ordered(rows, name, std::move(args), ctx);
    return r ? r->dump() : "error: " + r.error();
  }
  json create(const std::string& id, const std::string& title = "t") {
    return json::parse(call("task_create", {{"id", id}, {"title", title}, {"description", ""}, {"priority", "p"}}));
  }
};

TEST_F(TaskFixture, Table) {
  EXPECT_EQ(call("task_list", json::object()), "[]");
  EXPECT_EQ(
      call("task_create", {{"id", "a"}, {"title", "T"}, {"description", "D"}, {"priority", "high"}}),
      R"({"id":"a","title":"T","description":"D","status":"pending","priority":"high","createdAt":"1700000000000"})");
  call("task_update", {{"id", "a"}, {"status", "done"}});
  now += 5;
  // Created again: replaced whole, pending, a fresh time.
  EXPECT_EQ(create("a", "T2")["status"], "pending");
  EXPECT_EQ(create("a", "T2")["createdAt"], "1700000000005");
  EXPECT_EQ(
      call("task_update", {{"id", "a"}}),
      R"({"id":"a","title":"T2","description":"","status":"pending","priority":"p","createdAt":"1700000000005"})");
  EXPECT_EQ(json::parse(call("task_update", {{"id", "a"}, {"status", ""}, {"priority", nullptr}}))["status"], "");
  EXPECT_EQ(call("task_update", {{"id", "b"}, {"status", "x"}}), "error: Task not found: b");
  EXPECT_EQ(call("task_update", {{"id", "a"}, {"status", 1}}).rfind("error: invalid args `status`", 0), 0u);
  EXPECT_EQ(call("task_create", {{"id", "c"}, {"title", "T"}, {"description", "D"}}),
            "error: command task_create missing required key priority");

  // Newest first by the texts' bytes: equal lengths order like their numbers, and a
  // twelve-digit time sorts by its first digit ("9..." above "17...").
  now = 1'700'000'000'009;
  create("new");
  now = 999'999'999'999;
  create("short");
  auto listed = json::parse(call("task_list", json::object()));
  std::vector<std::string> ids;
  for (const auto& t : listed) ids.push_back(t["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"short", "new", "a"}));

  EXPECT_EQ(call("task_cancel", {{"id", "a"}}), "null");
  EXPECT_EQ(call("task_cancel", {{"id", "never"}}), "null");
  EXPECT_EQ(json::parse(call("task_list", json::object())).size(), 2u);
}

}  // namespace
}  // namespace torvanel::tasks
