#pragma once
// The output path of one terminal: three named threads.
//   reader  "torvanel-pty-reader":  reads the terminal in 16 KiB blocks, raises agent signals,
//           answers early queries, queues the output (at most 4 MiB pending);
//   flusher "torvanel-pty-flusher": sends what is queued on onData, 4 ms after it arrived;
//           an echo (small output soon after input) goes to the page at once, the rest at
//           the page's frame pace;
//   waiter  "torvanel-pty-waiter":  waits for the child, sends the last output and the exit
//           code on onExit, then removes the terminal from the table.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "host/invocation.hpp"
#include "modules/pty/pty_state.hpp"

namespace torvanel::host {
class Host;
}

namespace torvanel::pty {

inline constexpr std::size_t kReadBlock = 16384;
inline constexpr std::size_t kOutputCap = 4194304;
// ESC "c" resets the front end's terminal before the notice.
inline constexpr std::string_view kBackpressureNotice =
    "\x1b"
    "c\x1b[2m[torvanel: dropped output due to backpressure]\x1b[0m\r\n";

// Output this small and this soon after input is an echo: the page takes it at once instead
// of at its next frame. A flood's batches are larger, and keep the frame pace.
inline constexpr std::size_t kEchoBytes = 4096;
inline constexpr std::chrono::milliseconds kEchoWindow{100};
host::Pace output_pace(std::size_t bytes, std::chrono::steady_clock::duration since_input);

// Output read but not yet sent.
struct PtyOutputBuffer {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::uint8_t> bytes;
  std::uint64_t dropped = 0;
  // The page behind onData is gone: from then on pending output over the cap is discarded.
  bool channel_gone = false;
  // Held from taking a batch to having sent it, so batches reach onData in the order taken.
  std::mutex send_mutex;

  PtyOutputBuffer() { bytes.reserve(kReadBlock); }
  // Appends a batch. Over the cap it waits for the flusher to make room, so the program's
  // writes block as in any terminal; only when the channel is gone, or `done` is set (the
  // child has exited), the pending output (not the batch) gives way to the notice.
  void queue(std::span<const std::uint8_t> batch, const std::atomic<bool>* done = nullptr);
  void mark_channel_gone();
  // The whole content, leaving the buffer empty.
  std::vector<std::uint8_t> take();
};

// What the blocking open hands the workers. None of it keeps the session itself alive.
struct TerminalOutput {
  std::uint32_t id = 0;
  host::Host* host = nullptr;
  PtyState* state = nullptr;  // outlives the workers: its teardown joins them
  host::Channel on_data;
  host::Channel on_exit;
  std::shared_ptr<PtyMaster> master;
  std::shared_ptr<PtyWriter> writer;
  std::shared_ptr<std::atomic<bool>> exited;
  std::shared_ptr<std::atomic<std::int64_t>> input_at = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<PtyChild> child;
  PtyOutputBuffer buffer;
  std::atomic<bool> done{false};
  std::atomic<bool> first_byte{false};
  std::atomic<bool> reader_finished{false};
  std::chrono::steady_clock::time_point opened;
};

// Starts reader, flusher and waiter, in this order; an error when a thread cannot start (the
// child is killed then and the workers that did start have ended).
Result<OutputWorkers> start_output_workers(const std::shared_ptr<TerminalOutput>& output);

}  // namespace torvanel::pty
