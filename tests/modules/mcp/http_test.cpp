// The MCP client over Streamable HTTP against scripted loopback servers: the reply forms, the
// session id, the close, the private-network policy, and the two ways a request must never
// run twice or late.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "modules/mcp/http/http_transport.hpp"
#include "modules/mcp/mcp_test_support.hpp"
#include "modules/net/guard.hpp"
#include "modules/net/raw_tcp_server.hpp"
#include "support/http_server.hpp"

namespace torvanel::mcp {
namespace {

using testing::eventually;
using ::torvanel::testing::HttpRequest;
using ::torvanel::testing::HttpResponse;
using ::torvanel::testing::LoopbackHttpServer;
using ::torvanel::testing::RawTcpServer;

// An empty content type leaves the header out altogether, which the 202 replies use.
HttpResponse reply(int status, std::string content_type, std::string body) {
  HttpResponse r;
  r.status = status;
  if (!content_type.empty()) r.headers["content-type"] = std::move(content_type);
  r.body = std::move(body);
  return r;
}

// A body that does not parse, such as the empty one of a DELETE, gives a JSON null. Calling
// value() on that would throw, so callers check is_object() first.
json rpc_of(const HttpRequest& request) { return parse_json(request.body).value_or(json()); }

// A loopback server whose answer to each JSON-RPC method is scripted; every request is kept.
struct ScriptedHttp {
  using Answer = std::function<HttpResponse(const json& message)>;
  // Declared before the server, so the map is built first and destroyed last, and the handler
  // never looks into a dead map. The handler holds this, so the object must stay where it was
  // made.
  std::map<std::string, Answer> answers;
  LoopbackHttpServer server{[this](const HttpRequest& request) {
    json message = rpc_of(request);
    std::string method = message.is_object() ? message.value("method", std::string()) : std::string();
    auto it = answers.find(method);
    // A method without a script still gets a valid JSON reply, so a test scripts only what it
    // looks at.
    if (request.method == "DELETE" || it == answers.end()) return reply(200, "application/json", "{}");
    return it->second(message);
  }};
  std::shared_ptr<McpClient> connect(McpLimits limits = testing::short_limits()) {
    // The spaces around the URL are deliberate: connecting must trim them.
    return mcp_http_connect("  " + server.url("/mcp") + "  ", {{"Authorization", "Bearer k"}}, false, limits).value();
  }
  // Selects by the JSON-RPC method in the body, not by the HTTP method.
  std::vector<HttpRequest> posts_of(std::string_view method) const {
    std::vector<HttpRequest> out;
    for (auto& r : server.requests())
      if (rpc_of(r).is_object() && rpc_of(r).value("method", std::string()) == method) out.push_back(r);
    return out;
  }
};

// The answer has to carry the id of the request it belongs to. With id 4 and the rest "result":3
// this gives {"jsonrpc":"2.0","id":4,"result":3}; the doubled braces are fmt's way of writing one.
std::string with_id(const json& message, std::string_view rest) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},{}}})", message["id"].dump(), rest);
}

