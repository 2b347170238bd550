// The cloud dock against a loopback cloud that speaks the WebSocket wire format (a Beast
// server on its own thread), a loopback heartbeat receiver, and our own control server.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "control_client.hpp"
#include "core/http_client.hpp"
#include "core/runtime.hpp"
#include "core/threads.hpp"
#include "modules/control/dock.hpp"
#include "modules/net/log_capture.hpp"
#include "support/fake_cloud.hpp"
#include "support/http_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"
#include "support/test_tls.hpp"

namespace torvanel::control {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using torvanel::testing::FakeCloud;

// Back-off waits the loop asked for; stops the loop after `limit` waits.
struct RecordingSleeper {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<long>> waits = std::make_shared<std::vector<long>>();
  std::size_t limit = 1000;
  DockSleeper sleeper() {
    return [m = mutex, w = waits, limit = limit](std::chrono::milliseconds wait, std::stop_token stop) {
      std::lock_guard lock(*m);
      w->push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
      return w->size() < limit && !stop.stop_requested();
    };
  }
  std::vector<long> seen() const {
    std::lock_guard lock(*mutex);
    return *waits;
  }
};

DockPlan plan_for(std::string dock_url, std::string token = "secret-token") {
  DockPlan plan;
  plan.config.runner_id = "r1";
  plan.config.token = std::move(token);
  plan.dock_url = std::move(dock_url);
  return plan;
}

template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(DockIdentity, RunnerFileForms) {
  struct Case {
    const char* text;
    const char* error;  // none: reads
  } cases[] = {
      {R"({"runnerId":"r1","token":"t"})", nullptr},
      {R"({"runnerId":"r1","token":"t","apiUrl":null,"name":"n","extra":[1]})", nullptr},
      {R"(["n","http://127.0.0.1:1","r1","t"])", nullptr},
      {R"({"runnerId":"r1"})", "token"},
      {R"({"runnerId":"r1","token":"t","token":"u"})", "duplicate field `token`"},
      {R"({"runnerId":"r1","token":5})", "expected a string"},
      {R"({"runnerId":"r1","token":"t"} x)", ""},
  };
  for (const auto& c : cases) {
    auto read = parse_runner_config(c.text);
    if (!c.error) {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(read->runner_id, "r1");
      EXPECT_EQ(read->token, "t");
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
  }
  auto array = parse_runner_config(R"(["n","http://127.0.0.1:1","r1","t"])");
  EXPECT_EQ(array->name, "n");
  EXPECT_EQ(array->api_url, "http://127.0.0.1:1");
}

TEST(DockIdentity, Addresses) {
  EXPECT_EQ(resolve_api_base(" http://127.0.0.1:8080// ", "https://x", "https://d"), "http://127.0.0.1:8080");
  EXPECT_EQ(resolve_api_base("", "https://x/", "https://d"), "https://x");
  EXPECT_EQ(resolve_api_base("///", std::nullopt, "https://d"), "https://d");
  EXPECT_EQ(resolve_api_base(std::nullopt, " ", "https://d/"), "https://d");
  EXPECT_EQ(websocket_base("https://a:1/p"), "wss://a:1/p");
  EXPECT_EQ(websocket_base("http://a"), "ws://a");
  EXPECT_EQ(websocket_base("ftp://a"), "ftp://a");
  for (const char* ok :
       {"http://127.0.0.1:1", "http://127.9.9.9", "http://[::1]:5", "http://localhost:2", "https://example.invalid"})
    EXPECT_FALSE(insecure_base_reason(ok)) << ok;
  for (const char* bad : {"http://example.invalid", "http://10.0.0.1", "http://[::2]"}) {
    auto reason = insecure_base_reason(bad);
    ASSERT_TRUE(reason) << bad;
    EXPECT_NE(reason->find("https is required"), std::string::npos);
  }
  EXPECT_EQ(session_path_segment("a/b"), "a%2Fb");
  EXPECT_EQ(session_path_segment("."), "%2E");
  EXPECT_EQ(session_path_segment(".."), "%2E%2E");
  EXPECT_EQ(session_path_segment("s.1~é"), "s.1~%C3%A9");
}

TEST(DockIdentity, IdentityStepLogsOnceAndResolves) {
  torvanel::testing::TempHome home;
  torvanel::testing::LogCapture logs;
  DockOptions options;
  auto path = home.home() / ".torvanel" / "runner.json";
  EXPECT_FALSE(dock_identity_step(options));
  auto skipped = logs.containing("[dock] skipping dock startup: ");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0], "warning [dock] skipping dock startup: Failed to read " + path.string() +
                            ": No such file or directory (os error 2)");

  std::filesystem::create_directories(path.parent_path());
  auto write = [&](const std::string& text, std::filesystem::perms perms) {
    std::ofstream(path) << text;
    std::filesystem::permissions(path, perms);
  };
  write(R"({"runnerId":"r1"})", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(dock_identity_step(options));
  auto parse = logs.containing("Failed to parse " + path.string());
  ASSERT_EQ(parse.size(), 1u);
  EXPECT_NE(parse[0].find("token"), std::string::npos);

  {
    torvanel::testing::ScopedEnv api(std::string(kApiUrlVariable), " http://127.0.0.1:8080// ");
    write(R"({"runnerId":"r1","token":"very-secret"})",
          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto plan = dock_identity_step(options);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->dock_url, "ws://127.0.0.1:8080/v1/runners/r1/dock");
    EXPECT_EQ(
        logs.containing("[dock] starting outbound dock client for runner r1 -> ws://127.0.0.1:8080/v1/runners/r1/dock")
            .size(),
        1u);
    EXPECT_EQ(plan->heartbeat_url, "http://127.0.0.1:8080/v1/runners/r1/heartbeat");
    EXPECT_TRUE(logs.containing("readable by other users").empty());
  }
  {
    torvanel::testing::ScopedEnv api(std::string(kApiUrlVariable), "///");
    write(R"({"runnerId":"r1","token":"very-secret","apiUrl":"https://cloud.test/"})",
          std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    auto plan = dock_identity_step(options);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->dock_url, "wss://cloud.test/v1/runners/r1/dock");
    EXPECT_EQ(logs.containing("readable by other users").size(), 1u);
  }
  {
    torvanel::testing::ScopedEnv api(std::string(kApiUrlVariable), "http://example.invalid");
    EXPECT_FALSE(dock_identity_step(options));
    EXPECT_EQ(logs.containing("https is required").size(), 1u);
  }
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("very-secret"), std::string::npos) << line;
}

TEST(DockRelay, EventDecoderSplitsAnywhere) {
  const std::string text = "é€😀ß";
  const std::string stream =
      ": keep-alive\n\ndata: {\"t\":\"" + text + "\"}\n\ndata: nope\n\nevent: x\ndata:{\"x\":1}\r\n\n";
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    EventStreamDecoder decoder;
    auto events = decoder.feed(stream.substr(0, cut));
    for (auto& e : decoder.feed(stream.substr(cut))) events.push_back(std::move(e));
    ASSERT_EQ(events.size(), 2u) << cut;
    EXPECT_EQ(events[0]["t"], text) << cut;
    EXPECT_EQ(events[1], (json{{"x", 1}}));
  }
}

using DockRelayTest = testing::ControlServerFixture;

// The messages queued for a connection, waiting until `count` arrived.
std::vector<json> drain(DockOutbox& outbox, std::size_t count) {
  std::vector<json> out;
  eventually([&] {
    while (auto text = outbox.pop()) out.push_back(json::parse(*text));
    return out.size() >= count;
  });
  return out;
}

TEST_F(DockRelayTest, AnswersWithThePlaneStoppedAndRunning) {
  DockOptions options;
  auto outbox = std::make_shared<DockOutbox>();
  auto forwarded = std::make_shared<ForwardedSessions>();
  auto send = [&](std::string_view text) { dispatch_dock_message(text, outbox, forwarded, app, options); };

  // Stopped.
  send(R"({"type":"ping","requestId":1})");
  send(R"({"type":"runner.sessions","requestId":7})");
  send("[1,2]");
  send("hello");
  auto stopped = drain(*outbox, 3);
  ASSERT_EQ(stopped.size(), 3u);
  EXPECT_EQ(stopped[0].dump(), R"({"type":"pong"})");
  EXPECT_EQ(stopped[1].dump(), R"({"error":"ControlPlane is not running","requestId":7,"type":"runner.error"})");
  EXPECT_EQ(stopped[2].dump(), R"({"error":"ControlPlane is not running","requestId":null,"type":"runner.error"})");

  ASSERT_TRUE(start());
  send(R"({"type":"ping"})");
  send("[1,2]");
  send("hello");
  send(R"({"type":"runner.unknown","requestId":3})");
  send(R"({"type":"runner.sessions","requestId":{"a":[1]}})");
  auto running = drain(*outbox, 2);
  ASSERT_EQ(running.size(), 2u);
  EXPECT_EQ(running[0].dump(), R"({"type":"pong"})");
  EXPECT_EQ(running[1]["type"], "runner.sessions.result");
  EXPECT_EQ(running[1]["requestId"], (json{{"a", {1}}}));
  EXPECT_EQ(running[1]["status"], 200);

  // Session ids with "/" and dots reach their own routes, never another.
  struct Case {
    const char* request;
    const char* session;
  } cases[] = {
      {R"({"type":"runner.cancel","requestId":1,"sessionId":"a/b"})", "a/b"},
      {R"({"type":"runner.cancel","requestId":2,"sessionId":"."})", "."},
      {R"({"type":"runner.cancel","requestId":3,"sessionId":".."})", ".."},
      {R"({"type":"runner.cancel","requestId":4,"sessionID":"s1"})", "s1"},
      {R"({"type":"runner.cancel","requestId":5,"sessionId":"s2","sessionID":"s1"})", "s2"},
  };
  send(R"({"type":"runner.approval.resolve","requestId":"w1","sessionId":"s2","resolution":"allow"})");
  auto approval = drain(*outbox, 1);
  ASSERT_EQ(approval.size(), 1u);
  EXPECT_EQ(approval[0].dump(),
            R"({"data":{"resolved":false},"requestId":"w1","status":200,"type":"runner.approval.resolved"})");
  for (const auto& c : cases) {
    send(c.request);
    auto answer = drain(*outbox, 1);
    ASSERT_EQ(answer.size(), 1u) << c.request;
    EXPECT_EQ(answer[0]["type"], "runner.cancel.result") << c.request;
    EXPECT_EQ(answer[0]["status"], 200) << c.request << " " << answer[0].dump();
    EXPECT_FALSE(answer[0].contains("sessionId"));
  }
}

// A request task against loopback peers standing in for the local server: the events come one
// byte per chunk, so every multi-byte character is split across chunks.
TEST(DockRelayTask, AnswersErrorsAndForwardsEventsIntact) {
  const std::string text = "é€😀ß";
  std::atomic<bool> release{false};
  std::mutex m;
  std::vector<torvanel::testing::HttpRequest> seen;
  torvanel::testing::LoopbackHttpServer local([&](const torvanel::testing::HttpRequest& r) {
    {
      std::lock_guard lock(m);
      seen.push_back(r);
    }
    torvanel::testing::HttpResponse answer{200, {}, "ok"};
    if (r.target == "/sessions/slow%2F1/cancel") {
      while (!release) std::this_thread::sleep_for(10ms);
    } else if (r.target == "/sessions/s1/events") {
      std::string stream = ": keep-alive\n\ndata: {\"text\":\"" + text + "\"}\n\n";
      for (char c : stream) answer.chunks.push_back(std::string(1, c));
      answer.headers["Content-Type"] = "text/event-stream";
    } else if (r.target == "/sessions/s1/prompt") {
      answer.status = 202;
      answer.body = R"({"accepted":true})";
    }
    return answer;
  });
  auto outbox = std::make_shared<DockOutbox>();
  auto forwarded = std::make_shared<ForwardedSessions>();
  std::string base = "http://127.0.0.1:" + std::to_string(local.port());
  auto job = [&](json request, std::chrono::milliseconds timeout = 15s) {
    std::string kind = request.value("type", "");
    json id = request.contains("requestId") ? request["requestId"] : json(nullptr);
    return RelayJob{outbox, forwarded, kind, base, "control-token", std::move(request), std::move(id), timeout};
  };

  handle_runner_message(job({{"type", "runner.steer"}, {"requestId", 1}, {"sessionId", "x"}}));
  auto ok = drain(*outbox, 1);
  ASSERT_FALSE(ok.empty());
  EXPECT_EQ(ok[0].dump(), R"({"data":{},"requestId":1,"status":200,"type":"runner.steer.result"})");

  handle_runner_message(job({{"type", "runner.cancel"}, {"requestId", 2}, {"sessionId", "slow/1"}}, 200ms));
  release = true;
  auto late = drain(*outbox, 1);
  ASSERT_FALSE(late.empty());
  EXPECT_EQ(late[0]["type"], "runner.error");
  EXPECT_EQ(late[0]["requestId"], 2);
  EXPECT_FALSE(late[0].contains("sessionId"));
  EXPECT_FALSE(late[0]["error"].get<std::string>().empty());

  handle_runner_message(job({{"type", "runner.prompt"}, {"requestId", 3}, {"sessionId", "s1"}}));
  auto prompt = drain(*outbox, 2);
  ASSERT_EQ(prompt.size(), 2u);
  auto result = prompt[0]["type"] == "runner.prompt.result" ? prompt[0] : prompt[1];
  auto event = prompt[0]["type"] == "runner.event" ? prompt[0] : prompt[1];
  EXPECT_EQ(result.dump(),
            R"({"data":{"accepted":true},"requestId":3,"sessionId":"s1","status":202,"type":"runner.prompt.result"})");
  EXPECT_EQ(event, (json{{"type", "runner.event"}, {"sessionId", "s1"}, {"event", {{"text", text}}}}));
  EXPECT_TRUE(eventually([&] { return !forwarded->contains("s1"); }));  // the stream ended

  std::lock_guard lock(m);
  for (const auto& r : seen) {
    EXPECT_EQ(r.headers.at("authorization"), "Bearer control-token") << r.target;
    EXPECT_EQ(r.target.find("token="), std::string::npos) << r.target;
  }
  auto steer = std::find_if(seen.begin(), seen.end(), [](auto& r) { return r.target == "/sessions/x/steer"; });
  ASSERT_NE(steer, seen.end());
  EXPECT_EQ(steer->method, "POST");
  EXPECT_EQ(json::parse(steer->body), (json{{"type", "runner.steer"}, {"requestId", 1}, {"sessionId", "x"}}));
}

TEST(DockRelayTask, OneForwarderPerSessionAndABoundedNumber) {
  using Added = ForwardedSessions::Added;
  auto forwarded = std::make_shared<ForwardedSessions>();
  EXPECT_EQ(forwarded->add("s", std::make_shared<http::Interruption>()), Added::Yes);
  EXPECT_EQ(forwarded->add("s", std::make_shared<http::Interruption>()), Added::Already);
  forwarded->remove("s");
  EXPECT_EQ(forwarded->add("s", std::make_shared<http::Interruption>()), Added::Yes);
  for (std::size_t i = 1; i < ForwardedSessions::kMax; ++i)
    EXPECT_EQ(forwarded->add("s" + std::to_string(i), std::make_shared<http::Interruption>()), Added::Yes);
  EXPECT_EQ(forwarded->add("more", std::make_shared<http::Interruption>()), Added::Full);
  EXPECT_FALSE(forwarded->full_without("s"));
  EXPECT_TRUE(forwarded->full_without("more"));

  // Full: a prompt for another session is answered at once and never sent (nothing listens there).
  auto outbox = std::make_shared<DockOutbox>();
  handle_runner_message(RelayJob{outbox, forwarded, "runner.prompt", "http://127.0.0.1:1", "t",
                                 json{{"type", "runner.prompt"}, {"sessionId", "more"}}, 5, 1s});
  auto refused = drain(*outbox, 1);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].dump(),
            R"({"error":"The dock forwards the events of at most 16 sessions at once.","requestId":5,)"
            R"("sessionId":"more","type":"runner.error"})");

  auto closed = std::make_shared<DockOutbox>();
  closed->close();
  EXPECT_FALSE(closed->push(std::string("late")));
}

