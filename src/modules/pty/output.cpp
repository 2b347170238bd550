/*
 * Moves a terminal's output to the page through three threads that share one TerminalOutput. The
 * reader fills its buffer, the flusher empties it into on_data, and the waiter sends what remains
 * after the child ends, followed by the exit code. The buffer's mutex guards the pending bytes,
 * while send_mutex covers a take together with its send. The done flag, set by the waiter or by a
 * failed start, ends the flusher once nothing is pending and releases a reader waiting for room.
 */
#include "modules/pty/output.hpp"

#include <cstring>
#include <system_error>
#include <thread>

#include "core/hop_trace.hpp"
#include "core/log.hpp"
#include "core/threads.hpp"
#include "host/host.hpp"
#include "modules/pty/agent_signals.hpp"
#include "modules/pty/da_filter.hpp"

namespace torvanel::pty {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kBatchDelay{4};
constexpr milliseconds kIdleSlice{50};
constexpr milliseconds kDrainLimit{50};
constexpr milliseconds kDrainPoll{5};

std::shared_ptr<spdlog::logger> session_log() { return log::get("torvanel_lib::modules::pty::session"); }

bool delivered(const host::Channel& channel, std::vector<std::uint8_t> batch, host::Pace pace = host::Pace::Frame) {
  return channel.send_bytes(std::move(batch), pace, host::Framing::Stream) == host::SendResult::Queued;
}

// input_at holds steady-clock ticks, with 0 for no input yet; the maximum duration then lies
// outside the echo window, so output before the first input keeps the frame pace.
Clock::duration since_input(const TerminalOutput& out) {
  const auto at = out.input_at->load();
  if (at == 0) return Clock::duration::max();
  return Clock::now() - Clock::time_point(Clock::duration(at));
}
constexpr std::string_view kPageGone = "the page is gone (window closed or page reloaded)";

void run_reader(const std::shared_ptr<TerminalOutput>& out) {
  QueryFilter filter;
  OscScanner scanner;
  AgentSignalTracker tracker;
  std::vector<std::uint8_t> block(kReadBlock);
  std::vector<std::uint8_t> batch;
  batch.reserve(kReadBlock);

  auto emit = [&](const AgentSignal& signal) {
    if (!out->host) return;
    try {
      out->host->emit(kAgentSignalEvent, agent_signal_payload(out->id, signal));
    } catch (...) {
      // A failed emit changes nothing for the terminal.
    }
  };
  auto dispatch = [&](std::string_view payload) { tracker.on_osc(payload, emit); };
  auto answer = [&](std::string_view reply) {
    (void)out->writer->write(std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()));
  };

  for (;;) {
    auto n = out->master->read(block);
    if (!n) {
      session_log()->debug("pty reader ended: {}", n.error());
      break;
    }
    if (*n == 0) break;
    hop_trace::mark("read");
    if (!out->first_byte.exchange(true)) {
      auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - out->opened).count();
      session_log()->debug("pty first byte after {}ms", ms);
    }
    const std::span<const std::uint8_t> data(block.data(), *n);
    // Signals go out before the output that carries them is queued.
    scanner.feed(data, dispatch);
    batch.clear();
    filter.feed(data, batch, answer);
    if (!batch.empty()) out->buffer.queue(batch, &out->done);
  }
  // The filter may still hold bytes back at the end; they must be queued before reader_finished is
  // set, since the waiter takes its last batch on that flag.
  batch.clear();
  filter.flush(batch);
  if (!batch.empty()) out->buffer.queue(batch, &out->done);

  tracker.on_end(emit);
  std::uint64_t dropped;
  {
    std::lock_guard lock(out->buffer.mutex);
    dropped = out->buffer.dropped;
  }
  out->buffer.cv.notify_one();
  if (dropped != 0) session_log()->warn("pty backpressure: dropped {} bytes (cap {})", dropped, kOutputCap);
  out->reader_finished.store(true);
}

void run_flusher(const std::shared_ptr<TerminalOutput>& out) {
  Clock::time_point last_send{};
  for (;;) {
    {
      std::unique_lock lock(out->buffer.mutex);
      while (out->buffer.bytes.empty()) {
        // done is looked at only while the buffer is empty, so pending bytes are still sent after
        // it is set. It is set without this mutex, so a notification can fall between the check
        // and the wait; the 50 ms slice bounds that delay.
        if (out->done.load()) return;
        out->buffer.cv.wait_for(lock, kIdleSlice);
      }
    }
    // Output arriving in quick succession leaves as one message; the first output after a
    // quiet spell (a keystroke's echo) leaves at once.
    if (auto since = Clock::now() - last_send; since < kBatchDelay) std::this_thread::sleep_for(kBatchDelay - since);
    // Locked before the take: otherwise the waiter could take and send newer output while this
    // thread still holds an older batch. The waiter may also have emptied the buffer during the
    // sleep, hence the check below.
    std::lock_guard send(out->buffer.send_mutex);
    auto batch = out->buffer.take();
    if (batch.empty()) continue;
    last_send = Clock::now();
    hop_trace::mark("flush");
    const auto pace = output_pace(batch.size(), since_input(*out));
    if (!delivered(out->on_data, std::move(batch), pace)) {
      session_log()->debug("pty flusher exiting, channel closed: {}", kPageGone);
      out->buffer.mark_channel_gone();
      return;
    }
  }
}

