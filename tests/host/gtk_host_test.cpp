// The window host under a private Xvfb: real WebKitGTK pages talking to the host through the
// bridge, with a test dispatcher standing in for the command table.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/channel_credit.hpp"
#include "host/gtk/file_drops.hpp"
#include "host/gtk/gl_renderer.hpp"
#include "host/gtk/gtk_host.hpp"
#include "host/gtk/gtk_plugins.hpp"
#include "host/gtk/main_thread.hpp"
#include "host/gtk/page_delivery.hpp"
#include "host/gtk/script_call.hpp"
#include "host/gtk_fixture.hpp"
#include "host/plugins/plugins.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

namespace torvanel::host::gtk {
namespace {

int size_of_mixed(int i) { return i % 10 == 5 ? static_cast<int>(PageDelivery::kInlineBytes) + 1000 + i : 256 + i; }

class GtkHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GtkHostOptions options;
    options.assets = &pages.table;
    options.web_data_dir = (home.data_home() / "webview").string();
    host = std::make_unique<GtkHost>(options);
    host->set_exit_with_last_window(false);
    plugins = plugins::install_plugins(*host, {{"torvanel"}}, [this](PluginTable& t, plugins::PluginContext& c) {
      register_gtk_plugins(t, c, *host);
    });
    ctx.host = host.get();
    host->set_app_context(&ctx);
    host->set_dispatcher([this](Invocation& inv) { return dispatch(inv); });
    open("main");
  }

  // The test's command table.
  bool dispatch(Invocation& inv) {
    if (inv.command == "echo") {
      inv.respond(json(inv.args()));
    } else if (inv.command == "on_main" || inv.command == "on_main_at_arrival") {
      inv.respond(json(on_main_thread()));
    } else if (inv.command == "record") {
      // Runs on the dispatcher's one thread, in the order the calls reached it.
      recorded.push_back(inv.args().value("n", -1));
      inv.respond(json(recorded.size()));
    } else if (inv.command == "echo_raw") {
      const RawBody* raw = inv.raw_body();
      if (!raw) inv.respond(fail("expected a raw body"));
      else
        inv.respond(json{{"length", raw->bytes.size()},
                         {"first", raw->bytes.empty() ? 0 : raw->bytes[0]},
                         {"ptyId", raw->headers.count("x-pty-id") ? raw->headers.at("x-pty-id") : ""}});
    } else if (inv.command == "ordered") {
      auto channel = inv.channel("onData");
      if (!channel) {
        inv.respond(fail("bad ordered call"));
        return true;
      }
      channel->send(ordered_json::parse(R"({"z":1,"a":{"y":2,"b":3}})"));
      inv.respond(json(nullptr));
    } else if (inv.command == "stream") {
      auto channel = inv.channel("onData");
      auto count = inv.arg<int>("count");
      if (!channel || !count) {
        inv.respond(fail("bad stream call"));
        return true;
      }
      // From another thread, as a command's task would.
      std::thread([channel = *channel, n = *count, inv = std::move(inv)]() mutable {
        for (int i = 0; i < n; ++i) channel.send(json(i));
        channel.send_bytes({0, 1, 2, 255});
        inv.respond(json(nullptr));
      }).detach();
    } else if (inv.command == "mixed") {
      // Bytes of every value, sent back to back and between JSON messages, from another thread;
      // some too large to ride in a batch.
      auto channel = inv.channel("onData");
      if (!channel) {
        inv.respond(fail("bad mixed call"));
        return true;
      }
      const auto framing = inv.args().value("stream", false) ? Framing::Stream : Framing::Message;
      std::thread([channel = *channel, framing, inv = std::move(inv)]() mutable {
        for (int i = 0; i < 50; ++i) {
          std::vector<std::uint8_t> bytes(size_of_mixed(i));
          for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k + i);
          channel.send_bytes(bytes, Pace::Frame, framing);
          if (i % 3 == 0) channel.send(json(i));
        }
        inv.respond(json(nullptr));
      }).detach();
    } else if (inv.command == "texts") {
      // Text messages, from another thread: UTF-8 with what a script's string must escape,
      // bytes that are no UTF-8, one too large to ride in a batch, then more than the channel's
      // whole credit, which only comes back as the page acknowledges what it took.
      auto channel = inv.channel("onData");
      if (!channel) {
        inv.respond(fail("bad texts call"));
        return true;
      }
      std::thread([channel = *channel, inv = std::move(inv)]() mutable {
        const auto send = [&](std::string_view text) {
          channel.send_bytes(std::vector<std::uint8_t>(text.begin(), text.end()), Pace::Prompt, Framing::Text);
        };
        send("{\"a\":\"\xc3\xa9 \\\"q\\\" \\\\ \xe2\x80\xa8 </script>\"}");
        send(std::string_view("\x00\x01\n", 3));
        send("\xff\x41");
        send(std::string(PageDelivery::kInlineBytes * 2, 'a'));
        const std::string filler(20000, 'b');
        for (std::size_t i = 0; i < ChannelCredit::kRawCap / filler.size() + 50; ++i) send(filler);
        inv.respond(json(nullptr));
      }).detach();
    } else if (inv.command == "large") {
      // Payloads too large to ride in a batch, each a message of its own, from a worker thread,
      // which waits while the page holds too much of the channel's credit.
      auto channel = inv.channel("onData");
      auto count = inv.arg<int>("count");
      if (!channel || !count) {
        inv.respond(fail("bad large call"));
        return true;
      }
      std::thread([channel = *channel, n = *count, inv = std::move(inv)]() mutable {
        for (int i = 0; i < n; ++i)
          channel.send_bytes(std::vector<std::uint8_t>(PageDelivery::kInlineBytes * 2, static_cast<std::uint8_t>(i)));
        inv.respond(json(nullptr));
      }).detach();
    } else {
      return false;
    }
    return true;
  }

  void open(const std::string& label) {
    WindowSpec spec;
    spec.label = label;
    spec.title = "Torvanel";
    spec.visible = label == "main";
    ASSERT_TRUE(host->create_window(spec));
    ASSERT_TRUE(spin_until([&] { return eval(label, "typeof window.__TORVANEL_INTERNALS__") == "\"object\""; }));
  }

  // Runs `body` as an async function in the page and answers its JSON result.
  std::string eval(const std::string& label, const std::string& body) {
    return run_script(host->web_view(label), body);
  }

  json call(const std::string& label, const std::string& js_call) {
    auto text = eval(label, "window.__TORVANEL_INTERNALS__." + js_call + ".then(v => ({ok: v}), e => ({failed: e}))");
    auto parsed = parse_json(text);
    return parsed ? *parsed : json(text);
  }

  std::vector<int> recorded;
  testing::TempHome home;
  PageTable pages;
  AppContext ctx;
  std::unique_ptr<GtkHost> host;
  std::shared_ptr<plugins::PluginContext> plugins;
};