// A cloud peer floods steers for sessions that are not running: each is answered at once, none
// leaves an event forwarder behind, and the run time's pool stays free for the program's own
// commands and routes meanwhile.
TEST_F(DockRelayTest, AFloodOfSteersNeverHoldsThePool) {
  ASSERT_TRUE(start());
  DockOptions options;
  auto outbox = std::make_shared<DockOutbox>();
  auto forwarded = std::make_shared<ForwardedSessions>();
  constexpr int kSteers = 200;
  for (int i = 0; i < kSteers; ++i)
    dispatch_dock_message(
        json{{"type", "runner.steer"}, {"requestId", i}, {"sessionId", "ghost-" + std::to_string(i)}, {"prompt", "x"}}
            .dump(),
        outbox, forwarded, app, options);
  auto pooled = Runtime::shared().run_blocking([] { return 1; });
  EXPECT_EQ(pooled.wait_for(1s), std::future_status::ready);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_NE(get("/sessions", token()).find("200 OK"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);

  auto answers = drain(*outbox, kSteers);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kSteers));
  for (const auto& a : answers) {
    EXPECT_EQ(a["type"], "runner.steer.result") << a.dump();
    EXPECT_EQ(a["data"], (json{{"status", "turn-ended"}})) << a.dump();
  }
  for (int i = 0; i < kSteers; ++i) EXPECT_FALSE(forwarded->contains("ghost-" + std::to_string(i)));
  auto names = threads::live_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "torvanel-dock-events"), 0);
}

