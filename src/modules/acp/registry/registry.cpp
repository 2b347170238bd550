/*
 * Keeps the stored agents and the switched-off ids in step with two JSON files, and holds live
 * connections and pending permission answers in memory. Each read of the agent list goes through
 * load_stored_agents, which rereads a file when its stamp has changed. Each change takes the
 * file's store lock, reloads, applies a callback and writes the whole file. The file side is
 * guarded by mutex_ and the live side by live_mutex_; no method holds both, so slow file work
 * cannot delay an answer to a question.
 */
#include "modules/acp/registry/registry.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/store_lock.hpp"
#include "core/text.hpp"

namespace torvanel::acp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "torvanel_lib::modules::acp::registry";
// Far above any list a person keeps; a larger file is not ours to parse.
constexpr std::size_t kFileLimit = 16u << 20;
constexpr AtomicWriteOptions kPrivateFile{.mode = 0600, .parents = ParentFolders::CreatePrivate};

// A store file's text: none when it is missing (nothing to keep), or an error when it is
// there but cannot be read as UTF-8 text. A folder or a device in its place is reported as
// missing: no write could destroy it, so there is nothing to set aside.
struct StoreText {
  // Never set together with `damaged`: a read fills one of them, or neither when the file counts
  // as missing.
  std::optional<std::string> text;
  bool damaged = false;
};

StoreText read_store_text(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return {};
  auto text = read_file_limited(path, kFileLimit);
  // A failed read is damage only for a regular file. is_regular_file follows links, so a dangling
  // link, which passes the check above, still counts as missing.
  if (!text) return {.damaged = fs::is_regular_file(path, ec)};
  if (!is_valid_utf8(*text)) return {.damaged = true};
  return {.text = std::move(*text)};
}

Result<std::vector<AcpAgentEntry>> parse_agents(std::string_view text) {
  return jsonread::read<std::vector<AcpAgentEntry>>(TRY(parse_json_strict(text)));
}

// Repeated ids collapse in the set: ["b","a","b"] becomes {a, b}, and the next write stores it
// that way.
Result<std::set<std::string>> parse_disabled(std::string_view text) {
  json value = TRY(parse_json_strict(text));
  auto ids = TRY(jsonread::read<std::vector<std::string>>(value));
  return std::set<std::string>(ids.begin(), ids.end());
}

// Sets a damaged file aside once, right before the write that replaces it.
void set_aside_if_damaged(const fs::path& path, bool& damaged) {
  if (!damaged) return;
  // Cleared whether or not the move works: a failed move is logged, not retried, and does not stop
  // the caller's write.
  damaged = false;
  if (auto moved = quarantine_corrupt(path))
    log::get(kLogTarget)->warn("[acp] kept the unreadable {} as {}", path.filename().string(), moved->string());
  else log::get(kLogTarget)->warn("[acp] could not set {} aside: {}", path.string(), moved.error());
}

// The log line gets the full path, the returned error only the file name.
Status write_private(const fs::path& path, const ordered_json& value) {
  auto written = write_file_atomic(path, dump_json_pretty(value), kPrivateFile);
  if (!written) {
    log::get(kLogTarget)->warn("[acp] could not write {}: {}", path.string(), written.error());
    return fail(fmt::format("could not save {}: {}", path.filename().string(), written.error()));
  }
  return ok();
}

// The caller must keep the returned lock in a local until its write is done; dropping it earlier
// would let another process write between the reload and the save.
Result<StoreLock> lock_file(const fs::path& path) {
  auto locked = StoreLock::acquire(path);
  if (!locked) return fail(fmt::format("could not save {}: {}", path.filename().string(), locked.error()));
  return locked;
}

bool is_kept_folder_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

// Anything but an object, null and arrays included, is refused here with an error that names the
// expected type.
Result<AcpAgentEntry> read_agent_entry(const json& value) {
  if (!value.is_object()) return fail(jsonread::invalid_type(value, "struct AcpAgentEntry"));
  return jsonrecord::read<AcpAgentEntry>(value);
}

ordered_json to_json(const AcpAgentListItem& item) {
  ordered_json out = jsonrecord::write(item.entry);
  // Added to the listing only: the switch is kept in the disabled file, not in the stored entry.
  out["enabled"] = item.enabled;
  return out;
}

