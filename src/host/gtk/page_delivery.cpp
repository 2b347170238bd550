#include "host/gtk/page_delivery.hpp"

#include <webkit2/webkit2.h>

#include "core/base64.hpp"
#include "core/hop_trace.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "host/app_config.hpp"
#include "host/channel_deltas.hpp"
#include "host/gtk/main_thread.hpp"
#include "platform/glib/glib_ptr.hpp"

namespace torvanel::host::gtk {

namespace {
constexpr unsigned kFrameMs = 16;
// One evaluation carries at most this much script; the rest waits for the next batch.
constexpr std::size_t kBatchBytes = 8 * 1024 * 1024;

std::size_t weight(const ChannelPayload& payload) {
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&payload)) return bytes->size() * 4 / 3 + 16;
  return 64;  // JSON messages are measured when written; this is a guess for the cut only
}

// Folds `next` into the message of the same channel waiting before it, where that keeps what
// the page sees: a delta extends the one before it, and a stream's raw bytes join the bytes
// before them (a flood reaches the page as one payload per batch). Raw messages of their own
// never join.
bool join_waiting(ChannelPayload& waiting, const ChannelPayload& next, Framing framing) {
  if (auto* message = std::get_if<ordered_json>(&waiting)) {
    const auto* more = std::get_if<ordered_json>(&next);
    return more && join_delta(*message, *more);
  }
  auto& bytes = std::get<std::vector<std::uint8_t>>(waiting);
  const auto* more = std::get_if<std::vector<std::uint8_t>>(&next);
  if (!more || framing != Framing::Stream) return false;
  bytes.insert(bytes.end(), more->begin(), more->end());
  return true;
}
}  // namespace

PageDelivery::PageDelivery(WebKitWebView* view) : view_(view) { g_object_ref(view_); }

PageDelivery::~PageDelivery() {
  // The last reference may go on any thread; the view is released on the main loop.
  if (view_) {
    WebKitWebView* view = view_;
    post_to_main([view] { g_object_unref(view); });
  }
}

std::string PageDelivery::batch_script(const std::deque<Queued>& batch, const std::map<std::size_t, Ticket>& tickets) {
  // A call of a property path with one JSON literal and nothing else: the engine reads such a
  // script with its JSON parser and makes the call, without compiling it, which halves the
  // web process's work for a small batch. A guard such as `a && a.f(...)` would lose that.
  std::string script = "window.__TORVANEL_INTERNALS__.deliver([";
  for (std::size_t index = 0; index < batch.size(); ++index) {
    const auto& [id, payload, text] = batch[index];
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&payload);
    const std::string_view chars =
        bytes ? std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) : std::string_view();
    if (index > 0) script += ',';
    script += '[';
    script += std::to_string(id);
    if (auto ticket = tickets.find(index); ticket != tickets.end()) {
      script += ",2,";
      script += std::to_string(ticket->second.number);
      script += ',';
      script += std::to_string(ticket->second.size);
      script += ']';
    } else if (bytes && text && is_valid_utf8(chars)) {
      script += ",3,";
      script += dump_json(ordered_json(std::string(chars)));
      script += ',';
      script += std::to_string(bytes->size());
      script += ']';
    } else if (bytes) {
      script += ",1,\"";
      script += base64_encode(*bytes);
      script += "\"]";
    } else {
      script += ",0,";
      script += dump_json(std::get<ordered_json>(payload));
      script += ']';
    }
  }
  script += "]);";
  return script;
}

