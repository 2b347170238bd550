// The front end's HTTP proxy: the streamed exchange's records, the whole exchange, and the
// local-server probe, against loopback servers.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "host/headless/headless_host.hpp"
#include "modules/net/commands.hpp"
#include "modules/net/proxy.hpp"
#include "support/command_call.hpp"
#include "support/http_server.hpp"

namespace torvanel::net {
namespace {

using testing::HttpRequest;
using testing::HttpResponse;
using testing::LoopbackHttpServer;

// Messages as the page would read them, byte for byte: JSON records as their text, body
// pieces as "bytes:" and the raw piece.
struct Recorder {
  std::vector<std::string> records;
  // SIZE_MAX means no message is refused. With 2, the first two are kept and the third gets false.
  std::size_t deliver_until = SIZE_MAX;  // messages past this many are "not deliverable"
  // Both callbacks append to the one list, so the order between JSON records and body pieces is
  // kept. They capture this, so the Recorder must stay in place for as long as the sink is used.
  StreamSink sink() {
    auto put = [this](std::string message) {
      // A refused message is not stored, so the list stays at deliver_until entries however often
      // the sender tries again.
      if (records.size() >= deliver_until) return false;
      records.push_back(std::move(message));
      return true;
    };
    return {.record = [put](const ordered_json& record) { return put(dump_json(record)); },
            .bytes = [put](std::string_view piece) { return put("bytes:" + std::string(piece)); }};
  }
};

// Private addresses are allowed by default because the test servers listen on loopback; passing
// false drives the refusal path. The two empty optionals are the headers and the body.
HttpProxyArgs get(std::string url, bool allow_private = true) {
  return HttpProxyArgs{std::move(url), "GET", std::nullopt, std::nullopt, allow_private};
}

TEST(NetHttpStream, StreamsHeadChunksAndEndInOrder) {
  LoopbackHttpServer server([](const HttpRequest& req) {
    HttpResponse r;
    // An untouched response has no body, so the expected records are just the head and the end,
    // with no empty "bytes:" between them.
    if (req.target == "/empty") return r;
    r.status = req.target == "/missing" ? 404 : 200;
    // The tab must survive as part of a legal header value; it shows up in the JSON record as the
    // escape \t.
    r.headers["x-ok"] = "tab\tok";
    r.chunks = {"hi", "!"};
    // The pause keeps the two chunks apart on the wire. Without it they could arrive in one read
    // and the first piece would be "hi!" instead of "hi".
    r.chunk_delay = std::chrono::milliseconds(20);
    return r;
  });

  Recorder empty;
  ASSERT_TRUE(run_http_stream(get(server.url("/empty")), empty.sink()));
  ASSERT_EQ(empty.records.size(), 2u);
  EXPECT_TRUE(empty.records[0].starts_with(R"({"kind":"headers","status":200,"headers":{)")) << empty.records[0];
  EXPECT_EQ(empty.records[1], R"({"kind":"end"})");

  Recorder missing;
  ASSERT_TRUE(run_http_stream(get(server.url("/missing")), missing.sink()));
  // The least is a head, one piece and the end. The assertion stops the test before the indexing
  // below could run past the list.
  ASSERT_GE(missing.records.size(), 3u);
  EXPECT_TRUE(missing.records.front().starts_with(R"({"kind":"headers","status":404,)")) << missing.records[0];
  EXPECT_NE(missing.records.front().find(R"("x-ok":"tab\tok")"), std::string::npos) << missing.records[0];
  std::string bytes;
  // Skips the head at the front and the end record at the back. substr(6) drops the six characters
  // of "bytes:", and joining the rest makes the body check independent of how it was split.
  for (std::size_t i = 1; i + 1 < missing.records.size(); ++i) {
    ASSERT_TRUE(missing.records[i].starts_with("bytes:")) << missing.records[i];
    bytes += missing.records[i].substr(6);
  }
  EXPECT_EQ(bytes, "hi!");
  EXPECT_EQ(missing.records.back(), R"({"kind":"end"})");
  // Each piece is forwarded as it came: the server's first chunk is its own frame.
  EXPECT_EQ(missing.records[1], "bytes:hi");
}

TEST(NetHttpStream, RefusalsSendOneErrorRecordAndFailTheCall) {
  LoopbackHttpServer server([](const HttpRequest&) { return HttpResponse{}; });
  Recorder r;
  // The server is on loopback and the opt-in is off, so the address itself is the reason for the
  // refusal.
  auto status = run_http_stream(get(server.url("/"), false), r.sink());
  const std::string text =
      "host 127.0.0.1 resolves to a private/loopback address; this endpoint requires explicit opt-in";
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), text);
  ASSERT_EQ(r.records.size(), 1u);
  // The record carries the same text as the returned error. It can be pasted into the JSON as it
  // stands because it holds no character that needs escaping.
  EXPECT_EQ(r.records[0], R"({"kind":"error","message":")" + text + "\"}");

  Recorder scheme;
  // The opt-in is on here, through the default of get(), so only the scheme can be what is
  // refused.
  EXPECT_EQ(run_http_stream(get("ftp://127.0.0.1/"), scheme.sink()).error(), "scheme not allowed: ftp");
  EXPECT_EQ(scheme.records, std::vector<std::string>{R"({"kind":"error","message":"scheme not allowed: ftp"})"});
  // Covers both refusals: neither of them got as far as sending a request.
  EXPECT_TRUE(server.requests().empty());
}