TEST(DockConnection, HelloPingBinaryCloseAndReconnect) {
  FakeCloud cloud;
  host::AppContext app;
  RecordingSleeper sleeper;
  DockOptions options;
  options.sleep = sleeper.sleeper();
  auto plan = plan_for("ws://127.0.0.1:" + std::to_string(cloud.port()) + "/v1/runners/r1/dock");
  torvanel::testing::LogCapture logs;
  std::jthread dock([&](std::stop_token stop) { run_dock_client(stop, app, plan, options); });

  ASSERT_TRUE(cloud.wait_connections(1));
  auto request = cloud.requests()[0];
  EXPECT_EQ(request[beast::http::field::authorization], "Bearer secret-token");
  EXPECT_EQ(request[beast::http::field::sec_websocket_version], "13");
  EXPECT_EQ(request.target(), "/v1/runners/r1/dock");
  auto hello = cloud.wait_messages(1);
  ASSERT_GE(hello.size(), 1u);
  EXPECT_EQ(
      hello[0],
      json({{"arch", machine_arch()}, {"platform", "linux"}, {"runnerId", "r1"}, {"type", "runner.hello"}}).dump());

  cloud.send_binary(R"({"type":"ping"})");
  cloud.send_ping("abc");
  cloud.send_text(R"({"type":"ping","requestId":1})");
  auto seen = cloud.wait_messages(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1], "pong:abc");
  EXPECT_EQ(seen[2], R"({"type":"pong"})");

  cloud.close_current();
  ASSERT_TRUE(cloud.wait_connections(2));
  auto again = cloud.wait_messages(4);
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(again[3], hello[0]);
  EXPECT_EQ(sleeper.seen(), std::vector<long>{1});
  EXPECT_EQ(logs.containing("[dock] remote closed dock connection").size(), 1u);
  dock.request_stop();
}

