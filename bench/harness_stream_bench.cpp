// The streaming model client against `curl -N` on the same loopback fake provider, same run:
//   1. parse throughput of a recorded 50 MB stream, in process (both wire formats), and of one
//      6 MiB event line arriving in 1 KiB pieces;
//   2. the same stream end to end: our client (request, SSE parsing, reply assembly) against
//      curl -N reading the raw bytes;
//   3. first-delta latency: time from the start of the call to the first text piece, ours
//      against curl -N's first "data:" line on its standard output (curl's own process start
//      included, and reported apart from curl's time_starttransfer).
//
//   build/bench/harness_stream_bench [--megabytes N] [--rounds N]
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "core/process.hpp"
#include "modules/harness/llm/stream_client.hpp"
#include "support/fake_provider.hpp"

namespace {

using namespace torvanel;
using namespace torvanel::bench;

std::string openai_event(std::size_t i) {
  return fmt::format(
      "data: {{\"id\":\"chatcmpl-bench\",\"object\":\"chat.completion.chunk\",\"created\":1767225600,\"model\":\"m\","
      "\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"token {} \"}},\"finish_reason\":null}}]}}\n\n",
      i);
}

std::string anthropic_event(std::size_t i) {
  return fmt::format(
      "event: content_block_delta\ndata: {{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{{\"type\":"
      "\"text_delta\",\"text\":\"token {} \"}}}}\n\n",
      i);
}

// A recorded-looking stream of about `bytes` bytes and the number of text pieces in it.
std::pair<std::string, std::size_t> big_stream(bool anthropic, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 4096);
  if (anthropic)
    out +=
        "event: content_block_start\ndata: "
        "{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
  std::size_t events = 0;
  while (out.size() < bytes) out += anthropic ? anthropic_event(events++) : openai_event(events++);
  if (anthropic) {
    out +=
        "event: message_delta\ndata: "
        "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":7}}\n\n";
  } else {
    out += "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":7}}\n\ndata: [DONE]\n\n";
  }
  return {std::move(out), events};
}

harness::ChatRequest request_to(const testing::FakeProvider& fake, const std::vector<harness::ChatMessage>& messages,
                                const std::string& model) {
  harness::ChatRequest r;
  r.route.provider = "openai";
  r.route.model = model;
  r.route.base_url = fake.url("/v1");
  r.route.api_key = "k";
  r.route.allow_private_network = true;
  r.messages = messages;
  return r;
}

std::vector<std::string> curl_argv(const testing::FakeProvider& fake, const std::string& model) {
  return {"curl",
          "-N",
          "-s",
          "-X",
          "POST",
          "-H",
          "content-type: application/json",
          "-H",
          "accept: text/event-stream",
          "--data",
          fmt::format("{{\"model\":\"{}\",\"stream\":true,\"messages\":[]}}", model),
          fake.url("/v1/chat/completions")};
}