TEST(NetHttpStream, ForbiddenHeaderFailsWithoutAnyRecord) {
  LoopbackHttpServer server([](const HttpRequest&) { return HttpResponse{}; });
  HttpProxyArgs args = get(server.url("/"));
  args.headers = HeaderList{{"Host", "evil.example"}};
  Recorder r;
  EXPECT_EQ(run_http_stream(args, r.sink()).error(), "header not allowed: Host");
  // Unlike a refused address or scheme, a refused header sends no error record, so the returned
  // error is the only report of it.
  EXPECT_TRUE(r.records.empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST(NetHttpStream, ADroppedChannelEndsTheCallWithoutEnd) {
  // The handler increments this on the server's side while the test thread reads it, hence the
  // atomic. It is declared before the server so that it outlives the handler that refers to it.
  std::atomic<int> served{0};
  LoopbackHttpServer server([&](const HttpRequest&) {
    HttpResponse r;
    // Fifty chunks 10 ms apart last about half a second, so the stream is far from finished when
    // the recorder stops accepting.
    for (int i = 0; i < 50; ++i) r.chunks.push_back(fmt::format("data: {}\n\n", i));
    r.chunk_delay = std::chrono::milliseconds(10);
    ++served;
    return r;
  });
  Recorder r;
  r.deliver_until = 2;  // the head and one chunk, then the page is gone
  auto status = run_http_stream(get(server.url("/sse")), r.sink());
  // A sink that returns false ends the exchange early but counts as success; the lack of an end
  // record is the only trace.
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(r.records.size(), 2u);
  // Only the prefix is compared, since one piece may hold more than the first chunk.
  EXPECT_TRUE(r.records[1].starts_with("bytes:data: 0"));
  EXPECT_EQ(served, 1);
}

TEST(NetHttpStream, ARedirectIsFollowedUnlessTheCallerSaysNot) {
  LoopbackHttpServer server([](const HttpRequest& req) {
    HttpResponse r;
    if (req.target == "/moved") {
      r.status = 302;
      r.headers["location"] = "/there";
      return r;
    }
    r.chunks = {"arrived"};
    return r;
  });

  Recorder followed;
  ASSERT_TRUE(run_http_stream(get(server.url("/moved")), followed.sink()));
  // The first record already belongs to the final answer: the 302 on the way leaves no head record
  // of its own.
  EXPECT_TRUE(followed.records.front().starts_with(R"({"kind":"headers","status":200,)")) << followed.records[0];

  HttpProxyArgs args = get(server.url("/moved"));
  args.follow_redirects = false;
  Recorder kept;
  ASSERT_TRUE(run_http_stream(args, kept.sink()));
  EXPECT_TRUE(kept.records.front().starts_with(R"({"kind":"headers","status":302,)")) << kept.records[0];
  // The first call ended on /there. Seeing /moved last again proves the second call stopped at the
  // redirect.
  EXPECT_EQ(server.requests().back().target, "/moved");
}

TEST(NetResponseHeaders, KeepsOnlyPrintableValuesUnderLowerCaseNames) {
  // Five headers become three. X-Bin is dropped whole for its non-ASCII bytes, the two spellings
  // of X-Repeat share one lower-case key where the later value wins, and the tab in X-Tab is kept.
  std::vector<http::Header> headers = {{"Content-Type", "text/plain"},
                                       {"X-Bin", "caf\xC3\xA9"},
                                       {"X-Repeat", "first"},
                                       {"x-repeat", "second"},
                                       {"X-Tab", "a\tb"}};
  auto map = response_headers_map(headers);
  EXPECT_EQ(dump_json(map), R"({"content-type":"text/plain","x-repeat":"second","x-tab":"a\tb"})");
}

TEST(NetHttpRequest, ReturnsStatusHeadersAndBodyInOrder) {
  LoopbackHttpServer server([](const HttpRequest& req) {
    HttpResponse r;
    r.status = 201;
    // A missing header is echoed as an empty value, so a lost X-A fails the comparison below
    // instead of throwing inside the handler.
    r.headers["x-echo"] = req.headers.count("x-a") ? req.headers.at("x-a") : "";
    r.body = req.body;
    return r;
  });
  // The explicit length 3 keeps the bytes after the NUL, which would otherwise end the string at
  // "a". NUL and 0xFF together show that the body travels as raw bytes and not as text.
  HttpProxyArgs args{server.url("/echo"), "PUT", HeaderList{{"X-A", "1"}}, std::string("a\0\xff", 3), true};
  auto response = run_http_request(args);
  ASSERT_TRUE(response) << response.error();
  std::string text = dump_json(response->head);
  EXPECT_TRUE(text.starts_with(R"({"status":201,"headers":{)")) << text;
  EXPECT_EQ(response->body, std::string("a\0\xff", 3));
  EXPECT_EQ(response->head["headers"]["x-echo"], "1");
  EXPECT_EQ(server.requests().at(0).method, "PUT");

  EXPECT_EQ(run_http_request(get(server.url("/"), false)).error(),
            "host 127.0.0.1 resolves to a private/loopback address; this endpoint requires explicit opt-in");
}

TEST(NetLmPing, ProbesTheModelsEndpoint) {
  LoopbackHttpServer server([](const HttpRequest& req) {
    HttpResponse r;
    if (req.target.starts_with("/missing")) r.status = 404;
    if (req.target.starts_with("/moved")) {
      r.status = 302;
      r.headers["location"] = "/elsewhere";
    }
    // Five times the 300 ms limit given below, so the probe has to give up first.
    if (req.target.starts_with("/slow")) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return r;
  });
  std::string base = fmt::format("http://127.0.0.1:{}", server.port());

  // Surrounding white space and all trailing slashes go before /models is added: "/v1// \n"
  // becomes "/v1" and then "/v1/models".
  auto ok = run_lm_ping("  " + base + "/v1// \n");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, 200);
  EXPECT_EQ(server.requests().back().target, "/v1/models");

  // Trimming leaves nothing of this one, so it ends in the same error as the empty string.
  EXPECT_EQ(run_lm_ping(" /// ").error(), "empty base url");
  EXPECT_EQ(run_lm_ping("").error(), "empty base url");
  // A 404 is a value and not an error: the probe reports whichever status came back.
  EXPECT_EQ(run_lm_ping(base + "/missing").value(), 404);
  EXPECT_EQ(run_lm_ping(base + "/moved").value(), 302);
  EXPECT_EQ(server.requests().back().target, "/moved/models");  // the redirect was not followed
  // Loopback needs no opt-in for the probe, yet the link-local metadata address is still refused.
  EXPECT_EQ(run_lm_ping("http://169.254.169.254/v1").error(), "host not allowed: 169.254.169.254");

  auto local = run_lm_ping(fmt::format("http://localhost:{}/v1", server.port()));
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(*local, 200);

  // The second argument is the time limit. The text expected below is libcurl's own message for an
  // expired timeout.
  auto slow = run_lm_ping(base + "/slow", std::chrono::milliseconds(300));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "Timeout was reached");
}

