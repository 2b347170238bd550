#pragma once
// The registry of agent sessions: every root session and subagent the process knows, with
// their inboxes, the records of the children (persisted per parent under the harness data
// folder, "children/<parent stem>.json") and the process-wide count of active subagents.
// Everything sits behind the one lock `mutex`. The functions in the section "with the
// registry lock held" expect the caller to hold it; every other function takes it itself and
// must be called without it.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"
#include "modules/harness/messages.hpp"

namespace torvanel::harness {

// ---- child session records ----------------------------------------------------------------

enum class ChildSessionMode : std::uint8_t { Continuable, Fork, OneShot };
enum class ChildSessionStatus : std::uint8_t { Idle, Running, Completed, Error, Cancelled };

inline constexpr std::string_view kChildSessionModeNames[] = {"continuable", "fork", "one_shot"};
inline constexpr std::string_view kChildSessionStatusNames[] = {"idle", "running", "completed", "error", "cancelled"};
inline std::string_view wire_name(ChildSessionMode m) { return kChildSessionModeNames[static_cast<std::size_t>(m)]; }
inline std::string_view wire_name(ChildSessionStatus s) {
  return kChildSessionStatusNames[static_cast<std::size_t>(s)];
}
inline ordered_json to_json(ChildSessionMode m) { return std::string(wire_name(m)); }
inline ordered_json to_json(ChildSessionStatus s) { return std::string(wire_name(s)); }

inline constexpr std::uint32_t kChildMaxRuns = 16;
inline constexpr std::size_t kChildHistoryLimit = 160;
inline constexpr std::size_t kAgentNameMax = 32;

struct ChildToolFunction {
  std::string name;
  std::string arguments;  // the call's arguments as compact JSON text
};

struct ChildToolCall {
  std::string id;
  std::string type = "function";
  ChildToolFunction function;
};

// One stored message of a child's conversation (snake_case keys).
struct ChildMessage {
  std::string role;
  json content;  // any value, null included
  std::optional<std::string> name;
  std::optional<std::string> tool_call_id;
  std::optional<std::vector<ChildToolCall>> tool_calls;
};

struct ChildSessionRecord {
  std::string id;
  std::string parent_session_id;
  std::string root_session_id;
  std::vector<std::string> ancestors;  // root first, down to the parent
  std::uint64_t depth = 0;
  std::string subagent_id;
  std::string name;
  std::string path;
  ChildSessionMode mode = ChildSessionMode::Continuable;
  std::string role;
  std::string objective;
  ChildSessionStatus status = ChildSessionStatus::Idle;
  std::optional<std::vector<ChildMessage>> history;  // at most the last 160
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;
  std::uint32_t runs = 0;
  std::uint32_t max_runs = kChildMaxRuns;
  std::optional<std::uint32_t> max_iterations;  // kept as read, never used
  std::optional<std::uint32_t> max_tool_calls;  // kept as read, never used
  std::optional<std::string> summary;
  std::optional<std::string> failure;
  std::optional<std::string> model_id;  // a model id, or "acp:<agent id>"
  std::optional<std::string> persona;
  std::optional<std::string> acp_session_id;
};

constexpr auto json_fields(jsonrecord::Of<ChildToolFunction> r) {
  using R = ChildToolFunction;
  return r.table("ChildToolFunction", r.field("name", &R::name), r.field("arguments", &R::arguments));
}

constexpr auto json_fields(jsonrecord::Of<ChildToolCall> r) {
  using R = ChildToolCall;
  return r.table("ChildToolCall", r.field("id", &R::id), r.field("type", &R::type), r.field("function", &R::function));
}

constexpr auto json_fields(jsonrecord::Of<ChildMessage> r) {
  using R = ChildMessage;
  return r.table("ChildMessage", r.field("role", &R::role), r.field("content", &R::content), r.field("name", &R::name),
                 r.field("tool_call_id", &R::tool_call_id), r.field("tool_calls", &R::tool_calls));
}

constexpr auto json_fields(jsonrecord::Of<ChildSessionRecord> r) {
  using R = ChildSessionRecord;
  return r.table("ChildSessionRecord", r.field("id", &R::id), r.field("parentSessionId", &R::parent_session_id),
                 r.field("rootSessionId", &R::root_session_id), r.defaulted("ancestors", &R::ancestors),
                 r.field("depth", &R::depth), r.field("subagentId", &R::subagent_id), r.field("name", &R::name),
                 r.field("path", &R::path), r.field("mode", &R::mode), r.field("role", &R::role),
                 r.field("objective", &R::objective), r.field("status", &R::status), r.field("history", &R::history),
                 r.field("createdAt", &R::created_at), r.field("updatedAt", &R::updated_at),
                 r.field("startedAt", &R::started_at), r.field("completedAt", &R::completed_at),
                 r.field("runs", &R::runs), r.field("maxRuns", &R::max_runs),
                 r.field("maxIterations", &R::max_iterations), r.field("maxToolCalls", &R::max_tool_calls),
                 r.field("summary", &R::summary), r.field("failure", &R::failure), r.field("modelId", &R::model_id),
                 r.field("persona", &R::persona), r.field("acpSessionId", &R::acp_session_id));
}

enum class RecordLayout { Pretty, Compact };

// The one writer of a record's JSON form: members in table order, absent optional members
// left out. Pretty for the children file, compact for command answers; `with_history` false
// leaves `history` out (the list view).
std::string write_child_session_record_json(const ChildSessionRecord& record, RecordLayout layout,
                                            bool with_history = true);
// The same record as a JSON value (command answers).
ordered_json child_session_record_value(const ChildSessionRecord& record, bool with_history = true);
// A children file's text: the records as one array, pretty.
std::string write_child_records_file(const std::vector<ChildSessionRecord>& records);
// A children file's records, strictly: a key twice, a missing required member, a wrong
// type, a value out of range or an unknown mode or status refuses the whole file.
Result<std::vector<ChildSessionRecord>> parse_child_records_file(std::string_view text);

// UTC "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string format_iso_millis(std::uint64_t unix_ms);
// The wall clock in milliseconds, 0 for a clock before 1970.
std::uint64_t epoch_millis_now();
// "<prefix>-<ms>-<n>": n from the one process-wide sequence every caller shares (1 first).
std::string make_prefixed_id(std::string_view prefix);

// The message as stored: text content as a JSON string, tool calls with "function" and
// compact arguments, no images.
ChildMessage child_message_from_chat(const ChatMessage& message);
// The stored message back: null content is empty text, other non-text JSON its compact
// text; argument text that does not parse as JSON stays a JSON string.
ChatMessage chat_message_from_child(const ChildMessage& message);
std::vector<ChatMessage> chat_messages_from_child_history(const std::vector<ChildMessage>& history);
// Every message converted, the last 160 kept.
std::vector<ChildMessage> child_history_from_chat(const std::vector<ChatMessage>& messages);

// The canonical form of an agent name: [a-z0-9][a-z0-9_-]*, at most 32 characters, no two
// separators in a row; empty when the text has no ASCII letter or digit.
std::string normalize_agent_name(std::string_view text);
// "all", "root", "self", "parent", "coordinator" (exact).
bool is_reserved_agent_name(std::string_view name);

// ---- agents and inboxes -------------------------------------------------------------------

enum class InboxMessageKind : std::uint8_t { AgentMessage = 0, CompletionNotice = 1, UserSteering = 2 };

struct InboxMessage {
  std::string id;  // "msg-<ms>-<n>"
  std::string from_session_id;
  std::string from_label;  // the sender's path, "root" for a root agent
  std::string text;
  std::uint64_t created_at_ms = 0;
  InboxMessageKind kind = InboxMessageKind::AgentMessage;
};

struct AgentEntry {
  std::string session_id;
  std::string root_session_id;
  std::optional<std::string> parent_session_id;  // none for a root agent
  std::vector<std::string> ancestors;
  std::string path;
  std::deque<InboxMessage> inbox;
  std::uint64_t inbox_counter = 0;  // messages ever queued, held at its maximum
  // Set to the counter after every queued message: waiters block on it, never poll.
  std::shared_ptr<WatchValue<std::uint64_t>> inbox_signal = std::make_shared<WatchValue<std::uint64_t>>(0);
  // True asks the agent's current run to stop; lowered by every run start.
  std::shared_ptr<WatchValue<bool>> cancel_signal = std::make_shared<WatchValue<bool>>(false);
  // The current run's receiver of the cancel signal: a run start makes a new one, raising
  // the signal raises it.
  CancelToken run_cancel;
  bool running = false;
  bool reported_to_parent = false;
  // Inbox items a wait has already reported (they stay queued for the next model call).
  std::set<std::string> reported_items;
};

// The entry of a child that has none yet: its tree position from the record, an empty inbox,
// new signals, cancel lowered, not running.
AgentEntry agent_entry_for(const ChildSessionRecord& record);

// ---- the registry -------------------------------------------------------------------------

inline constexpr std::uint64_t kSubagentLimit = 8;

struct SubagentRegistry {
  std::mutex mutex;
  std::optional<std::filesystem::path> harness_dir;  // set once (init_harness_dir)
  std::map<std::string, AgentEntry, std::less<>> agents;
  std::map<std::string, ChildSessionRecord, std::less<>> children;
  // Parent session id -> its child ids: file order, then creation order.
  std::map<std::string, std::vector<std::string>, std::less<>> parents;
  // Session id -> ids of the messages already drained from its inbox (only for sessions
  // that have an entry here).
  std::map<std::string, std::set<std::string>, std::less<>> delivered;
  std::uint64_t active = 0;
  std::uint64_t limit = kSubagentLimit;
};

// Proof of one taken active-subagent slot. Releasing (explicitly or by dropping it) lowers
// the active count once; never drop or release one while holding the registry lock.
class SubagentSlot {
 public:
  SubagentSlot() = default;
  explicit SubagentSlot(std::shared_ptr<SubagentRegistry> registry) : registry_(std::move(registry)) {}
  SubagentSlot(SubagentSlot&& other) noexcept : registry_(std::move(other.registry_)) {}
  SubagentSlot& operator=(SubagentSlot&& other) noexcept;
  SubagentSlot(const SubagentSlot&) = delete;
  SubagentSlot& operator=(const SubagentSlot&) = delete;
  ~SubagentSlot() { release(); }
  void release();
  bool held() const { return registry_ != nullptr; }