// Milliseconds from spawning curl until its first "data:" line shows up on its output.
double curl_first_line_ms(const std::vector<std::string>& argv) {
  ProcessSpec spec;
  spec.argv = argv;
  auto start = Clock::now();
  auto child = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Pipe, Stdio::Null});
  if (!child) return -1;
  std::string seen;
  char buf[4096];
  for (;;) {
    pollfd p{child->stdout_pipe().get(), POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return -1;
    ssize_t n = ::read(child->stdout_pipe().get(), buf, sizeof buf);
    if (n <= 0) return -1;
    seen.append(buf, static_cast<std::size_t>(n));
    if (seen.find("\"content\"") != std::string::npos) break;
  }
  double ms = ms_since(start);
  (void)child->kill_group(SIGKILL);
  (void)child->wait();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = 50;
  int rounds = 20;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--megabytes") megabytes = static_cast<std::size_t>(std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  const std::size_t bytes = megabytes << 20;
  const std::size_t piece = 16 << 10;
  const std::vector<harness::ChatMessage> hello = {{"user", "hi", std::nullopt, std::nullopt, std::nullopt, {}}};

  // 1. In-process parsing, fed in 16 KiB pieces.
  fmt::print("parse throughput, {} MiB recorded stream fed in {} KiB pieces (best of 3)\n", megabytes, piece >> 10);
  for (bool anthropic : {false, true}) {
    auto [stream, events] = big_stream(anthropic, bytes);
    double best = 1e18;
    std::size_t pieces_seen = 0;
    for (int round = 0; round < 3; ++round) {
      std::size_t seen = 0;
      harness::StreamReplyParser parser(
          anthropic ? harness::WireFormat::Anthropic : harness::WireFormat::OpenAiCompatible, false,
          [&](const harness::StreamDelta&) { ++seen; });
      auto start = Clock::now();
      for (std::size_t at = 0; at < stream.size(); at += piece)
        if (!parser.feed(std::string_view(stream).substr(at, piece))) return 1;
      auto reply = parser.finish();
      best = std::min(best, ms_since(start));
      pieces_seen = seen;
      if (reply.text.empty()) return 1;
    }
    double mb = static_cast<double>(stream.size()) / (1 << 20);
    fmt::print("  {:9}  {:8.1f} ms  {:7.1f} MiB/s  {:8.0f} events/ms  ({} events, {} pieces)\n",
               anthropic ? "anthropic" : "openai", best, mb / (best / 1000), static_cast<double>(events) / best, events,
               pieces_seen);
  }

  // 1b. One long event line (a big tool input or text piece sent whole) arriving in small
  //     pieces: the cost per byte should match the recorded stream's above, not grow with the
  //     line's length.
  {
    const std::size_t line_bytes = 6 << 20;
    const std::size_t small_piece = 1024;
    const std::string line =
        "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(line_bytes, 'x') + "\"}}]}\n\ndata: [DONE]\n\n";
    double best = 1e18;
    for (int round = 0; round < 3; ++round) {
      harness::StreamReplyParser parser(harness::WireFormat::OpenAiCompatible, false, {});
      auto start = Clock::now();
      for (std::size_t at = 0; at < line.size(); at += small_piece)
        if (!parser.feed(std::string_view(line).substr(at, small_piece))) return 1;
      if (parser.finish().text.size() != line_bytes) return 1;
      best = std::min(best, ms_since(start));
    }
    const double mb = static_cast<double>(line.size()) / (1 << 20);
    fmt::print("one {} MiB line fed in {} B pieces (best of 3)\n  {:8.1f} ms  {:7.1f} MiB/s\n", line_bytes >> 20,
               small_piece, best, mb / (best / 1000));
  }

  // 2. End to end over loopback: the same bytes, ours against curl -N.
  testing::FakeProvider fake;
  auto [stream, events] = big_stream(false, bytes);
  testing::ProviderReply big;
  big.body = stream;
  big.chunk_bytes = piece;
  fake.reply_for_model("big", big);
  {
    std::size_t seen = 0;
    auto start = Clock::now();
    auto reply = harness::stream_model_reply(request_to(fake, hello, "big"), CancelToken(),
                                             [&](const harness::StreamDelta&) { ++seen; });
    double ours = ms_since(start);
    if (!reply) {
      fmt::print(stderr, "our client failed: {}\n", reply.error());
      return 1;
    }
    ProcessSpec spec;
    spec.argv = curl_argv(fake, "big");
    spec.argv.insert(spec.argv.begin() + 1, {"-o", "/dev/null"});
    start = Clock::now();
    auto curl = run_process(spec);
    double theirs = ms_since(start);
    if (!curl || curl->exit_code != 0) fmt::print(stderr, "curl failed\n");
    double mb = static_cast<double>(stream.size()) / (1 << 20);
    fmt::print("end to end, {:.0f} MiB over loopback in {} KiB chunks\n", mb, piece >> 10);
    fmt::print("  ours (send + parse + assemble)  {:8.1f} ms  {:7.1f} MiB/s  ({} pieces)\n", ours, mb / (ours / 1000),
               seen);
    fmt::print("  curl -N -o /dev/null            {:8.1f} ms  {:7.1f} MiB/s  (ours/curl {:.2f})\n", theirs,
               mb / (theirs / 1000), ours / theirs);
  }

  // 3. First-delta latency: the first event at once, the rest 20 ms later.
  testing::ProviderReply slow;
  slow.body = openai_event(0) + openai_event(1) + "data: [DONE]\n\n";
  slow.chunk_delay = std::chrono::milliseconds(20);
  fake.reply_for_model("first", slow);
  std::vector<double> ours, curl_wall, curl_ttfb;
  for (int round = 0; round < rounds; ++round) {
    double first = -1;
    auto start = Clock::now();
    auto reply =
        harness::stream_model_reply(request_to(fake, hello, "first"), CancelToken(), [&](const harness::StreamDelta&) {
          if (first < 0) first = ms_since(start);
        });
    if (!reply) return 1;
    ours.push_back(first);
    curl_wall.push_back(curl_first_line_ms(curl_argv(fake, "first")));

    ProcessSpec spec;
    spec.argv = curl_argv(fake, "first");
    spec.argv.insert(spec.argv.begin() + 1, {"-o", "/dev/null", "-w", "%{time_starttransfer}"});
    auto out = run_process(spec);
    if (out && out->exit_code == 0) curl_ttfb.push_back(std::atof(out->out.c_str()) * 1000);
  }
  fmt::print("first-delta latency, median of {} calls\n", rounds);
  fmt::print("  ours: call start to first text piece        {:6.2f} ms\n", median(ours));
  fmt::print("  curl -N: spawn to first data line on stdout {:6.2f} ms  (ours/curl {:.2f})\n", median(curl_wall),
             median(ours) / median(curl_wall));
  fmt::print("  curl -N: its own time_starttransfer         {:6.2f} ms\n", median(curl_ttfb));
  return 0;
}