TEST(DockConnection, PingsAndReconnectsWhenTwoGoUnanswered) {
  struct Case {
    bool cloud_reads;
    std::size_t connections;  // after two seconds of 200 ms pings
  } cases[] = {{true, 1}, {false, 2}};
  for (const auto& c : cases) {
    FakeCloud cloud;
    if (!c.cloud_reads) cloud.stop_reading();
    host::AppContext app;
    RecordingSleeper sleeper;
    DockOptions options;
    options.sleep = sleeper.sleeper();
    options.ping_interval = std::chrono::milliseconds(200);
    auto plan = plan_for("ws://127.0.0.1:" + std::to_string(cloud.port()) + "/v1/runners/r1/dock");
    torvanel::testing::LogCapture logs;
    std::jthread dock([&](std::stop_token stop) { run_dock_client(stop, app, plan, options); });
    ASSERT_TRUE(cloud.wait_connections(c.connections)) << c.cloud_reads;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    dock.request_stop();
    dock.join();
    const auto made = cloud.requests().size();
    if (c.cloud_reads) {
      EXPECT_EQ(made, 1u);
      EXPECT_TRUE(logs.containing("[dock] two pings went unanswered").empty());
    } else {
      EXPECT_GE(made, 2u);
      EXPECT_FALSE(logs.containing("[dock] two pings went unanswered; reconnecting").empty());
    }
  }
}