// Renderers that draw on the processor get the painted path; GPU drivers, whatever LLVM they
// were built with, keep GL compositing.
TEST(GlRenderer, SoftwareRenderersAreToldFromGpuDrivers) {
  const std::pair<const char*, bool> cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"Mesa/X.org softpipe", true},
      {"Google SwiftShader", true},
      {"Microsoft Basic Render Driver: Software Rasterizer", true},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"", false},
  };
  for (const auto& [name, software] : cases) EXPECT_EQ(software_renderer(name), software) << name;
}

TEST_F(GtkHostTest, InvokesAnswerWithResultsAndTheInvocationErrors) {
  EXPECT_EQ(call("main", R"(invoke("echo", {a: [1, "x"]}))"), json::parse(R"({"ok":{"a":[1,"x"]}})"));
  EXPECT_EQ(call("main", R"(invoke("nope", {}))"), json::parse(R"({"failed":"Command nope not found"})"));
  EXPECT_EQ(call("main", R"(invoke("plugin:window|set_size", {}))"),
            json::parse(R"({"failed":"Command plugin:window|set_size not allowed by ACL"})"));
  EXPECT_EQ(call("main", R"(invoke("plugin:window|title", {label: "main"}))"), json::parse(R"({"ok":"Torvanel"})"));
  // pty_write's form: a raw body and a header.
  EXPECT_EQ(call("main", R"(invoke("echo_raw", new Uint8Array([9, 8, 7]), {"x-pty-id": "7"}))"),
            json::parse(R"({"ok":{"first":9,"length":3,"ptyId":"7"}})"));
  // A raw body where JSON arguments are read.
  EXPECT_EQ(
      call("main", R"(invoke("plugin:window|title", new Uint8Array([1])))"),
      json::parse(
          R"({"failed":"command plugin:window|title expected a value for key label but the IPC call used a bytes payload"})"));
}