// The commands as the dispatcher calls them: arguments first, then the exchange.
struct CommandCall {
  host::HeadlessHost host;
  host::AppContext ctx;
  // Guards channel_messages between the channel sink and last_record().
  std::mutex mutex;
  std::vector<std::string> channel_messages;  // JSON text, or "bytes:" and the raw frame

  CommandCall() {
    ctx.host = &host;
    // The channel id and the sequence argument are ignored, so messages of every channel land in
    // one list in order of arrival.
    host.set_channel_sink([this](const std::string&, std::uint64_t, const host::ChannelPayload& p) {
      std::lock_guard lock(mutex);
      if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&p))
        channel_messages.push_back("bytes:" + std::string(bytes->begin(), bytes->end()));
      else channel_messages.push_back(dump_json(std::get<ordered_json>(p)));
    });
  }
  // Needs at least one message: back() on an empty list is undefined.
  json last_record() {
    std::lock_guard lock(mutex);
    return parse_json(channel_messages.back()).value();
  }
  // Takes any command handler and turns its result into plain JSON, so commands with different
  // return types can be compared in the same way. An error passes through unchanged.
  template <class Fn>
  Result<json> run(Fn fn, const char* name, json args) {
    host::Invocation inv(name, std::move(args), &ctx, nullptr);
    auto r = fn(inv);
    if (!r) return fail(r.error());
    return json(*r);
  }
};