TEST(McpHttp, ReplyFormsTable) {
  const std::string list_changed = R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})";
  const std::string roots = R"({"jsonrpc":"2.0","id":5,"method":"roots/list"})";
  struct Case {
    const char* name;
    ScriptedHttp::Answer answer;
    std::string want;  // the result as JSON, or the error text's start
    // True for the rows whose reply also carries the list_changed notification.
    bool tools_changed;
  };
  // In the batch, the response with id 99 belongs to no request of the client and must not be
  // taken for the answer. The text/plain row shows that a body starting with "data:" is read as an
  // event stream whatever its type says.
  const std::vector<Case> cases = {
      {"batch: notification, other id, this id",
       [&](const json& m) {
         return reply(200, "application/json",
                      "[" + list_changed + "," + roots + R"(,{"jsonrpc":"2.0","id":99,"result":"other"},)" +
                          with_id(m, R"("result":"mine")") + "]");
       },
       R"("mine")", true},
      {"sse: a notification, then the response over two data lines",
       [&](const json& m) {
         std::string response = with_id(m, R"("result":{"ok":true})");
         // The cut comes after the first comma, so one data line ends in "2.0", and the next
         // starts with the id. An event stream joins data lines with a newline, which between two
         // JSON tokens is mere white space.
         auto cut = response.find(',');
         return reply(200, "text/event-stream",
                      "event: message\ndata: " + list_changed + "\n\nevent: message\ndata: " +
                          response.substr(0, cut + 1) + "\ndata: " + response.substr(cut + 1) + "\n\n");
       },
       R"({"ok":true})", true},
      {"sse: only [DONE]", [](const json&) { return reply(200, "text/event-stream", "data: [DONE]\n\n"); },
       "MCP `m` failed: MCP SSE stream ended without matching JSON-RPC response", false},
      {"text/plain starting with data:",
       [](const json& m) { return reply(200, "text/plain", "data: " + with_id(m, R"("result":3)") + "\n\n"); }, "3",
       false},
      {"202 to a request", [](const json&) { return reply(202, "", ""); },
       "MCP `m` failed: Invalid MCP JSON response: ", false},
      {"an error response",
       [](const json& m) {
         return reply(200, "application/json", with_id(m, R"("error":{"message":"boom","code":-32000})"));
       },
       "MCP `m` failed: boom (code -32000)", false},
  };
  for (const auto& c : cases) {
    ScriptedHttp http;
    http.answers["m"] = c.answer;
    auto client = http.connect();
    auto got = mcp_client_request(*client, "m", json::object(), 60);
    // An expected text starting with MCP stands for an error and is compared as a prefix; anything
    // else is parsed and compared as JSON.
    if (c.want.starts_with("MCP")) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().starts_with(c.want)) << c.name << ": " << got.error();
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(*got, json::parse(c.want)) << c.name;
    }
    EXPECT_TRUE(eventually([&] { return client->tools_changed() == c.tools_changed; })) << c.name;
    if (std::string(c.name).starts_with("batch")) {
      // The forwarded server request is refused through a POST of its own.
      ASSERT_TRUE(eventually([&] {
        // The refusal travels separately from the answer to "m" and may come after the call has
        // returned, so the server's record is polled.
        for (auto& r : http.server.requests())
          if (rpc_of(r).contains("error")) return true;
        return false;
      }));
      for (auto& r : http.server.requests()) {
        if (rpc_of(r).contains("error")) {
          // The refusal repeats the server's id 5, not one of the client's own; -32601 is
          // JSON-RPC's code for an unknown method.
          EXPECT_EQ(rpc_of(r), json::parse(R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,
                                              "message":"Method not supported by client: roots/list"}})"));
        }
      }
    }
  }
}

TEST(McpHttp, SessionIdSurvivesErrorsAndEndsWithADelete) {
  ScriptedHttp http;
  int calls = 0;
  http.answers["m"] = [&](const json& m) {
    ++calls;
    if (calls == 1) {
      auto r = reply(200, "application/json", with_id(m, R"("result":1)"));
      // The padding must be trimmed: later requests have to send plain "abc".
      r.headers["mcp-session-id"] = "  abc  ";
      return r;
    }
    // This 404 carries no session id. The client must report the error and still keep the one it
    // has, as the third call shows.
    if (calls == 2) return reply(404, "text/plain", "gone");
    return reply(200, "application/json", with_id(m, R"("result":3)"));
  };
  http.answers["notifications/initialized"] = [](const json&) { return reply(202, "", ""); };
  auto client = http.connect();
  EXPECT_EQ(mcp_client_request(*client, "m", {}, 60).value(), 1);
  EXPECT_EQ(mcp_client_request(*client, "m", {}, 60).error(), "MCP `m` failed: HTTP 404: gone");
  EXPECT_EQ(mcp_client_request(*client, "m", {}, 60).value(), 3);
  EXPECT_TRUE(mcp_client_notify(*client, json::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})")));
  mcp_transport_close(*client);
  client.reset();  // waits for the worker

  auto requests = http.server.requests();
  // Three calls, one notification and the DELETE from the close.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].headers.count("mcp-session-id"), 0u);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& h = requests[i].headers;
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, "/mcp");
    EXPECT_EQ(h.at("mcp-protocol-version"), "2025-06-18");
    EXPECT_EQ(h.at("accept"), "application/json, text/event-stream");
    EXPECT_EQ(h.at("content-type"), "application/json");
    EXPECT_EQ(h.at("authorization"), "Bearer k");
    // The first request went out before the server had named a session.
    if (i > 0) {
      EXPECT_EQ(h.at("mcp-session-id"), "abc") << i;
    }
  }
  const auto& del = requests[4];
  EXPECT_EQ(del.method, "DELETE");
  EXPECT_EQ(del.headers.at("mcp-session-id"), "abc");
  EXPECT_EQ(del.headers.count("accept"), 0u);
  EXPECT_EQ(del.headers.count("mcp-protocol-version"), 0u);
  EXPECT_TRUE(del.body.empty());

  // Without a session id the close sends nothing.
  ScriptedHttp quiet;
  // This client never sent a request, so it was never given a session id. Resetting it before the
  // check makes sure nothing is still on its way.
  auto other = quiet.connect();
  mcp_transport_close(*other);
  other.reset();
  EXPECT_TRUE(quiet.server.requests().empty());
}