// The script-message road answers what invoke answers, errors and refusals included.
TEST_F(GtkHostTest, PostsAnswerAsInvokesDo) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(post("echo", {a: [1, "x"], s: "two\nlines"}))", R"({"ok":{"a":[1,"x"],"s":"two\nlines"}})"},
      {R"(post("echo"))", R"({"ok":{}})"},
      {R"(post("nope", {}))", R"({"failed":"Command nope not found"})"},
      {R"(post("plugin:window|set_size", {}))", R"({"failed":"Command plugin:window|set_size not allowed by ACL"})"},
      {R"(post("plugin:window|title", {label: "main"}))", R"({"ok":"Torvanel"})"},
  };
  for (const auto& [js, answer] : cases) EXPECT_EQ(call("main", js), json::parse(answer)) << js;
}

TEST_F(GtkHostTest, PostsReachTheDispatcherInTheOrderMade) {
  std::string counts = eval("main", R"(Promise.all(Array.from({length: 200}, (_, n) =>
      window.__TORVANEL_INTERNALS__.post("record", {n}))))");
  EXPECT_EQ(json::parse(counts).size(), 200u);
  std::vector<int> expected(200);
  for (int n = 0; n < 200; ++n) expected[n] = n;
  EXPECT_EQ(recorded, expected);
}

// A command the table runs where its call arrives runs on the main loop as the page's message
// comes in, by either road; every other call goes to the dispatching thread.
TEST_F(GtkHostTest, CallsRunWhereTheirCallArrivesOnlyWhenTheTableSaysSo) {
  host->set_arrival_check([](std::string_view command) { return command == "on_main_at_arrival"; });
  const std::pair<const char*, const char*> cases[] = {
      {R"(post("on_main_at_arrival", {}))", R"({"ok":true})"},
      {R"(invoke("on_main_at_arrival", {}))", R"({"ok":true})"},
      {R"(post("on_main", {}))", R"({"ok":false})"},
      {R"(invoke("on_main", {}))", R"({"ok":false})"},
  };
  for (const auto& [js, answer] : cases) EXPECT_EQ(call("main", js), json::parse(answer)) << js;
}

// Only the bridge knows the launch's key: a message posted to the handler without it runs nothing.
TEST_F(GtkHostTest, APostWithoutTheKeyIsRefused) {
  const char* messages[] = {"guess\nrecord\n{\"n\": 1}", "record\n{\"n\": 1}", "", "\n\n"};
  for (const char* message : messages) {
    std::string reply = eval("main", "window.webkit.messageHandlers.torvanelCall.postMessage(" +
                                         dump_json(json(std::string(message))) + ")");
    EXPECT_EQ(reply, R"("0\"this page may not invoke commands\"")") << message;
  }
  EXPECT_EQ(eval("main", "window.webkit.messageHandlers.torvanelCall.postMessage(42)"),
            R"("0\"this page may not invoke commands\"")");
  EXPECT_TRUE(recorded.empty());
}

// The raw road carries pty_write's form, bytes and header, as a scheme request does; a message
// object without the key, or with a body or header of the wrong kind, runs nothing.
TEST_F(GtkHostTest, RawPostsCarryBytesAndHeadersAndNeedTheKey) {
  // The body is the text's UTF-8: "é" is two bytes, a lone surrogate the replacement character.
  EXPECT_EQ(call("main", R"(postRaw("echo_raw", "\t\u00e9\0", {"X-Pty-Id": "7"}))"),
            json::parse(R"({"ok":{"first":9,"length":4,"ptyId":"7"}})"));
  EXPECT_EQ(call("main", R"(postRaw("echo_raw", "\ud800"))"),
            json::parse(R"({"ok":{"first":239,"length":3,"ptyId":""}})"));
  EXPECT_EQ(call("main", R"(postRaw("echo_raw", ""))"), json::parse(R"({"ok":{"first":0,"length":0,"ptyId":""}})"));
  const char* refused[] = {
      R"({command: "record", text: "a"})",
      R"({key: "guess", command: "record", text: "a"})",
      R"({key: KEY, command: "record", text: new Uint8Array([1])})",
      R"({key: KEY, command: "record"})",
      R"({key: KEY, command: "record", text: "a", headers: {"x-pty-id": 7}})",
      R"({key: KEY, command: "record", text: "a", headers: "x-pty-id: 7"})",
      R"({key: KEY, text: "a"})",
      R"([1, 2])",
  };
  // The launch's key is known to the bridge alone; the test reads it from the host.
  const std::string key = dump_json(json(host->invoke_key()));
  for (std::string message : refused) {
    if (auto at = message.find("KEY"); at != std::string::npos) message.replace(at, 3, key);
    EXPECT_EQ(eval("main", "window.webkit.messageHandlers.torvanelCall.postMessage(" + message + ")"),
              R"("0\"this page may not invoke commands\"")")
        << message;
  }
  EXPECT_TRUE(recorded.empty());
}

