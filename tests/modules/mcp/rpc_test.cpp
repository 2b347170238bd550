// The pure pieces of the MCP client: the JSON-RPC rules of both dialects, line framing, the
// readers of HTTP reply bodies, the POST headers, private-network URLs and program commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/process.hpp"
#include "modules/mcp/http/http_transport.hpp"
#include "modules/mcp/http/private_url.hpp"
#include "modules/mcp/transport/jsonrpc.hpp"
#include "modules/mcp/transport/stdio_peer.hpp"

namespace torvanel::mcp {
namespace {

using rpc::Kind;

// Checks the parts of the MCP client that need no running server, mostly as tables of input and
// expected outcome. The JSON-RPC tests run the MCP and ACP dialects side by side, because the same
// message may be read differently in each. Framing and HTTP reply tests feed raw bytes and look at
// what is delivered, held back or refused; the reader test puts messages through a channel to
// waiting callers. The rest covers environment names, request headers, URLs and program commands.
TEST(JsonRpc, ErrorTextsOfBothDialects) {
  struct Case {
    json error;
    std::string mcp;
    std::string acp;
  };
  // A code counts only if it is an integer that fits a signed 64-bit value: -32000.0 and
  // 18446744073709551615 are ignored, 9223372036854775807 is shown. MCP appends the code to the
  // text; ACP shows none and instead puts `auth_required: ` before the text for -32000. An empty
  // message is still a message, so code 1 gives " (code 1)". A message that is not a string, or an
  // error that is not an object, gets the fallback text.
  const std::vector<Case> cases = {
      {json{{"message", "boom"}}, "boom", "boom"},
      {json{{"message", "boom"}, {"code", -32000}}, "boom (code -32000)", "auth_required: boom"},
      {json{{"code", -32000}}, "unknown error (code -32000)", "auth_required: ACP agent error"},
      {json{{"message", "boom"}, {"code", -32000.0}}, "boom", "boom"},
      {json{{"message", "boom"}, {"code", 18446744073709551615ull}}, "boom", "boom"},
      {json{{"message", "boom"}, {"code", 9223372036854775807ll}}, "boom (code 9223372036854775807)", "boom"},
      {json{{"message", ""}, {"code", 1}}, " (code 1)", ""},
      {json{{"message", 7}}, "unknown error", "ACP agent error"},
      {json("boom"), "unknown error", "ACP agent error"},
      {json(nullptr), "unknown error", "ACP agent error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rpc::rpc_error_text(c.error), c.mcp) << c.error.dump();
    EXPECT_EQ(rpc::acp_error_text(c.error), c.acp) << c.error.dump();
  }
  // The refusal repeats the request's id with its JSON type, here the number 7, so that the server
  // can match it.
  EXPECT_EQ(rpc::refusal_message(7, "roots/list", rpc::kMcpDialect),
            json::parse(R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,
                            "message":"Method not supported by client: roots/list"}})"));
  EXPECT_EQ(rpc::refusal_message("x", "fs/read_text_file", rpc::kAcpDialect)["error"]["message"],
            "Unsupported ACP client method 'fs/read_text_file'");
}

TEST(JsonRpc, ClassifiesMessagesPerDialect) {
  struct Case {
    const char* message;
    Kind mcp;
    Kind acp;
  };
  // With a method name, MCP sees a request only if the id is an unsigned integer; the ids "7",
  // null and -1 make it a notification. ACP treats it as a request as soon as an id key exists,
  // even a null one. A method that is not a string does not count, so id 3 with method 5 is a
  // response. Responses need an unsigned integer id in both dialects: "3" and 3.5 are dropped.
  const std::vector<Case> cases = {
      {R"({"id":7,"method":"roots/list"})", Kind::Request, Kind::Request},
      {R"({"id":"7","method":"roots/list"})", Kind::Notification, Kind::Request},
      {R"({"id":null,"method":"session/update"})", Kind::Notification, Kind::Request},
      {R"({"id":-1,"method":"m"})", Kind::Notification, Kind::Request},
      {R"({"method":"notifications/progress"})", Kind::Notification, Kind::Notification},
      {R"({"id":3,"result":{}})", Kind::Response, Kind::Response},
      {R"({"id":3,"method":5})", Kind::Response, Kind::Response},
      {R"({"id":"3","result":{}})", Kind::Dropped, Kind::Dropped},
      {R"({"id":3.5,"result":{}})", Kind::Dropped, Kind::Dropped},
      {R"({"result":{}})", Kind::Dropped, Kind::Dropped},
      {R"([1,2])", Kind::Dropped, Kind::Dropped},
  };
  for (const auto& c : cases) {
    auto message = json::parse(c.message);
    EXPECT_EQ(rpc::classify(message, rpc::kMcpDialect).kind, c.mcp) << c.message;
    EXPECT_EQ(rpc::classify(message, rpc::kAcpDialect).kind, c.acp) << c.message;
  }
  // The largest unsigned 64-bit id must survive unchanged; going through a signed or
  // floating-point type would alter it.
  EXPECT_EQ(rpc::classify(json::parse(R"({"id":18446744073709551615,"result":1})"), rpc::kMcpDialect).id,
            18446744073709551615ull);
}

TEST(JsonRpc, ReaderRoutesResponsesAndFailsWaitersAtTheEnd) {
  // Records what the reader hands over, in order of arrival. Responses do not show up here, as the
  // reader settles them through pending().
  struct Owner : rpc::ReaderOwner {
    rpc::PendingReplies replies;
    std::vector<std::string> seen;
    rpc::PendingReplies& pending() override { return replies; }
    void on_request(const json& id, const std::string& method, const json&) override {
      seen.push_back("request " + id.dump() + " " + method);
    }
    void on_notification(const std::string& method, const json&) override { seen.push_back("note " + method); }
    // This text becomes the error of the callers still waiting when the stream ends.
    std::optional<std::string> stream_end_text() override { return "ended"; }
  };
  auto owner = std::make_shared<Owner>();
  // The waiters must be registered before the reader runs, since a response with an unknown id,
  // like 9 below, is dropped. Id 4 gets no response.
  auto first = owner->replies.add(1);
  auto second = owner->replies.add(2);
  auto third = owner->replies.add(3);
  auto left = owner->replies.add(4);
  auto [tx, rx] = make_channel<json>();
  for (const char* m : {R"({"id":1,"result":{"a":1}})", R"({"id":2,"error":{"message":"boom","code":5}})",
                        R"({"id":3})", R"({"id":9,"result":1})", R"({"id":7,"method":"roots/list"})",
                        R"({"method":"notifications/tools/list_changed"})"})
    tx.send(json::parse(m));
  // Closes the sending end. The reader runs on this same thread and returns only when the stream
  // ends, so without this the test would hang.
  tx.reset();
  rpc::read_messages(rx, owner, rpc::kMcpDialect);
  // A zero wait is enough, because the reader has settled the replies by the time it returns.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)).value().value(), json::parse(R"({"a":1})"));
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)).value().error(), "boom (code 5)");
  // A response with neither result nor error is a success with the value null.
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(0)).value().value(), json(nullptr));
  EXPECT_EQ(left.wait_for(std::chrono::milliseconds(0)).value().error(), "ended");
  EXPECT_EQ(owner->seen, (std::vector<std::string>{"request 7 roots/list", "note notifications/tools/list_changed"}));
}

