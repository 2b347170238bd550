#pragma once
// The external-agent registry: the user's stored ACP agents (acp_agents.json), the ids the
// user switched off (acp_disabled.json), the built-in agent that runs this program in its
// --acp mode, the live agent connections and the permission questions agents wait on. One
// value for the whole run, registered as shared state.
//
// The two files are read by the first operation that runs once the path is known, and again
// whenever another process has replaced one since. A change holds the file's store lock from
// reading the file as it is on disk to writing it, so changes made by several processes at
// once are all kept; a change that cannot be saved is an error. Both are written whole
// through a temporary file, mode 0600 (an agent's `env` often holds API keys) in a 0700
// folder. A file that exists but cannot be read or parsed counts as empty, as before, but is
// set aside as "<name>.corrupt-<ms>" before the next write replaces it, so one bad element
// no longer costs every stored agent.
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/store_lock.hpp"
#include "modules/acp/client/limits.hpp"
#include "modules/acp/registry/agent_entry.hpp"

namespace torvanel::acp {

// A live connection to an agent process; built by the client side, only held here.
class AcpClient;

// The one answer to a permission question: a continuation run once with the user's yes or
// no. One dropped unanswered (replaced, or the registry gone) answers no. The question holds
// no thread while it waits.
class PermissionAnswer {
 public:
  PermissionAnswer() = default;
  explicit PermissionAnswer(std::function<void(bool)> deliver) : deliver_(std::move(deliver)) {}
  PermissionAnswer(PermissionAnswer&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  PermissionAnswer& operator=(PermissionAnswer&& other) noexcept {
    if (this != &other) {
      answer(false);
      deliver_ = std::exchange(other.deliver_, nullptr);
    }
    return *this;
  }
  PermissionAnswer(const PermissionAnswer&) = delete;
  PermissionAnswer& operator=(const PermissionAnswer&) = delete;
  ~PermissionAnswer() { answer(false); }

  void answer(bool allow) {
    if (auto deliver = std::exchange(deliver_, nullptr)) deliver(allow);
  }

 private:
  std::function<void(bool)> deliver_;
};

inline constexpr std::string_view kBuiltinAgentId = "torvanel-self";
inline constexpr std::string_view kAgentIdEmpty = "ACP agent id cannot be empty";
inline constexpr std::string_view kAgentCommandEmpty = "ACP agent command cannot be empty";
// An id that names no agent, in the three wordings their callers answer: switching on or
// off, starting a turn, and probing or signing in.
inline constexpr std::string_view kUnknownAgentSwitch = "Unknown ACP agent `{}`";
inline constexpr std::string_view kUnknownAgentTurn = "Unknown ACP agent '{}'";
inline constexpr std::string_view kUnknownAgentProbe = "Unknown ACP agent id";

class AcpRegistry {
 public:
  static constexpr std::string_view kStateName = "AcpRegistry";

  // Sets the path of acp_agents.json to <data folder>/harness/acp_agents.json unless it is
  // already set. Every entry point that uses the agent list calls it first.
  void ensure_agents_path();
  // The same with the path given (tests; the first path set stays).
  void ensure_agents_path(std::filesystem::path agents_file);
  std::optional<std::filesystem::path> agents_path() const;

  // Every agent the user can pick, the built-in one included (a stored agent with its id takes
  // its place), sorted by name in byte order, each with `enabled`.
  std::vector<AcpAgentListItem> list_acp_agents();
  // The agent with exactly this id, built-in included; disabled agents are found too.
  std::optional<AcpAgentEntry> find_acp_agent(std::string_view id);
  // Stores the entry under its trimmed id with `builtin` false and writes the file; answers
  // the entry as stored, or the write's error.
  Result<AcpAgentEntry> save_acp_agent(AcpAgentEntry entry);
  // Switches a known agent on or off and writes the disabled file (on every call).
  Result<AcpAgentListItem> set_acp_agent_enabled(std::string_view id, bool enabled);
  // True when a stored agent had exactly this id (then the file is written); the id stays in
  // the disabled set.
  Result<bool> remove_acp_agent(std::string_view id);

  // The connections, keyed "<chat session id>::<agent id>".
  std::shared_ptr<AcpClient> get_acp_client(std::string_view key) const;
  void put_acp_client(std::string key, std::shared_ptr<AcpClient> client);

  // Every connection, taken out (the map left empty): the exit clean-up's first step.
  std::vector<std::shared_ptr<AcpClient>> take_all_clients();

  // Registers a permission question under `request_id` (a question planted twice under one
  // id replaces the first, whose answer is then a refusal, given outside the lock).
  void plant_permission(std::string request_id, PermissionAnswer answer);
  // The same with a future for the waiting side.
  std::future<bool> plant_permission_waiter(std::string request_id);
  // Takes the question out and answers it (outside the lock): true when it was pending, also
  // when its waiting side has gone. Never waits for file work.
  bool resolve_permission(std::string_view request_id, bool allow);
  std::size_t pending_permission_count() const;

  // The time limits of the connections the turn commands open.
  AcpLimits limits() const;
  void set_limits(AcpLimits limits);

 private:
  void load_stored_agents();  // lock held
  // Lock held: `change` applied to the file as it is now, under its store lock, and saved.
  Status change_agents(const std::function<void()>& change);
  Status change_disabled(const std::function<void()>& change);
  std::vector<AcpAgentEntry> all_agents();  // lock held, sorted by name

  mutable std::mutex mutex_;  // the path, the agents, the disabled set and the files
  std::optional<std::filesystem::path> agents_path_;
  std::map<std::string, AcpAgentEntry> agents_;
  // The agents as they stood while no path was known (kept in memory only); each read of the
  // file adds those it lacks, until a write of the file holds them.
  std::map<std::string, AcpAgentEntry> unwritten_agents_;
  std::set<std::string> disabled_;
  StoreStamp agents_stamp_;  // the files as last read or written
  StoreStamp disabled_stamp_;
  // A file found damaged at the load, to be set aside before its next write.
  bool agents_damaged_ = false;
  bool disabled_damaged_ = false;

  // The live members never wait behind file work: answering a permission question is
  // in-memory work on the dispatching thread.
  mutable std::mutex live_mutex_;
  std::map<std::string, std::shared_ptr<AcpClient>, std::less<>> clients_;
  std::map<std::string, PermissionAnswer, std::less<>> pending_permissions_;
  AcpLimits limits_;
};

// A new, empty registry: no path, nothing loaded.
std::shared_ptr<AcpRegistry> acp_registry_new();

// acp_disabled.json beside the given acp_agents.json (the last component replaced; a path
// without one gets it appended).
std::filesystem::path acp_disabled_path(const std::filesystem::path& agents_file);

// The built-in agent, made afresh: this program's own path with "--acp".
AcpAgentEntry builtin_self_agent();

// Where catalogue agents are installed: <data folder>/acp-agents.
std::optional<std::filesystem::path> agent_install_root();
// The id with every character other than an ASCII letter, digit, "+", "-", "." or "_"
// replaced by one "_" (one per character, also outside ASCII).
std::string agent_folder_name(std::string_view id);
// The install folder of an agent id, or none when its folder name is "", "." or "..".
std::optional<std::filesystem::path> agent_install_dir(std::string_view id);

}  // namespace torvanel::acp
