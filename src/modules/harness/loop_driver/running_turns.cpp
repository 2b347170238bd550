/*
 * Keeps the per-session record of running turns and the one-shot slots through which interface
 * answers reach waiting tool calls. A registered turn and its map entry share one steering queue
 * and one compaction flag, so whatever other threads put in through the map reaches the turn's own
 * copy. Cancels are raised on copies after the map lock is released. Tool waiters follow a
 * separate path: registering publishes a slot under a new id, a delivery takes that slot out of
 * the map and fills it, and the waiting call wakes on the slot's own condition variable.
 */
#include "modules/harness/loop_driver/running_turns.hpp"

#include <fmt/format.h>

namespace torvanel::harness {

RunningTurn register_running_turn(RunningTurns& turns, std::string_view session_id) {
  RunningTurn turn;
  std::optional<CancelToken> replaced;
  {
    std::lock_guard lock(turns.mutex);
    auto it = turns.by_session.find(session_id);
    if (it != turns.by_session.end()) {
      replaced = it->second.cancel;
      it->second = turn;
    } else {
      turns.by_session.emplace(std::string(session_id), turn);
    }
    // Consumed under the same lock that publishes the entry, so a request lands either in this set
    // or on the new flag. The map already holds its copy of `turn`, but the flag is shared, so the
    // store reaches both.
    if (auto pending = turns.pending_compactions.find(session_id); pending != turns.pending_compactions.end()) {
      turns.pending_compactions.erase(pending);
      turn.compaction_request->store(true);
    }
  }
  // Raised outside the lock: a cancel callback may itself ask about running turns.
  if (replaced) replaced->cancel();
  return turn;
}

bool unregister_running_turn(RunningTurns& turns, std::string_view session_id, const RunningTurn& turn) {
  std::lock_guard lock(turns.mutex);
  auto it = turns.by_session.find(session_id);
  // The queue pointer identifies the turn, since each registration allocates its own. A replaced
  // turn that ends late gets false here and leaves its successor registered.
  if (it == turns.by_session.end() || it->second.steer_queue != turn.steer_queue) return false;
  turns.by_session.erase(it);
  return true;
}

std::vector<std::string> take_steer_texts(SteerQueue& queue) {
  std::lock_guard lock(queue.mutex);
  std::vector<std::string> texts(std::make_move_iterator(queue.texts.begin()),
                                 std::make_move_iterator(queue.texts.end()));
  queue.texts.clear();
  return texts;
}

std::vector<std::string> take_steer_texts_or_close(SteerQueue& queue) {
  std::lock_guard lock(queue.mutex);
  std::vector<std::string> texts(std::make_move_iterator(queue.texts.begin()),
                                 std::make_move_iterator(queue.texts.end()));
  queue.texts.clear();
  // Closes only when nothing was taken. With one text queued, the first call returns it and leaves
  // the queue open; the next call returns nothing and closes it, so a caller goes on until the
  // result is empty.
  if (texts.empty()) queue.closed = true;
  return texts;
}

std::vector<std::string> close_steer_queue(SteerQueue& queue) {
  std::lock_guard lock(queue.mutex);
  queue.closed = true;
  std::vector<std::string> texts(std::make_move_iterator(queue.texts.begin()),
                                 std::make_move_iterator(queue.texts.end()));
  queue.texts.clear();
  return texts;
}

bool take_compaction_request(std::atomic<bool>& flag) { return flag.exchange(false); }

ordered_json to_json(const SteerResult& result) {
  ordered_json out = ordered_json::object();
  out["status"] = result.status;
  if (result.message) out["message"] = *result.message;
  return out;
}

SteerResult queue_steer_message(RunningTurns& turns, std::string_view session_id, std::string text) {
  std::lock_guard lock(turns.mutex);
  auto it = turns.by_session.find(session_id);
  if (it == turns.by_session.end()) return SteerResult{"turn-ended", std::nullopt};
  // Taken while the map lock is held, so the entry cannot be erased under us. Checking `closed`
  // and pushing under one queue lock means that a text reported as "sent" went in before any
  // closing.
  std::lock_guard queue_lock(it->second.steer_queue->mutex);
  if (it->second.steer_queue->closed) return SteerResult{"turn-ended", std::nullopt};
  it->second.steer_queue->texts.push_back(std::move(text));
  return SteerResult{"sent", std::nullopt};
}

bool request_session_compaction(RunningTurns& turns, std::string_view session_id) {
  std::lock_guard lock(turns.mutex);
  auto it = turns.by_session.find(session_id);
  if (it == turns.by_session.end()) {
    // A set, so repeated requests before the next turn collapse into one compaction.
    turns.pending_compactions.emplace(session_id);
    return true;
  }
  it->second.compaction_request->store(true);
  return true;
}

bool cancel_session_turn(RunningTurns& turns, std::string_view session_id) {
  std::optional<CancelToken> cancel;
  {
    std::lock_guard lock(turns.mutex);
    auto it = turns.by_session.find(session_id);
    if (it == turns.by_session.end()) return false;
    cancel = it->second.cancel;
  }
  // The entry stays: the turn removes it when it ends, so a second cancel is true as well.
  cancel->cancel();
  return true;
}

bool is_session_running(RunningTurns& turns, std::string_view session_id) {
  std::lock_guard lock(turns.mutex);
  return turns.by_session.contains(session_id);
}

void cancel_every_running_turn(RunningTurns& turns) {
  std::map<std::string, RunningTurn, std::less<>> taken;
  {
    std::lock_guard lock(turns.mutex);
    // Emptying the map first lets the cancels run without the lock. Turns still winding down then
    // count as not running, and their own unregister returns false.
    taken.swap(turns.by_session);
  }
  for (auto& [session, turn] : taken) turn.cancel.cancel();
}

UiWaiter::~UiWaiter() {
  // A moved-from waiter has no slot and must not mark the wait as abandoned.
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex);
  slot_->waiting = false;
}