TEST(DockConnection, RefusedPortBacksOff) {
  // A port nobody listens on.
  tcp::endpoint free_port;
  {
    asio::io_context io;
    tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    free_port = probe.local_endpoint();
  }
  host::AppContext app;
  RecordingSleeper sleeper;
  sleeper.limit = 8;
  DockOptions options;
  options.sleep = sleeper.sleeper();
  torvanel::testing::LogCapture logs;
  auto plan = plan_for("ws://127.0.0.1:" + std::to_string(free_port.port()) + "/d");
  run_dock_client({}, app, plan, options);
  EXPECT_EQ(sleeper.seen(), (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
  EXPECT_EQ(logs.containing("[dock] failed to connect to " + plan.dock_url).size(), 8u);
}

TEST(DockConnection, ConfigurationErrorsEndTheLoop) {
  host::AppContext app;
  RecordingSleeper sleeper;
  DockOptions options;
  options.sleep = sleeper.sleeper();
  torvanel::testing::LogCapture logs;
  run_dock_client({}, app, plan_for("ws://127.0.0.1:1/d", "bad\ntoken"), options);
  run_dock_client({}, app, plan_for("ws:///d"), options);
  EXPECT_TRUE(sleeper.seen().empty());
  EXPECT_EQ(logs.containing("error [dock] invalid runner token header: ").size(), 1u);
  EXPECT_EQ(logs.containing("error [dock] invalid dock WebSocket URL ws:///d: ").size(), 1u);
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("token\n"), std::string::npos);
}

TEST(DockConnection, RedirectsDropTheRunnerToken) {
  FakeCloud cloud;
  std::string cloud_url = "ws://127.0.0.1:" + std::to_string(cloud.port()) + "/moved";
  int hops = 1;
  std::mutex m;
  torvanel::testing::LoopbackHttpServer redirector([&](const torvanel::testing::HttpRequest& r) {
    std::lock_guard lock(m);
    torvanel::testing::HttpResponse answer{302, {}, ""};
    answer.headers["Location"] = r.target == "/v1/runners/r1/dock" && hops-- > 0 ? "/again" : cloud_url;
    if (r.target == "/loop") answer.headers["Location"] = "/loop";
    return answer;
  });
  host::AppContext app;
  DockOptions options;
  RecordingSleeper sleeper;
  sleeper.limit = 1;
  options.sleep = sleeper.sleeper();
  torvanel::testing::LogCapture logs;
  std::jthread dock([&](std::stop_token stop) {
    run_dock_client(stop, app, plan_for("ws://127.0.0.1:" + std::to_string(redirector.port()) + "/v1/runners/r1/dock"),
                    options);
  });
  ASSERT_TRUE(cloud.wait_connections(1));
  auto request = cloud.requests()[0];
  EXPECT_EQ(request.target(), "/moved");
  EXPECT_EQ(request.count(beast::http::field::authorization), 0u);
  auto first = redirector.requests();
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0].headers["authorization"], "Bearer secret-token");
  EXPECT_EQ(first[1].headers.count("authorization"), 0u);
  dock.request_stop();
  dock.join();

  run_dock_client({}, app, plan_for("ws://127.0.0.1:" + std::to_string(redirector.port()) + "/loop"), options);
  EXPECT_EQ(logs.containing("too many redirects").size(), 1u);
}

