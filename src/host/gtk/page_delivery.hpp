#pragma once
// Channel messages (and the events that ride on them) on their way to one page: queued from
// any thread, handed over on the main loop in order, one script evaluation per batch. A message
// after a quiet frame goes at once (a keystroke's echo must not wait for a timer); otherwise a
// batch waits at most one frame, unless a prompt message (an answer the page waits on) comes,
// which goes at once with what gathered before it (sent from the main loop itself, within the
// send). While the page is still taking the previous batch, new messages gather for the next
// one.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/channel_credit.hpp"
#include "host/invocation.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace torvanel::host::gtk {

// The bridge's internal operation that acknowledges raw channel bytes: {"acks": [[id, n], ...]}.
inline constexpr std::string_view kChannelAckCommand = "__channel_ack";
// The bridge's request for a large raw payload a batch announced: its ticket in the header
// "x-ticket", the bytes as the answer's body.
inline constexpr std::string_view kChannelFetchCommand = "__channel_fetch";
// The bridge's timing marks of the page, {"marks": [[name, wall-clock microseconds], ...]},
// added to the host's trace; answers whether the host traces at all.
inline constexpr std::string_view kTraceMarksCommand = "__trace_marks";
// The page's report that its first frame is painted, {"background": "#rrggbb"}: the window
// stops filling itself and keeps the colour for the next start.
inline constexpr std::string_view kPagePaintedCommand = "__page_painted";
// The document's report that a text box of its own has the focus: the keys pressed since the
// window's map are given to it.
inline constexpr std::string_view kKeysReadyCommand = "__keys_ready";

class PageDelivery : public std::enable_shared_from_this<PageDelivery> {
 public:
  // `view` is referenced until the delivery is closed.
  explicit PageDelivery(WebKitWebView* view);
  ~PageDelivery();

  // Queues a message of the page of `epoch` (0: any). Raw bytes count against their
  // channel's credit and wait for room, except on the main thread.
  SendResult push(std::uint64_t channel_id, std::uint64_t epoch, ChannelPayload payload, Pace pace = Pace::Frame,
                  Framing framing = Framing::Message);
  // The page took `bytes` raw bytes of `channel_id`.
  void ack(std::uint64_t channel_id, std::size_t bytes) { credit_.ack(channel_id, bytes); }
  // Whether a worker thread's raw bytes for `channel_id` would wait now.
  bool behind(std::uint64_t channel_id) const { return credit_.full(channel_id); }
  std::uint64_t epoch() const { return credit_.epoch(); }
  // Drops what is queued (the page reloaded: its channels are gone).
  void clear();
  // Main thread: no more deliveries (the window is closing).
  void close();

  // Raw payloads larger than this are not carried in a batch's script: the page fetches them,
  // as bytes, so a flood leaves no base64 text and script source behind in the web process.
  static constexpr std::size_t kInlineBytes = 64 * 1024;
  // Main thread: the payload a batch announced under `ticket`, once; none when unknown.
  std::optional<std::vector<std::uint8_t>> take_fetched(std::uint64_t ticket);

  // A payload left out of a batch: the number the page fetches it by, and its size, which the
  // page acknowledges even when the fetch fails, so the channel's credit comes back.
  struct Ticket {
    std::uint64_t number;
    std::size_t size;
  };
  // A message waiting for its batch.
  struct Queued {
    std::uint64_t channel;
    ChannelPayload payload;
    bool text = false;  // raw bytes sent as text (Framing::Text)
  };
  // The script that hands these messages to the page's bridge: [channel id, 0, JSON value],
  // [channel id, 1, base64], [channel id, 3, string, size] for text whose bytes are UTF-8 or,
  // for a message whose index is in `tickets`, [channel id, 2, ticket, size] (bytes the page
  // fetches).
  static std::string batch_script(const std::deque<Queued>& batch, const std::map<std::size_t, Ticket>& tickets = {});

 private:
  void schedule(unsigned delay_ms);
  void flush();  // main thread
  void finished();

  std::mutex mutex_;
  std::deque<Queued> queue_;
  std::size_t generation_ = 0;  // bumped by clear(): in-flight work of an older page is stale
  bool scheduled_ = false;
  bool prompt_scheduled_ = false;  // a flush at once is due (another, later one may be pending too)
  bool in_flight_ = false;
  bool closed_ = false;
  std::chrono::steady_clock::time_point last_flush_{};
  ChannelCredit credit_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> fetchable_;  // announced, not yet fetched
  std::uint64_t next_ticket_ = 1;
  WebKitWebView* view_;
};

}  // namespace torvanel::host::gtk