TEST(ScriptCall, SplitsKeyCommandAndArguments) {
  struct Case {
    std::string_view text;
    bool valid;
    std::string_view key, command, args;
  } cases[] = {
      {"k\nlsp_send\n{\"message\":\"a\\nb\"}", true, "k", "lsp_send", "{\"message\":\"a\\nb\"}"},
      {"k\necho\n", true, "k", "echo", ""},
      // The arguments may hold newlines of their own (JSON whitespace).
      {"k\necho\n{\n}", true, "k", "echo", "{\n}"},
      {"\necho\n{}", true, "", "echo", "{}"},
      {"k\n\n{}", false},
      {"k\necho", false},
      {"k", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto call = split_script_call(c.text);
    ASSERT_EQ(call.has_value(), c.valid) << c.text;
    if (!call) continue;
    EXPECT_EQ(call->key, c.key);
    EXPECT_EQ(call->command, c.command);
    EXPECT_EQ(call->args, c.args);
  }
}

// The script must stay a bare call with one JSON literal: the engine then reads it with its JSON
// parser instead of compiling it, the larger part of a small batch's cost in the web process.
TEST(BatchScript, IsOneCallWithOneJsonLiteral) {
  const std::string text = "{\"a\":\"</script>\u2028\xe2\x80\xa8\"}";
  const std::vector<std::uint8_t> utf8(text.begin(), text.end());
  const std::vector<std::uint8_t> invalid = {0xff, 0x00, 0x41};
  std::deque<PageDelivery::Queued> batch;
  batch.push_back({1, ordered_json{{"k", "v\n\"q\""}, {"n", 3}}, false});
  batch.push_back({2, utf8, true});
  batch.push_back({3, invalid, true});
  batch.push_back({4, invalid, false});
  batch.push_back({5, std::vector<std::uint8_t>(10, 1), false});
  const std::map<std::size_t, PageDelivery::Ticket> tickets = {{3, {7, 3}}};
  const std::string script = PageDelivery::batch_script(batch, tickets);
  const std::string_view head = "window.__TORVANEL_INTERNALS__.deliver(";
  ASSERT_TRUE(script.starts_with(head)) << script;
  ASSERT_TRUE(script.ends_with(");")) << script;
  const auto literal = json::parse(script.substr(head.size(), script.size() - head.size() - 2));
  const json expected = json::array({
      json::array({1, 0, {{"k", "v\n\"q\""}, {"n", 3}}}),
      json::array({2, 3, text, text.size()}),
      json::array({3, 1, "/wBB"}),
      json::array({4, 2, 7, 3}),
      json::array({5, 1, "AQEBAQEBAQEBAQ=="}),
  });
  EXPECT_EQ(literal, expected);
}

TEST_F(GtkHostTest, AChannelDeliversTenThousandMessagesInOrderThenBytes) {
  std::string result = eval("main", R"(new Promise((resolve) => {
      const i = window.__TORVANEL_INTERNALS__;
      const seen = [];
      const id = i.registerChannel((m) => {
        if (m instanceof Uint8Array) resolve({count: seen.length, inOrder: seen.every((n, k) => n === k), bytes: Array.from(m)});
        else seen.push(m);
      });
      i.invoke("stream", {onData: "__torvanel_channel__:" + id, count: 10000});
    }))");
  EXPECT_EQ(json::parse(result), json::parse(R"({"count":10000,"inOrder":true,"bytes":[0,1,2,255]})"));
}

