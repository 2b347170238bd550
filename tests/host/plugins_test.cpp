/*
 * Sends plugin commands by name to a headless host, as a page would, and checks the answers, the
 * messages that reach each window's channels and the files left under a temporary home. Tests that
 * need an application use a fixture whose two helpers separate calls expected to succeed from
 * calls expected to fail. A loading or creating call answers a resource id, and later calls must
 * pass that id back, from the same window. Two plain tests work without the fixture, on the
 * command table and on the path functions. Store limits, log sinks and environment variables reach
 * beyond one test, so tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>

#include "app/main_window.hpp"
#include "core/app_dirs.hpp"
#include "core/log.hpp"
#include "host/plugins/path_rules.hpp"
#include "host/plugins/plugin_rows.hpp"
#include "host/plugins/store.hpp"
#include "host/plugins/window_state.hpp"
#include "plugin_harness.hpp"
#include "support/fake_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string and no exception. Callers that hand the text
// to json::parse still notice, because parsing an empty string throws.
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// GoogleTest builds a new fixture object for each test, so the host, its recorded messages and the
// temporary home start afresh every time.
class Plugins : public ::testing::Test {
 protected:
  // Declared before the harness because members are built in order and destroyed in reverse: the
  // temporary home exists before the application is built and is still there while it is torn
  // down.
  TempHome home;
  PluginHarness h;

  // A failed call is reported without stopping the test, and null JSON comes back. A chained
  // get<std::uint64_t>() then throws a type error, which ends the test, so no later step runs with
  // a made-up resource id.
  json ok(const std::string& command, json args = json::object(), const std::string& window = "main") {
    auto r = h.call(command, std::move(args), window);
    EXPECT_TRUE(r) << command << ": " << (r ? "" : r.error());
    return r ? *r : json();
  }
  // The harness also reports a call unanswered for 20 seconds as an error, with the text "no
  // answer". Expecting failure alone would accept that, which is why callers compare the returned
  // text as well. An unexpected success returns an empty string, so that comparison fails too.
  std::string error(const std::string& command, json args = json::object(), const std::string& window = "main") {
    auto r = h.call(command, std::move(args), window);
    EXPECT_FALSE(r) << command << " answered " << (r ? dump_json(*r) : "");
    return r ? "" : r.error();
  }
};

// Two windows load the same path and get different resource ids over one shared content: a value
// set through one id is read through the other, and one change is announced to both.
TEST_F(Plugins, StoreSharesOneFileAcrossWindowsAndAnnouncesChanges) {
  // Listening comes before the first change, since the test counts messages from the first one on.
  // The numbers 7 and 9 are channel ids chosen here; the harness files messages by window and
  // channel id.
  ok("plugin:event|listen", {{"event", "store://change"}, {"handler", channel_ref(7)}}, "main");
  ok("plugin:event|listen", {{"event", "store://change"}, {"handler", channel_ref(9)}}, "main-1");
  auto rid = ok("plugin:store|load", {{"path", "prefs.json"}, {"options", {{"autoSave", false}}}}).get<std::uint64_t>();
  auto other = ok("plugin:store|load", {{"path", "prefs.json"}}, "main-1").get<std::uint64_t>();
  EXPECT_NE(rid, other);

  ok("plugin:store|set", {{"rid", rid}, {"key", "theme"}, {"value", "dark"}});
  // The answer is a pair of value and presence. A missing key gives [null, false], so the second
  // element says whether the key exists without relying on the value.
  EXPECT_EQ(ok("plugin:store|get", {{"rid", other}, {"key", "theme"}}, "main-1"), json::array({"dark", true}));
  EXPECT_EQ(ok("plugin:store|get", {{"rid", rid}, {"key", "missing"}}), json::array({nullptr, false}));

  // Each window hears the change under its own resource id.
  auto mine = h.wait_channel("main", 7, 1);
  // The wait gives up after 10 seconds and returns whatever has arrived, possibly nothing. The
  // sizes are therefore asserted before the first element is touched.
  auto theirs = h.wait_channel("main-1", 9, 1);
  ASSERT_EQ(mine.size(), 1u);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(mine[0]["event"], "store://change");
  EXPECT_EQ(mine[0]["payload"]["resourceId"], rid);
  EXPECT_EQ(theirs[0]["payload"]["resourceId"], other);
  EXPECT_EQ(mine[0]["payload"]["value"], "dark");
  EXPECT_EQ(mine[0]["payload"]["exists"], true);

  // The answer says whether a key was really removed: true now, false for the repeat below. On
  // channel 7 the set was the first message, so this delete is awaited as the second.
  EXPECT_EQ(ok("plugin:store|delete", {{"rid", rid}, {"key", "theme"}}), true);
  auto removed = h.wait_channel("main", 7, 2);
  EXPECT_EQ(removed.back()["payload"]["exists"], false);
  EXPECT_EQ(ok("plugin:store|delete", {{"rid", rid}, {"key", "theme"}}), false);

  // A store belongs to the page that loaded it.
  EXPECT_EQ(error("plugin:store|get", {{"rid", rid}, {"key", "x"}}, "main-1"),
            fmt::format("resource id {} is invalid", rid));
}

// A wrong argument type is the invocation readers' argument error (never the JSON library's
// exception), and an operation that throws is logged once with its name and answered as an
// error; either way the host goes on serving.
TEST_F(Plugins, WrongArgumentTypesAndThrowingOperationsAnswerErrors) {
  // One call that must fail, with the complete error text it must give. Comparing the whole text
  // pins down the argument path, the command name, the offending value and the expected type.
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  // Nested arguments are named by their full path, such as `options.text`, and a wrong string is
  // quoted where a wrong integer is not. The last case has an acceptable type but an unknown word,
  // so its message lists the accepted values.
  const Case cases[] = {
      {"plugin:menu|new",
       {{"kind", "MenuItem"}, {"options", {{"text", 5}}}},
       "invalid args `options.text` for command `plugin:menu|new`: invalid type: integer `5`, expected a string"},
      {"plugin:menu|new",
       {{"kind", "Check"}, {"options", {{"checked", "yes"}}}},
       "invalid args `options.checked` for command `plugin:menu|new`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"plugin:store|load",
       {{"path", "p.json"}, {"options", {{"createNew", 1}}}},
       "invalid args `options.createNew` for command `plugin:store|load`: invalid type: integer `1`, expected a "
       "boolean"},
      {"plugin:window|set_title",
       {{"value", 3}},
       "invalid args `value` for command `plugin:window|set_title`: invalid type: integer `3`, expected a string"},
      {"plugin:window|request_user_attention",
       {{"value", "loud"}},
       "invalid args `value` for command `plugin:window|request_user_attention`: expected \"critical\", "
       "\"informational\" or null"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.command;
  // The same command as in the first case, now with a string for the text, must succeed. This
  // shows that the refusal came from the argument's type.
  EXPECT_TRUE(ok("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "Copy"}}}}).is_array());

  // The sink keeps a reference to this stream, so the stream must outlive the sink's time in the
  // logger. The sink is removed below before the text is examined.
  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  log::add_sink(sink);
  // A separate host takes the two throwing operations, so the fixture's own host never serves
  // them.
  host::HeadlessHost other;
  auto ctx = host::plugins::install_plugins(
      other, {{"torvanel"}}, [](host::PluginTable& table, host::plugins::PluginContext&) {
        host::plugins::Registrar r(table, "test");
        // Operations can be registered as op or as blocking, and both ways must turn an exception
        // into an answer. The different texts let each log line be matched to its own operation.
        r.op("throws", [](const host::Invocation&) -> Result<json> { throw std::runtime_error("broken"); });
        r.blocking("throws_blocking", [](const host::Invocation&) -> Result<json> { throw std::logic_error("worse"); });
      });
  // No application stands behind this host, so the context pointer is null. Unlike the harness,
  // which gives up after 20 seconds, get() here waits for as long as the answer takes.
  auto call = [&](const std::string& command) {
    std::promise<host::Answer> promise;
    auto future = promise.get_future();
    other.invoke(
        host::Invocation(command, json::object(), nullptr,
                         std::make_shared<host::Responder>([&](host::Answer a) { promise.set_value(std::move(a)); })));
    return future.get();
  };
  EXPECT_EQ(call("plugin:test|throws").error(), "broken");
  EXPECT_EQ(call("plugin:test|throws_blocking").error(), "worse");
  // An ordinary operation sent after both exceptions must still be answered, which is the proof
  // that the host goes on serving.
  EXPECT_TRUE(call("plugin:os|platform"));
  sink->flush();
  log::remove_sink(sink);
  const std::string text = captured.str();
  for (std::string_view line :
       {"command plugin:test|throws threw: broken", "command plugin:test|throws_blocking threw: worse"}) {
    const auto at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    // Searching again from one character past the first hit finds any second copy. The first hit
    // has to be asserted beforehand, because npos + 1 wraps to 0 and would search the whole text
    // again.
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "logged twice: " << text;
  }
}

TEST_F(Plugins, StoreSavesReloadsAndKeepsADamagedFileAside) {
  auto file = app_dirs::data_dir() / "core.json";
  // With autoSave off, only the explicit save writes the file. The later clear therefore changes
  // memory alone and leaves something on disk for reload to bring back.
  auto rid =
      ok("plugin:store|load", {{"path", "core.json"}, {"options", {{"defaults", {{"zoom", 1}}}, {"autoSave", false}}}})
          .get<std::uint64_t>();
  // Defaults count as entries at once, before anything has been set or saved.
  EXPECT_EQ(ok("plugin:store|entries", {{"rid", rid}}), json::parse(R"([["zoom",1]])"));
  ok("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", {{"b", 2}}}});
  ok("plugin:store|save", {{"rid", rid}});
  // Both sides are parsed before comparing, so spacing and key order in the file do not matter.
  // The default zoom is written along with the key that was set.
  EXPECT_EQ(json::parse(read_text(file)), json::parse(R"({"a":{"b":2},"zoom":1})"));
  EXPECT_EQ(ok("plugin:store|length", {{"rid", rid}}), 2);
  ok("plugin:store|clear", {{"rid", rid}});
  EXPECT_EQ(ok("plugin:store|keys", {{"rid", rid}}), json::array());
  // Memory is empty after the clear, while the file still holds both saved keys, so reload
  // restores "a" and "zoom".
  ok("plugin:store|reload", {{"rid", rid}});
  EXPECT_EQ(ok("plugin:store|keys", {{"rid", rid}}), json::array({"a", "zoom"}));
  // Reset goes back to the defaults, not to the file: "a" disappears and the only value left is
  // the default zoom, 1.
  ok("plugin:store|reset", {{"rid", rid}});
  EXPECT_EQ(ok("plugin:store|values", {{"rid", rid}}), json::array({1}));

  TempDir unused;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the store loads it.
  std::ofstream(app_dirs::data_dir() / "broken.json") << "{not json";
  auto broken = ok("plugin:store|load", {{"path", "broken.json"}}).get<std::uint64_t>();
  EXPECT_EQ(ok("plugin:store|length", {{"rid", broken}}), 0);
  bool set_aside = false;
  // Only the start of the new name is checked, because what follows "corrupt-" is not fixed by
  // this test. Loading the damaged file succeeds with an empty store, and the original is kept
  // under that name.
  for (const auto& e : fs::directory_iterator(app_dirs::data_dir()))
    set_aside |= e.path().filename().string().starts_with("broken.json.corrupt-");
  EXPECT_TRUE(set_aside);
}

// A file the store cannot load must never be read as empty: the next save would write this
// store's keys alone over every other key.
TEST_F(Plugins, StoreRefusesASaveOverItsLimitAndSetsAsideAFileOverIt) {
  // The limit is set through a free function and not on this test's host, so it would outlast the
  // test if nothing changed it back.
  host::plugins::set_store_limit_for_tests(1024);
  // The destructor runs on every way out of the test, including an exception from a failed call,
  // so the limit of 1024 does not stay in force for the tests that follow.
  struct ResetLimit {
    ~ResetLimit() { host::plugins::set_store_limit_for_tests(0); }
  } reset_limit;
  const auto dir = app_dirs::data_dir();
  // Returns the contents of the files set aside for one name. Comparing the result with a
  // one-element list checks two things at once: exactly one file was set aside, and its bytes are
  // unchanged.
  const auto set_aside = [&](const std::string& name) {
    std::vector<std::string> texts;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with(name + ".corrupt-")) texts.push_back(read_text(e.path()));
    return texts;
  };
  // The 2000 characters alone exceed the 1024-byte limit, whatever else the store holds.
  const std::string big(2000, 'x');

  auto rid = ok("plugin:store|load", {{"path", "keep.json"}, {"options", {{"autoSave", false}}}}).get<std::uint64_t>();
  ok("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  ok("plugin:store|save", {{"rid", rid}});
  // Setting the large value succeeds, since the limit is enforced when saving. The refused save
  // must leave the earlier file, {"a":1}, as it was.
  ok("plugin:store|set", {{"rid", rid}, {"key", "big"}, {"value", big}});
  EXPECT_EQ(error("plugin:store|save", {{"rid", rid}}), "the store would be larger than 1024 bytes; not saved");
  EXPECT_EQ(json::parse(read_text(dir / "keep.json")), json::parse(R"({"a":1})"));

  // Over the limit when loaded: set aside whole; the store starts empty and saves only its own keys.
  const std::string over = dump_json(json{{"a", 1}, {"big", big}});
  std::ofstream(dir / "over.json") << over;
  auto loaded =
      ok("plugin:store|load", {{"path", "over.json"}, {"options", {{"autoSave", false}}}}).get<std::uint64_t>();
  EXPECT_EQ(ok("plugin:store|length", {{"rid", loaded}}), 0);
  EXPECT_EQ(set_aside("over.json"), std::vector<std::string>{over});
  ok("plugin:store|set", {{"rid", loaded}, {"key", "after"}, {"value", 1}});
  ok("plugin:store|save", {{"rid", loaded}});
  EXPECT_EQ(json::parse(read_text(dir / "over.json")), json::parse(R"({"after":1})"));

  // Grown over the limit by another process after the load: set aside at the save, and the
  // store writes what it knew.
  auto grown =
      ok("plugin:store|load", {{"path", "grown.json"}, {"options", {{"autoSave", false}}}}).get<std::uint64_t>();
  ok("plugin:store|set", {{"rid", grown}, {"key", "mine"}, {"value", 1}});
  ok("plugin:store|save", {{"rid", grown}});
  // Overwrites the saved file behind the loaded store's back, standing in for the other process.
  // The store still has "mine" in memory from before.
  std::ofstream(dir / "grown.json") << over;
  ok("plugin:store|set", {{"rid", grown}, {"key", "later"}, {"value", 2}});
  ok("plugin:store|save", {{"rid", grown}});
  EXPECT_EQ(set_aside("grown.json"), std::vector<std::string>{over});
  // Both of the store's own keys are there, the saved "mine" and the new "later", while "a" and
  // "big" from the oversized file are only in the copy set aside.
  EXPECT_EQ(json::parse(read_text(dir / "grown.json")), json::parse(R"({"later":2,"mine":1})"));
}

TEST_F(Plugins, StoreSavesByItselfAfterAChange) {
  // A number is given for autoSave where the other tests give false. No save call follows, so the
  // file can appear only through the store's own saving.
  auto rid = ok("plugin:store|load", {{"path", "auto.json"}, {"options", {{"autoSave", 20}}}}).get<std::uint64_t>();
  ok("plugin:store|set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  auto file = app_dirs::data_dir() / "auto.json";
  // Polls for at most 200 x 20 ms, about 4 seconds, and stops as soon as the file exists. The
  // assertion after it separates a file that never came from one with wrong content.
  for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(json::parse(read_text(file)), json::parse(R"({"k":1})"));
}

// Payload 1 goes to both windows, 2 and 3 are addressed to main-2 alone, and 4 is sent after main
// stopped listening. So main ends with 1 and main-2 with 1, 2, 3, 4.
TEST_F(Plugins, EventsReachTheirTargetsAndStopWhenUnlistened) {
  // The answer to listen is the event id that unlisten needs later, so it is kept for this window
  // only.
  auto a = ok("plugin:event|listen", {{"event", "x:ping"}, {"handler", channel_ref(1)}}, "main").get<std::uint64_t>();
  ok("plugin:event|listen", {{"event", "x:ping"}, {"handler", channel_ref(2)}}, "main-2");
  ok("plugin:event|emit", {{"event", "x:ping"}, {"payload", 1}});
  ok("plugin:event|emit_to", {{"target", "main-2"}, {"event", "x:ping"}, {"payload", 2}});
  // A target may be a bare label or an object with a kind and a label; both forms must reach the
  // same window.
  ok("plugin:event|emit_to",
     {{"target", {{"kind", "WebviewWindow"}, {"label", "main-2"}}}, {"event", "x:ping"}, {"payload", 3}});
  ok("plugin:event|unlisten", {{"event", "x:ping"}, {"eventId", a}}, "main");
  ok("plugin:event|emit", {{"event", "x:ping"}, {"payload", 4}});
  // Reads what has arrived so far without waiting, so the test depends on each emit having
  // delivered its message by the time it is answered.
  auto payloads = [&](const std::string& w, std::uint64_t id) {
    std::vector<int> out;
    for (const auto& m : h.on_channel(w, id)) out.push_back(m["payload"].get<int>());
    return out;
  };
  EXPECT_EQ(payloads("main", 1), (std::vector<int>{1}));
  EXPECT_EQ(payloads("main-2", 2), (std::vector<int>{1, 2, 3, 4}));
  // The space and the exclamation mark are both outside the permitted characters, so the name is
  // refused.
  EXPECT_EQ(error("plugin:event|emit", {{"event", "bad name!"}}),
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
}

// Lists keys in iteration order. For ordered_json that is insertion order, whereas plain json
// iterates its keys sorted, and the ordering tests rest on this difference.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}
using Keys = std::vector<std::string>;

TEST_F(Plugins, EventsAndChannelMessagesKeepTheirKeyOrder) {
  // The keys run against alphabetical order at both levels, z before a and y before b. A detour
  // through plain json anywhere on the way would therefore show as a, z.
  const auto shaped = ordered_json::parse(R"({"z":1,"a":{"y":2,"b":3}})");
  ok("plugin:event|listen", {{"event", "x:order"}, {"handler", channel_ref(21)}}, "main");
  std::vector<ordered_json> sunk;
  std::vector<json> heard;
  // The same three events are observed in three places: the page's channel 21, this sink, which
  // receives ordered JSON, and the back-end listener below, which receives plain json.
  h.host.set_event_sink([&](std::string_view, const ordered_json& p) { sunk.push_back(p); });
  auto listener = h.host.listen("x:order", [&](std::string_view, const json& p) { heard.push_back(p); });

  h.host.emit("x:order", shaped);
  h.host.emit_to("main", "x:order", shaped);
  // Plain json is still taken, and arrives byte-sorted.
  h.host.emit("x:order", json(shaped));
  // Sends straight to channel 22, with no event around the value, so the received message has z
  // and a as its own top-level keys.
  host::Channel(&h.host, "main", 22).send(shaped);
  host::Channel(&h.host, "main", 22).send(json(shaped));
  h.host.unlisten(listener);

  auto events = h.on_channel_ordered("main", 21);
  ASSERT_EQ(events.size(), 3u);
  // The first two events, from emit and emit_to, were given ordered JSON. The third was sent as
  // plain json and is checked separately, because it arrives sorted.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(keys_of(events[i]), (Keys{"event", "id", "payload"}));
    EXPECT_EQ(keys_of(events[i]["payload"]), (Keys{"z", "a"}));
    EXPECT_EQ(keys_of(events[i]["payload"]["a"]), (Keys{"y", "b"}));
  }
  EXPECT_EQ(keys_of(events[2]["payload"]), (Keys{"a", "z"}));
  auto messages = h.on_channel_ordered("main", 22);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(keys_of(messages[0]), (Keys{"z", "a"}));
  EXPECT_EQ(keys_of(messages[0]["a"]), (Keys{"y", "b"}));
  EXPECT_EQ(keys_of(messages[1]), (Keys{"a", "z"}));

  // In-process subscribers see the order too; back-end listeners get the same value.
  ASSERT_EQ(sunk.size(), 3u);
  EXPECT_EQ(keys_of(sunk[0]), (Keys{"z", "a"}));
  ASSERT_EQ(heard.size(), 3u);
  // Both sides are plain json, where key order plays no part, so this compares content only.
  EXPECT_EQ(heard[0], json(shaped));
}

TEST_F(Plugins, AStoreChangeComesInItsDeclaredOrder) {
  ok("plugin:event|listen", {{"event", "store://change"}, {"handler", channel_ref(31)}}, "main");
  auto rid = ok("plugin:store|load", {{"path", "order.json"}, {"options", {{"autoSave", false}}}}).get<std::uint64_t>();
  ok("plugin:store|set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  ok("plugin:store|delete", {{"rid", rid}, {"key", "k"}});
  // Called only for its waiting. The messages it returns are plain json with sorted keys, so they
  // are dropped and read again through the ordered accessor.
  h.wait_channel("main", 31, 2);
  auto changes = h.on_channel_ordered("main", 31);
  ASSERT_EQ(changes.size(), 2u);
  for (const auto& c : changes)
    EXPECT_EQ(keys_of(c["payload"]), (Keys{"resourceId", "path", "key", "value", "exists"}));
  // The second change is the delete. It carries the same five keys as the set, and "exists" is
  // what tells the two apart.
  EXPECT_EQ(changes[1]["payload"]["exists"], false);
}

TEST_F(Plugins, WindowOperationsOnTheHeadlessRecords) {
  EXPECT_EQ(ok("plugin:window|get_all_windows"), json::array({"main"}));
  EXPECT_EQ(ok("plugin:window|title", {{"label", "main"}}), "Torvanel");
  ok("plugin:window|set_title", {{"label", "main"}, {"value", "Project"}});
  // With no label given, the operation acts on the calling window, here main, and so sees the
  // title that was set by label just above.
  EXPECT_EQ(ok("plugin:window|title"), "Project");
  EXPECT_EQ(ok("plugin:window|is_visible"), false);
  ok("plugin:window|show");
  EXPECT_EQ(ok("plugin:window|is_visible"), true);
  EXPECT_EQ(ok("plugin:window|inner_size"), json::parse(R"({"width":800,"height":600})"));
  // Having no monitor is a successful answer of null, not an error.
  EXPECT_EQ(ok("plugin:window|current_monitor"), nullptr);
  // The attention request marks an unfocused window until it is withdrawn or focused.
  auto urgent = [&] { return h.host.window_facts("main")->urgent; };
  EXPECT_EQ(ok("plugin:window|request_user_attention", {{"value", "informational"}}), nullptr);
  EXPECT_TRUE(urgent());
  // Null withdraws the request. The critical request that follows is cleared by focusing the
  // window instead, so both ways of ending it are covered.
  ok("plugin:window|request_user_attention", {{"value", nullptr}});
  EXPECT_FALSE(urgent());
  ok("plugin:window|request_user_attention", {{"value", "critical"}});
  ok("plugin:window|set_focus");
  EXPECT_FALSE(urgent());
  // The refusals that follow differ in wording by cause: an unknown window, an operation Linux
  // does not have, one that needs a display, and a command that does not exist at all.
  EXPECT_EQ(error("plugin:window|title", {{"label", "nope"}}), "window not found: nope");
  EXPECT_EQ(error("plugin:window|activity_name"), "plugin:window|activity_name is not available on Linux");
  EXPECT_EQ(error("plugin:tray|new"), "plugin:tray|new is not available on Linux");
  EXPECT_EQ(error("plugin:dialog|open"), "plugin:dialog|open needs a display");
  EXPECT_EQ(ok("plugin:webview|get_all_webviews"), json::parse(R"([{"label":"main","windowLabel":"main"}])"));
  EXPECT_EQ(error("plugin:nope|x"), "Command plugin:nope|x not found");
}

TEST_F(Plugins, AppAndOsFacts) {
  EXPECT_EQ(ok("plugin:app|version"), "0.1.0");
  EXPECT_EQ(ok("plugin:app|name"), "Torvanel");
  EXPECT_EQ(ok("plugin:app|identifier"), "app.torvanel");
  EXPECT_EQ(ok("plugin:app|supports_multiple_windows"), true);
  EXPECT_EQ(ok("plugin:os|platform"), "linux");
  EXPECT_EQ(ok("plugin:os|family"), "unix");
  EXPECT_EQ(ok("plugin:os|exe_extension"), "");
  // The encoding after the dot is dropped and the underscore becomes a hyphen, so de_CH.UTF-8
  // gives de-CH. The variable is read again on each call, as the second value below shows.
  ScopedEnv all("LC_ALL", "de_CH.UTF-8");
  EXPECT_EQ(ok("plugin:os|locale"), "de-CH");
  // The C locale names no language, so the answer is null. The two guards are destroyed in reverse
  // order, this one first.
  ScopedEnv c("LC_ALL", "C");
  EXPECT_EQ(ok("plugin:os|locale"), nullptr);
}

// The joins are checked at compile time too; this states what a host relies on at run time:
// every key is well formed and served once, found by the lookup, and the display-less answers
// are exactly the operations outside the shared rows.
TEST(PluginTable, EveryKeyIsServedOnceAndFound) {
  const auto table = host::plugins::headless_plugin_table();
  // Matching the sum of both lists, together with the uniqueness check in the loop, means that no
  // row was lost or doubled when they were joined.
  ASSERT_EQ(table.size(), host::plugins::kSharedPluginRows.size() + host::plugins::kDisplayLessPluginRows.size());
  std::set<std::string_view> keys;
  for (const auto& row : table) {
    EXPECT_TRUE(row.name.starts_with("plugin:") && row.name.find('|') != std::string_view::npos) << row.name;
    // insert().second is false when the name was already in the set, which is how a command served
    // twice is caught.
    EXPECT_TRUE(keys.insert(row.name).second) << "served twice: " << row.name;
    // Compares addresses, not names: the lookup must return this very row of the table.
    EXPECT_EQ(host::find_command(table, row.name), &row) << row.name;
  }
  for (const auto& row : host::plugins::kDisplayLessPluginRows)
    for (const auto& shared : host::plugins::kSharedPluginRows) EXPECT_NE(row.name, shared.name);
  EXPECT_EQ(host::find_command(table, "plugin:window|no_such_operation"), nullptr);
}

TEST(PathRules, StringOperations) {
  using namespace host::plugins;
  // In the first pair the empty and "." segments vanish and ".." cancels c, leaving /a/b/d. In the
  // second, the first ".." cancels a and the next has nothing left to cancel, so it stays: ../b.
  // Above the root there is nothing to keep, so "/.." is "/". A trailing slash survives in "a/b/",
  // but "./" becomes ".".
  const std::pair<const char*, const char*> normalized[] = {
      {"/a//b/./c/../d", "/a/b/d"}, {"a/../../b", "../b"}, {"", "."}, {"/..", "/"}, {"a/b/", "a/b/"}, {"./", "."}};
  for (auto [in, out] : normalized) EXPECT_EQ(normalize_path(in), out) << in;
  EXPECT_EQ(join_paths(std::vector<std::string>{"/a", "b/", "../c"}), "/a/c");
  // An absolute part discards everything before it, so x and /cwd are dropped and /abs starts
  // over. The trailing slash of "y/" is dropped as well.
  EXPECT_EQ(resolve_paths(std::vector<std::string>{"x", "/abs", "y/"}, "/cwd"), "/abs/y");
  EXPECT_EQ(resolve_paths(std::vector<std::string>{"x", "y"}, "/cwd"), "/cwd/x/y");
  EXPECT_EQ(*path_dirname("/a/b/c.txt"), "/a/b");
  // The root has no parent, so the result is empty and must not be dereferenced; the same holds
  // for a name without an extension.
  EXPECT_FALSE(path_dirname("/"));
  // Only the part after the last dot counts, without the dot itself: gz, not tar.gz.
  EXPECT_EQ(*path_extname("/a/b.tar.gz"), "gz");
  EXPECT_FALSE(path_extname("/a/b"));
  EXPECT_EQ(*path_basename("/a/b.txt", std::nullopt), "b.txt");
  EXPECT_EQ(*path_basename("/a/b.txt", ".txt"), "b");
  EXPECT_EQ(*path_basename("/a/dir/", std::nullopt), "dir");
}

TEST_F(Plugins, FoldersByKind) {
  EXPECT_EQ(ok("plugin:path|resolve_directory", {{"directory", "appData"}}), app_dirs::data_dir().string());
  // The optional path is appended to the folder that the directory name stands for.
  EXPECT_EQ(ok("plugin:path|resolve_directory", {{"directory", "appConfig"}, {"path", "x/y.json"}}),
            (app_dirs::config_dir() / "x/y.json").string());
  EXPECT_EQ(ok("plugin:path|resolve_directory", {{"directory", "home"}}), home.home().string());
  EXPECT_EQ(ok("plugin:path|resolve_directory", {{"directory", "download"}}), (home.home() / "Downloads").string());
  EXPECT_EQ(error("plugin:path|resolve_directory", {{"directory", "nowhere"}}), "unknown path: nowhere");
  EXPECT_EQ(ok("plugin:path|is_absolute", {{"path", "/x"}}), true);
}

TEST_F(Plugins, WindowStateIsSavedAndRestored) {
  // Sets the size directly on the host, so what gets saved does not depend on any other plugin
  // operation.
  ASSERT_TRUE(h.host.window_command("main", host::window_op::SetSize{{1000, 700}}));
  // The flags choose which facts are recorded. Visibility was not asked for, so it must be absent
  // from the file, not merely false.
  ok("plugin:window-state|save_window_state", {{"flags", json::array({"size", "maximized"})}});
  auto saved = json::parse(read_text(host::plugins::window_state_file()));
  EXPECT_EQ(saved["main"]["width"], 1000);
  EXPECT_EQ(saved["main"]["maximized"], false);
  EXPECT_FALSE(saved["main"].contains("visible"));
  EXPECT_EQ(ok("plugin:window-state|filename"), ".window-state.json");

  // Moves the window away from the recorded 1000 x 700, so that finding a width of 1000 after the
  // restore proves the value came from the file.
  ASSERT_TRUE(h.host.window_command("main", host::window_op::SetSize{{500, 400}}));
  ok("plugin:window-state|restore_state", {{"label", "main"}, {"flags", json::array({"size"})}});
  EXPECT_EQ(h.host.window_facts("main")->inner_size.width, 1000);
  EXPECT_EQ(error("plugin:window-state|save_window_state", {{"flags", json::array({"colour"})}}),
            "unknown window state flag \"colour\"");

  // A new window opens at its recorded size (recorded in device pixels), others at their own.
  auto opened = [](const std::string& label, double scale) {
    host::WindowSpec spec;
    spec.label = label;
    spec.size = {800, 600};
    host::plugins::apply_recorded_size(spec, scale);
    return std::pair(spec.size.width, spec.size.height);
  };
  EXPECT_EQ(opened("main", 1.0), std::pair(1000, 700));
  // The recorded device pixels are divided by the scale: 1000 / 2 = 500 and 700 / 2 = 350.
  EXPECT_EQ(opened("main", 2.0), std::pair(500, 350));
  EXPECT_EQ(opened("other", 1.0), std::pair(800, 600));
  // A negative width, a width that is text, an array in place of an object and a file that is not
  // JSON must each leave the window's own size alone, without an exception.
  for (const char* record : {R"({"main":{"width":-5,"height":700}})", R"({"main":{"width":"wide","height":700}})",
                             R"({"main":[1000,700]})", "not json"}) {
    write_text(host::plugins::window_state_file(), record);
    EXPECT_EQ(opened("main", 1.0), std::pair(800, 600)) << record;
  }
}

TEST_F(Plugins, AutostartWritesAnXdgEntry) {
  EXPECT_EQ(ok("plugin:autostart|is_enabled"), false);
  ok("plugin:autostart|enable");
  EXPECT_EQ(ok("plugin:autostart|is_enabled"), true);
  auto entry = read_text(home.config_home() / "autostart/Torvanel.desktop");
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  // The entry must start the running executable, which in this test is the test program itself,
  // and the path must stand in double quotes.
  EXPECT_NE(entry.find("Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\"\n"), std::string::npos);
  ok("plugin:autostart|disable");
  EXPECT_EQ(ok("plugin:autostart|is_enabled"), false);
}

TEST_F(Plugins, OpenerOpensOnlyItsScope) {
  TempDir bin;
  // Placed at the front of the search path, this program is found in place of the real xdg-open
  // and records its arguments, so no browser starts.
  FakeProgram opener(bin, "xdg-open");
  ScopedPathPrefix path(bin.path());
  ok("plugin:opener|open_url", {{"url", "https://example.com/docs"}});
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)"})
    EXPECT_EQ(error("plugin:opener|open_url", {{"url", url}}), std::string("Not allowed to open url ") + url);
  // The recorded run may appear after open_url has already answered, so this polls for up to 100 x
  // 20 ms, about 2 seconds.
  for (int i = 0; i < 100 && opener.run_count() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The list must hold the one permitted address and nothing more, which also shows that the
  // refused ones did not start the program.
  EXPECT_EQ(opener.runs(), (std::vector<std::string>{"https://example.com/docs"}));
}

TEST_F(Plugins, ImagesMenusAndResources) {
  std::ifstream png(fs::path(TORVANEL_SOURCE_DIR) / "src/app/resources/window-icon-128.png", std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(png)), {});
  auto image = ok("plugin:image|from_bytes", {{"bytes", bytes}}).get<std::uint64_t>();
  EXPECT_EQ(ok("plugin:image|size", {{"rid", image}}), json::parse(R"({"width":128,"height":128})"));
  // Four bytes for each pixel: 128 x 128 x 4 = 65536 elements.
  EXPECT_EQ(ok("plugin:image|rgba", {{"rid", image}}).size(), 128u * 128 * 4);
  // One pixel needs 4 bytes and only 3 are given, so the length is checked against the stated
  // width and height.
  EXPECT_EQ(error("plugin:image|new", {{"rgba", json::array({1, 2, 3})}, {"width", 1}, {"height", 1}}),
            "expected 4 bytes of RGBA for 1 x 1, got 3");
  EXPECT_NE(error("plugin:image|from_bytes", {{"bytes", json::array({1, 2, 3})}}).find("failed to decode image"),
            std::string::npos);

  // The answer is an array with the resource id first and the menu id second. Later calls address
  // the item by item[0].
  auto item = ok("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "copy-path"}, {"text", "Copy path"}}}});
  // Children are passed as pairs of resource id and kind, so an item has to be created before the
  // menu that holds it.
  auto menu = ok("plugin:menu|new",
                 {{"kind", "Menu"}, {"options", {{"items", json::array({json::array({item[0], "MenuItem"})})}}}});
  EXPECT_EQ(ok("plugin:menu|items", {{"rid", menu[0]}})[0][1], "copy-path");
  ok("plugin:menu|set_text", {{"rid", item[0]}, {"text", "Copy full path"}});
  EXPECT_EQ(ok("plugin:menu|text", {{"rid", item[0]}}), "Copy full path");
  EXPECT_EQ(ok("plugin:menu|get", {{"rid", menu[0]}, {"id", "copy-path"}})[1], "copy-path");
  EXPECT_EQ(error("plugin:menu|popup", {{"rid", menu[0]}}), "plugin:menu|popup needs a display");
  EXPECT_EQ(error("plugin:menu|set_as_help_menu_for_nsapp", {{"rid", menu[0]}}),
            "plugin:menu|set_as_help_menu_for_nsapp is not available on Linux");

  // Closing ends the resource id for good as far as this window is concerned: using it again gives
  // the same error as an id that is not its own.
  ok("plugin:resources|close", {{"rid", image}});
  EXPECT_EQ(error("plugin:image|size", {{"rid", image}}), fmt::format("resource id {} is invalid", image));
}

TEST_F(Plugins, OpenNewWindowMakesHiddenMainWindowsInOrder) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ok("open_new_window"), nullptr);
  auto windows = h.host.windows();
  // Main plus the three new windows make at least four. This is asserted first because the next
  // step counts back three from the end of the list.
  ASSERT_GE(windows.size(), 4u);
  std::vector<std::string> extra(windows.end() - 3, windows.end());
  ASSERT_TRUE(extra[0].starts_with("main-"));
  // Skips the five characters of "main-" and reads the number behind them. The test takes its
  // starting point from the first label and requires only that the next two follow on, for example
  // 4, 5, 6.
  auto n = std::stoul(extra[0].substr(5));
  EXPECT_EQ(extra, (std::vector<std::string>{fmt::format("main-{}", n), fmt::format("main-{}", n + 1),
                                             fmt::format("main-{}", n + 2)}));
  for (const auto& label : extra) {
    auto f = h.host.window_facts(label);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->title, "Torvanel");
    EXPECT_FALSE(f->visible);
    EXPECT_FALSE(f->decorated);
    EXPECT_EQ(f->inner_size.width, 1200);
    EXPECT_EQ(f->inner_size.height, 800);
  }
  // Being listed among the windows is not enough: each new window must also be granted.
  auto granted = h.host.granted_windows();
  for (const auto& label : extra) EXPECT_NE(std::find(granted.begin(), granted.end(), label), granted.end()) << label;
}

TEST_F(Plugins, MainWindowPreparation) {
  // Normal mode: the icon decodes, the window grows to the minimum and its page is granted.
  app::prepare_main_window(h.host, false);
  auto f = h.host.window_facts("main");
  // The starting width of 800 is raised to 960, while the height of 600 is left as it is. Each
  // dimension is raised on its own, as the taller window below shows.
  EXPECT_EQ(f->inner_size.width, 960);
  EXPECT_EQ(f->inner_size.height, 600);
  EXPECT_EQ(h.host.granted_windows(), (std::vector<std::string>{"main"}));

  // A taller window keeps its height; a maximized one is left alone.
  ASSERT_TRUE(h.host.window_command("main", host::window_op::SetSize{{800, 900}}));
  app::prepare_main_window(h.host, false);
  EXPECT_EQ(h.host.window_facts("main")->inner_size.width, 960);
  EXPECT_EQ(h.host.window_facts("main")->inner_size.height, 900);
  // A width of 500 is below the minimum and would be raised to 960 in a normal window. Staying at
  // 500 shows that the maximized state prevented the resize.
  ASSERT_TRUE(h.host.window_command("main", host::window_op::SetSize{{500, 500}}));
  ASSERT_TRUE(h.host.window_command("main", host::window_op::ToggleMaximize{}));
  app::prepare_main_window(h.host, false);
  EXPECT_EQ(h.host.window_facts("main")->inner_size.width, 500);

  // Headless: hidden, logged, nothing else.
  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  log::add_sink(sink);
  // The window is shown first, so that finding it hidden afterwards can only be the work of the
  // preparation call.
  ASSERT_TRUE(h.host.window_command("main", host::window_op::Show{}));
  app::prepare_main_window(h.host, true);
  // Removed before the captured text is read, and before the stream that the sink refers to goes
  // out of scope.
  log::remove_sink(sink);
  EXPECT_FALSE(h.host.window_facts("main")->visible);
  EXPECT_NE(captured.str().find("Torvanel running in headless daemon mode"), std::string::npos);
}

}  // namespace
}  // namespace torvanel::testing