 private:
  std::shared_ptr<SubagentRegistry> registry_;
};

// A slot when fewer than `limit` are taken, else "SUBAGENT_CAPACITY_EXCEEDED: a/l ...".
Result<SubagentSlot> acquire_subagent_slot(const std::shared_ptr<SubagentRegistry>& registry);
void release_subagent_slot(SubagentSlot& slot);

struct SpawnRequest {
  std::string parent_session_id;
  std::string root_session_id;
  std::string parent_path;
  std::vector<std::string> parent_ancestors;
  std::uint64_t child_depth = 1;
  std::uint64_t max_depth = 2;
  std::optional<std::string> requested_name;
  std::string role;
  std::string objective;
  ChildSessionMode mode = ChildSessionMode::Continuable;
  std::vector<ChatMessage> history;
  std::optional<std::string> model_id;
  std::optional<std::string> persona;
};

// Creates, registers and persists a new child record (its slot is the caller's). Refusals:
// the depth, invalid, reserved and duplicate name texts.
Result<ChildSessionRecord> spawn_subagent(SubagentRegistry& registry, const SpawnRequest& request);

std::optional<ChildSessionRecord> get_child_record(SubagentRegistry& registry, std::string_view child_id);
// A copy of the parent's records, in list order (reading its file first when needed).
std::vector<ChildSessionRecord> child_records_of(SubagentRegistry& registry, std::string_view parent_session_id);

// ---- with the registry lock held by the caller ----

// harness/children/<sanitize_session_file_stem(parent)>.json
std::filesystem::path child_records_path(const std::filesystem::path& harness_dir, std::string_view parent_session_id);
// Reads the parent's children file unless the parent is registered already. A file that
// exists but does not read is set aside (<name>.corrupt-<ms>) and nothing is registered.
void ensure_child_record_loaded(SubagentRegistry& registry, std::string_view parent_session_id);
// Rewrites the parent's file from memory (0600, folders 0700) under the file's store lock,
// keeping the records another process added to it since; a failure to lock or write is
// answered ("could not save the child sessions: ...") and the records stay in memory.
Status persist_child_records(SubagentRegistry& registry, std::string_view parent_session_id);
// The same where a run's progress is recorded and nobody waits for an answer: a failure is
// logged as a warning, and the records in memory still rule for this process.
void persist_child_records_or_warn(SubagentRegistry& registry, std::string_view parent_session_id);
ChildSessionRecord* find_child_record(SubagentRegistry& registry, std::string_view child_id);
// A run of the child is under way in this process (its live entry runs). A record that says
// "running" without one was left so by an earlier process and runs no more.
bool child_is_running(const SubagentRegistry& registry, const ChildSessionRecord& record);
// Where one agent session sits in its tree: the root session of the tree and the agent's
// path from the root ("reviewer/checker").
struct SessionPlace {
  std::string root_session_id;
  std::string agent_path;
};
// From the session's live agent entry, else from its child record; none when the registry
// knows neither (the team board's key and owner names are read from here).
std::optional<SessionPlace> session_place(const SubagentRegistry& registry, std::string_view session_id);
std::optional<std::string> child_name_by_id(const SubagentRegistry& registry, std::string_view child_id);
std::vector<std::string> sibling_agent_names(const SubagentRegistry& registry, std::string_view parent_session_id);
// Appends to the session's inbox (creating its entry, not running and with its cancel
// lowered, from its child record or as a root) and wakes its waiters. The one way anything
// reaches an inbox: agent messages, completion notices and steering alike.
void queue_inbox_message(SubagentRegistry& registry, std::string_view target_session_id, InboxMessage message);

// A child's run moved to another lane (its model id): the record keeps it, so the next run of
// the child resumes there. Unknown children change nothing.
void set_child_lane_label(SubagentRegistry& registry, std::string_view child_id, std::string label);

// ---- root agents ----------------------------------------------------------------------------

// A root turn's start: its entry (made as a root, "root" path, when there is none) marked
// running with its interrupt signal lowered. Answers the interrupt signal.
std::shared_ptr<WatchValue<bool>> enter_root_agent(SubagentRegistry& registry, std::string_view session_id);
// A root turn's end: the entry is no longer running.
void leave_root_agent(SubagentRegistry& registry, std::string_view session_id);

// ---- messages and interrupts --------------------------------------------------------------

struct SentMessage {
  std::string message_id;
  bool target_running = false;
};

// "INVALID_TARGET: ..." for a message to oneself; otherwise queued for the target.
Result<SentMessage> handle_send_message(SubagentRegistry& registry, std::string_view sender_session_id,
                                        std::string_view target_session_id, std::string text);
// Everything waiting, oldest first; the counter and signal stay as they are.
std::vector<InboxMessage> drain_agent_inbox(SubagentRegistry& registry, std::string_view session_id);
// Stops the target's run (cancel raised, not running) and marks a running record cancelled.
// With a caller, only an ancestor of the target may; whether the target was running.
Result<bool> handle_interrupt_agent(SubagentRegistry& registry, const std::optional<std::string>& caller_session_id,
                                    std::string_view target_session_id);

}  // namespace torvanel::harness

namespace torvanel::jsonread {
template <>
struct Reader<harness::ChildSessionMode> {
  static Result<harness::ChildSessionMode> read(const json& value);
};
template <>
struct Reader<harness::ChildSessionStatus> {
  static Result<harness::ChildSessionStatus> read(const json& value);
};
}  // namespace torvanel::jsonread