// A stream's raw messages sent back to back may reach the page joined, and large ones are
// fetched apart from their batch, but every byte arrives, in order, and each JSON message
// stands where it was sent among them. Raw messages of their own (a language server's frames)
// arrive one by one, never joined.
TEST_F(GtkHostTest, RawBytesOfEveryValueArriveInOrderAmongJsonMessages) {
  for (const bool stream : {true, false}) {
    SCOPED_TRACE(stream ? "stream" : "messages");
    std::string result = eval("main", R"(new Promise((resolve) => {
      const i = window.__TORVANEL_INTERNALS__;
      const seen = [];
      const sizes = [];
      let bytes = [];
      const id = i.registerChannel((m) => {
        if (m instanceof Uint8Array) {
          sizes.push(m.length);
          for (const b of m) bytes.push(b);
        } else seen.push([m, bytes.length]);
      });
      i.invoke("mixed", {onData: "__torvanel_channel__:" + id, stream: )" +
                                          std::string(stream ? "true" : "false") +
                                          R"(}).then(() => setTimeout(() => resolve({seen, bytes, sizes}), 300));
    }))");
    json expected_seen = json::array();
    std::vector<int> expected_bytes;
    std::vector<int> expected_sizes;
    for (int i = 0; i < 50; ++i) {
      for (int k = 0; k < size_of_mixed(i); ++k) expected_bytes.push_back((k + i) & 0xff);
      expected_sizes.push_back(size_of_mixed(i));
      if (i % 3 == 0) expected_seen.push_back(json::array({i, expected_bytes.size()}));
    }
    auto parsed = json::parse(result);
    EXPECT_EQ(parsed["seen"], expected_seen);
    EXPECT_EQ(parsed["bytes"].get<std::vector<int>>(), expected_bytes);
    if (!stream) {
      EXPECT_EQ(parsed["sizes"].get<std::vector<int>>(), expected_sizes);
    }
  }
  // A payload is fetched once; tickets never given, or not numbers, get nothing.
  const std::string statuses = eval("main", R"(Promise.all(["1", "999999", "1x", ""].map((ticket) =>
      fetch("torvanel://localhost/__ipc/__channel_fetch", {method: "POST",
          headers: {"X-Torvanel-Key": )" + dump_json(json(host->invoke_key())) +
                                                R"(, "X-Ticket": ticket}})
        .then((r) => r.status))))");
  EXPECT_EQ(json::parse(statuses), json::parse("[404,404,404,404]"));
}

// A text message reaches the page as the string its UTF-8 spells; bytes that are not UTF-8,
// and text too large for a batch, as bytes. Texts count against the channel's credit as bytes
// do, and come back as the page takes them: more than the whole credit gets through.
TEST_F(GtkHostTest, TextMessagesArriveAsStringsUnlessTheyCannot) {
  const std::string result = eval("main", R"(new Promise((resolve) => {
      const i = window.__TORVANEL_INTERNALS__;
      const firsts = [];
      let fillers = 0;
      const id = i.registerChannel((m) => {
        const kind = m instanceof Uint8Array ? "bytes" : typeof m;
        if (typeof m === "string" && m.startsWith("bbb")) fillers += m.length === 20000 ? 1 : 1000000;
        else firsts.push(kind === "bytes" ? [kind, m.length, m[0]] : [kind, m]);
      });
      const timer = setTimeout(() => resolve({timedOut: true, firsts, fillers}), 10000);
      i.invoke("texts", {onData: "__torvanel_channel__:" + id}).then(() =>
        setTimeout(() => (clearTimeout(timer), resolve({firsts, fillers})), 300));
    }))");
  auto parsed = json::parse(result);
  EXPECT_FALSE(parsed.contains("timedOut"));
  json expected = json::array();
  expected.push_back(json::array({"string", "{\"a\":\"\u00e9 \\\"q\\\" \\\\ \u2028 </script>\"}"}));
  expected.push_back(json::array({"string", std::string("\x00\x01\n", 3)}));
  expected.push_back(json::array({"bytes", 2, 0xff}));
  expected.push_back(json::array({"bytes", PageDelivery::kInlineBytes * 2, 'a'}));
  EXPECT_EQ(parsed["firsts"], expected);
  EXPECT_EQ(parsed["fillers"], ChannelCredit::kRawCap / 20000 + 50);
}

TEST_F(GtkHostTest, PayloadsThatFailToFetchGiveTheirCreditBack) {
  // The first fetches fail; together they hold more than the channel's whole credit, so a
  // sender whose lost bytes were never acknowledged would wait for good.
  const int lost = static_cast<int>(ChannelCredit::kRawCap / (PageDelivery::kInlineBytes * 2)) + 8;
  const int count = lost + 10;
  const std::string result = eval("main", R"(new Promise((resolve) => {
      const i = window.__TORVANEL_INTERNALS__;
      const realFetch = window.fetch;
      let failures = )" + std::to_string(lost) +
                                              R"(;
      window.fetch = (url, init) =>
        String(url).endsWith("__channel_fetch") && failures-- > 0
          ? Promise.reject(new TypeError("fetch failed"))
          : realFetch(url, init);
      const firsts = [];
      const id = i.registerChannel((m) => firsts.push(m[0]));
      const timer = setTimeout(() => resolve({timedOut: true, firsts}), 10000);
      i.invoke("large", {onData: "__torvanel_channel__:" + id, count: )" +
                                              std::to_string(count) + R"(}).then(() =>
        setTimeout(() => (clearTimeout(timer), resolve({firsts})), 300));
    }))");
  std::vector<int> expected;
  for (int i = lost; i < count; ++i) expected.push_back(i);
  auto parsed = json::parse(result);
  EXPECT_FALSE(parsed.contains("timedOut"));
  EXPECT_EQ(parsed["firsts"].get<std::vector<int>>(), expected);
}

