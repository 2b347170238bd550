/*
 * Runs a child process whose stdin and stdout carry one JSON message per line, with three threads
 * per peer. spawn_stdio_peer prepares program, environment and directory, then StdioPeer::start
 * gives each pipe to its thread: stdout goes through LineFramer into the `incoming` channel,
 * stderr into a bounded tail, and queued texts go to stdin. The threads share a stop descriptor
 * and hold no reference to the peer, so its destructor can run while they wait: it closes the
 * outgoing channel, fires the descriptor and joins them.
 */
#include "modules/mcp/transport/stdio_peer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"

extern char** environ;

namespace torvanel::mcp {

namespace {

auto transport_log() { return log::get(kTransportLogTarget); }

// Waits until `fd` is ready for `events` or the stop descriptor fires; false on stop.
bool wait_ready(int fd, short events, int stop_fd) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Stop wins over data that is ready at the same time. Any event on `fd` counts as ready, a
    // hang-up too, so the read or write that follows meets the end or the error itself.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

void read_stdout(UniqueFd fd, int stop_fd, ChannelSender<json> incoming, std::size_t max_bytes) {
  LineFramer framer(max_bytes);
  std::vector<json> values;
  char buf[kReadChunkBytes];
  for (;;) {
    if (!wait_ready(fd.get(), POLLIN, stop_fd)) return;
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      transport_log()->debug("mcp: stdout read failed: {}", call_error("read"));
      return;
    }
    if (n == 0) return;
    values.clear();
    // Both framing errors are found before a value is parsed, so a failing chunk delivers none of
    // its messages. Returning drops the sender, which ends the stream for whoever reads the
    // channel.
    if (auto fed = framer.feed(std::string_view(buf, static_cast<std::size_t>(n)), values); !fed) {
      transport_log()->warn("mcp: framing error, closing stream: {}", fed.error());
      return;
    }
    for (auto& value : values)
      if (!incoming.send(std::move(value))) return;
  }
}

void collect_stderr(UniqueFd fd, int stop_fd, std::shared_ptr<StderrTail> tail) {
  // Marks the tail finished on every way out, so wait_done does not sit out its limit after an
  // early return.
  struct Done {
    StderrTail& tail;
    ~Done() { tail.mark_done(); }
  } done{*tail};
  std::string line;
  bool overlong = false;
  // After a line that is not UTF-8 nothing more is kept, but the pipe is still drained: a
  // peer whose standard error nobody reads blocks once the pipe is full.
  bool keeping = true;
  auto finish_line = [&](bool had_newline) {
    std::string_view text = line;
    if (had_newline && text.ends_with('\r')) text.remove_suffix(1);
    // The byte cap can cut a character in two; without dropping the torn end, the UTF-8 check
    // would reject the line and end the keeping.
    if (overlong) text = text.substr(0, utf8_char_boundary_floor(text, text.size()));
    if (keeping && !is_valid_utf8(text)) keeping = false;
    if (keeping) {
      transport_log()->debug("mcp stderr: {}", text);
      tail->push(std::string(text));
    }
    line.clear();
    overlong = false;
  };
  char buf[kReadChunkBytes];
  for (;;) {
    if (!wait_ready(fd.get(), POLLIN, stop_fd)) return;
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      std::string_view piece = chunk.substr(0, nl);
      // With a cap of 10 and 8 bytes held, room is 2: a piece of 5 adds 2 bytes, and the rest is
      // dropped up to the next newline.
      std::size_t room = kStderrLineBytes - std::min(kStderrLineBytes, line.size());
      if (piece.size() > room) overlong = true;
      line.append(piece.substr(0, room));
      if (nl == std::string_view::npos) break;
      finish_line(true);
      chunk.remove_prefix(nl + 1);
    }
  }
  // The end of the stream still keeps a last line without a newline; a stop returns earlier and
  // drops it.
  if (!line.empty()) finish_line(false);
}