// A wss cloud with a test CA: one connection at a time, served synchronously. "/moved" answers
// a redirect to plain ws, everything else is upgraded and its first message recorded.
class TlsCloud {
 public:
  explicit TlsCloud(const std::filesystem::path& certs, std::string plain_redirect)
      : redirect_(std::move(plain_redirect)) {
    tls_.use_certificate_chain_file((certs / "srv.pem").string());
    tls_.use_private_key_file((certs / "srv.key").string(), asio::ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsCloud() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocking accept
    thread_.join();
    boost::system::error_code ec;
    acceptor_.close(ec);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), tls_);
      ws.next_layer().handshake(asio::ssl::stream_base::server, ec);
      if (ec) continue;
      beast::flat_buffer buffer;
      websocket::request_type request;
      beast::http::read(ws.next_layer(), buffer, request, ec);
      if (ec) continue;
      record("request " + std::string(request.target()));
      if (request.target() == "/moved") {
        beast::http::response<beast::http::string_body> moved{beast::http::status::found, 11};
        moved.set(beast::http::field::location, redirect_);
        moved.prepare_payload();
        beast::http::write(ws.next_layer(), moved, ec);
        continue;
      }
      ws.accept(request, ec);
      if (ec) continue;
      ws.read(buffer, ec);
      if (!ec) record(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      ws.read(buffer, ec);  // until the client goes
    }
  }
  void record(std::string line) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(line));
  }

  std::string redirect_;
  asio::io_context io_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  tcp::acceptor acceptor_{io_};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> seen_;

 public:
  std::uint16_t bound_port() const { return acceptor_.local_endpoint().port(); }
};

