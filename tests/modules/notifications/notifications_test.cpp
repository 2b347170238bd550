// Desktop notifications against a fake notification server on a private session bus.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "core/log.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/notifications/notifications.hpp"
#include "platform/support/desktop_services.hpp"
#include "support/command_call.hpp"

namespace torvanel::notifications {
namespace {

using testing::call_command;

// Fills in all seven fields the reader demands, so a test for a missing, mistyped or extra field
// starts from this and changes one thing. With the defaults the notification body comes out as
// "Body text\nChat".
json payload(std::string kind, std::string action, std::string body = "Body text", std::string chat = "Chat") {
  return json{{"id", "n-1"},  {"sessionId", "s-1"}, {"kind", kind},    {"title", "Agent finished"},
              {"body", body}, {"chatTitle", chat},  {"action", action}};
}

// Events the host raised, waited for by name.
class EventLog {
 public:
  // The sink keeps `this`, so the log must stay where it was built for as long as the host may
  // raise events.
  explicit EventLog(host::HeadlessHost& host) {
    host.set_event_sink([this](std::string_view event, const json& p) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), p);
      cv_.notify_all();
    });
  }
  // `nth` counts from zero among the events of that name, and events are never removed, so a later
  // call must raise it to skip those already seen. Gives nullopt after ten seconds.
  std::optional<json> wait_for(std::string_view event, std::size_t nth = 0) {
    std::unique_lock lock(mutex_);
    std::optional<json> found;
    // The predicate rescans the whole list, so an event that came in before the wait began is
    // found at once. Waiting releases the mutex, which lets the sink append.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      std::size_t seen = 0;
      // The name is compared first, so `seen` grows on matches alone. With `nth` 1 the first match
      // fails 0 == 1 and the second passes 1 == 1.
      for (const auto& [name, p] : events_)
        if (name == event && seen++ == nth) found = p;
      return found.has_value();
    });
    return found;
  }
  // Arrival order, whatever the event's name; a payload without an id shows up as an empty string
  // instead of being skipped.
  std::vector<std::string> ids() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, p] : events_) out.push_back(p.value("id", ""));
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> events_;
};

class NotificationsTest : public ::testing::Test {
 protected:
  NotificationsTest() {
    // Runs before any test body, so the fake servers and the notify calls find the bus in place.
    testing::session_bus();
    ctx_.host = &host_;
  }
  // Goes through the command table instead of calling the function directly, so that argument
  // parsing and its error texts are tested too.
  Result<json> notify(json p) {
    return call_command(kNotificationCommands, "torv_notify", {{"payload", std::move(p)}}, ctx_);
  }

  host::HeadlessHost host_;
  // Must stay below `host_`: members are built in declaration order, and the log registers its
  // sink on the host in its constructor.
  EventLog events_{host_};
  host::AppContext ctx_;
};

TEST_F(NotificationsTest, KindChoosesButtonDurationAndUrgency) {
  testing::FakeNotificationServer server;
  struct Row {
    std::string kind, action, label;
    int timeout;
    int urgency;
    bool resident;
  };
  // The label is the trimmed action, or the kind's own word if nothing is left after trimming.
  // Timeout, urgency and `resident` depend on the kind alone: "error" shares the 25000 with the
  // two asking kinds but not their urgency or `resident`, and an unknown kind such as "Question"
  // is treated like "finished".
  const std::vector<Row> rows = {
      {"question", "", "Answer", 25000, 2, true},
      {"question", " \t\u3000", "Answer", 25000, 2, true},  // only white space
      {"permission", "  Review now \n", "Review now", 25000, 2, true},
      {"permission", "", "Review", 25000, 2, true},
      {"error", "", "Open", 25000, 1, false},
      {"finished", "", "Open", -1, 1, false},
      {"Question", "", "Open", -1, 1, false},  // kinds compare exactly
      {"finished", "Show me", "Show me", -1, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind + " / \"" + row.action + "\"");
    auto answer = notify(payload(row.kind, row.action));
    ASSERT_TRUE(answer) << answer.error();
    // Compares the whole object, so an additional field in the answer would fail here as well.
    EXPECT_EQ(*answer, (json{{"shown", true}, {"hint", nullptr}}));
    auto shown = server.next_notification();
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["app_name"], "Torvanel");
    EXPECT_EQ((*shown)["summary"], "Agent finished");
    EXPECT_EQ((*shown)["body"], "Body text\nChat");
    // The list is flat, key then label. Both keys carry the same label: "default" is a click on
    // the body, "open" the button.
    EXPECT_EQ((*shown)["actions"], (json{"default", row.label, "open", row.label}));
    EXPECT_EQ((*shown)["expire_timeout"], row.timeout);
    const json& hints = (*shown)["hints"];
    EXPECT_EQ(hints["urgency"], row.urgency);
    // Tests for presence, not value: for the other kinds the hint has to be left out, and sending
    // it as false would fail.
    EXPECT_EQ(hints.contains("resident"), row.resident);
    EXPECT_EQ(hints["desktop-entry"], "app.torvanel");
    EXPECT_EQ(hints["sound-name"], "message-new-instant");
  }
}

