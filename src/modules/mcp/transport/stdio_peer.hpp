#pragma once
// A peer program that exchanges one JSON message per line over its standard streams (an MCP
// server, an ACP agent). It starts with a scrubbed environment in a process group of its own
// that dies with this program; its output is framed into JSON values, outgoing messages are
// written by a thread of its own, and the last lines of its standard error are kept to
// explain a failure. It knows nothing of the protocol spoken over it.
#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/async.hpp"
#include "core/fd.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

namespace torvanel::mcp {

inline constexpr std::string_view kTransportLogTarget = "torvanel_lib::modules::mcp::transport";

// Inherited variables whose upper-cased name holds any of these anywhere are not passed on.
inline constexpr std::array<std::string_view, 19> kScrubbedEnvMarkers{
    "API_KEY",     "SECRET",    "TOKEN",        "PASSWORD",   "PASSWD",    "CREDENTIAL", "AUTH",
    "PRIVATE_KEY", "TORVANEL_", "OPENAI_",      "ANTHROPIC_", "DEEPSEEK_", "AWS_",       "AZURE_",
    "GCP_",        "GOOGLE_",   "GITHUB_TOKEN", "GH_TOKEN",   "NPM_TOKEN"};

inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kStderrTailLines = 40;
inline constexpr std::size_t kReadChunkBytes = 8192;
// A longer standard-error line is kept up to this many bytes; the rest of it is read and dropped.
inline constexpr std::size_t kStderrLineBytes = 64 * 1024;

struct PeerLimits {
  std::size_t max_message_bytes = kMaxMessageBytes;
  std::size_t stderr_lines = kStderrTailLines;
};

// True when an inherited variable of this name stays out of a peer's environment.
bool is_scrubbed_env_name(std::string_view name);

// The environment a peer starts with: ours without the scrubbed names, then the caller's
// entries (never scrubbed), each replacing an inherited one of exactly the same name.
Environment peer_environment(const std::map<std::string, std::string>& env);

// Cuts a byte stream into lines and each line into one JSON value: a line ends at "\n" (one
// "\r" before it is dropped too), empty lines are skipped, an unparsable line is logged and
// skipped, an unfinished last line waits for more.
class LineFramer {
 public:
  explicit LineFramer(std::size_t max_bytes = kMaxMessageBytes) : max_bytes_(max_bytes) {}
  // Appends one read and gives the values of the lines it completed, in order. Fails, and
  // gives none of them, when the held bytes pass the cap or a completed line is not UTF-8:
  // the stream is unusable from there on.
  Status feed(std::string_view bytes, std::vector<json>& out);
  std::size_t held() const { return held_.size(); }

 private:
  std::size_t max_bytes_;
  std::string held_;
  std::size_t scanned_ = 0;  // held_[0, scanned_) has no "\n"
};

// The last lines of a peer's standard error, oldest first.
class StderrTail {
 public:
  explicit StderrTail(std::size_t capacity) : capacity_(capacity) {}
  void push(std::string line);
  std::vector<std::string> lines() const;
  void mark_done();
  // True once the collector has stopped, waiting at most `limit` for it.
  bool wait_done(std::chrono::milliseconds limit) const;

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool done_ = false;
};

struct SpawnedPeer;

class StdioPeer {
 public:
  // Takes over a started child with its three pipes and starts the stdout reader, the stderr
  // collector and the stdin writer.
  static SpawnedPeer start(ChildProcess child, const PeerLimits& limits);
  // Stops the three threads and kills the process group: no peer outlives its handle.
  ~StdioPeer();
  StdioPeer(const StdioPeer&) = delete;
  StdioPeer& operator=(const StdioPeer&) = delete;

  pid_t pid() const { return pid_; }

 private:
  friend Status send_peer_message(StdioPeer& peer, const json& message);
  friend bool peer_has_exited(StdioPeer& peer);
  friend void terminate_peer(StdioPeer& peer);
  friend std::vector<std::string> mcp_stderr_tail(const StdioPeer& peer);
  friend bool settle_peer(StdioPeer& peer, std::chrono::milliseconds limit);

  explicit StdioPeer(ChildProcess child);

  pid_t pid_;
  std::mutex child_mutex_;
  ChildProcess child_;
  std::mutex outgoing_mutex_;
  ChannelSender<std::string> outgoing_;
  std::shared_ptr<StderrTail> stderr_tail_;
  UniqueFd stop_;  // an eventfd: readable once the threads are to stop
  std::jthread stdout_reader_, stderr_collector_, stdin_writer_;
};

struct SpawnedPeer {
  std::shared_ptr<StdioPeer> peer;
  // One value per framed line of the peer's output, in order; ends with the output (or at a
  // framing failure).
  ChannelReceiver<json> incoming;
};

// Starts `program` (looked up on this program's own PATH, never on `env`'s nor in `cwd`) with
// `args`, the environment of peer_environment(env), and the trimmed `cwd` when it is not blank.
// Fails with "program '{}' could not be started: {}" (the program as given, the OS error).
Result<SpawnedPeer> spawn_stdio_peer(const std::string& program, const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     const std::optional<std::string>& cwd, const PeerLimits& limits = {});

// Queues one message, written compactly as one line. Fails with "sending on a closed channel"
// once the writer has stopped (the peer's input closed).
Status send_peer_message(StdioPeer& peer, const json& message);
// True when the process has ended or its state cannot be read.
bool peer_has_exited(StdioPeer& peer);
// Kills the process group and waits for the process; ignores every error.
void terminate_peer(StdioPeer& peer);
std::vector<std::string> mcp_stderr_tail(const StdioPeer& peer);
// After the output ended: waits at most `limit` for the process to end and for its standard
// error to be read to the end, so a failure can be explained with all of it. True when both
// happened.
bool settle_peer(StdioPeer& peer, std::chrono::milliseconds limit);

}  // namespace torvanel::mcp