void write_stdin(UniqueFd fd, int stop_fd, ChannelReceiver<std::string> outgoing) {
  // A full pipe must give EAGAIN so that the wait below can notice a stop; a blocking write would
  // hang for as long as the child does not read.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
  while (auto text = outgoing.recv()) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n >= 0) {
        rest.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN && wait_ready(fd.get(), POLLOUT, stop_fd)) continue;
      return;  // closing the receiver makes later sends fail
    }
  }
}

}  // namespace

bool is_scrubbed_env_name(std::string_view name) {
  // A marker matches anywhere in the name and in any case: a marker FOO would match my_foo_id.
  std::string upper = ascii_upper(name);
  return std::any_of(kScrubbedEnvMarkers.begin(), kScrubbedEnvMarkers.end(),
                     [&](std::string_view marker) { return upper.find(marker) != std::string::npos; });
}

Environment peer_environment(const std::map<std::string, std::string>& env) {
  Environment out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    std::string_view name = text.substr(0, eq);
    if (!name.empty() && is_scrubbed_env_name(name)) out.remove(std::string(name));
  }
  // Set after the removals, so a variable the caller names explicitly reaches the child even if
  // its name is scrubbed.
  for (const auto& [name, value] : env) out.set(name, value);
  return out;
}

Status LineFramer::feed(std::string_view bytes, std::vector<json>& out) {
  held_.append(bytes);
  if (held_.size() > max_bytes_)
    return fail(fmt::format("mcp message length {} exceeds cap {}", held_.size(), max_bytes_));
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Bytes before scanned_ were searched earlier and hold no newline. After `{"a":1}\n{"b"` the
  // line is bytes 0 to 6, start is 8, 4 bytes stay held and the next search begins at 4.
  std::size_t from = scanned_;
  const char* base = held_.data();
  for (;;) {
    const void* hit = std::memchr(base + from, '\n', held_.size() - from);
    if (!hit) break;
    std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    std::string_view line(base + start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    start = from = nl + 1;
  }
  // All lines are checked before the first is parsed, so `out` is untouched on failure; a line
  // that is valid UTF-8 but not JSON is only skipped.
  for (auto line : lines)
    if (!is_valid_utf8(line)) return fail("mcp message is not valid UTF-8");
  for (auto line : lines) {
    auto value = parse_json(line);
    if (!value) {
      transport_log()->debug("mcp: dropping unparsable line: {}", value.error());
      continue;
    }
    out.push_back(std::move(*value));
  }
  // The views in `lines` point into held_, so the erase must wait until they are parsed.
  held_.erase(0, start);
  scanned_ = held_.size();
  return ok();
}

void StderrTail::push(std::string line) {
  std::lock_guard lock(mutex_);
  if (capacity_ == 0) return;
  if (lines_.size() >= capacity_) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> StderrTail::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

void StderrTail::mark_done() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  cv_.notify_all();
}

bool StderrTail::wait_done(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return done_; });
}

StdioPeer::StdioPeer(ChildProcess child) : pid_(child.pid()), child_(std::move(child)) {}

SpawnedPeer StdioPeer::start(ChildProcess child, const PeerLimits& limits) {
  UniqueFd out = std::move(child.stdout_pipe());
  UniqueFd err = std::move(child.stderr_pipe());
  UniqueFd in = std::move(child.stdin_pipe());
  std::shared_ptr<StdioPeer> peer(new StdioPeer(std::move(child)));
  peer->stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  peer->stderr_tail_ = std::make_shared<StderrTail>(limits.stderr_lines);
  auto [to_peer, outgoing] = make_channel<std::string>();
  auto [incoming_sender, incoming] = make_channel<json>();
  peer->outgoing_ = std::move(to_peer);
  const int stop_fd = peer->stop_.get();
  peer->stdout_reader_ =
      threads::start("torvanel-peer-stdout",
                     [fd = std::move(out), stop_fd, tx = std::move(incoming_sender), cap = limits.max_message_bytes](
                         std::stop_token) mutable { read_stdout(std::move(fd), stop_fd, std::move(tx), cap); });
  peer->stderr_collector_ = threads::start(
      "torvanel-peer-stderr", [fd = std::move(err), stop_fd, tail = peer->stderr_tail_](std::stop_token) mutable {
        collect_stderr(std::move(fd), stop_fd, std::move(tail));
      });
  peer->stdin_writer_ = threads::start(
      "torvanel-peer-stdin", [fd = std::move(in), stop_fd, rx = std::move(outgoing)](std::stop_token) mutable {
        write_stdin(std::move(fd), stop_fd, std::move(rx));
      });
  return SpawnedPeer{std::move(peer), std::move(incoming)};
}