TEST(LineFramer, DeliversOnlyCompleteJsonLines) {
  LineFramer framer;
  std::vector<json> out;
  // Empty lines and a lone carriage return are skipped, and the one before a newline does no harm.
  // The final 4 has no newline yet, so it is held and joins the 2 of the next chunk to give 42.
  ASSERT_TRUE(framer.feed("\n\r\n\n[1,2]\r\n4", out));
  // `hello` is not JSON and is skipped without an error, and blanks around a value are allowed.
  ASSERT_TRUE(framer.feed("2\nhello\n  {\"a\" :1}  \n{\"last\":", out));
  // The held text is now complete JSON, `{"last":1}`, 8 bytes from the last chunk and 2 from this
  // one, but without a newline it is not delivered.
  ASSERT_TRUE(framer.feed("1}", out));
  EXPECT_EQ(out, (std::vector<json>{json::parse("[1,2]"), 42, json::parse(R"({"a":1})")}));
  EXPECT_EQ(framer.held(), 10u);  // the unfinished last line waits
}

TEST(LineFramer, AnInvalidLineSpoilsItsWholeChunk) {
  LineFramer framer;
  std::vector<json> out;
  // Bad UTF-8 is an error, unlike a line that is merely not JSON. Nothing of the chunk is
  // delivered, not even the valid `[1]` before the bad byte.
  auto fed = framer.feed("[1]\n\xff\n[2]\n", out);
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error(), "mcp message is not valid UTF-8");
  EXPECT_TRUE(out.empty());
}

