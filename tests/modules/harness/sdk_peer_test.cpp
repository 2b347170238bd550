// The same recorded streams read by our client and by the providers' own TypeScript SDKs
// (their stream helpers, sdk_peer/peer.mjs): both must assemble the same answer.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.hpp"
#include "modules/harness/llm/stream_client.hpp"
#include "support/fake_provider.hpp"
#include "support/run_program.hpp"

namespace torvanel::harness {
namespace {

// Replays recorded streams from one fake provider to two readers, stream_model_reply and the Node
// peer, and compares their results as JSON. The model name carries the fixture name, which is how
// the provider picks the reply for either reader. our_reading makes our call and shapes the reply
// like the peer's line. A failed call becomes an object with just an error member, so it shows up
// as a mismatch in the comparison.
json our_reading(const testing::FakeProvider& fake, bool anthropic, const std::string& model) {
  static const std::vector<ChatMessage> hello = {
      ChatMessage{"user", "hi", std::nullopt, std::nullopt, std::nullopt, {}}};
  ChatRequest r;
  r.route.provider = anthropic ? "anthropic" : "openai";
  r.route.model = model;
  r.route.base_url = fake.url("/v1");
  r.route.api_key = "k";
  r.route.anthropic_format = anthropic;
  r.route.allow_private_network = true;
  r.messages = hello;
  auto reply = stream_model_reply(r, CancelToken(), [](const StreamDelta&) {});
  if (!reply) return {{"error", reply.error()}};
  json calls = json::array();
  for (const auto& c : reply->tool_calls) calls.push_back({{"id", c.id}, {"name", c.name}, {"arguments", c.arguments}});
  return {
      {"text", reply->text},
      {"reasoning", anthropic ? reply->reasoning : std::string()},  // the OpenAI helper keeps no reasoning text
      {"toolCalls", calls},
      {"usage",
       {{"input", reply->input_tokens}, {"output", reply->output_tokens}, {"cacheRead", reply->cache_read_tokens}}}};
}

TEST(ProviderSdkPeers, AssembleWhatWeAssemble) {
  const std::string peer_dir = TORVANEL_SOURCE_DIR "/tests/modules/harness/sdk_peer";
  ASSERT_TRUE(std::filesystem::exists(peer_dir + "/node_modules/openai"))
      << "the peer's npm packages are missing: run scripts/setup";

  // The flag is true for the Anthropic wire format.
  const std::vector<std::pair<std::string, bool>> fixtures = {{"openai_text", false},
                                                              {"openai_tool_calls", false},
                                                              {"openai_reasoning", false},
                                                              {"anthropic_text", true},
                                                              {"anthropic_tool_use", true}};
  testing::FakeProvider fake;
  // Fixture arguments are appended below in table order, and the peer's output lines are matched
  // to them by position.
  std::vector<std::string> argv = {"/usr/bin/env", "node", peer_dir + "/peer.mjs", fake.url("")};
  for (const auto& [name, anthropic] : fixtures) {
    testing::ProviderReply reply = testing::fixture_reply(name);
    reply.chunk_bytes = 11;  // lines split across chunks for both readers
    fake.reply_for_model(name, reply);
    argv.push_back((anthropic ? "anthropic:" : "openai:") + name);
  }
  auto run = testing::run_program(argv, "", 60000);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  auto lines = split_lines(run.out);
  // One output line per fixture is required before indexing, or lines[i] could run past the end.
  ASSERT_EQ(lines.size(), fixtures.size()) << run.out;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const auto& [name, anthropic] = fixtures[i];
    SCOPED_TRACE(name);
    auto theirs = parse_json(lines[i]);
    ASSERT_TRUE(theirs) << lines[i];
    // our_reading produces no "run" member, so it is dropped before the comparison.
    theirs->erase("run");
    json ours = our_reading(fake, anthropic, name);
    EXPECT_EQ(ours, *theirs) << "ours:   " << ours.dump() << "\ntheirs: " << theirs->dump();
    // Two empty answers would compare equal, so each fixture must yield some text or a tool call.
    EXPECT_FALSE(ours["text"].get<std::string>().empty() && ours["toolCalls"].empty());
  }
}

}  // namespace
}  // namespace torvanel::harness