std::shared_ptr<AcpRegistry> acp_registry_new() { return std::make_shared<AcpRegistry>(); }

fs::path acp_disabled_path(const fs::path& agents_file) {
  fs::path out = agents_file;
  if (out.has_filename()) out.remove_filename();
  return out / "acp_disabled.json";
}

AcpAgentEntry builtin_self_agent() {
  std::error_code ec;
  // The link gives the path of the running executable. If it cannot be read, the command falls
  // back to the bare program name.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  AcpAgentEntry self;
  self.id = kBuiltinAgentId;
  self.name = "Torvanel Self ACP";
  self.description = "Built-in Torvanel headless JSON-RPC ACP agent (--acp).";
  self.command = ec || exe.empty() ? std::string("torvanel") : utf8_lossy(exe.native());
  self.args = {"--acp"};
  self.builtin = true;
  return self;
}

std::optional<fs::path> agent_install_root() {
  fs::path data = app_dirs::data_dir();
  if (data.empty()) return std::nullopt;
  return data / "acp-agents";
}

std::string agent_folder_name(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  // Walks UTF-8 bytes. A continuation byte (10xxxxxx) adds nothing, so only a character's lead
  // byte yields "_": "é" is C3 A9 and gives one "_", and "a/b é" becomes "a_b__".
  for (char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) out.push_back(is_kept_folder_char(c) ? c : '_');
    else if ((byte & 0xC0) != 0x80) out.push_back('_');  // one per character, not per byte
  }
  return out;
}

std::optional<fs::path> agent_install_dir(std::string_view id) {
  std::string name = agent_folder_name(id);
  // Dots pass the character filter, so "." and ".." must be refused here: joined to the root they
  // would name the root itself or its parent. A "/" has already become "_", so the name is always
  // a single component.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto root = agent_install_root();
  if (!root) return std::nullopt;
  return *root / name;
}

// ---- The agent list -------------------------------------------------------------------------

void AcpRegistry::ensure_agents_path() { ensure_agents_path(app_dirs::data_dir() / "harness" / "acp_agents.json"); }

void AcpRegistry::ensure_agents_path(fs::path agents_file) {
  std::lock_guard lock(mutex_);
  // Only the first path counts, which lets every command call this without moving a registry
  // already in use.
  if (!agents_path_) agents_path_ = std::move(agents_file);
}

std::optional<fs::path> AcpRegistry::agents_path() const {
  std::lock_guard lock(mutex_);
  return agents_path_;
}

// The caller holds mutex_. The two files have separate stamps, so a change to one does not reread
// the other.
void AcpRegistry::load_stored_agents() {
  // Without the path nothing is read, so a later call with the path still reads both files.
  if (!agents_path_) return;
  // Each stamp is taken before its read: a file replaced in between is read again next time.
  if (agents_stamp_.changed(*agents_path_)) {
    agents_stamp_.take(*agents_path_);
    // Emptied before the read, so a missing or unreadable file leaves no agents from the earlier
    // load behind.
    agents_.clear();
    auto agents_text = read_store_text(*agents_path_);
    agents_damaged_ = agents_text.damaged;
    if (agents_text.text) {
      if (auto entries = parse_agents(*agents_text.text)) {
        for (auto& e : *entries) agents_.insert_or_assign(e.id, std::move(e));  // a later element wins
      } else {
        // The text was readable but is not a valid agent list; the flag makes the next write move
        // the file aside first.
        agents_damaged_ = true;
        log::get(kLogTarget)->warn("[acp] ignoring unreadable acp_agents.json: {}", entries.error());
      }
    }
    // Agents saved before the path was known are in no file yet: the file's own win.
    for (const auto& [id, entry] : unwritten_agents_) agents_.try_emplace(id, entry);
  }
  const fs::path disabled_file = acp_disabled_path(*agents_path_);
  if (disabled_stamp_.changed(disabled_file)) {
    disabled_stamp_.take(disabled_file);
    disabled_.clear();
    auto disabled_text = read_store_text(disabled_file);
    disabled_damaged_ = disabled_text.damaged;
    if (disabled_text.text) {
      if (auto ids = parse_disabled(*disabled_text.text)) {
        disabled_ = std::move(*ids);
      } else {
        disabled_damaged_ = true;
        log::get(kLogTarget)->warn("[acp] ignoring unreadable acp_disabled.json: {}", ids.error());
      }
    }
  }
}