TEST(LineFramer, TheCapCountsHeldBytes) {
  LineFramer framer(8);
  std::vector<json> out;
  ASSERT_TRUE(framer.feed("12345678", out));  // exactly the cap: still waiting
  // One more byte makes 9 held without a newline, which passes the cap of 8. The count runs across
  // chunks, so a long line cannot get by in small pieces.
  auto fed = framer.feed("9", out);
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error(), "mcp message length 9 exceeds cap 8");
  LineFramer lines(8);
  ASSERT_TRUE(lines.feed("1234567\n", out));  // a complete line of the cap's size is fine
  EXPECT_EQ(out, std::vector<json>{1234567});
}

TEST(PeerEnvironment, ScrubbedNamesMatchAnywhereAfterUpperCasing) {
  // Matching on parts of names also catches harmless ones such as AUTHOR and
  // TOKENIZERS_PARALLELISM; a server that needs one of these will not find it in its environment.
  for (const char* name : {"MY_API_KEY_FILE", "github_token", "AUTHOR", "TOKENIZERS_PARALLELISM", "TORVANEL_X",
                           "OPENAI_BASE", "aws_region", "x_secret_y", "NPM_TOKEN", "Db_Passwd"})
    EXPECT_TRUE(is_scrubbed_env_name(name)) << name;
  // AU_TH shows that a part must appear unbroken to match.
  for (const char* name : {"PATH", "HOME", "LANG", "NODE_OPTIONS", "TERM", "AU_TH"})
    EXPECT_FALSE(is_scrubbed_env_name(name)) << name;
}

TEST(HttpReplies, BatchesAndEventStreams) {
  struct Case {
    const char* name;
    bool sse;
    std::string body;
    std::optional<std::uint64_t> expected;
    std::string reply;  // JSON, or the error text
    std::vector<std::string> forwarded;
  };
  const std::string progress = R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}})";
  // A batch is read up to the first match, so the `late` notice after id 3 is not forwarded, and
  // the reply to id 2 is skipped. An event stream is read to its end: a second match for id 3
  // replaces the first, and a last event without a blank line still counts. Without an expected
  // id, the batch passes over the numbered response and takes the bare 5, and the stream takes an
  // error that has no id. A single JSON value is accepted whatever its id, 99 for 3 here.
  const std::vector<Case> cases = {
      {"batch: notification, other id, this id",
       false,
       "[" + progress + R"(,{"id":2,"result":"other"},{"id":3,"result":"mine"},{"method":"late"}])",
       3,
       R"({"id":3,"result":"mine"})",
       {progress}},
      {"batch without the id",
       false,
       R"([{"id":2,"result":1}])",
       3,
       "MCP batch response missing matching request id",
       {}},
      {"batch without an expected id takes the first uncounted",
       false,
       R"([{"id":2,"result":1},5])",
       std::nullopt,
       "5",
       {}},
      {"single value whatever its id", false, R"({"id":99,"result":1})", 3, R"({"id":99,"result":1})", {}},
      {"empty body", false, "", 3, "Invalid MCP JSON response: ", {}},
      {"sse: progress then response, data over two lines",
       true,
       "event: message\ndata: " + progress + "\n\nid: 5\ndata: {\"id\":3,\r\ndata:   \"result\":\"ok\"}\r\n\r\n",
       3,
       R"({"id":3,"result":"ok"})",
       {progress}},
      {"sse: only [DONE]",
       true,
       "data: [DONE]\n\ndata: [DONE]\n\n",
       3,
       "MCP SSE stream ended without matching JSON-RPC response",
       {}},
      {"sse: a later match replaces an earlier one; junk is skipped",
       true,
       "data: {\"id\":3,\"result\":1}\n\n: comment\ndata: not json\n\ndata: 7\n\ndata: {\"id\":3,\"result\":2}",
       3,
       R"({"id":3,"result":2})",
       {}},
      {"sse without an expected id",
       true,
       "data: {\"method\":\"m\"}\n\ndata: {\"error\":{}}\n\n",
       std::nullopt,
       R"({"error":{}})",
       {R"({"method":"m"})"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> forwarded;
    // Collects what the reader passes on beside the reply, as text in the order it came.
    auto forward = [&](json m) { forwarded.push_back(m.dump()); };
    auto got = c.sse ? read_sse_reply(c.body, c.expected, forward) : read_json_reply(c.body, c.expected, forward);
    // One field serves both outcomes. If a case expects an error but gets a reply, its text fails
    // to parse as JSON, so the mix-up cannot pass unnoticed.
    if (got) EXPECT_EQ(*got, json::parse(c.reply)) << c.name;
    else EXPECT_TRUE(got.error().starts_with(c.reply)) << c.name << ": " << got.error();
    std::vector<std::string> want;
    // Parsing and dumping again brings the expected text into the same key order and spacing as
    // the forwarded messages.
    for (const auto& f : c.forwarded) want.push_back(json::parse(f).dump());
    EXPECT_EQ(forwarded, want) << c.name;
  }
}

TEST(HttpHeaders, PostHeadersLowerCaseAndReplaceTheFixedOnes) {
  // The caller's own headers pass through with lower-case names, but its Accept gives way to the
  // fixed value and its Host is dropped.
  auto headers =
      build_post_headers({{"Authorization", "Bearer t"}, {"Accept", "text/html"}, {"Host", "evil"}, {"X-Trace", "1"}},
                         std::string("abc"), kMcpProtocolVersion);
  // Goes into a map because the order of the headers is not part of the rule.
  std::map<std::string, std::string> got(headers.begin(), headers.end());
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"accept", "application/json, text/event-stream"},
                                                     {"authorization", "Bearer t"},
                                                     {"content-type", "application/json"},
                                                     {"mcp-protocol-version", "2025-06-18"},
                                                     {"mcp-session-id", "abc"},
                                                     {"x-trace", "1"}}));
  // Without a session id or protocol version, those two headers are left out rather than sent
  // empty, which leaves two.
  auto first = build_post_headers({}, std::nullopt, std::nullopt);
  EXPECT_EQ(first.size(), 2u);
}

