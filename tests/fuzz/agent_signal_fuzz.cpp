// The operating-system-command scanner of terminal output and the agent-signal tracker fed
// from it, the output cut into reads at the positions the leading bytes pick. The payloads
// found do not depend on the cuts, none is longer than the limit, each stands in the output
// after "ESC ]", and only a start names its agent.
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "modules/pty/agent_signals.hpp"

using namespace torvanel;

namespace {

std::vector<std::string> scan(const std::vector<std::string_view>& reads) {
  pty::OscScanner scanner;
  std::vector<std::string> payloads;
  for (auto read : reads)
    scanner.feed({reinterpret_cast<const std::uint8_t*>(read.data()), read.size()},
                 [&](std::string_view payload) { payloads.emplace_back(payload); });
  return payloads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const auto cuts = in.until('\x01');
  const auto output = in.rest();

  const auto whole = scan({output});
  const auto cut = scan(fuzz::pieces(output, cuts));
  FUZZ_CHECK(whole == cut);
  for (const auto& payload : whole) {
    FUZZ_CHECK(payload.size() <= pty::kMaxOscPayload);
    FUZZ_CHECK(output.find("\x1b]" + payload) != std::string_view::npos);
  }

  pty::AgentSignalTracker tracker;
  auto emit = [&](const pty::AgentSignal& signal) {
    FUZZ_CHECK(signal.agent.has_value() == (signal.kind == pty::AgentSignalKind::Started));
    (void)pty::agent_signal_payload(1, signal);
  };
  for (const auto& payload : whole) tracker.on_osc(payload, emit);
  tracker.on_end(emit);
  FUZZ_CHECK(!tracker.active());
  (void)pty::agent_of_command(output);
  return 0;
}
