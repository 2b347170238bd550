#pragma once
// What connects a running turn with the rest of the program: the turn's cancellation signal,
// its steering queue and its compaction request, registered under the session id while the
// turn runs; and the one-shot waiters of interface-side tools. Every operation holds a lock
// only for its lookup; the only nesting is the running-turn map before one steering queue.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"

namespace torvanel::harness {

struct SteerQueue {
  std::mutex mutex;
  std::deque<std::string> texts;
  // Set once the turn will make no further model call: a steer then hears "turn-ended"
  // rather than waiting in a queue nobody reads.
  bool closed = false;
};

// One session's running turn. The map holds these handles; the turn loop holds copies (the
// token's receiving side and second handles of the queue and the flag).
struct RunningTurn {
  CancelToken cancel;  // raised once, never lowered; a new turn gets a new one
  std::shared_ptr<SteerQueue> steer_queue = std::make_shared<SteerQueue>();
  std::shared_ptr<std::atomic<bool>> compaction_request = std::make_shared<std::atomic<bool>>(false);
};

struct RunningTurns {
  std::mutex mutex;
  std::map<std::string, RunningTurn, std::less<>> by_session;
  // Sessions asked to compact while no turn ran: their next turn compacts before its first call.
  std::set<std::string, std::less<>> pending_compactions;
};

// The turn entry: registers a new turn for the session, raising the cancel of the turn it
// replaces; the copy returned is the turn's own.
RunningTurn register_running_turn(RunningTurns& turns, std::string_view session_id);
// The turn's clean-up: removes the entry only while it is still `turn` (not a newer one).
// Whether the entry was still this turn's (and so removed).
bool unregister_running_turn(RunningTurns& turns, std::string_view session_id, const RunningTurn& turn);

// The steering texts queued so far, oldest first; the queue is left empty.
std::vector<std::string> take_steer_texts(SteerQueue& queue);
// The same, but an empty queue is closed in the same step, so that no steer can slip in
// between the turn's last look and its end.
std::vector<std::string> take_steer_texts_or_close(SteerQueue& queue);
// Closes the queue and answers what it still held (texts the model never read).
std::vector<std::string> close_steer_queue(SteerQueue& queue);
// True once per burst of requests: swaps the flag back to false.
bool take_compaction_request(std::atomic<bool>& flag);

struct SteerResult {
  std::string status;                  // "sent", "turn-ended" or "failed"
  std::optional<std::string> message;  // "A steer prompt is required." with "failed"
};
ordered_json to_json(const SteerResult& result);

inline constexpr std::string_view kSteerPromptRequired = "A steer prompt is required.";

SteerResult queue_steer_message(RunningTurns& turns, std::string_view session_id, std::string text);
// A running turn compacts before its next model call; a session with no running turn keeps
// the request for its next turn. Always taken (true).
bool request_session_compaction(RunningTurns& turns, std::string_view session_id);
bool cancel_session_turn(RunningTurns& turns, std::string_view session_id);
bool is_session_running(RunningTurns& turns, std::string_view session_id);
// Empties the map and raises the cancel of every turn it held (the exit handler).
void cancel_every_running_turn(RunningTurns& turns);

// ---- Interface-side tool waiters -----------------------------------------------------------

// One JSON value, put in once, for the tool call that waits for it.
struct UiWaiterSlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<json> value;
  bool waiting = true;              // the waiting side still exists
  bool answered = false;            // a value was put in (or refused once the waiter went)
  std::string session_id;           // whose call waits (an approval's session, for routes that answer by session)
  bool from_control_plane = false;  // registered by a turn the control plane started
};

// The waiting side, held by the tool call. Dropping it abandons the wait: a later answer is
// then refused.
class UiWaiter {
 public:
  explicit UiWaiter(std::shared_ptr<UiWaiterSlot> slot) : slot_(std::move(slot)) {}
  UiWaiter(UiWaiter&&) = default;
  UiWaiter& operator=(UiWaiter&&) = default;
  UiWaiter(const UiWaiter&) = delete;
  UiWaiter& operator=(const UiWaiter&) = delete;
  ~UiWaiter();

  // The value once it arrives, or none when `limit` passes or `cancel` is raised first.
  std::optional<json> wait(std::chrono::milliseconds limit, const CancelToken* cancel = nullptr);

 private:
  std::shared_ptr<UiWaiterSlot> slot_;
};

struct UiWaiters {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<UiWaiterSlot>, std::less<>> by_id;
};

struct RegisteredUiWaiter {
  std::string request_id;  // "<prefix>-<n>", n from the harness's one waiter counter
  UiWaiter waiter;
};
RegisteredUiWaiter register_ui_waiter(UiWaiters& waiters, std::atomic<std::uint64_t>& ids, std::string_view prefix,
                                      std::string_view session_id = {}, bool from_control_plane = false);
void remove_ui_waiter(UiWaiters& waiters, std::string_view request_id);

// Takes the waiter out and gives it the value: true when its tool call was still waiting.
bool deliver_ui_waiter_response(UiWaiters& waiters, std::string_view request_id, json value);
// The same for an answer over the control plane, only for a waiter registered for
// `session_id`: a waiter of another session is left pending and the answer is refused (false).
// A waiter of a turn the control plane started takes only an answer that does not `grant`: the
// peer that asked is never the one that approves.
bool deliver_session_ui_waiter_response(UiWaiters& waiters, std::string_view session_id, std::string_view request_id,
                                        json value, bool grant);

}  // namespace torvanel::harness