TEST(PrivateNetworkUrls, LiteralHostsOnlyNoResolution) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://localhost:1234", true},
      {"HTTPS://LocalHost/", true},
      {"http://LOCALHOST", true},
      {"http://a.localhost", true},
      {"http://api.localhost/v1", true},
      {"http://127.0.0.2:8080", true},
      {"http://10.1.2.3", true},
      {"http://172.16.0.1", true},
      {"http://172.31.255.1", true},
      {"http://172.32.0.1", false},
      {"http://192.168.0.10:1234/v1", true},
      {"http://[::1]:8080", true},
      {"http://[fd00::1]", true},
      {"http://[fd12::1]", true},
      {"http://[fe80::1]", false},
      {"http://0.0.0.0", false},
      {"http://[::ffff:127.0.0.1]", false},
      {"  http://127.0.0.1/  ", true},
      {"http://0x7f.1/", true},
      {"http://169.254.169.254", false},
      {"http://100.64.0.1", false},
      {"https://api.openai.com/v1", false},
      {"http://example.com", false},
      {"ftp://127.0.0.1", false},
      {"ftp://localhost", false},
      {"not a url", false},
      {"", false},
      {"http://localhost.example.com", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(is_private_network_url(url), expected) << url;
}

TEST(ProgramCommand, ArgvWithoutShellForEveryExtension) {
  // Batch file names in mixed case get the same treatment as a plain program, with no command
  // interpreter put in front.
  for (const char* program : {"/usr/bin/npx", "Tool.BAT", "run.cmd", "x.Bat"}) {
    auto spec = build_program_command(program, {"-y", "a b", "%PATH%", ""});
    // Each argument stays one entry: the blank in `a b` does not split it, `%PATH%` is not
    // expanded, and the empty argument is kept, since dropping it would shift the ones after it.
    EXPECT_EQ(spec.argv, (std::vector<std::string>{program, "-y", "a b", "%PATH%", ""})) << program;
    EXPECT_FALSE(spec.cwd.has_value());
    EXPECT_FALSE(spec.die_with_parent);
  }
}

}  // namespace
}  // namespace torvanel::mcp
