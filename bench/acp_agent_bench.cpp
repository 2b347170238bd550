// The agent mode's first-token delay: from writing session/prompt to `torvanel --acp` until
// its first agent_message_chunk line, against `curl -N` reading the fake provider's first
// "data:" line on the same route, in the same run. The agent is started once; every round is
// one prompt on its session.
// Usage: acp_agent_bench [rounds]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "support/fake_provider.hpp"
#include "support/line_reader.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace torvanel;
using namespace std::chrono_literals;
using torvanel::bench::Clock;

// dump() with no indent keeps the message on one line, so the added newline marks its end. A short
// write counts as a failure too and ends the run with exit code 1.
void write_line(ChildProcess& child, const json& message) {
  std::string line = message.dump() + "\n";
  if (::write(child.stdin_pipe().get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  testing::TempHome home;
  testing::FakeProvider fake;
  fake.reply_with(testing::stream_reply(false, "the first words of a reply", {}, {}, 5));

  ProcessSpec spec;
  spec.argv = {testing::built_program("torvanel"), "--acp"};
  auto child = spawn_process(spec, ChildStdio{Stdio::Pipe, Stdio::Pipe, Stdio::Inherit});
  if (!child) return 1;
  // The reader takes over the stdout pipe, while the stdin pipe stays with the child for
  // write_line.
  testing::LineReader lines(std::move(child->stdout_pipe()));
  write_line(
      *child,
      {{"jsonrpc", "2.0"},
       {"id", 1},
       {"method", "session/new"},
       {"params",
        {{"_meta",
          {{"modelId", "openai-compatible-custom"},
           {"localSettings", {{"openaiCompatibleBaseURL", fake.url("/v1")}, {"openaiCompatibleModelId", "m1"}}}}}}}});
  // Waiting for one line here keeps the agent's start and the session's creation out of the timed
  // rounds.
  if (!lines.next(10s)) return 1;

  std::vector<double> agent_ms, curl_ms;
  const std::string body = R"({"model":"m1","stream":true,"messages":[{"role":"user","content":"hi"}]})";
  const std::string curl =
      "curl -sN -H 'content-type: application/json' -d '" + body + "' " + fake.url("/v1") + "/chat/completions";
  for (int round = 0; round < rounds; ++round) {
    const auto started = Clock::now();
    // Ids count up from 100, so round 0 sends 100 and round 19 sends 119, apart from the 1 used
    // above.
    write_line(*child, {{"jsonrpc", "2.0"},
                        {"id", 100 + round},
                        {"method", "session/prompt"},
                        {"params", {{"sessionId", "acp-1"}, {"prompt", "hi"}}}});
    bool first = true;
    // Reading goes on past the first chunk to the line with the stop reason, or this turn's later
    // chunks would be taken for the next round's first. The 20 s limit applies to each line, not
    // to the turn.
    while (auto line = lines.next(20s)) {
      if (first && line->find("agent_message_chunk") != std::string::npos) {
        agent_ms.push_back(bench::ms_since(started));
        first = false;
      }
      if (line->find("\"stopReason\"") != std::string::npos) break;
    }

    // The clock starts before popen, so curl's figure includes starting the shell and curl itself.
    const auto curl_started = Clock::now();
    FILE* pipe = ::popen(curl.c_str(), "r");
    if (!pipe) return 1;
    char buffer[4096];
    bool seen = false;
    while (std::fgets(buffer, sizeof buffer, pipe)) {
      if (!seen && std::string_view(buffer).starts_with("data:")) {
        curl_ms.push_back(bench::ms_since(curl_started));
        seen = true;
      }
    }
    ::pclose(pipe);
  }
  // The agent sees end of input before the wait; with the pipe still open, each side could wait
  // for the other.
  child->stdin_pipe().reset();
  (void)child->wait();
  std::printf("first chunk p50: agent %.2f ms, curl %.2f ms (%d rounds)\n", bench::median(agent_ms),
              bench::median(curl_ms), rounds);
  return 0;
}