TEST(NetProxyCommands, ReadArgumentsBeforeTheNetwork) {
  LoopbackHttpServer server([](const HttpRequest&) {
    HttpResponse r;
    r.body = "ok";
    return r;
  });
  CommandCall call;
  std::string channel = host::channel_reference(7);

  EXPECT_EQ(call.run(ai_http_stream, "ai_http_stream", {{"method", "GET"}, {"onEvent", channel}}).error(),
            "command ai_http_stream missing required key url");
  // 300 does not fit in a byte, so the body array is rejected while the arguments are read. Only
  // the start of the message is compared.
  EXPECT_TRUE(call.run(ai_http_request, "ai_http_request",
                       {{"url", server.url("/")}, {"method", "GET"}, {"body", {1, 300}}, {"onBody", channel}})
                  .error()
                  .starts_with("invalid args `body` for command `ai_http_request`"));
  // The opt-in is missing here too, but the missing channel is what gets reported, since arguments
  // are checked before the address.
  EXPECT_EQ(call.run(ai_http_request, "ai_http_request", {{"url", server.url("/")}, {"method", "GET"}}).error(),
            "command ai_http_request missing required key onBody");
  EXPECT_TRUE(server.requests().empty());

  auto streamed =
      call.run(ai_http_stream, "ai_http_stream",
               {{"url", server.url("/")}, {"method", "GET"}, {"allowPrivateNetwork", true}, {"onEvent", channel}});
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_TRUE(streamed->is_null());
  // Head, one body frame and end; the body "ok" is small enough to come as a single piece.
  ASSERT_EQ(call.channel_messages.size(), 3u);
  EXPECT_TRUE(call.channel_messages[0].starts_with(R"({"kind":"headers","status":200,"headers":{)"))
      << call.channel_messages[0];
  EXPECT_EQ(call.channel_messages[1], "bytes:ok");
  EXPECT_EQ(call.channel_messages[2], R"({"kind":"end"})");

  // The same call without allowPrivateNetwork. The list still holds the three earlier messages, so
  // the new error record is read from its end.
  auto refused =
      call.run(ai_http_stream, "ai_http_stream", {{"url", server.url("/")}, {"method", "GET"}, {"onEvent", channel}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(call.last_record()["kind"], "error");
  EXPECT_EQ(call.last_record()["message"], refused.error());

  // The whole exchange: the body as raw frames on its channel, then the head and its length.
  call.channel_messages.clear();
  auto whole =
      call.run(ai_http_request, "ai_http_request",
               {{"url", server.url("/")}, {"method", "GET"}, {"allowPrivateNetwork", true}, {"onBody", channel}});
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ((*whole)["status"], 200);
  EXPECT_EQ((*whole)["length"], 2);
  // The head is not sent on the channel. It comes back as the command's result, with length 2 for
  // "ok".
  EXPECT_EQ(call.channel_messages, std::vector<std::string>{"bytes:ok"});

  auto ping = call.run(lm_ping, "lm_ping", {{"baseUrl", server.url("/v1")}});
  ASSERT_TRUE(ping) << ping.error();
  EXPECT_EQ(*ping, 200);
}

// The most memory this process has held so far.
std::size_t peak_memory_bytes() {
  // Linux gives ru_maxrss in kilobytes, hence the factor 1024. It is a high-water mark for the
  // whole process and never falls, so whatever ran earlier in the process counts too.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// 256 shifted left by 20 is 268435456 bytes, or 256 MiB.
constexpr std::size_t kPeakLimit = std::size_t{256} << 20;

TEST(NetEndlessBody, TheWholeExchangeStopsAtItsCapAndTheStreamKeepsFlowing) {
  LoopbackHttpServer server([](const HttpRequest&) {
    HttpResponse r;
    // The body has no end of its own, so each exchange below finishes only because the client side
    // stops it.
    r.endless_chunk = std::string(64 * 1024, 'x');
    return r;
  });
  host::HeadlessHost host;
  host::AppContext ctx;
  ctx.host = &host;
  // Looks the command up by name in kNetCommands, so this also covers its registration, which the
  // direct calls above do not.
  auto whole = testing::call_command(kNetCommands, "ai_http_request",
                                     {{"url", server.url("/")},
                                      {"method", "GET"},
                                      {"allowPrivateNetwork", true},
                                      {"onBody", host::channel_reference(1)}},
                                     ctx);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), fmt::format("the response body is larger than {} bytes", kMaxWholeAnswerBytes));
  EXPECT_LT(peak_memory_bytes(), kPeakLimit);

  // The streamed exchange collects nothing: far more than the cap passes through while the
  // memory stays flat, and the page going away ends it.
  std::size_t streamed = 0;
  StreamSink counting{.record = [](const ordered_json&) { return true; },
                      .bytes =
                          [&](std::string_view piece) {
                            streamed += piece.size();
                            // Turns false with the piece that brings the total to four times the
                            // cap. That piece is already counted, so the total below is at least
                            // that much.
                            return streamed < 4 * kMaxWholeAnswerBytes;
                          }};
  ASSERT_TRUE(run_http_stream(get(server.url("/")), counting));
  EXPECT_GE(streamed, 4 * kMaxWholeAnswerBytes);
  // As the peak never falls, this check covers both exchanges together.
  EXPECT_LT(peak_memory_bytes(), kPeakLimit);
}

}  // namespace
}  // namespace torvanel::net
