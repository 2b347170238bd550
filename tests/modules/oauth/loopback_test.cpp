// The sign-in loopback, driven by curl and by raw sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/process.hpp"
#include "core/threads.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/oauth/callback_page.hpp"
#include "modules/oauth/loopback.hpp"
#include "support/command_call.hpp"

namespace torvanel::oauth {
namespace {

using namespace std::chrono_literals;

// The status is 200 for a refused sign-in too; only the page differs. The length counts bytes, not
// characters, which matters because the page holds text outside ASCII.
std::string ok_response(bool signed_in) {
  std::string page = callback_page(signed_in);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + page;
}

// What curl received, headers included, byte for byte.
std::string curl(std::uint16_t port, const std::string& target) {
  // curl's own limit of 30 s lies below the 40 s for the process, so curl gives up first. A
  // process that fails to run comes back as text starting with "curl: ", which fails the
  // comparison and shows the reason.
  ProcessSpec spec;
  spec.argv = {"curl", "-s", "-i", "--max-time", "30", "http://127.0.0.1:" + std::to_string(port) + target};
  spec.timeout = 40s;
  auto out = run_process(spec);
  return out ? out->out : "curl: " + out.error();
}

// Gives an empty descriptor if the connection fails. `port_refuses` takes that as the sign that
// the listener is gone.
UniqueFd connect_to(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return UniqueFd();
  return fd;
}

// Sends `request` (closing our side when `close_after` is set) and reads until the server closes.
std::string raw_exchange(std::uint16_t port, const std::string& request, bool close_after = true) {
  UniqueFd fd = connect_to(port);
  if (!fd) return "connect failed";
  // Without MSG_NOSIGNAL, writing to a connection the server has already closed would end the test
  // program with SIGPIPE. The result is ignored because the answer read below decides the test.
  if (!request.empty()) (void)::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
  // Closes the sending half alone: the server sees the end of the request at once, while its
  // answer can still be read. Left open, the server has to run into its read time-out.
  if (close_after) ::shutdown(fd.get(), SHUT_WR);
  std::string out;
  char buf[4096];
  // Ends on 0, the server's close, and on an error alike, so a broken connection returns what had
  // arrived by then.
  for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// The listener closes right after it answered the callback; wait for the port to refuse.
bool port_refuses(std::uint16_t port) {
  // 400 tries 25 ms apart, about ten seconds. Each try that succeeds is a real connection the
  // listener has to cope with.
  for (int i = 0; i < 400; ++i) {
    if (!connect_to(port)) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

// The sink runs on the listener's thread and uses the mutex, the condition variable and the list
// below. A test that starts a listener therefore waits for its port to refuse before it returns,
// or the thread could still touch members being destroyed.
class LoopbackTest : public ::testing::Test {
 protected:
  LoopbackTest() {
    host_.set_event_sink([this](std::string_view event, const json& payload) {
      std::lock_guard lock(mutex_);
      if (event == kCallbackEvent) events_.push_back(payload);
      cv_.notify_all();
    });
  }
  // Counts callback events from zero across all listeners of the test, in order of arrival;
  // nullopt after ten seconds.
  std::optional<json> event(std::size_t nth) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, 10s, [&] { return events_.size() > nth; })) return std::nullopt;
    return events_[nth];
  }
  std::size_t event_count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  LoopbackListener start(std::string state = "st4te", LoopbackOptions options = {}) {
    auto listener = start_loopback(&host_, std::move(state), options);
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't stand in a function
    // that has a result. A failed start is recorded and the test goes on with a default listener.
    EXPECT_TRUE(listener) << listener.error();
    return listener.value_or(LoopbackListener{});
  }

  host::HeadlessHost host_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<json> events_;
};

TEST_F(LoopbackTest, CommandAnswersPortAndRedirect) {
  host::AppContext ctx;
  ctx.host = &host_;
  // A missing state and an empty one are both refused: the listener tells its own redirect from
  // others by the state.
  EXPECT_FALSE(testing::call_command_ordered(kOauthCommands, "start_oauth_loopback", json::object(), ctx));
  EXPECT_FALSE(testing::call_command_ordered(kOauthCommands, "start_oauth_loopback", {{"state", ""}}, ctx));
  auto answer = testing::call_command_ordered(kOauthCommands, "start_oauth_loopback", {{"state", "done"}}, ctx);
  ASSERT_TRUE(answer) << answer.error();
  auto port = (*answer)["port"].get<std::uint16_t>();
  // Checked as text to fix the key order, with the port before the address that repeats it.
  EXPECT_EQ(answer->dump(), R"({"port":)" + std::to_string(port) + R"(,"redirect_uri":"http://127.0.0.1:)" +
                                std::to_string(port) + R"(/callback"})");
  EXPECT_GT(port, 0);
  EXPECT_EQ((*answer)["redirect_uri"], "http://127.0.0.1:" + std::to_string(port) + "/callback");
  // The listener's thread names itself once it runs.
  bool named = false;
  // The command may answer before the thread has run, hence the polling: 400 tries of 5 ms, about
  // two seconds.
  for (int i = 0; i < 400 && !named; ++i, std::this_thread::sleep_for(5ms)) {
    auto names = threads::live_names();
    named = std::find(names.begin(), names.end(), "torvanel-oauth-loopback") != names.end();
  }
  EXPECT_TRUE(named);
  // Also ends the listener, so that its thread is gone before the host is.
  EXPECT_EQ(curl(port, "/callback?state=done"), ok_response(true));
  EXPECT_TRUE(port_refuses(port));
}

std::string mismatch_response() {
  std::string page = callback_mismatch_page();
  return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

// Only the redirect with the flow's state ends the wait: anything else, sent by whoever can
// reach the port, is answered and the listener goes on waiting.
TEST_F(LoopbackTest, StrayAndForgedRequestsNeverEndTheWait) {
  // A short read time-out keeps the row that sends nothing and stays open from holding up the
  // test.
  auto listener = start("st4te", {.read_timeout = 300ms});
  const std::string not_found(kNotFoundResponse);
  const std::string get = "GET ";
  const std::string tail = " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    std::string request;
    std::string answer;
    bool close_after = true;
  };
  // The path must be exactly "/callback", otherwise the answer is not-found; a right path without
  // the exact state gets the mismatch page. "st4tf" differs in the last character and "st4te2"
  // merely starts with the right state. The last row has the right state but 100,000 bytes of
  // padding, and must not end the wait either.
  const std::vector<Case> cases = {
      {get + "/favicon.ico" + tail, not_found},
      {get + "/" + tail, not_found},
      {"GET\r\n\r\n", not_found},  // one word: target "/"
      {"", not_found},             // nothing sent
      {"", not_found, false},      // silent past the read time-out
      {get + "/callbac" + tail, not_found},
      {get + "/callbackjunk?code=1&state=st4te" + tail, not_found},
      {get + "/callback/x?code=1&state=st4te" + tail, not_found},
      {get + "/callback" + tail, mismatch_response()},
      {get + "/callback?code=1" + tail, mismatch_response()},
      {get + "/callback?code=1&state=st4tf" + tail, mismatch_response()},
      {get + "/callback?code=1&state=st4te2" + tail, mismatch_response()},
      {"GET /callback?code=1&state=evil HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n", mismatch_response()},
      {get + "/callback?code=1&state=st4te&pad=" + std::string(100'000, 'a') + tail, mismatch_response()},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters so that the padded request does not flood the failure message.
    SCOPED_TRACE(c.request.substr(0, 80));
    EXPECT_EQ(raw_exchange(listener.port, c.request, c.close_after), c.answer);
  }
  EXPECT_EQ(event_count(), 0u);

  // Still listening: the redirect of this flow ends it.
  EXPECT_EQ(curl(listener.port, "/callback?code=1&state=st4te"), ok_response(true));
  auto e = event(0);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (json{{"code", "1"}, {"state", "st4te"}, {"error", nullptr}}));
  EXPECT_TRUE(port_refuses(listener.port));
}

// Connections that never send a word do not keep the redirect waiting for their deadline.
TEST_F(LoopbackTest, SilentConnectionsDoNotDelayTheCallback) {
  // The time-out is set far above the two seconds allowed below: waiting for even one silent
  // connection would already fail the test.
  auto listener = start("st4te", {.read_timeout = 10s});
  std::vector<UniqueFd> silent;
  for (int i = 0; i < 8; ++i) {
    // Kept in the vector so that the connections stay open while the redirect is served.
    silent.push_back(connect_to(listener.port));
    ASSERT_TRUE(silent.back());
  }
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(curl(listener.port, "/callback?code=1&state=st4te"), ok_response(true));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
  EXPECT_TRUE(event(0));
  EXPECT_TRUE(port_refuses(listener.port));
}

TEST_F(LoopbackTest, CallbackOutcomes) {
  struct Case {
    std::string target;
    bool signed_in;
    json event;
  };
  // Only a non-empty error leads to the page for a failed sign-in; a redirect with nothing but the
  // state counts as signed in, with a null code. Absent values are sent as null and not left out.
  const std::vector<Case> cases = {
      {"/callback?code=abc&state=xyz", true, {{"code", "abc"}, {"state", "xyz"}, {"error", nullptr}}},
      {"/callback?error=access_denied&state=xyz",
       false,
       {{"code", nullptr}, {"state", "xyz"}, {"error", "access_denied"}}},
      {"/callback?state=xyz", true, {{"code", nullptr}, {"state", "xyz"}, {"error", nullptr}}},
      {"/callback?code=abc&error=&state=xyz", true, {{"code", "abc"}, {"state", "xyz"}, {"error", nullptr}}},
      {"/callback?code=a%2Bb+c&state=100%zz", true, {{"code", "a+b c"}, {"state", "100%zz"}, {"error", nullptr}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].target);
    // The listener gets the decoded state from the expected event, so the query is compared after
    // decoding. "100%zz" holds no valid escape and stays the same.
    auto listener = start(cases[i].event["state"].get<std::string>());
    EXPECT_EQ(curl(listener.port, cases[i].target), ok_response(cases[i].signed_in));
    // One host serves all rows and its events pile up, so row i owns event i.
    auto e = event(i);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, cases[i].event);
    EXPECT_TRUE(port_refuses(listener.port));
  }
}

TEST_F(LoopbackTest, PageNeverShowsQueryValues) {
  auto listener = start();
  std::string answer = curl(listener.port, "/callback?code=<script>secret-code&state=st4te");
  // Looks for the word after the tag, which would turn up even if the page had escaped the angle
  // brackets.
  EXPECT_EQ(answer.find("secret-code"), std::string::npos);
  EXPECT_EQ(answer.find("st4te"), std::string::npos);
  EXPECT_NE(answer.find("<title>Signed in — Torvanel</title>"), std::string::npos);
  EXPECT_NE(answer.find("Torvanel Desktop · Local OAuth Bridge"), std::string::npos);
  EXPECT_TRUE(event(0));
  // The listener's thread is still inside the host's emit when the event arrives: the host
  // may go only once the thread is done (it closes the port as it ends).
  EXPECT_TRUE(port_refuses(listener.port));
}

TEST_F(LoopbackTest, TimeLimitClosesThePortWithoutEvent) {
  auto listener = start("st4te", {.wait_limit = 300ms});
  // The polling opens connections during the 300 ms, so these must not push the limit further out.
  EXPECT_TRUE(port_refuses(listener.port));
  EXPECT_EQ(event_count(), 0u);
}

TEST_F(LoopbackTest, TwoListenersRaiseTheirOwnEvents) {
  auto first = start("first");
  auto second = start("second");
  EXPECT_NE(first.port, second.port);
  // The state belongs to a flow, not to the program: the first flow's state is refused on the
  // second port, and neither listener ends.
  EXPECT_EQ(curl(second.port, "/callback?code=2&state=first"), mismatch_response());
  EXPECT_EQ(curl(second.port, "/callback?code=2&state=second"), ok_response(true));
  auto e = event(0);
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["state"], "second");
  EXPECT_TRUE(port_refuses(second.port));
  // The second listener has closed by now, which must not have stopped the first.
  EXPECT_EQ(curl(first.port, "/callback?code=1&state=first"), ok_response(true));
  e = event(1);
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["state"], "first");
  EXPECT_TRUE(port_refuses(first.port));
}

}  // namespace
}  // namespace torvanel::oauth
