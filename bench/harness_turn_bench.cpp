// An agent turn against the loopback fake provider, same run:
//   1. first text delta on the page's channel: harness_start_turn (entry, prompt assembly,
//      request, stream parsing, part mapping, channel) from the call to the first
//      "text-delta" delivered, against curl -N's time_starttransfer on the same fake reply;
//   2. per-step overhead: a 200-step turn of the root persona whose every step asks for one
//      read-only tool (the fixture gate answers at once), against 200 bare model calls of the
//      same reply through the streaming client; the difference per step is the loop's own
//      cost (events, journal, tool phase, the growing conversation).
//
//   build/bench/harness_turn_bench [--rounds N]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "core/process.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/llm/stream_client.hpp"
#include "modules/harness/loop_driver/turn_entry.hpp"
#include "support/fake_provider.hpp"
#include "support/fixture_gate.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace torvanel;
using namespace torvanel::bench;

harness::ChatMessage user(std::string text) {
  return harness::ChatMessage{"user", std::move(text), std::nullopt, std::nullopt, std::nullopt, {}};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[i + 1]);

  testing::TempHome home;
  testing::FakeProvider fake;
  const std::string base = fake.url("");

  // 1. First text delta on the channel.
  testing::ProviderReply reply = testing::stream_reply(false, "first piece and the rest of it", {}, {10, 5, 0}, 2);
  reply.chunk_delay = std::chrono::milliseconds(20);
  fake.reply_for_model("first", reply);

  host::HeadlessHost host;
  host::AppContext ctx;
  ctx.host = &host;
  auto state = std::make_shared<harness::HarnessState>();
  (void)ctx.states.manage(state);
  std::mutex mutex;
  std::condition_variable seen_cv;
  bool seen = false;
  Clock::time_point first_at;
  host.set_channel_sink([&](const std::string&, std::uint64_t, const host::ChannelPayload& p) {
    const auto& message = std::get<ordered_json>(p);
    if (message.value("type", "") != "text-delta") return;
    std::lock_guard lock(mutex);
    if (!seen) first_at = Clock::now();
    seen = true;
    seen_cv.notify_all();
  });

  std::vector<double> ours, curl_ttfb;
  for (int round = 0; round < rounds; ++round) {
    {
      std::lock_guard lock(mutex);
      seen = false;
    }
    json args = {{"request",
                  {{"sessionId", fmt::format("bench-{}", round)},
                   {"modelId", "ollama:first"},
                   {"messages", {{{"role", "user"}, {"content", "hi"}}}},
                   {"localSettings", {{"ollamaBaseURL", base}}}}},
                 {"onEvent", host::channel_reference(1)}};
    host::Invocation inv("harness_start_turn", std::move(args), &ctx, nullptr);
    const auto start = Clock::now();
    auto answer = harness::harness_start_turn(inv);
    if (!answer) {
      fmt::print(stderr, "turn failed: {}\n", answer.error());
      return 1;
    }
    std::unique_lock lock(mutex);
    seen_cv.wait(lock, [&] { return seen; });
    ours.push_back(std::chrono::duration<double, std::milli>(first_at - start).count());

    ProcessSpec spec;
    spec.argv = {"curl",
                 "-N",
                 "-s",
                 "-o",
                 "/dev/null",
                 "-w",
                 "%{time_starttransfer}",
                 "-X",
                 "POST",
                 "-H",
                 "content-type: application/json",
                 "--data",
                 R"({"model":"first","stream":true,"messages":[]})",
                 base + "/v1/chat/completions"};
    auto out = run_process(spec);
    if (out && out->exit_code == 0) curl_ttfb.push_back(std::atof(out->out.c_str()) * 1000);
  }
  fmt::print("first text delta, median of {} turns\n", rounds);
  fmt::print("  harness_start_turn: call to first text-delta on the channel  {:6.2f} ms\n", median(ours));
  fmt::print("  curl -N: time_starttransfer on the same reply                 {:6.2f} ms  (ours - curl {:+.2f} ms)\n",
             median(curl_ttfb), median(ours) - median(curl_ttfb));

  // 2. Per-step overhead of a 200-step turn.
  testing::ProviderReply step = testing::stream_reply(false, "", {{"c", "read_file", R"({"path":"a"})"}}, {10, 5, 0});
  fake.reply_for_model("steps", step);
  testing::FixtureGate gate;
  harness::TurnServices services;
  services.gate = gate.gate();
  harness::HarnessState turn_state;
  harness::HarnessStartTurnRequest request;
  request.session_id = "steps";
  request.model_id = "ollama:steps";
  request.local_settings.ollama_base_url = base;
  request.messages = {user("go")};
  std::size_t events = 0;
  const std::size_t before = fake.requests().size();
  auto start = Clock::now();
  auto status = harness::harness_run_turn(request, nullptr, turn_state,
                                          harness::TurnSink([&](const json&) { ++events; }), services);
  const double turn_ms = ms_since(start);
  if (!status) {
    fmt::print(stderr, "the 200-step turn failed: {}\n", status.error());
    return 1;
  }
  const std::size_t steps = fake.requests().size() - before;

  // The same model calls without the loop: each step's request as the turn sent it (the
  // system prompt, the tool list and the conversation grown by one call and its result).
  const std::vector<harness::ChatMessage> hello = {user("go")};
  const std::string system_prompt =
      harness::assemble_system_prompt(harness::SystemPromptInput{harness::role_profile(std::nullopt),
                                                                 std::nullopt,
                                                                 harness::SandboxMode::WorkspaceWrite,
                                                                 {},
                                                                 "root",
                                                                 std::nullopt,
                                                                 std::nullopt,
                                                                 false,
                                                                 hello},
                                      turn_state, {});
  const auto tools = harness::builtin_tool_definitions(false, nullptr, harness::CatalogueSources{});
  harness::ChatRequest bare;
  bare.route =
      *harness::resolve_provider_route(nullptr, "ollama:steps", std::nullopt, request.local_settings, std::nullopt);
  bare.system_prompt = system_prompt;
  bare.tools = tools;
  std::vector<harness::ChatMessage> conversation = hello;
  conversation.reserve(2 * steps + 1);
  start = Clock::now();
  for (std::size_t i = 0; i < steps; ++i) {
    bare.messages = conversation;
    auto reply = harness::stream_model_reply(bare, CancelToken(), {});
    if (!reply) return 1;
    conversation.push_back(harness::ChatMessage{"assistant", "", reply->tool_calls, std::nullopt, std::nullopt, {}});
    conversation.push_back(harness::ChatMessage{"tool", R"({"tool":"read_file"})", std::nullopt, "c", "read_file", {}});
  }
  const double bare_ms = ms_since(start);
  fmt::print("a {}-step turn, one read-only tool call per step ({} events)\n", steps, events);
  fmt::print("  the turn                               {:8.1f} ms  {:6.3f} ms/step\n", turn_ms, turn_ms / steps);
  fmt::print("  the same {} model calls without it    {:8.1f} ms  {:6.3f} ms/call\n", steps, bare_ms, bare_ms / steps);
  fmt::print("  the loop's own cost per step           {:6.3f} ms\n", (turn_ms - bare_ms) / steps);
  return 0;
}