Status AcpRegistry::change_agents(const std::function<void()>& change) {
  if (!agents_path_) {
    change();
    // A copy of the whole map, not a log of additions: an agent saved and then removed before the
    // path is known is absent here too and does not come back at the load.
    unwritten_agents_ = agents_;
    return ok();
  }
  auto locked = TRY(lock_file(*agents_path_));
  // Must come after the store lock: `change` then works on what other processes last wrote, and
  // the save below does not drop their agents.
  load_stored_agents();
  change();
  set_aside_if_damaged(*agents_path_, agents_damaged_);
  ordered_json list = ordered_json::array();
  for (const auto& [id, entry] : agents_) list.push_back(jsonrecord::write(entry));
  auto written = write_private(*agents_path_, list);
  // A failed write is not kept: the next read takes the file as it is.
  if (written) {
    // Taken after our own write, so the next load does not mistake it for a foreign change and
    // reread the file.
    agents_stamp_.take(*agents_path_);
    unwritten_agents_.clear();
  } else {
    agents_stamp_.clear();
  }
  return written;
}

Status AcpRegistry::change_disabled(const std::function<void()>& change) {
  if (!agents_path_) {
    change();
    return ok();
  }
  const fs::path path = acp_disabled_path(*agents_path_);
  auto locked = TRY(lock_file(path));
  load_stored_agents();
  change();
  set_aside_if_damaged(path, disabled_damaged_);
  // Written on every call, even when `change` altered nothing.
  ordered_json ids = ordered_json::array();
  for (const auto& id : disabled_) ids.push_back(id);  // the set keeps byte order
  auto written = write_private(path, ids);
  if (written) disabled_stamp_.take(path);
  else disabled_stamp_.clear();
  return written;
}

