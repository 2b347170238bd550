// The streaming model client against the loopback fake provider: recorded streams in both
// wire formats under different framings, and the failures a user can meet.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "core/text.hpp"
#include "modules/harness/llm/provider_errors.hpp"
#include "modules/harness/llm/stream_client.hpp"
#include "support/fake_provider.hpp"

namespace torvanel::harness {
namespace {

using testing::FakeProvider;
using testing::fixture_reply;
using testing::ProviderReply;

// Everything the sink saw, as "text:<piece>", "reasoning:<piece>", "tool:<id>:<name>".
struct Recorder {
  // Guards events, since a test may wait on the recorder from a second thread while the sink is
  // adding to it.
  std::mutex mutex;
  std::condition_variable cv;
  // Tests read this directly, without the lock, once the call has returned and no thread is using
  // the recorder any more.
  std::vector<std::string> events;

  // The returned callback keeps a pointer to this recorder, so the recorder must outlive the call
  // it is passed to.
  StreamSink sink() {
    return [this](const StreamDelta& d) {
      // The piece is copied into an owned string, so the record does not depend on the delta after
      // the callback returns. A variant holds one alternative at a time, so at most one of the
      // three tests below matches.
      std::string e;
      if (auto* t = std::get_if<TextDelta>(&d)) e = "text:" + std::string(t->text);
      if (auto* r = std::get_if<ReasoningDelta>(&d)) e = "reasoning:" + std::string(r->text);
      if (auto* s = std::get_if<ToolInputStart>(&d)) e = "tool:" + std::string(s->id) + ":" + std::string(s->name);
      {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
      }
      // Notified after the lock's scope has ended, so a woken waiter does not run straight into a
      // held mutex.
      cv.notify_all();
    };
  }
  // Returns at once if something was already recorded, so an event that comes before the wait is
  // not missed. There is no timeout: use it only with a reply that yields at least one delta.
  void wait_for_any() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return !events.empty(); });
  }
  // Keeps just the announcements of tool calls, in arrival order, so a test can check them apart
  // from the text pieces around them.
  std::vector<std::string> tools() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.starts_with("tool:")) out.push_back(e);
    return out;
  }
};

// Offering a tool matters for more than the request body: it also decides whether a call written
// as text is recognised, see ToolCallsWrittenAsText.
const std::vector<ToolDefinition> kTools = {{"read_file", "Read a file", {{"type", "object"}}}};
const std::vector<ChatMessage> kHello = {ChatMessage{"user", "hi", std::nullopt, std::nullopt, std::nullopt, {}}};

// Builds a request that reaches the loopback fake. The model name doubles as the selector for
// replies registered with reply_for_model, so tests can keep many replies on one provider.
ChatRequest request_to(const FakeProvider& fake, bool anthropic, bool with_tools = false,
                       std::string model = "test-model") {
  ChatRequest r;
  r.route.provider = anthropic ? "anthropic" : "openai";
  r.route.model = std::move(model);
  // The trailing slash is deliberate: the request targets checked below have a single slash after
  // /v1.
  r.route.base_url = fake.url("/v1/");
  r.route.api_key = "sk-test-key";
  r.route.anthropic_format = anthropic;
  // The fake listens on loopback, which is refused without this opt-in, as
  // GuardedSendErrorsPassUnchanged shows.
  r.route.allow_private_network = true;
  r.messages = kHello;
  if (with_tools) r.tools = kTools;
  return r;
}

// Passes a fresh token that nobody can cancel. Tests about cancelling call stream_model_reply
// themselves.
Result<ModelReply> run(const ChatRequest& request, Recorder& recorder, StreamLimits limits = {}) {
  return stream_model_reply(request, CancelToken(), recorder.sink(), limits);
}

// The error text, or a marker that makes a comparison fail when the call succeeded.
std::string error_of(const Result<ModelReply>& r) { return r ? std::string("<no error>") : r.error(); }

// Changes just the line endings and the chunk size of a recorded stream, so the assembled answer
// must not change.
ProviderReply framed(const std::string& fixture, bool crlf, std::size_t chunk_bytes) {
  ProviderReply r = fixture_reply(fixture);
  r.crlf = crlf;
  r.chunk_bytes = chunk_bytes;
  return r;
}

