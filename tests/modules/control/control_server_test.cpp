// The control server over real loopback connections: answers and their heads, what the reader
// drops unanswered, the token and preference files, reconfiguring and rotating, and the
// commands (also through torvanel-call).
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "control_client.hpp"
#include "core/app_dirs.hpp"
#include "core/version.hpp"
#include "modules/control/control_files.hpp"
#include "modules/harness/journal/journal.hpp"
#include "modules/net/log_capture.hpp"
#include "support/run_program.hpp"

namespace torvanel::control::testing {
namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged, newlines included, so callers can compare exact file content. A file
// that cannot be opened yields an empty string instead of an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The mask drops the file-type bits and keeps permissions plus setuid, setgid and sticky. If stat
// fails, the zeroed struct gives 0, which matches neither 0600 nor 0700, so a missing file fails
// the checks below.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

fs::path control_dir() { return app_dirs::local_data_dir() / "torvanel"; }

// The form of a generated token: 64 lowercase hex digits. Tokens kept from a user's file need not
// have it; the 40 'K' in the TokenFile test would fail here.
bool is_token(const std::string& t) {
  return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

using ControlHttpTest = ControlServerFixture;

TEST_F(ControlHttpTest, HealthAndAuthentication) {
  ASSERT_TRUE(start());
  const std::string t = token();
  const std::string health = R"({"ok":true,"service":"torvanel-harness","version":")" + std::string(kVersion) + R"("})";
  const std::string unauthorized = R"({"detail":"Send Authorization: Bearer <control token>.","error":"unauthorized"})";
  // A wrong token of the right length: only the last character changes, to 'b' if it was 'a' and
  // to 'a' otherwise, so it can never equal the real one.
  std::string off = t;
  off.back() = off.back() == 'a' ? 'b' : 'a';
  // No route exists for /x, so a 404 shows that the token was accepted and a 401 that it was not.
  // The token is checked before the path is looked up. Spaces around it are tolerated, but the
  // scheme is case-sensitive and a token in the query does not count, not even for an event
  // stream. Only the exact path /health is open: /health/ needs the token.
  struct Case {
    std::string request;
    std::string status;
    std::string body;
  } cases[] = {
      {"GET /health HTTP/1.1\r\n\r\n", "200 OK", health},
      {"POST /health HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", "200 OK", health},
      {"GET /health/ HTTP/1.1\r\n\r\n", "401 Unauthorized", unauthorized},
      {"GET /x HTTP/1.1\r\nAuthorization: Bearer    " + t + "   \r\n\r\n", "404 Not Found",
       R"({"error":"not_found","path":"/x"})"},
      {"GET /x HTTP/1.1\r\nAuthorization: bearer " + t + "\r\n\r\n", "401 Unauthorized", unauthorized},
      {"GET /x?token=" + t + " HTTP/1.1\r\n\r\n", "401 Unauthorized", unauthorized},
      {"GET /sessions/s/events?token=" + t + " HTTP/1.1\r\n\r\n", "401 Unauthorized", unauthorized},
      {"GET /x HTTP/1.1\r\nAuthorization: Bearer " + off + "\r\n\r\n", "401 Unauthorized", unauthorized},
      {"GET /x HTTP/1.1\r\nAuthorization: Bearer " + t.substr(1) + "\r\n\r\n", "401 Unauthorized", unauthorized},
      {"GET /x HTTP/1.1\r\nAuthorization: Bearer\r\n\r\n", "401 Unauthorized", unauthorized},
      {"OPTIONS /x HTTP/1.1\r\nOrigin: http://elsewhere\r\n\r\n", "401 Unauthorized", unauthorized},
      // The router sees segments decoded one by one; the 404 names the decoded path.
      {"DELETE /a%2Fb/c+d HTTP/1.1\r\nAuthorization: Bearer " + t + "\r\n\r\n", "404 Not Found",
       R"({"error":"not_found","path":"/a/b/c d"})"},
  };
  for (const auto& c : cases) {
    auto a = parse_answer(exchange(port(), c.request));
    EXPECT_EQ(a.status_line, "HTTP/1.1 " + c.status) << c.request;
    EXPECT_EQ(a.body, c.body) << c.request;
    // Compares the full list in order, so an additional header fails too. The OPTIONS case with an
    // Origin therefore also shows that no cross-origin header is sent.
    EXPECT_EQ(a.header_lines,
              (std::vector<std::string>{"content-type: application/json",
                                        "content-length: " + std::to_string(c.body.size()), "connection: close"}))
        << c.request;
  }
}

TEST_F(ControlHttpTest, StatusPageWithoutToken) {
  ASSERT_TRUE(start());
  for (std::string path : {"/", "//", "/app/", "/app", "/index.html", "/?token=x"}) {
    auto a = parse_answer(exchange(port(), "GET " + path + " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK") << path;
    // The length is computed from the body received, so the page can change without touching this
    // test, while a header that disagrees with the body still fails.
    EXPECT_EQ(a.header_lines, (std::vector<std::string>{
                                  "content-type: text/html; charset=utf-8",
                                  "content-length: " + std::to_string(a.body.size()), "cache-control: no-store",
                                  "content-security-policy: default-src 'none'; style-src 'unsafe-inline'; script-src "
                                  "'unsafe-inline'; connect-src 'self'",
                                  "connection: close"}))
        << path;
    EXPECT_TRUE(a.body.starts_with("<!doctype html>")) << path;
    EXPECT_NE(a.body.find("<title>Torvanel</title>"), std::string::npos);
  }
  // Only GET serves the page without a token; a POST to the same path falls through to the token
  // check.
  EXPECT_EQ(parse_answer(exchange(port(), "POST / HTTP/1.1\r\n\r\n")).status_line, "HTTP/1.1 401 Unauthorized");
  // The page follows its stream with the header, never with the token in the address.
  auto page = parse_answer(exchange(port(), "GET / HTTP/1.1\r\n\r\n")).body;
  EXPECT_EQ(page.find("EventSource"), std::string::npos);
  EXPECT_EQ(page.find("events?token"), std::string::npos);
}

TEST_F(ControlHttpTest, WhatTheReaderDropsUnansweredAndWhatItWaitsFor) {
  ASSERT_TRUE(start());
  // With a valid token in the head, an empty answer below comes from the length or the wait for
  // the body, not from a refused token.
  const std::string auth = "Authorization: Bearer " + token() + "\r\n";
  // A head without end past the limit, and a body announced beyond 4 MiB: closed, no bytes.
  EXPECT_EQ(exchange(port(), "GET /x HTTP/1.1\r\nX-Pad: " + std::string(70000, 'a')), "");
  // 4194305 is 4 * 1024 * 1024 + 1. No body follows, so the announced number alone must end the
  // connection.
  EXPECT_EQ(exchange(port(), "POST /x HTTP/1.1\r\n" + auth + "Content-Length: 4194305\r\n\r\n"), "");
  // Exactly 4 MiB is read whole and answered.
  EXPECT_EQ(parse_answer(exchange(port(), "POST /x HTTP/1.1\r\n" + auth + "Content-Length: 4194304\r\n\r\n" +
                                              std::string(4194304, 'b')))
                .status_line,
            "HTTP/1.1 404 Not Found");

  // The server waits for the announced body: short of it, the read time-out closes the
  // connection unanswered; complete, or cut by the client's half-close, it is answered.
  struct Case {
    // "+12" counts as 12, so 5 bytes fall short and 12 complete the body. "abc" is passed over and
    // the second header's 3 applies: "xy" is short, "xyz" complete. With 100 announced and 40
    // sent, the half-close decides: after it the 40 bytes are answered, without it the server
    // waits until its time-out.
    std::string head;
    std::string body;
    bool half_close;
    bool answered;
  } cases[] = {
      {"content-LENGTH: +12\r\n", "12345", false, false},
      {"content-LENGTH: +12\r\n", "123456789012", false, true},
      {"Content-Length: abc\r\nContent-Length: 3\r\n", "xy", false, false},
      {"Content-Length: abc\r\nContent-Length: 3\r\n", "xyz", false, true},
      {"Content-Length: 100\r\n", std::string(40, 'c'), true, true},
      {"Content-Length: 100\r\n", std::string(40, 'c'), false, false},
  };
  for (const auto& c : cases) {
    RawClient client(port());
    client.send("POST /x HTTP/1.1\r\n" + auth + c.head + "\r\n" + c.body);
    // Closes only the sending side; the client must still be able to read the answer.
    if (c.half_close) client.shutdown_write();
    std::string got = client.read_all();
    // The body size is printed as well because cases share the same head and differ only in what
    // follows it.
    EXPECT_EQ(!got.empty(), c.answered) << c.head << c.body.size();
    if (c.answered) {
      EXPECT_TRUE(got.starts_with("HTTP/1.1 404 Not Found\r\n"));
    }
  }
  // A head that never completes, and a half-close before the head ends: no answer.
  {
    RawClient client(port());
    client.send("GET /health HTTP/1.1\r\n");
    EXPECT_EQ(client.read_all(), "");
  }
  EXPECT_EQ(exchange(port(), "GET /health HTTP/1.1\r\n"), "");
}

TEST_F(ControlHttpTest, IdleConnectionsAreClosedAndDoNotBlockOthers) {
  ASSERT_TRUE(start());
  // Holding the clients here keeps all 200 connections open while the health request below is
  // made.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<RawClient>(port()));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  EXPECT_EQ(parse_answer(exchange(port(), "GET /health HTTP/1.1\r\n\r\n")).status_line, "HTTP/1.1 200 OK");
  // The clients have sent nothing, so each read ends only when the server closes that connection,
  // and must end without a byte.
  for (auto& c : idle) EXPECT_EQ(c->read_all(), "");
  EXPECT_EQ(parse_answer(exchange(port(), "GET /health HTTP/1.1\r\n\r\n")).status_line, "HTTP/1.1 200 OK");
}

TEST_F(ControlHttpTest, TokenFile) {
  const fs::path file = control_dir() / "control-token";
  // An empty `kept` means the content is replaced by a generated token. The length is measured
  // after trimming: 31 characters and a newline make 32 bytes but are still refused, while 32
  // characters between a tab and a newline are kept. The characters themselves may be other than
  // hex.
  struct Case {
    std::optional<std::string> content;
    std::optional<std::string> kept;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {std::string(31, 'k') + "\n", std::nullopt},
      {"  " + std::string(40, 'K') + "  ", std::string(40, 'K')},
      {"\t" + std::string(32, '!') + "\n", std::string(32, '!')},
  };
  for (const auto& c : cases) {
    // Clears what the case before left, so that the first case, without content, really starts
    // with no file.
    fs::remove(file);
    if (c.content) {
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << *c.content;
      fs::permissions(file, fs::perms(0600));
    }
    auto token = prepare_control_token();
    ASSERT_TRUE(token) << token.error();
    if (c.kept) {
      EXPECT_EQ(*token, *c.kept);
      // The token is returned trimmed, but the file keeps its surrounding blanks: reading must not
      // rewrite a usable file.
      EXPECT_EQ(read_file(file), *c.content);
    } else {
      EXPECT_TRUE(is_token(*token)) << *token;
      EXPECT_EQ(read_file(file), *token);
    }
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  }

  // A file others may read is made private, with a warning that does not carry the token.
  torvanel::testing::LogCapture log;
  // The file still holds the last case's 32 '!' between blanks, so its token is kept and only the
  // mode has to change.
  fs::permissions(file, fs::perms(0644));
  auto kept = prepare_control_token();
  ASSERT_TRUE(kept);
  EXPECT_EQ(mode_of(file), 0600u);
  auto warnings = log.containing("[control]");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("0600"), std::string::npos);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(*kept), std::string::npos) << line;

  // The variable names another file, whose new folder is private too.
  const fs::path elsewhere = home.home() / "tokens" / "deeper" / "t";
  // The blanks around the path must be trimmed, or the token would land under a different name.
  torvanel::testing::ScopedEnv variable("TORVANEL_CONTROL_TOKEN_FILE", "  " + elsewhere.string() + "  ");
  EXPECT_EQ(control_token_path(), elsewhere);
  auto other = prepare_control_token();
  ASSERT_TRUE(other);
  EXPECT_EQ(read_file(elsewhere), *other);
  // A different token shows that a new one was generated for the new path, not copied from the
  // default file.
  EXPECT_NE(*other, *kept);
  EXPECT_EQ(mode_of(elsewhere), 0600u);
  EXPECT_EQ(mode_of(elsewhere.parent_path()), 0700u);
  // The server must take its token from the file the variable names, as prepare_control_token()
  // does.
  ASSERT_TRUE(start());
  EXPECT_EQ(token(), *other);
  // A variable holding only blanks counts as unset, so the default path applies again.
  torvanel::testing::ScopedEnv blank("TORVANEL_CONTROL_TOKEN_FILE", "   ");
  EXPECT_EQ(control_token_path(), file);
}

TEST_F(ControlHttpTest, PreferencesFile) {
  const fs::path file = control_dir() / "control.json";
  // A missing key keeps its default: enabled true, bindLan false. An array is read by position,
  // and a short one leaves the rest at the defaults. A repeated key, a wrong type, a third array
  // element or trailing text discards the file as a whole: [false,true,true] gives true and false,
  // not the false and true its first two elements would.
  struct Case {
    std::optional<std::string> content;
    bool enabled;
    bool bind_lan;
  } cases[] = {
      {std::nullopt, true, false},
      {R"({"enabled":false,"bindLan":true,"other":1})", false, true},
      {R"({"bindLan":true})", true, true},
      {R"([false,true])", false, true},
      {R"([false])", false, false},
      {R"([false,true,true])", true, false},
      {R"({"enabled":false,"enabled":false})", true, false},
      {R"({"enabled":"yes"})", true, false},
      {R"({"enabled":null})", true, false},
      {R"({"enabled":false} x)", true, false},
      {R"("text")", true, false},
      {"", true, false},
  };
  for (const auto& c : cases) {
    fs::remove(file);
    if (c.content) {
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << *c.content;
    }
    auto prefs = load_control_prefs();
    EXPECT_EQ(prefs.enabled, c.enabled) << c.content.value_or("(missing)");
    EXPECT_EQ(prefs.bind_lan, c.bind_lan) << c.content.value_or("(missing)");
  }
  auto answer = call("control_configure", json{{"enabled", false}, {"bindLan", true}});
  ASSERT_TRUE(answer) << answer.error();
  // Exact text: two-space indent, "enabled" before "bindLan" (not alphabetical) and no newline at
  // the end.
  EXPECT_EQ(read_file(file), "{\n  \"enabled\": false,\n  \"bindLan\": true\n}");
  // The last case left a file created with the default mode, so saving must also make an existing
  // file private.
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(ControlHttpTest, ConfigureKeepsThePortAndStopsWhenDisabled) {
  auto first = start();
  ASSERT_TRUE(first);
  const std::uint16_t used = port();
  state->options.port = used;  // as the start-up's 47831
  // The ordered call keeps the answer's keys as sent; plain json would sort them and hide a change
  // of order.
  auto again = call_ordered("control_configure", json{{"enabled", true}, {"bindLan", false}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(dump_json(*again),
            fmt::format(R"({{"enabled":true,"url":"http://127.0.0.1:{0}","bind":"127.0.0.1:{0}"}})", used));
  // `first` still owns the old server, so its address cannot be reused and the inequality proves
  // that a new server was made.
  EXPECT_NE(state->current(), first);
  EXPECT_EQ(parse_answer(exchange(used, "GET /health HTTP/1.1\r\n\r\n")).status_line, "HTTP/1.1 200 OK");

  auto off = call_ordered("control_configure", json{{"enabled", false}, {"bindLan", false}});
  ASSERT_TRUE(off);
  EXPECT_EQ(dump_json(*off), R"({"enabled":false,"url":"","bind":""})");
  EXPECT_EQ(state->current(), nullptr);
  EXPECT_FALSE(RawClient(used).connected());
  auto status = call("control_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["enabled"], false);
  EXPECT_EQ((*status)["url"], "");
  EXPECT_EQ((*status)["bind"], "");
  EXPECT_EQ((*status)["subscribers"], 0);
  // The token is reported even while no server runs.
  EXPECT_EQ((*status)["token"], read_file(control_dir() / "control-token"));

  // Unlike the preference file, the command has no default for a missing bindLan and fails.
  EXPECT_FALSE(call("control_configure", json{{"enabled", true}}));
}

// A route's work runs on the blocking pool and hands its answer back to the connection. A
// server stopped and destroyed right after the answer arrives must not leave that pool work
// touching its io_context (the AddressSanitizer run reports any use after the server is gone).
TEST_F(ControlHttpTest, ServerDestroyedRightAfterARoutedAnswer) {
  // The window between the answer's arrival and the end of the pool work is small, so one round
  // could easily miss it.
  for (int round = 0; round < 150; ++round) {
    auto server = start();
    ASSERT_TRUE(server);
    const std::string answer =
        exchange(port(), "GET /schedules HTTP/1.1\r\nAuthorization: Bearer " + token() + "\r\n\r\n");
    ASSERT_EQ(parse_answer(answer).status_line, "HTTP/1.1 200 OK") << answer;
    {
      // The lock covers only the removal of the state's reference. `server` keeps the object
      // alive, so stop() runs outside the lock and the reset after it can destroy the server at
      // once.
      std::lock_guard lock(state->mutex);
      state->server.reset();
    }
    server->stop();
    server.reset();
  }
}

TEST_F(ControlHttpTest, BindAddresses) {
  {
    // This part needs an IPv6 loopback on the machine. The address must appear in brackets in both
    // url and bind, or its colons would run into the port.
    torvanel::testing::ScopedEnv v6(std::string(kBindVariable), "::1");
    auto answer = call("control_configure", json{{"enabled", true}, {"bindLan", true}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["url"], fmt::format("http://[::1]:{}", port()));
    EXPECT_EQ((*answer)["bind"], fmt::format("[::1]:{}", port()));
    EXPECT_EQ(parse_answer([&] {
                RawClient c(port(), "::1");
                c.send("GET /health HTTP/1.1\r\n\r\n");
                return c.read_all();
              }())
                  .status_line,
              "HTTP/1.1 200 OK");
  }
  struct Case {
    std::optional<std::string> variable;
    bool bind_lan;
  } refused[] = {{std::nullopt, true}, {"0.0.0.0", false}, {"10.1.2.3", false}};
  for (const auto& c : refused) {
    torvanel::testing::ScopedEnv variable(std::string(kBindVariable), c.variable);
    torvanel::testing::LogCapture log;
    auto answer = call("control_configure", json{{"enabled", true}, {"bindLan", c.bind_lan}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["url"], fmt::format("http://127.0.0.1:{}", port()));
    EXPECT_EQ(log.containing("[control] not listening on").size(), 1u) << c.variable.value_or("bindLan");
    auto status = call("control_status");
    // Status reports the saved preference, not the address in use: in the first case bindLan is
    // true while the server listens on 127.0.0.1.
    EXPECT_EQ((*status)["bindLan"], c.bind_lan);
  }
}

TEST_F(ControlHttpTest, RotationTakesEffectAtTheNextRequest) {
  ASSERT_TRUE(start());
  // Copied before the rotation, since the old value is needed afterwards to show that it is
  // refused.
  const std::string old_token = token();
  auto rotated = call("control_rotate_token");
  ASSERT_TRUE(rotated) << rotated.error();
  const std::string fresh = rotated->get<std::string>();
  EXPECT_TRUE(is_token(fresh));
  EXPECT_NE(fresh, old_token);
  EXPECT_EQ(read_file(control_dir() / "control-token"), fresh);
  EXPECT_EQ(mode_of(control_dir() / "control-token"), 0600u);
  // The server is not restarted in between, so the running one must pick up the new token: 401
  // means refused, 404 accepted but no such route.
  EXPECT_EQ(parse_answer(get("/x", old_token)).status_line, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(parse_answer(get("/x", fresh)).status_line, "HTTP/1.1 404 Not Found");
}

TEST_F(ControlHttpTest, SetupLogsWhereItListensAndNeverTheToken) {
  // Puts the timings back to their defaults in place of those the fixture set.
  state->options.timings = {};
  {
    torvanel::testing::LogCapture log;
    // Port 0 lets the system choose a free port, so the expected line is built from port()
    // afterwards.
    setup_control_plane(app, 0);
    ASSERT_NE(state->current(), nullptr);
    auto lines = log.containing("[control] harness control plane at ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              fmt::format("info [control] harness control plane at http://127.0.0.1:{0} (bind 127.0.0.1:{0})", port()));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(token()), std::string::npos);
  }
  // Saves the preference that the second setup reads. The new capture starts after this call, so
  // it holds only that setup's lines.
  ASSERT_TRUE(call("control_configure", json{{"enabled", false}, {"bindLan", false}}));
  torvanel::testing::LogCapture log;
  setup_control_plane(app, 0);
  EXPECT_EQ(state->current(), nullptr);
  EXPECT_EQ(log.containing("info [control] control plane disabled by preference").size(), 1u);
}

TEST_F(ControlHttpTest, StatusThroughTheCommandLineTool) {
  // No server in the tool: the token comes from the file; sessions newest first, fields in order.
  harness::journal_append(*harness->journal, "older", json{{"type", "start"}});
  // The type is a number, not a string, which is why lastEventType is null for this session below.
  harness::journal_append(*harness->journal, "newer", json{{"type", 7}});
  {
    // Later timestamps for "newer".
    fs::path newer = *harness::journal_path_for_session(*harness->journal, "newer");
    // Replaces the appended line. The timestamp lies far beyond the present, so the order holds
    // even if both appends fell in the same millisecond. Sequence 4 in a file of one line shows
    // that lastSeq is read from the entry, not counted. The temporary stream closes at the end of
    // the statement, before the tool runs.
    std::ofstream(newer, std::ios::binary | std::ios::trunc)
        << R"({"seq":4,"timestamp":99999999999999,"sessionId":"newer","event":{"type":7}})"
        << "\n";
  }
  // Creates the token file before the tool starts, so that both processes must report the same
  // token.
  auto token = prepare_control_token();
  ASSERT_TRUE(token);
  auto run = torvanel::testing::run_program({torvanel::testing::built_program("torvanel-call"), "control_status"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Parsing the whole output requires that the tool prints nothing but the JSON there; the ordered
  // type keeps the keys as printed for the comparison below.
  auto parsed = ordered_json::parse(run.out);
  std::vector<std::string> keys;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "bindLan", "url", "token", "tokenPath", "bind", "subscribers",
                                            "sessions", "dockRunning"}));
  EXPECT_EQ(parsed["enabled"], false);
  EXPECT_EQ(parsed["dockRunning"], false);
  EXPECT_EQ(parsed["token"], *token);
  EXPECT_EQ(parsed["tokenPath"], (control_dir() / "control-token").string());
  ASSERT_EQ(parsed["sessions"].size(), 2u);
  EXPECT_EQ(dump_json(parsed["sessions"][0]),
            R"({"sessionId":"newer","lastSeq":4,"updatedAtMs":99999999999999,"lastEventType":null})");
  EXPECT_EQ(parsed["sessions"][1]["sessionId"], "older");
  EXPECT_EQ(parsed["sessions"][1]["lastEventType"], "start");
}

}  // namespace
}  // namespace torvanel::control::testing