// Comparing parsed objects would not notice a changed order, so this one compares the text. Sorted
// keys would put "hint" before "shown".
TEST_F(NotificationsTest, AnswerKeepsItsKeyOrder) {
  testing::FakeNotificationServer server;
  auto answer =
      testing::call_command_ordered(kNotificationCommands, "torv_notify", {{"payload", payload("error", "")}}, ctx_);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"shown":true,"hint":null})");
}

TEST_F(NotificationsTest, TextShowsAsPlainText) {
  testing::FakeNotificationServer server;  // it reads markup in bodies
  // Both the body and the chat title carry markup characters, because each ends up in the same
  // body text and has to be escaped; the line break that joins them stays as it is.
  ASSERT_TRUE(notify(payload("finished", "", "<b>bold</b> & \"q\"", "Fix <script>")));
  auto shown = server.next_notification();
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["body"], "&lt;b&gt;bold&lt;/b&gt; &amp; &quot;q&quot;\nFix &lt;script&gt;");

  // Empty lines are left out rather than shown blank.
  ASSERT_TRUE(notify(payload("finished", "", "", "Chat only")));
  shown = server.next_notification();
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["body"], "Chat only");
}

TEST_F(NotificationsTest, ActivationPresentsMainAndRaisesTheEvent) {
  testing::FakeNotificationServer server;
  // Both notifications are on screen before the first click, so the activation has to be matched
  // by the server's number; taking the latest one would report "note-8" for the first click.
  json p = payload("question", "");
  p["id"] = "note-7";
  p["sessionId"] = "session-42";
  ASSERT_TRUE(notify(p));
  auto first = server.next_notification();
  ASSERT_TRUE(first);
  auto other = payload("finished", "");
  other["id"] = "note-8";
  ASSERT_TRUE(notify(other));
  auto second = server.next_notification();
  ASSERT_TRUE(second);

  // The button of the first, then the body of the second.
  server.invoke((*first)["id"].get<std::uint32_t>(), "open");
  auto event = events_.wait_for(kActivatedEvent);
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, (json{{"id", "note-7"}, {"sessionId", "session-42"}, {"kind", "question"}}));

  server.invoke((*second)["id"].get<std::uint32_t>(), "default");
  // Index 1, since the event of "note-7" is still in the log at index 0.
  event = events_.wait_for(kActivatedEvent, 1);
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, (json{{"id", "note-8"}, {"sessionId", "s-1"}, {"kind", "finished"}}));
  // Read as soon as the second event is in, so the window has to be presented before the event is
  // raised, once per activation.
  EXPECT_EQ(host_.presented_windows(), (std::vector<std::string>{"main", "main"}));
}

TEST_F(NotificationsTest, RestartedServerDoesNotActivateOldNotifications) {
  auto with_id = [](std::string id) {
    json p = payload("question", "");
    p["id"] = std::move(id);
    return p;
  };
  std::uint32_t old_number = 0;
  {
    // The inner scope ends this server before the next one starts, so "old" is left without a
    // server that knows it.
    testing::FakeNotificationServer first_server;
    ASSERT_TRUE(notify(with_id("old")));
    old_number = (*first_server.next_notification())["id"].get<std::uint32_t>();
  }
  // The next server numbers its notifications from the start again.
  testing::FakeNotificationServer second_server;
  ASSERT_TRUE(notify(with_id("new")));
  auto renewed = second_server.next_notification();
  ASSERT_TRUE(renewed);
  // The test proves something only if the number is reused; with different numbers the click below
  // could not be mistaken for the old notification.
  ASSERT_EQ((*renewed)["id"].get<std::uint32_t>(), old_number);
  ASSERT_TRUE(notify(with_id("marker")));
  auto marker = second_server.next_notification();
  ASSERT_TRUE(marker);

  second_server.invoke(old_number, "open");
  second_server.invoke((*marker)["id"].get<std::uint32_t>(), "open");
  // Activations arrive in order: anything the first click fired comes before the marker's.
  ASSERT_TRUE(events_.wait_for(kActivatedEvent, 1));
  // Had the click on the reused number also fired "old", that id would stand in this list ahead of
  // "marker" and the comparison would fail.
  EXPECT_EQ(events_.ids(), (std::vector<std::string>{"new", "marker"}));
}