TEST(StreamClient, OpenAiTextUnderEveryFraming) {
  struct Framing {
    bool crlf;
    std::size_t chunk_bytes;
  };
  // Chunks of 7 bytes cut through lines and can cut through the multi-byte characters of the text.
  // Chunks of 1 byte with CR LF also part each CR from its LF. The last size, 1 MiB, takes the
  // other extreme of large pieces.
  for (Framing f :
       {Framing{false, 0}, Framing{true, 0}, Framing{false, 7}, Framing{true, 1}, Framing{false, 1 << 20}}) {
    SCOPED_TRACE(::testing::Message() << "crlf " << f.crlf << ", chunk bytes " << f.chunk_bytes);
    FakeProvider fake;
    fake.reply_with(framed("openai_text", f.crlf, f.chunk_bytes));
    Recorder rec;
    auto reply = run(request_to(fake, false), rec);
    ASSERT_TRUE(reply) << reply.error();
    // The accented letters and the arrow take several bytes each in UTF-8, so a decoder that
    // handled each chunk on its own would damage them.
    EXPECT_EQ(reply->text, "Hello from the fake provider. Ünïcødé → ok.");
    EXPECT_EQ(reply->reasoning, "");
    EXPECT_TRUE(reply->tool_calls.empty());
    EXPECT_EQ(reply->finish_reason, "stop");
    EXPECT_EQ(reply->input_tokens, 42u);
    EXPECT_EQ(reply->output_tokens, 9u);
    EXPECT_EQ(reply->cache_read_tokens, 16u);
    // Six deltas under every framing: pieces follow the events of the stream, not the chunks it
    // arrives in.
    ASSERT_EQ(rec.events.size(), 6u);
    EXPECT_EQ(rec.events[0], "text:Hello");

    auto requests = fake.requests();
    // Exactly one request also shows that the call was not repeated. It must hold before
    // requests[0] is used.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(requests[0].headers["authorization"], "Bearer sk-test-key");
    EXPECT_EQ(requests[0].headers["accept"], "text/event-stream");
    EXPECT_EQ(requests[0].headers["content-type"], "application/json");
    EXPECT_EQ(requests[0].headers["user-agent"], "Torvanel/0.1.0");
    // The key goes out in one form per wire format: a bearer token here, x-api-key for Anthropic.
    EXPECT_EQ(requests[0].headers.count("x-api-key"), 0u);
    auto body = parse_json(requests[0].body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["model"], "test-model");
    EXPECT_EQ((*body)["stream"], true);
  }
}