void run_waiter(const std::shared_ptr<TerminalOutput>& out) {
  std::int32_t code = -1;
  if (auto end = out->child->wait_end(); end) {
    code = terminal_exit_code(*end, out->child->killed_by_us());
  } else {
    session_log()->warn("pty child wait failed: {}", end.error());
  }
  out->exited->store(true);

  // Gives the reader up to 50 ms, in 5 ms steps, to queue what the terminal still holds. The limit
  // matters when a background process keeps the terminal open, because the reader then sees no
  // end.
  const auto exited_at = Clock::now();
  while (!out->reader_finished.load() && Clock::now() - exited_at < kDrainLimit)
    std::this_thread::sleep_for(kDrainPoll);

  {
    std::lock_guard send(out->buffer.send_mutex);
    auto last = out->buffer.take();
    if (!last.empty() && !delivered(out->on_data, std::move(last)))
      session_log()->debug("pty final-data send failed (channel closed): {}", kPageGone);
  }
  out->done.store(true);
  out->buffer.cv.notify_all();
  if (out->on_exit.send(json(code)) == host::SendResult::Gone)
    session_log()->debug("pty exit send failed (channel closed): {}", kPageGone);

  drop_exited_session(*out->state, out->id);
}

}  // namespace

// For example, 200 bytes 30 ms after input go out as Prompt; 5000 bytes, or 200 bytes after 150
// ms, keep Frame. Both limits are inclusive.
host::Pace output_pace(std::size_t bytes, Clock::duration since_input) {
  const bool echo =
      bytes > 0 && bytes <= kEchoBytes && since_input >= Clock::duration::zero() && since_input <= kEchoWindow;
  return echo ? host::Pace::Prompt : host::Pace::Frame;
}

void PtyOutputBuffer::queue(std::span<const std::uint8_t> batch, const std::atomic<bool>* done) {
  {
    std::unique_lock lock(mutex);
    // An empty buffer counts as room whatever the batch size. With 4,190,000 bytes pending, a
    // 16,384-byte batch would make 4,206,384, over the cap of 4,194,304, so the reader waits; a
    // null done skips the wait.
    const auto room = [&] { return bytes.empty() || bytes.size() + batch.size() <= kOutputCap; };
    // The flusher wakes us when it takes the content; the slices notice a child that ended.
    while (!room() && !channel_gone && done && !done->load()) {
      cv.notify_all();
      cv.wait_for(lock, kIdleSlice);
    }
    // Still over the cap once waiting is ruled out: the 4,190,000 pending bytes of that case are
    // counted as dropped, and the buffer then holds the notice followed by the new batch.
    if (bytes.size() + batch.size() > kOutputCap) {
      dropped += bytes.size();
      bytes.clear();
      bytes.insert(bytes.end(), kBackpressureNotice.begin(), kBackpressureNotice.end());
    }
    bytes.insert(bytes.end(), batch.begin(), batch.end());
  }
  cv.notify_one();
}

std::vector<std::uint8_t> PtyOutputBuffer::take() {
  std::vector<std::uint8_t> fresh;
  fresh.reserve(kReadBlock);
  {
    std::lock_guard lock(mutex);
    fresh.swap(bytes);
  }
  cv.notify_all();  // a reader waiting for room
  return fresh;
}

void PtyOutputBuffer::mark_channel_gone() {
  {
    std::lock_guard lock(mutex);
    channel_gone = true;
  }
  cv.notify_all();
}

Result<OutputWorkers> start_output_workers(const std::shared_ptr<TerminalOutput>& output) {
  OutputWorkers workers;
  try {
    workers.reader = threads::start("torvanel-pty-reader", [output](std::stop_token) { run_reader(output); });
    workers.flusher = threads::start("torvanel-pty-flusher", [output](std::stop_token) { run_flusher(output); });
    workers.waiter = threads::start("torvanel-pty-waiter", [output](std::stop_token) { run_waiter(output); });
  } catch (const std::system_error& e) {
    // Whatever started must end before `workers` joins it: the reader at the terminal's end,
    // the waiter at the child's, the flusher once told it is done.
    output->child->mark_killed();
    (void)output->child->kill();
    // Ends the reader even if some other process still holds the terminal open; killing the child
    // alone would not.
    output->master->shutdown();
    output->done.store(true);
    output->buffer.cv.notify_all();
    return fail(e.what());
  }
  return workers;
}

}  // namespace torvanel::pty