TEST_F(GtkHostTest, EventsReachTheWindowsThatListen) {
  open("main-1");
  const char* listen = R"(new Promise((resolve) => {
      const i = window.__TORVANEL_INTERNALS__;
      window.__heard = [];
      const id = i.registerChannel((m) => window.__heard.push(m.payload));
      i.invoke("plugin:event|listen", {event: "t:news", handler: "__torvanel_channel__:" + id}).then(resolve);
    }))";
  ASSERT_NE(eval("main", listen), "");
  ASSERT_NE(eval("main-1", listen), "");
  host->emit("t:news", json("all"));
  host->emit_to("main-1", "t:news", json("one"));
  ASSERT_TRUE(spin_until([&] { return eval("main-1", "window.__heard.length") == "2"; }));
  EXPECT_EQ(eval("main-1", "window.__heard"), R"(["all","one"])");
  EXPECT_EQ(eval("main", "window.__heard"), R"(["all"])");

  // A reloaded page has no listeners left.
  webkit_web_view_reload(host->web_view("main-1"));
  ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(host->web_view("main-1")); }));
  ASSERT_TRUE(spin_until([&] {
    return eval("main-1", "typeof window.__heard") == "\"undefined\"" &&
           eval("main-1", "typeof window.__TORVANEL_INTERNALS__") == "\"object\"";
  }));
  host->emit("t:news", json("later"));
  ASSERT_TRUE(spin_until([&] { return eval("main", "window.__heard.length") == "2"; }));
  EXPECT_EQ(eval("main-1", "typeof window.__heard"), "\"undefined\"");
}

TEST_F(GtkHostTest, EventsAndChannelMessagesReachThePageInTheirKeyOrder) {
  const char* listen = R"(new Promise((resolve) => {
      const i = window.__TORVANEL_INTERNALS__;
      window.__keys = [];
      const keys = (p) => [Object.keys(p), Object.keys(p.a)];
      const id = i.registerChannel((m) => window.__keys.push(["event", Object.keys(m), ...keys(m.payload)]));
      i.invoke("plugin:event|listen", {event: "t:order", handler: "__torvanel_channel__:" + id}).then(resolve);
    }))";
  ASSERT_NE(eval("main", listen), "");
  host->emit("t:order", ordered_json::parse(R"({"z":1,"a":{"y":2,"b":3}})"));
  ASSERT_TRUE(spin_until([&] { return eval("main", "window.__keys.length") == "1"; }));
  EXPECT_EQ(eval("main", "window.__keys[0]"), R"(["event",["event","id","payload"],["z","a"],["y","b"]])");

  std::string message = eval("main", R"(new Promise((resolve) => {
      const i = window.__TORVANEL_INTERNALS__;
      const id = i.registerChannel((m) => resolve([Object.keys(m), Object.keys(m.a)]));
      i.invoke("ordered", {onData: "__torvanel_channel__:" + id});
    }))");
  EXPECT_EQ(message, R"([["z","a"],["y","b"]])");
}

TEST(FileDrops, UriListsBecomeLocalPathsInOrder) {
  struct Case {
    const char* list;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"file:///home/u/a%20b\r\n", {"/home/u/a b"}},
      {"file://localhost/x\n", {"/x"}},
      {"file://other/x\n", {}},
      {"http://x\n", {}},
      {"# a comment\r\nfile:///c\r\n", {"/c"}},
      {"file:///one\nfile:///it%27s\nfile:///x%24(id)", {"/one", "/it's", "/x$(id)"}},
      {"file:///a\r\nhttp://b\r\nfile:///c%0D\r\n", {"/a", "/c\r"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(file_paths_from_uri_list(c.list), c.paths) << c.list;
}

// A uri-list selection as the web view's drag-data-received hands it over, made through a
// clipboard this process owns.
GtkSelectionData* uri_list_selection(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("TORVANEL_TEST_DROP"));
  static std::string held;
  held = text;
  GtkTargetEntry target{const_cast<char*>("text/uri-list"), 0, 0};
  gtk_clipboard_set_with_data(
      clipboard, &target, 1,
      [](GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
        gtk_selection_data_set(data, gdk_atom_intern_static_string("text/uri-list"), 8,
                               reinterpret_cast<const guchar*>(held.data()), static_cast<gint>(held.size()));
      },
      nullptr, nullptr);
  return gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("text/uri-list"));
}