TEST(StreamClient, OpenAiToolCallsAndReasoning) {
  FakeProvider fake;
  fake.reply_for_model("tools", fixture_reply("openai_tool_calls"));
  fake.reply_for_model("fragments", framed("openai_tool_fragments", true, 5));
  fake.reply_for_model("reasoning", fixture_reply("openai_reasoning"));
  ProviderReply null_reasoning;
  // The first event has a null reasoning_content next to a reasoning text, the second has
  // reasoning alone. Just the second may reach the result.
  null_reasoning.body =
      testing::sse_event(R"({"choices":[{"delta":{"reasoning_content":null,"reasoning":"hidden"}}]})") +
      testing::sse_event(R"({"choices":[{"delta":{"reasoning":"shown","content":"ok"}}]})");
  fake.reply_for_model("null-reasoning", null_reasoning);

  Recorder tools_rec;
  auto tools = run(request_to(fake, false, true, "tools"), tools_rec);
  ASSERT_TRUE(tools) << tools.error();
  EXPECT_EQ(tools->text, "Let me look.");
  ASSERT_EQ(tools->tool_calls.size(), 2u);
  // The result is not in arrival order: call_Ka93mP0z stands first here although it was announced
  // second.
  EXPECT_EQ(tools->tool_calls[0].id, "call_Ka93mP0z");
  EXPECT_EQ(tools->tool_calls[0].name, "read_file");
  // Arguments are compared as parsed JSON, so the spacing and member order of the streamed text do
  // not matter.
  EXPECT_EQ(tools->tool_calls[0].arguments, json({{"path", "src/main.cpp"}, {"limit", 40}}));
  EXPECT_EQ(tools->tool_calls[1].id, "call_Wq2c8Hn1");
  EXPECT_EQ(tools->tool_calls[1].arguments, json({{"path", "."}}));
  EXPECT_EQ(tools->finish_reason, "tool_calls");
  EXPECT_EQ(tools->cache_read_tokens, 768u);
  // Announced in arrival order, each once.
  EXPECT_EQ(tools_rec.tools(),
            (std::vector<std::string>{"tool:call_Wq2c8Hn1:list_dir", "tool:call_Ka93mP0z:read_file"}));

  // Fragments without ids, index 1 first, a name in two pieces, a comment and a bad data line,
  // CR LF lines split every five bytes.
  Recorder frag_rec;
  auto fragments = run(request_to(fake, false, true, "fragments"), frag_rec);
  ASSERT_TRUE(fragments) << fragments.error();
  ASSERT_EQ(fragments->tool_calls.size(), 2u);
  // The stream gave no id, so one is made from the call's index: index 0 becomes call_0, and index
  // 1 becomes call_1.
  EXPECT_EQ(fragments->tool_calls[0].id, "call_0");
  EXPECT_EQ(fragments->tool_calls[0].name, "read_file");
  EXPECT_EQ(fragments->tool_calls[0].arguments, json({{"path", "a.txt"}}));
  EXPECT_EQ(fragments->tool_calls[1].id, "call_1");
  EXPECT_EQ(fragments->tool_calls[1].arguments, json({{"pattern", "*.md"}}));
  // A call is announced as soon as the first piece of its name arrives, and not again. The sink
  // therefore sees "read_", while the finished call above has the full "read_file".
  EXPECT_EQ(frag_rec.tools(), (std::vector<std::string>{"tool:call_1:glob", "tool:call_0:read_"}));

  Recorder reason_rec;
  auto reasoning = run(request_to(fake, false, false, "reasoning"), reason_rec);
  ASSERT_TRUE(reasoning) << reasoning.error();
  EXPECT_EQ(reasoning->reasoning, "The user greets me. Answer briefly.");
  EXPECT_EQ(reasoning->text, "Hi there!");
  EXPECT_EQ(reasoning->output_tokens, 23u);
  EXPECT_EQ(reason_rec.events.front(), "reasoning:The user");

  // "reasoning_content" present (even null) hides "reasoning".
  Recorder null_rec;
  auto hidden = run(request_to(fake, false, false, "null-reasoning"), null_rec);
  ASSERT_TRUE(hidden) << hidden.error();
  EXPECT_EQ(hidden->reasoning, "shown");
  // The second event carries both fields, and its reasoning is delivered before its text.
  EXPECT_EQ(null_rec.events, (std::vector<std::string>{"reasoning:shown", "text:ok"}));
}

// The same stream is read twice, with and without tools in the request. Markup in the text becomes
// a tool call just when tools were offered.
TEST(StreamClient, ToolCallsWrittenAsText) {
  FakeProvider fake;
  fake.reply_with(fixture_reply("openai_inline_tool_call"));
  Recorder with_tools_rec;
  auto with_tools = run(request_to(fake, false, true), with_tools_rec);
  ASSERT_TRUE(with_tools) << with_tools.error();
  // The markup is cut out of the text and what stood around it is kept, the blank line included.
  EXPECT_EQ(with_tools->text, "I will read it.\n\nDone.");
  ASSERT_EQ(with_tools->tool_calls.size(), 1u);
  // Text carries no call id, so one is made up with its own prefix, distinct from the call_N form
  // used for fragments.
  EXPECT_EQ(with_tools->tool_calls[0].id, "inline_call_0");
  EXPECT_EQ(with_tools->tool_calls[0].arguments, json({{"path", "README.md"}}));
  // This announcement comes after every text piece, so it must be the last event.
  EXPECT_EQ(with_tools_rec.events.back(), "tool:inline_call_0:read_file");

  Recorder no_tools_rec;
  auto no_tools = run(request_to(fake, false, false), no_tools_rec);
  ASSERT_TRUE(no_tools) << no_tools.error();
  // With no tools offered, the markup is ordinary text and must reach the user unchanged.
  EXPECT_NE(no_tools->text.find("<tool_call>"), std::string::npos);
  EXPECT_TRUE(no_tools->tool_calls.empty());
}

