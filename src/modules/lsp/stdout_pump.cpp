#include "modules/lsp/stdout_pump.hpp"

#include <poll.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "core/hop_trace.hpp"
#include "core/log.hpp"
#include "core/sys_call.hpp"
#include "modules/lsp/session.hpp"

namespace torvanel::lsp {

namespace {
std::shared_ptr<spdlog::logger> pump_log() { return log::get("torvanel_lib::modules::lsp::session"); }
}  // namespace

StdoutPump::StdoutPump(std::shared_ptr<LspSession> session, UniqueFd out, host::Channel channel,
                       std::weak_ptr<LspState> state)
    : session_(std::move(session)),
      out_(std::move(out)),
      channel_(std::move(channel)),
      state_(std::move(state)),
      buffer_(FrameReader::kReadSize, '\0') {}

void StdoutPump::start() {
  // The loop must never wait in a read; a thread waits in poll instead (run_blocking).
  if (sys::set_nonblocking(out_.get())) {
    auto self = shared_from_this();
    if (channel_.watch_readable(out_.get(), [self] { return self->on_readable(); })) return;
  }
  start_thread();
}

bool StdoutPump::on_readable() {
  // The page is behind: from here on a thread's sends wait for it.
  if (channel_.behind()) {
    move_to_thread();
    return false;
  }
  switch (step()) {
    case Step::More:
    case Step::Again: return true;
    case Step::Done: finish(); return false;
  }
  return false;
}

void StdoutPump::run_blocking() {
  for (;;) {
    const Step next = step();
    if (next == Step::Done) break;
    if (next == Step::Again) {
      // The descriptor is non-blocking: wait for more here.
      pollfd waiting{out_.get(), POLLIN, 0};
      if (::poll(&waiting, 1, -1) < 0 && errno != EINTR) {
        pump_log()->debug("lsp id={} stdout ended: {}", session_->id, call_error("poll"));
        break;
      }
    }
  }
  finish();
}

StdoutPump::Step StdoutPump::step() {
  const ssize_t n = ::read(out_.get(), buffer_.data(), buffer_.size());
  if (n < 0 && errno == EINTR) return Step::More;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::Again;
  if (n < 0) {
    pump_log()->debug("lsp id={} stdout ended: {}", session_->id, call_error("read"));
    return Step::Done;
  }
  if (n == 0) return Step::Done;
  hop_trace::mark("lspread");
  batch_.clear();
  if (auto fed = reader_.feed(std::string_view(buffer_.data(), static_cast<std::size_t>(n)), batch_); !fed) {
    // Frames already decoded from this read are dropped with the server.
    pump_log()->error("lsp id={}: {}; killing server", session_->id, fed.error().text());
    lsp_session_kill(*session_);
    return Step::Done;
  }
  for (std::size_t i = 0; i < batch_.size(); ++i) {
    // The page waits on the server's answers: they do not wait for the next frame, and the
    // frames of one read go together (the last one sends them). Each is JSON text, which the
    // page takes as a string.
    const auto pace = i + 1 == batch_.size() ? host::Pace::Prompt : host::Pace::Frame;
    if (channel_.send_bytes(std::move(batch_[i]), pace, host::Framing::Text) == host::SendResult::Gone) {
      pump_log()->info("lsp id={}: channel closed; killing server", session_->id);
      lsp_session_kill(*session_);
      return Step::Done;
    }
  }
  return Step::More;
}

void StdoutPump::start_thread() {
  auto state = state_.lock();
  if (!state) {
    // The program is ending: nobody is left to read for.
    finish();
    return;
  }
  auto self = shared_from_this();
  state->workers.start(fmt::format("torvanel-lsp-reader-{}", session_->id),
                       [self](std::stop_token) { self->run_blocking(); });
}

void StdoutPump::move_to_thread() {
  try {
    start_thread();
  } catch (const std::system_error& e) {
    // Nothing may leave the loop's callback; a server nobody reads is not kept.
    pump_log()->error("lsp id={}: no reader thread ({}); killing server", session_->id, e.what());
    lsp_session_kill(*session_);
    finish();
  }
}

void StdoutPump::finish() {
  out_.reset();
  session_->reader_done.store(true, std::memory_order_release);
}

}  // namespace torvanel::lsp
