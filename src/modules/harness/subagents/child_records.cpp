// Child session records: their JSON form and file, the stored history, names, times and ids.
#include <atomic>
#include <ctime>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/store_lock.hpp"
#include "core/text.hpp"
#include "modules/harness/journal/file_stem.hpp"
#include "modules/harness/subagents/subagent_registry.hpp"

namespace torvanel::jsonread {

// The value found for the name is cast straight to the enum, so the name table and the enum's
// values must agree. An unknown name is returned as an error.
Result<harness::ChildSessionMode> Reader<harness::ChildSessionMode>::read(const json& value) {
  return static_cast<harness::ChildSessionMode>(TRY(read_exact_name(value, harness::kChildSessionModeNames)));
}

Result<harness::ChildSessionStatus> Reader<harness::ChildSessionStatus>::read(const json& value) {
  return static_cast<harness::ChildSessionStatus>(TRY(read_exact_name(value, harness::kChildSessionStatusNames)));
}

}  // namespace torvanel::jsonread

namespace torvanel::harness {

namespace {
// A children file larger than this is not read (160 messages per child keep it far below).
constexpr std::size_t kChildRecordsFileLimit = 64u << 20;

// The sequence starts at a random point in each process: two processes that share the children
// file and spawn in the same millisecond would otherwise mint the same id, and the merge that
// keeps a store's changes from both would take one record for the other.
std::uint64_t random_sequence_start() {
  // Four bytes are packed with the first one highest: 01 02 03 04 gives 16909060. The cast to
  // unsigned char keeps a byte of 0x80 or more from being sign-extended over the bytes already
  // packed.
  const std::string bytes = random_bytes(4);
  std::uint64_t start = 0;
  for (const char byte : bytes) start = (start << 8) | static_cast<unsigned char>(byte);
  return start;
}

// Atomic because ids are made without taking any lock here.
std::atomic<std::uint64_t> g_id_sequence{random_sequence_start()};

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The byte length of the UTF-8 character led by `lead` (1 for a stray byte).
std::size_t utf8_length(unsigned char lead) {
  // Tested from the longest form down, so 0xE2 gives 3. ASCII and continuation bytes fall through
  // to 1, which keeps the caller's scan moving on malformed text.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

// The history is written with the rest and then erased, so both forms share the same fields and
// order.
ordered_json child_session_record_value(const ChildSessionRecord& record, bool with_history) {
  ordered_json value = jsonrecord::write(record);
  if (!with_history) value.erase("history");
  return value;
}

std::string write_child_session_record_json(const ChildSessionRecord& record, RecordLayout layout, bool with_history) {
  ordered_json value = child_session_record_value(record, with_history);
  return layout == RecordLayout::Pretty ? dump_json_pretty(value) : dump_json(value);
}

std::string write_child_records_file(const std::vector<ChildSessionRecord>& records) {
  return dump_json_pretty(jsonrecord::write(records));
}

// All or nothing: one item that is not an object or does not read fails the whole file. The
// callers then set the file aside instead of keeping part of it.
Result<std::vector<ChildSessionRecord>> parse_child_records_file(std::string_view text) {
  json value = TRY(parse_json_strict(text));
  if (!value.is_array()) return fail(jsonread::invalid_type(value, "a sequence"));
  std::vector<ChildSessionRecord> records;
  records.reserve(value.size());
  for (const auto& item : value) {
    // Records are objects; the reader's by-position form is not a file format.
    if (!item.is_object()) return fail(jsonread::invalid_type(item, "struct ChildSessionRecord"));
    records.push_back(TRY(jsonrecord::read<ChildSessionRecord>(item)));
  }
  return records;
}

// Formats in UTC with the milliseconds taken from the remainder: 1500 gives
// "1970-01-01T00:00:01.500Z". gmtime_r fills a local struct, so calls from several threads do not
// share a buffer.
std::string format_iso_millis(std::uint64_t unix_ms) {
  const auto seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, unix_ms % 1000);
}

std::uint64_t epoch_millis_now() {
  const std::int64_t now = now_unix_ms();
  // A clock before 1970 gives 0, since the cast alone would wrap a negative time to a huge one.
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// The sequence number separates ids made in the same millisecond. With prefix "msg", time 1500 and
// a sequence standing at 41, the id is "msg-1500-42".
std::string make_prefixed_id(std::string_view prefix) {
  const std::uint64_t n = g_id_sequence.fetch_add(1) + 1;
  return fmt::format("{}-{}-{}", prefix, epoch_millis_now(), n);
}

// Call arguments are stored as JSON text inside the record, and chat_message_from_child parses
// them back.
ChildMessage child_message_from_chat(const ChatMessage& message) {
  ChildMessage out;
  out.role = message.role;
  out.content = message.content;
  out.name = message.name;
  out.tool_call_id = message.tool_call_id;
  if (message.tool_calls) {
    std::vector<ChildToolCall> calls;
    calls.reserve(message.tool_calls->size());
    for (const auto& call : *message.tool_calls)
      calls.push_back({.id = call.id, .type = "function", .function = {call.name, dump_json(call.arguments)}});
    out.tool_calls = std::move(calls);
  }
  return out;
}

ChatMessage chat_message_from_child(const ChildMessage& message) {
  ChatMessage out;
  out.role = message.role;
  // Text is taken as it is, null leaves the content at its default, and any other JSON is kept as
  // its dumped text so nothing stored is lost.
  if (message.content.is_string()) out.content = message.content.get<std::string>();
  else if (!message.content.is_null()) out.content = dump_json(message.content);
  out.name = message.name;
  out.tool_call_id = message.tool_call_id;
  if (message.tool_calls) {
    std::vector<ToolCallSpec> calls;
    calls.reserve(message.tool_calls->size());
    for (const auto& call : *message.tool_calls) {
      // Arguments that do not parse are passed on as a JSON string holding the raw text, so one
      // bad call does not make the whole history unreadable.
      auto parsed = parse_json_strict(call.function.arguments);
      calls.push_back({call.id, call.function.name, parsed ? std::move(*parsed) : json(call.function.arguments)});
    }
    out.tool_calls = std::move(calls);
  }
  return out;
}

std::vector<ChatMessage> chat_messages_from_child_history(const std::vector<ChildMessage>& history) {
  std::vector<ChatMessage> out;
  out.reserve(history.size());
  for (const auto& message : history) out.push_back(chat_message_from_child(message));
  return out;
}

std::vector<ChildMessage> child_history_from_chat(const std::vector<ChatMessage>& messages) {
  // Keeps the newest messages. With a limit of 160, a history of 200 skips the first 40, and a
  // shorter one is kept whole. The test before the subtraction prevents an unsigned wrap.
  const std::size_t skip = messages.size() > kChildHistoryLimit ? messages.size() - kChildHistoryLimit : 0;
  std::vector<ChildMessage> out;
  out.reserve(messages.size() - skip);
  for (std::size_t i = skip; i < messages.size(); ++i) out.push_back(child_message_from_chat(messages[i]));
  return out;
}

// Lowers the text, keeps ASCII letters and digits, and joins words with single separators: "  My
// Agent__1 " gives "my-agent_1". Text with no letter or digit gives an empty name, which the
// caller must expect.
std::string normalize_agent_name(std::string_view text) {
  const std::string lowered = ascii_lower(trim_whitespace(text));
  const std::string_view input = lowered;
  std::string out;
  bool last_separator = false;
  for (std::size_t at = 0; at < input.size() && out.size() < kAgentNameMax;) {
    const char c = input[at];
    std::size_t width = whitespace_length_at(input, at);
    const bool separator = width > 0 || c == '-' || c == '_';
    // Steps over a whole character, so the bytes of a non-ASCII letter are dropped together. A
    // character cut off at the end may carry the position past the input, which the loop test
    // allows for.
    if (width == 0) width = utf8_length(static_cast<unsigned char>(c));
    at += width;
    if (is_ascii_alnum(c)) {
      out += c;
      last_separator = false;
    } else if (separator) {
      // Drops leading separators and repeats, so the first of a run decides between '-' and '_'. A
      // dropped character does not end the run: "a é b" gives "a-b".
      if (out.empty() || last_separator) continue;
      out += c == '_' ? '_' : '-';
      last_separator = true;
    }
  }
  while (!out.empty() && (out.back() == '-' || out.back() == '_')) out.pop_back();
  return out;
}

// Compares exact bytes, so "Root" does not match. Pass a name that normalize_agent_name has
// already lowered.
bool is_reserved_agent_name(std::string_view name) {
  return name == "all" || name == "root" || name == "self" || name == "parent" || name == "coordinator";
}

// ---- the registry's record operations (lock held) -------------------------------------------

std::filesystem::path child_records_path(const std::filesystem::path& harness_dir, std::string_view parent_session_id) {
  return harness_dir / "children" / (sanitize_session_file_stem(parent_session_id) + ".json");
}

// The pointer leads into the registry, so use it only while the lock is held, and copy the record
// if it is needed afterwards.
ChildSessionRecord* find_child_record(SubagentRegistry& registry, std::string_view child_id) {
  auto it = registry.children.find(child_id);
  return it == registry.children.end() ? nullptr : &it->second;
}

// Judged by the agent entry and not by the stored status: a record that says Running but has no
// entry in memory counts as not running.
bool child_is_running(const SubagentRegistry& registry, const ChildSessionRecord& record) {
  auto entry = registry.agents.find(record.id);
  return entry != registry.agents.end() && entry->second.running;
}

std::optional<SessionPlace> session_place(const SubagentRegistry& registry, std::string_view session_id) {
  // The live agent's entry wins over the stored record. A session found in neither gives none.
  if (auto entry = registry.agents.find(session_id); entry != registry.agents.end())
    return SessionPlace{entry->second.root_session_id, entry->second.path};
  if (auto record = registry.children.find(session_id); record != registry.children.end())
    return SessionPlace{record->second.root_session_id, record->second.path};
  return std::nullopt;
}

std::optional<std::string> child_name_by_id(const SubagentRegistry& registry, std::string_view child_id) {
  auto it = registry.children.find(child_id);
  if (it == registry.children.end()) return std::nullopt;
  return it->second.name;
}

// Reads what is in memory and does not load the children file, so a parent not loaded yet gives an
// empty list. Ids without a record are skipped.
std::vector<std::string> sibling_agent_names(const SubagentRegistry& registry, std::string_view parent_session_id) {
  std::vector<std::string> names;
  auto list = registry.parents.find(parent_session_id);
  if (list == registry.parents.end()) return names;
  for (const auto& id : list->second)
    if (auto name = child_name_by_id(registry, id)) names.push_back(std::move(*name));
  return names;
}

namespace {

// Takes in the records another process added to the parent's file: each one this process
// does not hold joins the parent's list (records held here keep this process's version).
void merge_child_records_file(SubagentRegistry& registry, std::string_view parent_session_id,
                              const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  auto text = read_file_limited(path, kChildRecordsFileLimit);
  if (!text) return;
  auto records = parse_child_records_file(*text);
  // An unreadable file is moved aside first, because persist_child_records goes on to write a new
  // one at the same path.
  if (!records) {
    (void)quarantine_corrupt(path);  // kept beside, as a load does
    return;
  }
  auto& ids = registry.parents[std::string(parent_session_id)];
  for (auto& record : *records) {
    if (registry.children.contains(record.id)) continue;
    ids.push_back(record.id);
    // The key is copied first because the same call moves the record that holds the id.
    std::string id = record.id;
    registry.children.emplace(std::move(id), std::move(record));
  }
}

}  // namespace

// Saves the parent's whole list by reading, merging and rewriting the file; the caller holds the
// registry lock. Without a harness folder, or for a parent with no list, there is nothing to save
// and the result is ok.
Status persist_child_records(SubagentRegistry& registry, std::string_view parent_session_id) {
  if (!registry.harness_dir) return ok();
  if (!registry.parents.contains(parent_session_id)) return ok();
  const auto path = child_records_path(*registry.harness_dir, parent_session_id);
  // Held from before the merge reads the file until the new one is written. Otherwise a record
  // another process added in between would be overwritten and lost.
  auto locked = StoreLock::acquire(path);
  if (!locked) return fail(fmt::format("could not save the child sessions: {}", locked.error()));
  merge_child_records_file(registry, parent_session_id, path);
  // Looked up after the merge, so the list includes the ids just taken in. The contains check
  // above guarantees it exists.
  auto list = registry.parents.find(parent_session_id);
  std::vector<ChildSessionRecord> records;
  records.reserve(list->second.size());
  for (const auto& id : list->second)
    if (const auto* record = find_child_record(registry, id)) records.push_back(*record);
  // A failed write keeps the old file and the records in memory; the next rewrite has them.
  auto written = write_file_atomic(path, write_child_records_file(records),
                                   {.mode = 0600, .parents = ParentFolders::CreatePrivate});
  if (!written) return fail(fmt::format("could not save the child sessions: {}", written.error()));
  return ok();
}

// For callers whose run must go on when the save fails: the error is logged and the records stay
// in memory.
void persist_child_records_or_warn(SubagentRegistry& registry, std::string_view parent_session_id) {
  if (auto saved = persist_child_records(registry, parent_session_id); !saved)
    log::get("torvanel_lib::modules::harness::subagents")->warn("[subagents] {}", saved.error());
}

void ensure_child_record_loaded(SubagentRegistry& registry, std::string_view parent_session_id) {
  // A list in memory marks the parent as loaded, so its file is not read again here. A missing
  // file adds no list, so the next request looks for it again.
  if (registry.parents.contains(parent_session_id) || !registry.harness_dir) return;
  const auto path = child_records_path(*registry.harness_dir, parent_session_id);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;  // missing (or not a file we own)
  auto text = read_file_limited(path, kChildRecordsFileLimit);
  auto records = text ? parse_child_records_file(*text) : Result<std::vector<ChildSessionRecord>>(fail(text.error()));
  if (!records) {
    // Set the damaged file aside, so the next rewrite of this parent cannot destroy it.
    (void)quarantine_corrupt(path);
    return;
  }
  std::vector<std::string> ids;
  ids.reserve(records->size());
  for (auto& record : *records) {
    // A child stored as Running is taken in as Cancelled. A record already in memory is not
    // replaced below, so the status of a child live in this process is left alone.
    if (record.status == ChildSessionStatus::Running) record.status = ChildSessionStatus::Cancelled;
    ids.push_back(record.id);
    if (!registry.children.contains(record.id)) {
      std::string id = record.id;
      registry.children.emplace(std::move(id), std::move(record));
    }
  }
  registry.parents.emplace(std::string(parent_session_id), std::move(ids));
}

// ---- the registry's record operations (taking the lock) -------------------------------------

std::optional<ChildSessionRecord> get_child_record(SubagentRegistry& registry, std::string_view child_id) {
  std::lock_guard lock(registry.mutex);
  if (const auto* record = find_child_record(registry, child_id)) return *record;
  return std::nullopt;
}

// Returns copies in the order of the parent's list, so the caller can use them after the lock is
// gone. An unknown parent gives an empty list.
std::vector<ChildSessionRecord> child_records_of(SubagentRegistry& registry, std::string_view parent_session_id) {
  std::lock_guard lock(registry.mutex);
  ensure_child_record_loaded(registry, parent_session_id);
  std::vector<ChildSessionRecord> out;
  auto list = registry.parents.find(parent_session_id);
  if (list == registry.parents.end()) return out;
  for (const auto& id : list->second)
    if (const auto* record = find_child_record(registry, id)) out.push_back(*record);
  return out;
}

}  // namespace torvanel::harness