TEST(StreamClient, AnthropicEvents) {
  FakeProvider fake;
  fake.reply_for_model("text", framed("anthropic_text", true, 3));
  fake.reply_for_model("tools", fixture_reply("anthropic_tool_use"));
  fake.reply_for_model("unstopped", fixture_reply("anthropic_unstopped_tool"));

  Recorder text_rec;
  auto text = run(request_to(fake, true, false, "text"), text_rec);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->text, "Hello from Claude on loopback.");
  EXPECT_EQ(text->finish_reason, "end_turn");
  EXPECT_EQ(text->input_tokens, 25u);
  EXPECT_EQ(text->cache_read_tokens, 10u);
  EXPECT_EQ(text->output_tokens, 12u);
  // Copies the first recorded request. at() throws if nothing was sent, so the header checks
  // cannot read a missing element.
  auto request = fake.requests().at(0);
  EXPECT_EQ(request.target, "/v1/messages");
  EXPECT_EQ(request.headers["x-api-key"], "sk-test-key");
  EXPECT_EQ(request.headers["anthropic-version"], "2023-06-01");
  // The bearer header must be absent, the reverse of the OpenAI case.
  EXPECT_EQ(request.headers.count("authorization"), 0u);

  Recorder tools_rec;
  auto tools = run(request_to(fake, true, true, "tools"), tools_rec);
  ASSERT_TRUE(tools) << tools.error();
  EXPECT_EQ(tools->reasoning, "I need the file first.");
  EXPECT_EQ(tools->text, "Reading it now.");
  ASSERT_EQ(tools->tool_calls.size(), 1u);
  EXPECT_EQ(tools->tool_calls[0].id, "toolu_01T1x1fJ34qAmk2tNTrN7Up6");
  EXPECT_EQ(tools->tool_calls[0].arguments, json({{"path", "src/lib.rs"}, {"limit", 80}}));
  EXPECT_EQ(tools->finish_reason, "tool_use");
  EXPECT_EQ(tools->output_tokens, 89u);
  // The input arrives separately from the block's start, yet the call is announced just once.
  EXPECT_EQ(tools_rec.tools(), (std::vector<std::string>{"tool:toolu_01T1x1fJ34qAmk2tNTrN7Up6:read_file"}));

  // Event types from "event:" lines only; a block never stopped still yields its call; a
  // delta for a block never started is dropped; no input at all gives {}.
  Recorder open_rec;
  auto unstopped = run(request_to(fake, true, true, "unstopped"), open_rec);
  ASSERT_TRUE(unstopped) << unstopped.error();
  ASSERT_EQ(unstopped->tool_calls.size(), 2u);
  EXPECT_EQ(unstopped->tool_calls[0].id, "toolu_0");
  EXPECT_EQ(unstopped->tool_calls[0].name, "list_dir");
  EXPECT_EQ(unstopped->tool_calls[0].arguments, json::object());
  EXPECT_EQ(unstopped->tool_calls[1].id, "toolu_open");
  EXPECT_EQ(unstopped->tool_calls[1].arguments, json({{"pattern", "**/*.hpp"}}));
  EXPECT_EQ(unstopped->output_tokens, 31u);
}