std::optional<json> UiWaiter::wait(std::chrono::milliseconds limit, const CancelToken* cancel) {
  std::uint64_t wake = 0;
  if (cancel) {
    std::weak_ptr<UiWaiterSlot> weak = slot_;
    // The weak pointer keeps a registered callback from extending the slot's life. Locking before
    // the notify closes the gap between the waiter's check of the predicate and its sleep, where a
    // wake-up would be lost.
    wake = cancel->on_cancel([weak] {
      if (auto slot = weak.lock()) {
        std::lock_guard lock(slot->mutex);
        slot->changed.notify_all();
      }
    });
  }
  std::optional<json> value;
  {
    std::unique_lock lock(slot_->mutex);
    slot_->changed.wait_for(lock, limit,
                            [&] { return slot_->value.has_value() || (cancel && cancel->is_cancelled()); });
    value = std::move(slot_->value);
    // Moving from an optional leaves it engaged, so without the reset a second wait would return
    // at once with a moved-from value.
    slot_->value.reset();
  }
  // Done after the slot lock is released, because a callback in progress may need that lock to
  // finish.
  if (cancel) cancel->remove_callback(wake);
  return value;
}

RegisteredUiWaiter register_ui_waiter(UiWaiters& waiters, std::atomic<std::uint64_t>& ids, std::string_view prefix,
                                      std::string_view session_id, bool from_control_plane) {
  auto slot = std::make_shared<UiWaiterSlot>();
  slot->session_id = session_id;
  slot->from_control_plane = from_control_plane;
  // With prefix "ask" and the counter at 7, the id is "ask-7" and the counter moves to 8.
  std::string id = fmt::format("{}-{}", prefix, ids.fetch_add(1));
  {
    std::lock_guard lock(waiters.mutex);
    waiters.by_id[id] = slot;
  }
  return RegisteredUiWaiter{std::move(id), UiWaiter(std::move(slot))};
}

void remove_ui_waiter(UiWaiters& waiters, std::string_view request_id) {
  std::lock_guard lock(waiters.mutex);
  auto it = waiters.by_id.find(request_id);
  if (it != waiters.by_id.end()) waiters.by_id.erase(it);
}

namespace {

// Takes the waiter out (only one of `session_id` when one is named, and not one of a turn the
// control plane started for an answer over the control plane that grants) and gives it the value.
bool deliver_to_waiter(UiWaiters& waiters, const std::string_view* session_id, std::string_view request_id, json value,
                       bool control_plane_grant = false) {
  std::shared_ptr<UiWaiterSlot> slot;
  {
    std::lock_guard lock(waiters.mutex);
    auto it = waiters.by_id.find(request_id);
    if (it == waiters.by_id.end()) return false;
    // The session id is set before the slot is published and never changes.
    if (session_id && it->second->session_id != *session_id) return false;
    // Like a session mismatch, this refusal comes before the removal, so the waiter stays pending
    // for another answer.
    if (control_plane_grant && it->second->from_control_plane) return false;
    slot = std::move(it->second);
    waiters.by_id.erase(it);
  }
  std::lock_guard lock(slot->mutex);
  // The waiter may have been destroyed after the lookup; the slot's own lock decides which came
  // first.
  if (!slot->waiting || slot->answered) return false;
  slot->answered = true;
  slot->value = std::move(value);
  slot->changed.notify_all();
  return true;
}

}  // namespace

bool deliver_ui_waiter_response(UiWaiters& waiters, std::string_view request_id, json value) {
  return deliver_to_waiter(waiters, nullptr, request_id, std::move(value));
}

bool deliver_session_ui_waiter_response(UiWaiters& waiters, std::string_view session_id, std::string_view request_id,
                                        json value, bool grant) {
  return deliver_to_waiter(waiters, &session_id, request_id, std::move(value), grant);
}

}  // namespace torvanel::harness