TEST(DockConnection, SecureCloudWithTestCaAndNoDowngrade) {
  torvanel::testing::TempDir certs;
  ASSERT_TRUE(torvanel::testing::make_loopback_certificates(certs.path()));
  FakeCloud plain;
  TlsCloud cloud(certs.path(), "ws://127.0.0.1:" + std::to_string(plain.port()) + "/v1/runners/r1/dock");
  host::AppContext app;
  DockOptions options;
  options.ca_file = (certs.path() / "ca.pem").string();
  RecordingSleeper sleeper;
  sleeper.limit = 1;
  options.sleep = sleeper.sleeper();
  std::string base = "wss://127.0.0.1:" + std::to_string(cloud.bound_port());
  {
    std::jthread dock(
        [&](std::stop_token stop) { run_dock_client(stop, app, plan_for(base + "/v1/runners/r1/dock"), options); });
    ASSERT_TRUE(eventually([&] { return cloud.seen().size() >= 2; }));
    EXPECT_EQ(cloud.seen()[1], dock_hello("r1"));
  }
  torvanel::testing::LogCapture logs;
  run_dock_client({}, app, plan_for(base + "/moved"), options);
  EXPECT_EQ(logs.containing("refusing a redirect from wss to ws").size(), 1u);
  EXPECT_TRUE(plain.requests().empty());

  // Without the test CA the certificate is refused.
  options.ca_file.clear();
  run_dock_client({}, app, plan_for(base + "/v1/runners/r1/dock"), options);
  EXPECT_EQ(logs.containing("TLS handshake failed").size(), 1u);
}