SendResult PageDelivery::push(std::uint64_t channel_id, std::uint64_t epoch, ChannelPayload payload, Pace pace,
                              Framing framing) {
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&payload)) {
    // The main loop never waits: it is what delivers the page's acknowledgements.
    if (credit_.take(channel_id, epoch, bytes->size(), !on_main_thread()) == SendResult::Gone) return SendResult::Gone;
  } else if (epoch != 0 && epoch != credit_.epoch()) {
    return SendResult::Gone;
  }
  {
    std::lock_guard lock(mutex_);
    if (closed_) return SendResult::Gone;
    // What waits here is not yet sent, so it may still take in what follows it (an echo that
    // joins still goes at once).
    if (queue_.empty() || queue_.back().channel != channel_id || !join_waiting(queue_.back().payload, payload, framing))
      queue_.push_back(Queued{channel_id, std::move(payload), framing == Framing::Text});
    // While a batch is in flight, its end sends what gathered.
    if (in_flight_) return SendResult::Queued;
    if (pace == Pace::Prompt && on_main_thread()) {
      // Sent from the loop itself (a reader there): the batch goes now, not a turn later.
    } else if (pace == Pace::Prompt) {
      if (!prompt_scheduled_) {
        prompt_scheduled_ = true;
        schedule(0);
      }
      return SendResult::Queued;
    } else {
      if (!scheduled_) {
        auto since = std::chrono::steady_clock::now() - last_flush_;
        auto wait = std::chrono::milliseconds(kFrameMs) - std::chrono::duration_cast<std::chrono::milliseconds>(since);
        schedule(wait.count() > 0 ? static_cast<unsigned>(wait.count()) : 0);
      }
      return SendResult::Queued;
    }
  }
  flush();
  return SendResult::Queued;
}

std::optional<std::vector<std::uint8_t>> PageDelivery::take_fetched(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  auto it = fetchable_.find(ticket);
  if (it == fetchable_.end()) return std::nullopt;
  auto bytes = std::move(it->second);
  fetchable_.erase(it);
  return bytes;
}

void PageDelivery::clear() {
  credit_.new_page();
  std::lock_guard lock(mutex_);
  queue_.clear();
  fetchable_.clear();
  ++generation_;
  in_flight_ = false;
}

void PageDelivery::close() {
  credit_.close();
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  fetchable_.clear();
}

void PageDelivery::schedule(unsigned delay_ms) {
  // Called with the lock held.
  scheduled_ = true;
  auto self = shared_from_this();
  auto* holder = new std::shared_ptr<PageDelivery>(self);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, delay_ms,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<PageDelivery>*>(data))->flush();
        return G_SOURCE_REMOVE;
      },
      holder, [](gpointer data) { delete static_cast<std::shared_ptr<PageDelivery>*>(data); });
}

void PageDelivery::flush() {
  std::deque<Queued> batch;
  std::map<std::size_t, Ticket> tickets;
  std::size_t generation;
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    prompt_scheduled_ = false;
    // A second timer (a frame's, after a prompt flush) finds the batch in flight: its end
    // sends what gathered.
    if (closed_ || in_flight_ || queue_.empty()) return;
    last_flush_ = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    while (!queue_.empty() && (batch.empty() || bytes + weight(queue_.front().payload) <= kBatchBytes)) {
      bytes += weight(queue_.front().payload);
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    for (std::size_t index = 0; index < batch.size(); ++index) {
      auto* bytes = std::get_if<std::vector<std::uint8_t>>(&batch[index].payload);
      if (!bytes || bytes->size() <= kInlineBytes) continue;
      tickets[index] = Ticket{next_ticket_, bytes->size()};
      fetchable_[next_ticket_++] = std::move(*bytes);
    }
    in_flight_ = true;
    generation = generation_;
  }
  // A page that navigated off the app origin gets nothing.
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !is_app_url(uri)) {
    finished();
    return;
  }
  std::string script = batch_script(batch, tickets);
  hop_trace::mark("eval");
  struct Pending {
    std::shared_ptr<PageDelivery> self;
    std::size_t generation;
  };
  auto* pending = new Pending{shared_from_this(), generation};
  webkit_web_view_evaluate_javascript(
      view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        // The page's answer and any error are not needed; only that the batch is done.
        platform::glib::ErrorPtr error;
        platform::glib::ObjectPtr<JSCValue> value(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, error.out()));
        bool current;
        {
          std::lock_guard lock(p->self->mutex_);
          current = p->generation == p->self->generation_;
        }
        if (current) p->self->finished();
      },
      pending);
}

void PageDelivery::finished() {
  std::lock_guard lock(mutex_);
  in_flight_ = false;
  // The page kept up or fell behind: either way what gathered meanwhile goes next, at once.
  if (!queue_.empty() && !scheduled_ && !closed_) schedule(0);
}

}  // namespace torvanel::host::gtk
