#include "modules/control/event_stream.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "modules/control/control_server.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"

namespace torvanel::control {

namespace http = beast::http;
using asio::awaitable;
using asio::redirect_error;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;

// ---- the queue --------------------------------------------------------------------------------

bool StreamQueue::push(const json& event) {
  std::lock_guard lock(mutex_);
  if (closed_ || overflowed_) return false;
  if (events_.size() >= cap_) {
    overflowed_ = true;
    events_.clear();
    if (poke_) poke_(true);
    return false;
  }
  events_.push_back(event);
  if (armed_) {
    armed_ = false;
    if (poke_) poke_(false);
  }
  return true;
}

void StreamQueue::wake() {
  std::lock_guard lock(mutex_);
  if (!closed_ && poke_) poke_(false);
}

std::deque<json> StreamQueue::take_or_arm() {
  std::lock_guard lock(mutex_);
  std::deque<json> out;
  out.swap(events_);
  armed_ = out.empty();
  return out;
}

void StreamQueue::disarm() {
  std::lock_guard lock(mutex_);
  armed_ = false;
}

bool StreamQueue::overflowed() const {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

void StreamQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  poke_ = nullptr;
  events_.clear();
}

// ---- frames -----------------------------------------------------------------------------------

namespace {

std::string frame(const json& value) { return "data: " + dump_json(value) + "\n\n"; }

}  // namespace

std::string replayed_frame(const harness::JournalRecord& record) {
  return frame(json{{"event", record.event}, {"replayed", true}, {"seq", record.seq}});
}

std::string ready_frame(std::string_view session_id, bool running) {
  return frame(json{{"running", running}, {"sessionId", session_id}, {"type", "control-ready"}});
}

std::string live_frame(const json& event) {
  return frame(json{{"event", event}, {"replayed", false}, {"seq", nullptr}});
}

// ---- the stream -------------------------------------------------------------------------------

namespace {

awaitable<Status> write_stream_head(ControlConnection& c) {
  http::response<http::empty_body> res{http::status::ok, 11};
  res.set("content-type", "text/event-stream");
  res.set("cache-control", "no-cache");
  res.set("connection", "keep-alive");
  http::response_serializer<http::empty_body> serializer{res};
  beast::error_code ec;
  c.stream().expires_after(c.context().timings.send_timeout);
  co_await http::async_write_header(c.stream(), serializer, redirect_error(use_awaitable, ec));
  if (ec) co_return fail(ec.message());
  co_return ok();
}

// Ends the stream however the coroutine leaves.
struct StreamRegistration {
  ControlConnection& connection;
  ~StreamRegistration() { connection.detach_stream(); }
};

}  // namespace

awaitable<Status> serve_session_events(ControlConnection& c, std::string session_id, std::uint64_t after) {
  ControlServerContext& ctx = c.context();
  const ControlTimings& t = ctx.timings;
  if (auto head = co_await write_stream_head(c); !head) co_return head;
  const std::uint64_t epoch = ctx.epoch.load();

  // Registered before the journal is read, so nothing published meanwhile is missed (it may
  // then come twice: replayed and live).
  // An overflow ends the stream at once, even while a write to the slow client is pending.
  // The posted wake may run after the connection has ended: it holds the connection weakly.
  auto queue = std::make_shared<StreamQueue>(
      t.stream_queue_cap, [weak = c.weak_from_this(), executor = c.stream().get_executor()](bool overflow) {
        asio::post(executor, [weak, overflow] {
          auto connection = weak.lock();
          if (!connection) return;
          if (overflow) connection->abort();
          else connection->timer().cancel();
        });
      });
  std::uint64_t id = ctx.hub->take_id();
  c.attach_stream(id, queue);
  StreamRegistration registration{c};
  register_subscriber(*ctx.hub, Subscriber{
                                    .session_id = session_id,
                                    .send = [queue](const json& event) { return queue->push(event); },
                                    .id = id,
                                    .wake = [queue] { queue->wake(); },
                                });

  std::vector<harness::JournalRecord> records;
  bool running = false;
  if (ctx.harness) {
    harness::init_journal_dir(*ctx.harness->journal);
    records = harness::read_session_journal(*ctx.harness->journal, session_id, after);
  }
  if (!records.empty()) {
    std::string replay;
    for (const auto& r : records) replay += replayed_frame(r);
    if (!co_await c.send(std::move(replay))) co_return ok();
  }
  if (ctx.harness) running = harness::is_session_running(*ctx.harness->running_turns, session_id);
  if (!co_await c.send(ready_frame(session_id, running))) co_return ok();
  if (ctx.stop.load()) co_return ok();

  auto last_write = Clock::now();
  while (ctx.epoch.load() == epoch && !c.aborted()) {
    if (queue->overflowed()) break;
    std::deque<json> batch = queue->take_or_arm();
    if (!batch.empty()) {
      std::string out;
      for (const auto& event : batch) out += live_frame(event);
      if (!co_await c.send(std::move(out))) break;
      last_write = Clock::now();
    } else {
      auto deadline = std::min(Clock::now() + t.stream_poll, last_write + t.keepalive_after);
      c.timer().expires_at(deadline);
      beast::error_code ec;
      co_await c.timer().async_wait(redirect_error(use_awaitable, ec));
      queue->disarm();
      if (c.aborted() || ctx.epoch.load() != epoch) break;
      if (!ec && Clock::now() >= last_write + t.keepalive_after) {
        if (!co_await c.send(std::string(kKeepaliveFrame))) break;
        last_write = Clock::now();
      }
    }
    if (ctx.stop.load()) break;
  }
  co_return ok();
}

}  // namespace torvanel::control