TEST_F(GtkHostTest, ADroppedUriListBecomesOneDropEventForThatWindow) {
  std::vector<json> drops;
  host->listen("torvanel://drag-drop", [&](std::string_view, const json& payload) { drops.push_back(payload); });
  auto drop = [&](const std::string& list) {
    GtkSelectionData* selection = uri_list_selection(list);
    ASSERT_NE(selection, nullptr);
    g_signal_emit_by_name(host->web_view("main"), "drag-data-received", nullptr, 12, 34, selection, 0u, 0u);
    gtk_selection_data_free(selection);
  };
  drop("file:///tmp/a%20b\r\nfile:///tmp/it%27s\r\n");
  drop("http://example.com/\r\n# nothing\r\n");
  ASSERT_EQ(drops.size(), 1u);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(host->web_view("main")));
  EXPECT_EQ(drops[0],
            (json{{"paths", {"/tmp/a b", "/tmp/it's"}}, {"position", {{"x", 12 * scale}, {"y", 34 * scale}}}}));
}

// Close requests: a page that listens decides, one event per request; `destroy` closes
// without asking; a page without a listener, or one that cannot answer, never holds its window.
class CloseRequestTest : public GtkHostTest {
 protected:
  void SetUp() override {
    GtkHostTest::SetUp();
    host->set_before_close([this] { ++saves; });
    open("main-1");
  }
  bool is_open(const std::string& label) {
    auto labels = host->windows();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  }
  void listen_for_close(const std::string& label) {
    ASSERT_NE(eval(label, R"(new Promise((resolve) => {
        const i = window.__TORVANEL_INTERNALS__;
        window.__asked = 0;
        const id = i.registerChannel(() => window.__asked++);
        i.invoke("plugin:event|listen", {event: "torvanel://close-requested", handler: "__torvanel_channel__:" + id}).then(resolve);
      }))"),
              "");
  }
  void request_close(const std::string& label) { gtk_window_close(GTK_WINDOW(host->gtk_window(label))); }
  // Runs the main loop for `ms` milliseconds.
  void pump(int ms) {
    spin_until([] { return false; }, ms);
  }
  int saves = 0;
};

TEST_F(CloseRequestTest, AListeningPageGetsOneEventPerRequestAndTheWindowStaysUntilDestroy) {
  listen_for_close("main-1");
  request_close("main-1");
  ASSERT_TRUE(spin_until([&] { return eval("main-1", "window.__asked") == "1"; }));
  // The close control of the page asks the same way.
  EXPECT_EQ(call("main-1", R"(invoke("plugin:window|close", {label: "main-1"}))"), json::parse(R"({"ok":null})"));
  ASSERT_TRUE(spin_until([&] { return eval("main-1", "window.__asked") == "2"; }));
  // A live page is never closed behind its back, however long it takes to decide.
  pump(6000);
  EXPECT_TRUE(is_open("main-1"));
  EXPECT_EQ(eval("main-1", "window.__asked"), "2");
  EXPECT_EQ(saves, 0) << "a close that was only asked for saves no window state";
  (void)call("main-1", R"(invoke("plugin:window|destroy", {label: "main-1"}))");
  ASSERT_TRUE(spin_until([&] { return !is_open("main-1"); }));
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(is_open("main"));
}

TEST_F(CloseRequestTest, APageWithoutAListenerClosesAtOnce) {
  request_close("main-1");
  ASSERT_TRUE(spin_until([&] { return !is_open("main-1"); }, 3000));
  EXPECT_EQ(saves, 1);
}

TEST_F(CloseRequestTest, APageStuckInALoopNoLongerHoldsItsWindow) {
  listen_for_close("main-1");
  ASSERT_EQ(eval("main-1", "(setTimeout(() => { for (;;) {} }, 20), 1)"), "1");
  pump(200);
  request_close("main-1");
  EXPECT_TRUE(is_open("main-1"));
  ASSERT_TRUE(spin_until([&] { return !is_open("main-1"); }, 20000));
  EXPECT_EQ(saves, 1);
}

TEST_F(CloseRequestTest, ACrashedPageNoLongerHoldsItsWindow) {
  listen_for_close("main-1");
  webkit_web_view_terminate_web_process(host->web_view("main-1"));
  pump(300);
  request_close("main-1");
  ASSERT_TRUE(spin_until([&] { return !is_open("main-1"); }, 5000));
}