TEST(McpHttp, ARequestWhoseCallerStoppedWaitingIsNeverSent) {
  ScriptedHttp http;
  http.answers["slow"] = [](const json& m) {
    // Three seconds against a wait limit of one: the caller gives up while the worker is still
    // busy with this exchange.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return reply(200, "application/json", with_id(m, R"("result":"late")"));
  };
  auto limits = testing::short_limits();
  limits.http_wait_secs = 1;
  auto client = http.connect(limits);
  auto slow = std::async(std::launch::async, [&] { return mcp_client_request(*client, "slow", {}, 60); });
  // The second call may start only once the slow request has reached the server, so that it is
  // certain to queue behind it.
  ASSERT_TRUE(eventually([&] { return !http.posts_of("slow").empty(); }, std::chrono::seconds(5)));
  // The shorter limit decides: the caller allows 60 seconds, but the HTTP wait of 1 second ends
  // the call.
  EXPECT_EQ(mcp_client_request(*client, "tools/call", {}, 60).error(),
            "MCP `tools/call` failed: MCP HTTP request timed out after 1s");
  EXPECT_EQ(slow.get().error(), "MCP `slow` failed: MCP HTTP request timed out after 1s");
  // The worker finishes the slow exchange, then drops the abandoned one; a new one still goes.
  http.answers["ping"] = [](const json& m) { return reply(200, "application/json", with_id(m, R"("result":{})")); };
  limits.http_wait_secs = 10;
  EXPECT_TRUE(eventually([&] { return http.server.requests().size() == 1; }));
  // The second call fails at least 1 s after the slow request arrived; with 2.5 s more, its 3 s
  // are over. Checked earlier, a queued request could still be waiting its turn and the test would
  // pass too soon.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_TRUE(http.posts_of("tools/call").empty());
}

TEST(McpHttp, APostThatFailedAfterItWentOutIsNotSentAgain) {
  RawTcpServer server([](int fd, int) {
    std::string head = RawTcpServer::read_head(fd);
    auto at = head.find("\r\n\r\n");
    // The lookup is for the lower-case name, and 16 is the length of "content-length: "; stoul
    // then stops at the carriage return.
    auto length_at = head.find("content-length: ");
    std::size_t length = length_at == std::string::npos ? 0 : std::stoul(head.substr(length_at + 16));
    // Reading the head may already have taken in part of the body. With the blank line at offset
    // 180 and 250 bytes read, 250 - 184 = 66 body bytes are in.
    std::size_t have = head.size() - (at + 4);
    char buf[4096];
    while (have < length) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    // The reset comes after the whole body was read, so the client has sent everything and cannot
    // tell whether the call was carried out.
    RawTcpServer::reset(fd);
  });
  auto client = mcp_http_connect(fmt::format("http://127.0.0.1:{}/mcp", server.port()), {}, false).value();
  auto got = mcp_client_request(*client, "tools/call", {}, 60);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("MCP `tools/call` failed: ")) << got.error();
  EXPECT_NE(got.error().find("reset"), std::string::npos) << got.error();
  // A second connection would mean the POST was sent again, and a tool call could then run twice.
  EXPECT_EQ(server.connections(), 1);
}