TEST(StreamClient, StreamEdges) {
  FakeProvider fake;
  fake.reply_for_model("empty", ProviderReply{});
  ProviderReply after_done;
  // Text stands on both sides of [DONE], and the last data line has no line end. Just "A" may come
  // out.
  after_done.body = testing::sse_event(R"({"choices":[{"delta":{"content":"A"}}]})") + "data: [DONE]\n\n" +
                    testing::sse_event(R"({"choices":[{"delta":{"content":"B"}}]})") +
                    "data: {\"choices\":[{\"delta\":{\"content\":\"C\"}}]}";
  after_done.chunk_bytes = 1 << 20;  // one piece: nothing after [DONE] is read
  fake.reply_for_model("done", after_done);
  ProviderReply openai_error;
  // A text piece comes first, so this shows that an error event fails the whole call instead of
  // returning the partial text.
  openai_error.body = testing::sse_event(R"({"choices":[{"delta":{"content":"partial"}}]})") +
                      testing::sse_event(R"({"error":{"message":"Rate limit exceeded, retry later"}})");
  fake.reply_for_model("openai-error", openai_error);
  ProviderReply bare_error;
  // The error object has no message, so the client falls back to a fixed text. The Anthropic
  // counterpart below has a fallback text of its own.
  bare_error.body = testing::sse_event(R"({"error":{"code":5}})");
  fake.reply_for_model("bare-error", bare_error);
  ProviderReply anthropic_error;
  anthropic_error.body =
      testing::sse_event(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "error");
  fake.reply_for_model("anthropic-error", anthropic_error);
  ProviderReply anthropic_bare;
  // The data is an empty object, so the event line alone tells that this is an error.
  anthropic_bare.body = "event: error\ndata: {}\n\n";
  fake.reply_for_model("anthropic-bare", anthropic_bare);
  ProviderReply endless_line;
  // 9 << 20 is 9437184 bytes of content with no line end, more than the bound of 8388608, which is
  // 8 << 20. The line passes the bound before the body ends.
  endless_line.body = "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(9 << 20, 'x');
  endless_line.chunk_bytes = 64 * 1024;
  fake.reply_for_model("endless-line", endless_line);

  Recorder rec;
  auto empty = run(request_to(fake, false, true, "empty"), rec);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->text, "");
  // The reply has no finish reason, so "stop" is the default.
  EXPECT_EQ(empty->finish_reason, "stop");
  EXPECT_EQ(empty->input_tokens + empty->output_tokens + empty->cache_read_tokens, 0u);
  // Must come before the next run: the recorder is shared from here on and would already hold
  // "text:A".
  EXPECT_TRUE(rec.events.empty());

  auto done = run(request_to(fake, false, false, "done"), rec);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->text, "A");

  auto error = run(request_to(fake, false, false, "openai-error"), rec);
  ASSERT_FALSE(error);
  // The provider's wording is recognised as a rate limit and replaced by the fixed text, while
  // "Overloaded" below passes through as sent.
  EXPECT_EQ(error.error(), kRateLimitText);
  EXPECT_EQ(error_of(run(request_to(fake, false, false, "bare-error"), rec)), "Provider stream error");
  EXPECT_EQ(error_of(run(request_to(fake, true, false, "anthropic-error"), rec)), "Overloaded");
  EXPECT_EQ(error_of(run(request_to(fake, true, false, "anthropic-bare"), rec)), "Anthropic stream error");
  // A line is held whole until it ends, so one that does not end is refused at a bound.
  EXPECT_EQ(error_of(run(request_to(fake, false, false, "endless-line"), rec)),
            "the model stream sent a line longer than 8388608 bytes");
}