StdioPeer::~StdioPeer() {
  {
    std::lock_guard lock(outgoing_mutex_);
    // The writer may be waiting in recv, where the stop descriptor does not reach it; closing the
    // channel ends that wait.
    outgoing_.reset();
  }
  if (stop_) {
    // No thread reads the counter back, so a single write keeps the descriptor readable for all
    // three.
    std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
  }
  for (auto* t : {&stdout_reader_, &stderr_collector_, &stdin_writer_}) {
    if (!t->joinable()) continue;
    if (t->get_id() == std::this_thread::get_id()) t->detach();
    else t->join();
  }
  // child_ goes last: it kills the process group (unless terminate_peer reaped it) and reaps.
}

Result<SpawnedPeer> spawn_stdio_peer(const std::string& program, const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     const std::optional<std::string>& cwd, const PeerLimits& limits) {
  auto start_error = [&](std::string_view why) {
    return fmt::format("program '{}' could not be started: {}", program, why);
  };
  // Our own PATH decides, not the one the caller puts into the child's environment.
  std::string resolved = program;
  // A path with a slash that find_program does not resolve is passed on for spawn_process to
  // judge; a bare name fails here.
  if (auto found = find_program(program)) resolved = found->string();
  else if (program.find('/') == std::string::npos) return fail(start_error(os_error_text(ENOENT)));
  ProcessSpec spec = build_program_command(std::move(resolved), args);
  spec.env = peer_environment(env);
  if (cwd) {
    auto trimmed = trim_whitespace(*cwd);
    if (!trimmed.empty()) spec.cwd = std::string(trimmed);
  }
  spec.die_with_parent = true;
  auto child = spawn_process(spec, ChildStdio{Stdio::Pipe, Stdio::Pipe, Stdio::Pipe});
  if (!child) return fail(start_error(child.error()));
  if (!child->stdout_pipe()) return fail("Failed to open stdout");
  if (!child->stderr_pipe()) return fail("Failed to open stderr");
  if (!child->stdin_pipe()) return fail("Failed to open stdin");
  return StdioPeer::start(std::move(*child), limits);
}

// Success means the text was queued for the writer thread, not that the child got it.
Status send_peer_message(StdioPeer& peer, const json& message) {
  std::string text = dump_json(message);
  text.push_back('\n');
  std::lock_guard lock(peer.outgoing_mutex_);
  if (!peer.outgoing_.send(std::move(text))) return fail("sending on a closed channel");
  return ok();
}

bool peer_has_exited(StdioPeer& peer) {
  std::lock_guard lock(peer.child_mutex_);
  auto exited = peer.child_.has_exited();
  // A failed query counts as exited, so settle_peer does not go on polling a child it cannot ask
  // about.
  return !exited || *exited;
}

// Holds child_mutex_ over both kill and wait, so peer_has_exited cannot query the child in between
// and blocks until the wait returns.
void terminate_peer(StdioPeer& peer) {
  std::lock_guard lock(peer.child_mutex_);
  (void)peer.child_.kill_group(SIGKILL);
  (void)peer.child_.wait();
}

std::vector<std::string> mcp_stderr_tail(const StdioPeer& peer) { return peer.stderr_tail_->lines(); }

// One deadline covers both waits: with 200 ms, a stderr that ends after 150 leaves 50 for the
// exit, which is checked at least once even when the limit is used up. An exited child still gives
// false if its stderr did not end in time, for instance because a descendant holds the pipe open.
bool settle_peer(StdioPeer& peer, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool read_all = peer.stderr_tail_->wait_done(limit);
  for (;;) {
    if (peer_has_exited(peer)) return read_all;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace torvanel::mcp