std::vector<AcpAgentEntry> AcpRegistry::all_agents() {
  load_stored_agents();
  std::map<std::string, AcpAgentEntry> merged;
  auto self = builtin_self_agent();
  merged.emplace(self.id, std::move(self));
  // Overwrites by id, which is how a stored agent takes the built-in one's place.
  for (const auto& [id, entry] : agents_) merged.insert_or_assign(id, entry);
  std::vector<AcpAgentEntry> out;
  out.reserve(merged.size());
  for (auto& [id, entry] : merged) out.push_back(std::move(entry));
  // The map yields id order and the sort is stable, so agents sharing a name stay ordered by id:
  // ids "x" and "a", both named "Bot", come out as "a", "x".
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

std::vector<AcpAgentListItem> AcpRegistry::list_acp_agents() {
  std::lock_guard lock(mutex_);
  std::vector<AcpAgentListItem> out;
  for (auto& entry : all_agents()) {
    const bool enabled = !disabled_.contains(entry.id);
    out.push_back({std::move(entry), enabled});
  }
  return out;
}

std::optional<AcpAgentEntry> AcpRegistry::find_acp_agent(std::string_view id) {
  std::lock_guard lock(mutex_);
  for (auto& entry : all_agents())
    if (entry.id == id) return std::move(entry);
  return std::nullopt;
}

Result<AcpAgentEntry> AcpRegistry::save_acp_agent(AcpAgentEntry entry) {
  // Copied out before entry.id is overwritten. Only the id is stored trimmed; the command is
  // trimmed just for the empty check and kept as given.
  std::string id(trim_whitespace(entry.id));
  if (id.empty()) return fail(std::string(kAgentIdEmpty));
  if (trim_whitespace(entry.command).empty()) return fail(std::string(kAgentCommandEmpty));
  entry.id = std::move(id);
  entry.builtin = false;
  std::lock_guard lock(mutex_);
  TRY_STATUS(change_agents([&] { agents_.insert_or_assign(entry.id, entry); }));
  return entry;
}

Result<AcpAgentListItem> AcpRegistry::set_acp_agent_enabled(std::string_view id, bool enabled) {
  // Must run before the guard below: find_acp_agent locks mutex_ itself, and a std::mutex cannot
  // be locked twice by one thread.
  auto found = find_acp_agent(id);
  if (!found) return fail(fmt::format(fmt::runtime(kUnknownAgentSwitch), id));
  std::lock_guard lock(mutex_);
  TRY_STATUS(change_disabled([&] {
    if (enabled) disabled_.erase(std::string(id));
    else disabled_.insert(std::string(id));
  }));
  return AcpAgentListItem{std::move(*found), enabled};
}

Result<bool> AcpRegistry::remove_acp_agent(std::string_view id) {
  std::lock_guard lock(mutex_);
  load_stored_agents();
  if (!agents_.contains(std::string(id))) return false;  // nothing written
  bool removed = false;
  // change_agents reloads under the store lock, and another process may have removed the agent
  // since the check above, so the answer comes from the erase itself.
  TRY_STATUS(change_agents([&] { removed = agents_.erase(std::string(id)) > 0; }));
  return removed;
}

// ---- Connections and permission questions ---------------------------------------------------

std::shared_ptr<AcpClient> AcpRegistry::get_acp_client(std::string_view key) const {
  std::lock_guard lock(live_mutex_);
  auto it = clients_.find(key);
  return it == clients_.end() ? nullptr : it->second;
}

void AcpRegistry::put_acp_client(std::string key, std::shared_ptr<AcpClient> client) {
  // Locals are destroyed in reverse order, so declaring this ahead of the guard is what makes it
  // outlive the lock. If it was the last owner, the client's destructor runs without live_mutex_.
  std::shared_ptr<AcpClient> replaced;  // dropped after the lock is released
  std::lock_guard lock(live_mutex_);
  auto& slot = clients_[std::move(key)];
  replaced = std::exchange(slot, std::move(client));
}

std::vector<std::shared_ptr<AcpClient>> AcpRegistry::take_all_clients() {
  std::vector<std::shared_ptr<AcpClient>> all;
  std::lock_guard lock(live_mutex_);
  all.reserve(clients_.size());
  for (auto& [key, client] : clients_) all.push_back(std::move(client));
  clients_.clear();
  return all;
}

void AcpRegistry::plant_permission(std::string request_id, PermissionAnswer answer) {
  PermissionAnswer replaced;  // answered after the lock is released
  std::lock_guard lock(live_mutex_);
  // A new id gets an empty answer, so `replaced` stays empty and does nothing. For a repeated id
  // the exchange moves the old continuation out, and its refusal runs when `replaced` is
  // destroyed.
  auto [it, added] = pending_permissions_.try_emplace(std::move(request_id));
  replaced = std::exchange(it->second, std::move(answer));
}

std::future<bool> AcpRegistry::plant_permission_waiter(std::string request_id) {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  // PermissionAnswer runs its continuation at most once, so set_value is not called twice.
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  plant_permission(std::move(request_id), PermissionAnswer([answer](bool allow) { answer->set_value(allow); }));
  return future;
}

bool AcpRegistry::resolve_permission(std::string_view request_id, bool allow) {
  PermissionAnswer answer;
  {
    std::lock_guard lock(live_mutex_);
    auto it = pending_permissions_.find(request_id);
    if (it == pending_permissions_.end()) return false;
    answer = std::move(it->second);
    // Taking and erasing under one lock lets only one of two competing callers answer; the other
    // gets false. The erased element has been moved from, so its destructor sends no refusal.
    pending_permissions_.erase(it);
  }
  // The continuation only hands the answer on; a waiting side that has gone never reads it.
  answer.answer(allow);
  return true;
}

std::size_t AcpRegistry::pending_permission_count() const {
  std::lock_guard lock(live_mutex_);
  return pending_permissions_.size();
}

// Returns a copy, so a later set_limits does not alter limits a caller already holds.
AcpLimits AcpRegistry::limits() const {
  std::lock_guard lock(live_mutex_);
  return limits_;
}

void AcpRegistry::set_limits(AcpLimits limits) {
  std::lock_guard lock(live_mutex_);
  limits_ = limits;
}

}  // namespace torvanel::acp