TEST(DockHeartbeat, BeatsWithTheRunnerTokenAndLogsStatus) {
  std::atomic<int> status{200};
  torvanel::testing::LoopbackHttpServer receiver([&](const torvanel::testing::HttpRequest&) {
    return torvanel::testing::HttpResponse{status, {}, ""};
  });
  DockPlan plan = plan_for("ws://unused");
  plan.heartbeat_url = receiver.url("/v1/runners/r1/heartbeat");
  RecordingSleeper beats;
  beats.limit = 2;
  DockOptions options;
  options.beat_sleep = [&, inner = beats.sleeper()](std::chrono::milliseconds wait, std::stop_token stop) {
    status = 503;
    return inner(wait, stop);
  };
  torvanel::testing::LogCapture logs;
  run_dock_heartbeat({}, plan, options);
  EXPECT_EQ(beats.seen(), (std::vector<long>{30, 30}));
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/runners/r1/heartbeat");
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer secret-token");
  EXPECT_EQ(json::parse(requests[0].body),
            (json{{"arch", machine_arch()}, {"pid", static_cast<std::uint64_t>(::getpid())}, {"platform", "linux"}}));
  EXPECT_EQ(logs.containing("warning [dock] heartbeat returned status 503").size(), 1u);

  plan.config.token = "bad\ntoken";
  RecordingSleeper bad_beats;
  bad_beats.limit = 2;
  options.beat_sleep = bad_beats.sleeper();
  run_dock_heartbeat({}, plan, options);
  EXPECT_EQ(logs.containing("warning [dock] heartbeat error: ").size(), 2u);
  EXPECT_EQ(receiver.requests().size(), 2u);
}

// The program itself: with --dock it reads the identity and connects; without, runner.json is
// never opened and nothing connects.
TEST(DockProgram, OnlyWithDock) {
  torvanel::testing::TempHome home;
  FakeCloud cloud;
  auto runner = home.home() / ".torvanel" / "runner.json";
  std::filesystem::create_directories(runner.parent_path());
  std::ofstream(runner) << R"({"runnerId":"prog","token":"program-secret"})";
  std::filesystem::permissions(runner, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  torvanel::testing::ScopedEnv api(std::string(kApiUrlVariable), "http://127.0.0.1:" + std::to_string(cloud.port()));
  torvanel::testing::ScopedEnv bind(std::string(kBindVariable), std::nullopt);

  auto trace = home.home() / "openat.txt";
  auto quiet = torvanel::testing::run_program({"strace", "-f", "-e", "trace=openat", "-o", trace.string(),
                                               torvanel::testing::built_program("torvanel"), "--headless"},
                                              "", 3000);
  std::ifstream in(trace);
  std::string opened((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(opened.find("control.json"), std::string::npos);  // it got as far as the services
  EXPECT_EQ(opened.find("runner.json"), std::string::npos);
  EXPECT_TRUE(cloud.requests().empty());

  torvanel::testing::ProgramRun docked;
  std::thread program([&] {
    docked = torvanel::testing::run_program({torvanel::testing::built_program("torvanel"), "--headless", "--dock"}, "",
                                            5000);
  });
  auto hello = cloud.wait_messages(1);
  program.join();
  ASSERT_FALSE(hello.empty()) << docked.err;
  EXPECT_EQ(hello[0], dock_hello("prog"));
  EXPECT_EQ(cloud.requests()[0][beast::http::field::authorization], "Bearer program-secret");
  EXPECT_EQ((docked.out + docked.err).find("program-secret"), std::string::npos);
}

}  // namespace
}  // namespace torvanel::control