TEST(McpHttp, BadUrlsFailBeforeAnyConnection) {
  ScriptedHttp http;
  const std::vector<std::pair<std::string, std::string>> refused_at_connect = {
      {"", "MCP HTTP URL cannot be empty"},
      {"   ", "MCP HTTP URL cannot be empty"},
      {"file:///etc/passwd", "Invalid MCP HTTP scheme 'file': must be http or https"},
      {"ftp://localhost/mcp", "Invalid MCP HTTP scheme 'ftp': must be http or https"},
      {"http://", "Invalid MCP HTTP URL 'http://': "},
  };
  // Private addresses are allowed here, so a refusal can only be about the URL itself. Only the
  // start is compared, because the last row goes on with the reason for the parse failure.
  for (const auto& [url, text] : refused_at_connect) {
    auto client = mcp_http_connect(url, {}, true);
    ASSERT_FALSE(client) << url;
    EXPECT_TRUE(client.error().starts_with(text)) << url << ": " << client.error();
  }
  // User info passes the connect and is refused by the guarded send before it connects.
  auto with_user = mcp_http_connect(fmt::format("http://user:pw@127.0.0.1:{}/mcp", http.server.port()), {}, false);
  ASSERT_TRUE(with_user) << with_user.error();
  // The port is that of the running server, so the empty request list below shows that the refusal
  // came before anything was sent.
  EXPECT_EQ(mcp_client_start(**with_user).error(), "MCP `initialize` failed: userinfo in url is not allowed");
  EXPECT_TRUE(http.server.requests().empty());
}

TEST(McpHttp, PrivateAddressesOnlyWithTheOptIn) {
  ScriptedHttp http;
  http.answers["ping"] = [](const json& m) { return reply(200, "application/json", with_id(m, R"("result":{})")); };
  auto attempts = std::make_shared<std::atomic<int>>(0);
  auto answer_for = [&](std::string address) {
    net::NetworkSeams seams;
    // The address and the shared counter are captured by value, because the resolver outlives this
    // lambda's call. Any host but mcp.example fails to resolve, so a wrong lookup shows up as
    // another error.
    seams.resolver = [address, attempts](const std::string& host) -> Result<std::vector<net::IpAddress>> {
      ++*attempts;
      if (host != "mcp.example") return fail("dns: no addresses");
      return std::vector<net::IpAddress>{boost::asio::ip::make_address(address)};
    };
    return seams;
  };
  const std::string url = fmt::format("http://mcp.example:{}/mcp", http.server.port());
  const std::string refused =
      "MCP `ping` failed: host mcp.example resolves to a private/loopback address; this endpoint requires explicit "
      "opt-in";
  {
    net::ScopedNetworkSeams seams(answer_for("10.0.0.5"));
    auto client = mcp_http_connect(url, {}, false).value();
    EXPECT_EQ(mcp_client_request(*client, "ping", {}, 10).error(), refused);
  }
  {
    net::ScopedNetworkSeams seams(answer_for("127.0.0.1"));
    auto client = mcp_http_connect(url, {}, false).value();
    EXPECT_EQ(mcp_client_request(*client, "ping", {}, 10).error(), refused);
    EXPECT_TRUE(http.server.requests().empty());
    auto allowed = mcp_http_connect(url, {}, true).value();
    EXPECT_EQ(mcp_client_request(*allowed, "ping", {}, 10).value(), json::object());
  }
  // Only the client with the opt-in got through. Having no session id, it sends no DELETE when it
  // goes.
  EXPECT_EQ(http.server.requests().size(), 1u);
  // One lookup for each of the three pings, the two refused ones included.
  EXPECT_EQ(*attempts, 3);
}

}  // namespace
}  // namespace torvanel::mcp