// A reply of short lines that never stops: its text, reasoning or tool input together is cut
// off at a bound, whatever the lines look like.
TEST(StreamClient, AReplyPastItsBoundEndsTheCall) {
  const std::string piece(64 * 1024, 'x');
  // Joins copies of one event. Reserving the full size first avoids regrowing a string of about 9
  // MiB again and again.
  const auto repeated = [](const std::string& event, std::size_t times) {
    std::string out;
    out.reserve(event.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += event;
    return out;
  };
  // The extra pair of braces makes choices an array with one object in it. With one pair fewer it
  // would become a plain object, which is a different message.
  const auto openai = [&](const json& delta) {
    return testing::sse_event(json{{"choices", {{{"index", 0}, {"delta", delta}}}}}.dump());
  };
  const auto anthropic_delta = [&](const json& delta) {
    return testing::sse_event(json{{"type", "content_block_delta"}, {"index", 0}, {"delta", delta}}.dump(),
                              "content_block_delta");
  };
  // A delta for a block that was never started is dropped, so the tool input case has to open
  // block 0 before sending its pieces.
  const std::string tool_start =
      testing::sse_event(json{{"type", "content_block_start"},
                              {"index", 0},
                              {"content_block", {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "read_file"}}}}
                             .dump(),
                         "content_block_start");
  struct Case {
    const char* what;
    bool anthropic;
    std::string body;
    // True when the call must fail at the bound, false when the whole text must come back.
    bool refused;
  };
  // 144 pieces of 64 KiB are 9 MiB, 112 are 7 MiB.
  const Case cases[] = {
      {"openai text", false, repeated(openai({{"content", piece}}), 144), true},
      {"openai reasoning", false, repeated(openai({{"reasoning_content", piece}}), 144), true},
      {"openai text and reasoning", false,
       repeated(openai({{"content", piece}}), 72) + repeated(openai({{"reasoning", piece}}), 72), true},
      {"openai tool arguments", false,
       openai({{"tool_calls", {{{"index", 0}, {"id", "c1"}, {"function", {{"name", "read_file"}}}}}}}) +
           repeated(openai({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", piece}}}}}}}), 144),
       true},
      {"anthropic text", true, repeated(anthropic_delta({{"type", "text_delta"}, {"text", piece}}), 144), true},
      {"anthropic tool input", true,
       tool_start + repeated(anthropic_delta({{"type", "input_json_delta"}, {"partial_json", piece}}), 144), true},
      {"7 MiB of text", false, repeated(openai({{"content", piece}}), 112), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProvider fake;
    ProviderReply reply;
    reply.body = c.body;
    reply.chunk_bytes = 256 * 1024;
    fake.reply_with(reply);
    Recorder rec;
    auto r = run(request_to(fake, c.anthropic), rec);
    if (c.refused) {
      // The same text for text, reasoning and tool input. No single line here comes near the limit
      // on line length, so that other error cannot stand in for this one.
      EXPECT_EQ(error_of(r), "the model reply is larger than 8388608 bytes; the turn was stopped");
    } else {
      ASSERT_TRUE(r) << r.error();
      // 112 pieces of 65536 bytes are 7340032 bytes, and none of them may be missing.
      EXPECT_EQ(r->text.size(), 112u * piece.size());
    }
  }
}

TEST(StreamClient, ProviderFailures) {
  FakeProvider fake;
  fake.reply_for_model("401", testing::unauthorized_reply());
  fake.reply_for_model("429", testing::rate_limited_reply());
  fake.reply_for_model("500", testing::server_error_reply(5000));
  ProviderReply cut = fixture_reply("openai_text");
  // The connection ends in the middle of the stream, so the client must report an error and not
  // pass off the part it read as a finished reply.
  cut.cut_after_chunks = 3;
  fake.reply_for_model("cut", cut);
  ProviderReply quiet = fixture_reply("openai_text");
  quiet.quiet_after_chunks = 2;
  fake.reply_for_model("quiet", quiet);
  // Never sends a response head, so the wait for a start is tested apart from a silence inside a
  // stream.
  ProviderReply no_head;
  no_head.silent_head = true;
  fake.reply_for_model("no-head", no_head);
  // Starts from the long 500 body, then stalls after one chunk of 100 bytes. The status is already
  // known, so just the excerpt is lost.
  ProviderReply quiet_error = testing::server_error_reply(5000);
  quiet_error.status = 503;
  quiet_error.chunk_bytes = 100;
  quiet_error.quiet_after_chunks = 1;
  fake.reply_for_model("quiet-error", quiet_error);

  Recorder rec;
  EXPECT_EQ(error_of(run(request_to(fake, false, false, "401"), rec)), kAuthenticationFailedText);
  // Sent in the Anthropic format, which shows that the rate-limit text does not depend on the wire
  // format.
  EXPECT_EQ(error_of(run(request_to(fake, true, false, "429"), rec)), kRateLimitText);

  auto server = run(request_to(fake, false, false, "500"), rec);
  ASSERT_FALSE(server);
  ASSERT_TRUE(server.error().starts_with("HTTP 500: ")) << server.error();
  // "HTTP 500: " is 10 characters long, so the rest is the excerpt of the body.
  std::string excerpt = server.error().substr(10);
  // The excerpt is limited in Unicode scalars, not bytes, so 600 characters may take more than 600
  // bytes.
  EXPECT_EQ(utf8_scalar_count(excerpt), 600u);
  EXPECT_TRUE(excerpt.starts_with("upstream failure; Authorization: Bearer [REDACTED] leaked")) << excerpt;
  // The error text is shown to the user, so a key echoed by the provider must not be in it.
  EXPECT_EQ(excerpt.find("sk-proj-"), std::string::npos);

  auto cut_off = run(request_to(fake, false, false, "cut"), rec);
  ASSERT_FALSE(cut_off);
  EXPECT_EQ(
      cut_off.error(),
      "The model's response stream was cut off before it finished (the provider closed the connection). Retry the "
      "turn.");

  // One second for both limits keeps the test short. The messages below quote the limit as "1s",
  // so changing it here changes the expected texts.
  StreamLimits short_limits{std::chrono::seconds(1), std::chrono::seconds(1)};
  // A recorder of its own, because the event list below must hold this call's pieces and nothing
  // from the calls before.
  Recorder quiet_rec;
  auto went_quiet = run(request_to(fake, false, false, "quiet"), quiet_rec, short_limits);
  ASSERT_FALSE(went_quiet);
  EXPECT_EQ(went_quiet.error(),
            "The model's response stream went quiet for 1s and was cut off before it finished. Retry the turn.");
  EXPECT_EQ(quiet_rec.events, (std::vector<std::string>{"text:Hello"}));  // sent pieces are not taken back

  // An error body that stops coming does not hold the call: what could not be read counts as
  // no body.
  EXPECT_EQ(error_of(run(request_to(fake, false, false, "quiet-error"), rec, short_limits)), "HTTP 503: ");

  auto headless = run(request_to(fake, false, false, "no-head"), rec, short_limits);
  ASSERT_FALSE(headless);
  EXPECT_EQ(headless.error(),
            "The model did not start responding within 1s, so the request was abandoned. Retry the turn.");
}

// Covers the three moments a cancel can come: during the stream, before the head, and before the
// call. Each must give the same cancelled text.
TEST(StreamClient, CancellationEndsAnyWaitAtOnce) {
  FakeProvider fake;
  ProviderReply quiet = fixture_reply("openai_text");
  quiet.quiet_after_chunks = 2;
  fake.reply_for_model("quiet", quiet);
  ProviderReply no_head;
  no_head.silent_head = true;
  fake.reply_for_model("no-head", no_head);

  // Runs a call and cancels it from another thread once `ready` returns.
  auto cancelled_when = [&](const std::string& model, std::function<void(Recorder&)> ready) {
    CancelToken cancel;
    Recorder rec;
    // The thread refers to the locals of this lambda, so it has to be joined before they go out of
    // scope.
    std::thread canceller([&] {
      ready(rec);
      cancel.cancel();
    });
    // Blocks this thread, which is why the cancel has to come from another one.
    auto reply = stream_model_reply(request_to(fake, false, false, model), cancel, rec.sink());
    canceller.join();
    return error_of(reply);
  };
  // During a silence in the stream, with the default two-minute limits in force.
  EXPECT_EQ(cancelled_when("quiet", [](Recorder& rec) { rec.wait_for_any(); }), kTurnCancelledText);
  // While waiting for the response head.
  EXPECT_EQ(cancelled_when("no-head",
                           [&](Recorder&) {
                             // The "quiet" call above was request 1, so a count of 2 means that
                             // the "no-head" request has arrived. The loop gives up after 500
                             // waits of 10 ms, about 5 seconds, and cancels anyway, so the test
                             // cannot hang here. Adding a call before this one would mean raising
                             // the 2.
                             for (int i = 0; i < 500 && fake.requests().size() < 2; ++i)
                               std::this_thread::sleep_for(std::chrono::milliseconds(10));
                           }),
            kTurnCancelledText);
  // Already cancelled: nothing is sent.
  CancelToken cancelled;
  cancelled.cancel();
  // Earlier calls have left requests in the fake, so the check compares against this count, not
  // against zero.
  std::size_t before = fake.requests().size();
  Recorder rec;
  auto reply = stream_model_reply(request_to(fake, false, false, "quiet"), cancelled, rec.sink());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), kTurnCancelledText);
  EXPECT_EQ(fake.requests().size(), before);
}

TEST(StreamClient, GuardedSendErrorsPassUnchanged) {
  FakeProvider fake;
  ChatRequest r = request_to(fake, false);
  // Withdraws the opt-in that request_to gives, so the loopback address is refused.
  r.route.allow_private_network = false;
  Recorder rec;
  auto reply = run(r, rec);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "host 127.0.0.1 resolves to a private/loopback address; this endpoint requires explicit opt-in");
  // The refusal comes before anything is sent, so the fake sees no request.
  EXPECT_TRUE(fake.requests().empty());
}

// Checks the prepared URL, headers and body without sending them, so made-up hosts will do. One
// request object is edited from step to step, and fields not reassigned carry over.
TEST(StreamClient, RequestPreparation) {
  std::vector<ChatMessage> messages = kHello;
  ChatRequest r;
  r.messages = messages;
  r.route.provider = "anthropic";
  r.route.model = "claude-haiku-4-5";
  r.route.base_url = "http://h/v1//";
  r.route.anthropic_format = true;
  // Blanks and capitals check the normalising: the header further down must read "high".
  r.thinking_level = " HIGH ";
  auto anthropic = prepare_model_request(r);
  EXPECT_EQ(anthropic.url, "http://h/v1/messages");
  std::map<std::string, std::string> headers(anthropic.headers.begin(), anthropic.headers.end());
  // Comparing the whole map also proves what is absent: no x-api-key, as no key is set, and no
  // thinking-level header for this provider.
  EXPECT_EQ(headers, (std::map<std::string, std::string>{{"accept", "text/event-stream"},
                                                         {"anthropic-version", "2023-06-01"},
                                                         {"content-type", "application/json"},
                                                         {"user-agent", "Torvanel/0.1.0"}}));
  EXPECT_EQ(parse_json(anthropic.body)->at("model"), "claude-haiku-4-5");

  r.route.provider = "torvanel";
  r.route.anthropic_format = false;
  r.route.base_url = "https://api.example/v1/";
  // Given in mixed case, but looked up below in lower case: extra headers must replace the
  // defaults of the same name, whatever their spelling.
  r.route.extra_headers = {{"User-Agent", "custom/1"}, {"Accept", "application/x-ndjson"}};
  auto hosted = prepare_model_request(r);
  EXPECT_EQ(hosted.url, "https://api.example/v1/chat/completions");
  // Building a map from a range keeps the first of equal names, so a default left in front of an
  // extra header would show up here.
  headers = std::map<std::string, std::string>(hosted.headers.begin(), hosted.headers.end());
  EXPECT_EQ(headers["x-torvanel-thinking-level"], "high");
  EXPECT_EQ(headers["user-agent"], "custom/1");
  EXPECT_EQ(headers["accept"], "application/x-ndjson");
  // No key has been set yet, so no authorization header may appear, not even an empty one.
  EXPECT_EQ(headers.count("authorization"), 0u);

  r.route.provider = "openai";
  r.route.api_key = "k";
  // Cleared first, or the thinking-level header from the hosted request would still be in the map
  // and fail the check below.
  headers.clear();
  // The loop reads a data member of a temporary, which keeps the whole temporary alive until the
  // loop ends. A function returning a reference to it would not generally do so.
  for (const auto& [k, v] : prepare_model_request(r).headers) headers[k] = v;
  // The level is still " HIGH " here, so the header's absence is due to the provider alone.
  EXPECT_EQ(headers.count("x-torvanel-thinking-level"), 0u);
  EXPECT_EQ(headers["authorization"], "Bearer k");
  r.route.provider = "torvanel";
  r.thinking_level = "  ";
  // The provider is torvanel again, so now the blank level alone must suppress the header, instead
  // of sending it with an empty value.
  for (const auto& [k, v] : prepare_model_request(r).headers) EXPECT_NE(k, "x-torvanel-thinking-level");
}

}  // namespace
}  // namespace torvanel::harness