TEST_F(GtkHostTest, APageOfAnotherOriginGetsNoBridgeAndCannotInvoke) {
  testing::LoopbackHttpServer server([](const testing::HttpRequest&) {
    testing::HttpResponse r;
    r.headers["Content-Type"] = "text/html";
    r.body = "<!doctype html><p>elsewhere</p>";
    return r;
  });
  ASSERT_TRUE(host->load_url("main", server.url("/")));
  // Script calls are made only once the navigation has finished (one made while the old page
  // goes away may never answer).
  WebKitWebView* view = host->web_view("main");
  ASSERT_TRUE(spin_until([&] {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && std::string_view(uri) == server.url("/") && !webkit_web_view_is_loading(view);
  }));
  EXPECT_EQ(eval("main", "location.origin"), "\"" + server.url("") + "\"");
  EXPECT_EQ(eval("main", "typeof window.__TORVANEL_INTERNALS__"), "\"undefined\"");
  // Even knowing the path, and guessing a key, the call is refused before any command runs.
  std::string attempt = eval("main", R"(fetch("torvanel://localhost/__ipc/echo", {method: "POST", body: "{}",
      headers: {"Content-Type": "application/json", "X-Torvanel-Key": "guess"}}).then(r => r.status, () => "refused"))");
  EXPECT_NE(attempt, "200");
  // Nor by the script-message road, whose handler every page of the window sees.
  EXPECT_EQ(eval("main", R"(window.webkit.messageHandlers.torvanelCall.postMessage("guess\nrecord\n{}"))"),
            R"("0\"this page may not invoke commands\"")");
  EXPECT_TRUE(recorded.empty());
}

}  // namespace
}  // namespace torvanel::host::gtk

TEST(NavigationPolicy, AppWindowsStayOnTheAppOrigin) {
  struct Case {
    const char* uri;
    bool stays;
  } cases[] = {
      {"torvanel://localhost/", true},
      {"torvanel://localhost/index.html#chat", true},
      {"blob:torvanel://localhost/5b1d-44", true},
      {"https://example.com/", false},
      {"blob:https://example.com/5b1d", false},
      {"torvanel://localhost.evil/", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>x", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(torvanel::host::gtk::stays_in_app(c.uri), c.stays) << c.uri;
}

TEST(NavigationPolicy, LoopbackWebAddressesAreFramedDevServers) {
  struct Case {
    const char* uri;
    bool loopback;
  } cases[] = {
      {"http://localhost:5173/two", true},
      {"https://LOCALHOST/", true},
      {"http://app.localhost:3000/", true},
      {"http://127.0.0.1:8080/x?y", true},
      {"http://127.200.3.4/", true},
      {"http://0.0.0.0:4000/", true},
      {"http://[::1]:4000/", true},
      {"http://128.0.0.1/", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://localhost.example.com/", false},
      {"http://127.0.0.256/", false},
      {"ftp://localhost/", false},
      {"torvanel://localhost/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(torvanel::host::gtk::is_loopback_web_url(c.uri), c.loopback) << c.uri;
}

TEST(Downloads, TheSuggestedNameIsOneSafeFileName) {
  EXPECT_EQ(torvanel::host::gtk::download_file_name("table-1700000000000.csv"), "table-1700000000000.csv");
  EXPECT_EQ(torvanel::host::gtk::download_file_name("../../.bashrc"), ".bashrc");
  EXPECT_EQ(torvanel::host::gtk::download_file_name("a/b/c.txt"), "c.txt");
  EXPECT_EQ(torvanel::host::gtk::download_file_name("bad\nname.csv"), "badname.csv");
  EXPECT_EQ(torvanel::host::gtk::download_file_name(".."), "download");
  EXPECT_EQ(torvanel::host::gtk::download_file_name(""), "download");
}

TEST(Downloads, ASecondDownloadTakesTheFirstFreeNumberedName) {
  using torvanel::host::gtk::free_download_path;
  torvanel::testing::TempDir dir;
  const auto& d = dir.path();
  EXPECT_EQ(free_download_path(d, "users.csv"), d / "users.csv");
  dir.write("users.csv", "first");
  EXPECT_EQ(free_download_path(d, "users.csv"), d / "users (2).csv");
  dir.write("users (2).csv", "second");
  dir.write("users (4).csv", "fourth");
  EXPECT_EQ(free_download_path(d, "users.csv"), d / "users (3).csv");
  dir.write(".bashrc", "x");
  EXPECT_EQ(free_download_path(d, ".bashrc"), d / ".bashrc (2)");
  dir.write("notes", "x");
  EXPECT_EQ(free_download_path(d, "notes"), d / "notes (2)");
  // A dangling link counts as taken: writing through it would create its target.
  std::filesystem::create_symlink(d / "missing-target", d / "link.json");
  EXPECT_EQ(free_download_path(d, "link.json"), d / "link (2).json");
}
