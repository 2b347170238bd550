// A real peer of the streamed proxy: the AI SDK with its OpenAI provider, given a fetch that
// runs ai_http_stream through the real dispatcher (torvanel-call), streams the text of a
// loopback fake provider speaking OpenAI's server-sent events.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.hpp"
#include "core/text.hpp"
#include "support/http_server.hpp"
#include "support/run_program.hpp"

namespace torvanel::net {
namespace {

using testing::HttpRequest;
using testing::HttpResponse;
using testing::LoopbackHttpServer;
using testing::sse_event;

std::string completion_chunk(const json& delta, const json& finish = nullptr) {
  return sse_event(dump_json(json{{"id", "chatcmpl-1"},
                                  {"object", "chat.completion.chunk"},
                                  {"created", 1},
                                  {"model", "gpt-test"},
                                  {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}}));
}

TEST(NetAiSdkPeer, StreamsTextThroughTheProxyRecords) {
  const std::string peer_dir = TORVANEL_SOURCE_DIR "/tests/modules/net/ai_peer";
  ASSERT_TRUE(std::filesystem::exists(peer_dir + "/node_modules/ai"))
      << "the peer's npm packages are missing: run scripts/setup";

  LoopbackHttpServer provider([](const HttpRequest& req) {
    HttpResponse r;
    if (req.target != "/v1/chat/completions") {
      r.status = 404;
      return r;
    }
    r.headers["content-type"] = "text/event-stream";
    r.chunks = {completion_chunk({{"role", "assistant"}, {"content", ""}}),
                completion_chunk({{"content", "Hello"}}),
                completion_chunk({{"content", " from"}}),
                completion_chunk({{"content", " loopback"}}),
                completion_chunk(json::object(), "stop"),
                "data: [DONE]\n\n"};
    r.chunk_delay = std::chrono::milliseconds(5);
    return r;
  });

  auto run = testing::run_program(
      {"/usr/bin/env", "node", peer_dir + "/peer.mjs", testing::built_program("torvanel-call"), provider.url("/v1")},
      "", 60000);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  std::vector<std::string> deltas;
  std::string text;
  for (auto line : split_lines(run.out)) {
    auto parsed = parse_json(line);
    ASSERT_TRUE(parsed) << line;
    if (parsed->contains("delta")) deltas.push_back((*parsed)["delta"]);
    if (parsed->contains("text")) text = (*parsed)["text"];
  }
  EXPECT_EQ(text, "Hello from loopback");
  EXPECT_GE(deltas.size(), 3u);

  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer test-key");
  auto body = parse_json(requests[0].body);
  ASSERT_TRUE(body) << requests[0].body;
  EXPECT_EQ((*body)["stream"], true);
  EXPECT_EQ((*body)["model"], "gpt-test");
}

}  // namespace
}  // namespace torvanel::net
