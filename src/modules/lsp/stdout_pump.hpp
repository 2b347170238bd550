#pragma once
// A server's standard output cut into frames, each sent to the page on its channel. Where the
// host delivers to the page on a loop of its own, the pump reads there: an answer goes from the
// pipe into the page's next batch without waking another thread first, which is most of what a
// thread of its own would add to a hover's round trip. The page falling behind (its credit for
// the channel used up) moves the pump to a thread for good, whose sends wait for the page, so a
// flood of output is slowed instead of gathering in memory. A host without such a loop gets the
// thread from the start.
#include <memory>
#include <string>
#include <vector>

#include "core/fd.hpp"
#include "core/result.hpp"
#include "host/invocation.hpp"
#include "modules/lsp/framing.hpp"

namespace torvanel::lsp {

struct LspSession;
struct LspState;

class StdoutPump : public std::enable_shared_from_this<StdoutPump> {
 public:
  StdoutPump(std::shared_ptr<LspSession> session, UniqueFd out, host::Channel channel, std::weak_ptr<LspState> state);

  // Starts reading, on the host's loop or else on a thread of the state's workers; throws
  // std::system_error when no thread can be had.
  void start();

  // One turn on the loop: one read of what the pipe holds, its frames sent. False once the
  // loop is done with the pump (the output ended or failed, or the pump moved to a thread).
  bool on_readable();
  // On a thread: reads and sends until the output ends.
  void run_blocking();

 private:
  enum class Step { More, Again, Done };
  // One read and its frames; Again: nothing to read now (only without blocking).
  Step step();
  // Reads on a thread from now on; throws std::system_error when none can be had.
  void start_thread();
  // The same from the loop, where nothing may throw: without a thread the server is killed.
  void move_to_thread();
  void finish();

  std::shared_ptr<LspSession> session_;
  UniqueFd out_;
  host::Channel channel_;
  std::weak_ptr<LspState> state_;
  FrameReader reader_;
  std::vector<Body> batch_;
  std::string buffer_;
};

}  // namespace torvanel::lsp