TEST_F(NotificationsTest, PayloadIsReadStrictly) {
  testing::FakeNotificationServer server;
  json missing = payload("finished", "");
  missing.erase("chatTitle");
  auto answer = notify(missing);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "invalid args `payload` for command `torv_notify`: missing field `chatTitle`");

  json number = payload("finished", "");
  number["title"] = 5;
  answer = notify(number);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "invalid args `payload` for command `torv_notify`: invalid type: integer `5`, expected a string");

  // An array is accepted as the payload if it has one element per field, in the order id,
  // sessionId, kind, title, body, chatTitle, action. Six elements are refused by length before
  // their content matters.
  answer = notify(json::array({"a", "b", "c", "d", "e", "f"}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "invalid args `payload` for command `torv_notify`: invalid length 6, expected struct NotifyPayload with 7 "
            "elements");

  json extra = payload("finished", "");
  extra["priority"] = "high";
  EXPECT_TRUE(notify(extra));
  EXPECT_TRUE(notify(json::array({"i", "s", "error", "Title", "Body", "Chat", ""})));
  // The server should have seen exactly the two accepted payloads. If a refused one had been
  // shown, the second notification taken here would not be "Title".
  auto first = server.next_notification();
  auto second = server.next_notification();
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*second)["summary"], "Title");
  EXPECT_EQ((*second)["actions"][1], "Open");
}

TEST_F(NotificationsTest, WithoutServerTheAnswerSaysWhy) {
  std::ostringstream captured;
  // The sink writes into `captured` by reference, so it has to be removed before that stream goes
  // out of scope.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  log::add_sink(sink);
  auto answer = notify(payload("finished", ""));
  // Comes before the first ASSERT, which may return early and leave the logger with a sink to a
  // destroyed stream.
  log::remove_sink(sink);
  ASSERT_TRUE(answer) << answer.error();
  // A notification that can't be shown is still a successful command: the reason travels in
  // "hint", and the log line repeats the same text.
  EXPECT_EQ((*answer)["shown"], false);
  std::string hint = (*answer)["hint"].get<std::string>();
  EXPECT_TRUE(hint.starts_with("D-Bus error: ")) << hint;
  EXPECT_NE(captured.str().find("[torvanel] desktop notification failed: " + hint), std::string::npos)
      << captured.str();

  auto supported = call_command(kNotificationCommands, "torv_notify_supported", json::object(), ctx_);
  ASSERT_TRUE(supported);
  EXPECT_EQ(*supported, false);
  // Asked again once a server is there, so the earlier "false" must not have been remembered.
  testing::FakeNotificationServer server;
  supported = call_command(kNotificationCommands, "torv_notify_supported", json::object(), ctx_);
  ASSERT_TRUE(supported);
  EXPECT_EQ(*supported, true);
}

TEST_F(NotificationsTest, WithoutSessionBusNothingIsStartedAndTheAnswerSaysSo) {
  // Declared before the variable that names it, so the directory outlives that setting.
  testing::TempDir runtime;
  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  // Without an address, D-Bus clients look for a socket named "bus" in the runtime directory. An
  // empty directory closes that way too, so no bus is found even on a desktop that has one.
  testing::ScopedEnv no_socket("XDG_RUNTIME_DIR", runtime.path().string());
  auto answer = notify(payload("finished", ""));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (json{{"shown", false}, {"hint", "D-Bus error: no desktop session bus is running"}}));
  auto supported = call_command(kNotificationCommands, "torv_notify_supported", json::object(), ctx_);
  ASSERT_TRUE(supported);
  EXPECT_EQ(*supported, false);
}

}  // namespace
}  // namespace torvanel::notifications
