#pragma once
// The records of the external-agent list: one configured agent as it is stored, listed and
// saved, the listing record with its `enabled` flag, and the request of an agent turn. Each
// record's field table drives both its writer and its strict reader.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "modules/harness/model_router/provider_settings.hpp"

namespace torvanel::acp {

// One configured external agent. `id` is the list's key, compared byte for byte.
struct AcpAgentEntry {
  std::string id;
  std::string name;  // the listing is sorted by it
  std::string description;
  std::string command;  // the program that starts the agent
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // extra environment of the agent process
  bool builtin = false;                    // true only for the built-in agent
  std::optional<std::string> catalog_id;   // the catalogue entry it was installed from
  std::optional<std::string> version;      // installed version, for catalogue agents
};

// Required: id, name, description, command. args, env and builtin keep their defaults when
// absent (a value that is there, null included, must read as its type); catalogId and
// version read null as absent and are never written as null. Unknown keys are ignored.
constexpr auto json_fields(jsonrecord::Of<AcpAgentEntry> r) {
  using R = AcpAgentEntry;
  return r.table("AcpAgentEntry", r.field("id", &R::id), r.field("name", &R::name),
                 r.field("description", &R::description), r.field("command", &R::command), r.given("args", &R::args),
                 r.given("env", &R::env), r.given("builtin", &R::builtin), r.field("catalogId", &R::catalog_id),
                 r.field("version", &R::version));
}

// An entry read from a JSON object only (the array form of records is not accepted for it),
// wherever it is read: a file element, the `entry` argument.
Result<AcpAgentEntry> read_agent_entry(const json& value);

// The listing record: the entry's keys in order, then `enabled`.
struct AcpAgentListItem {
  AcpAgentEntry entry;
  bool enabled = true;
};
ordered_json to_json(const AcpAgentListItem& item);

// The `request` argument of an agent turn.
struct AcpTurnRequest {
  std::string session_id;
  std::string agent_id;
  std::string prompt;
  std::optional<std::string> workspace_root;
  std::optional<harness::PermissionMode> permission_mode;
  std::optional<std::string> acp_session_id;
  // The built-in agent's model, read like the native turn request's; other agents never
  // receive them.
  std::optional<std::string> model_id;
  std::optional<std::string> provider;
  std::optional<harness::LocalProviderSettings> local_settings;
};

// sessionId, agentId and prompt required; the others absent or null for none; unknown keys
// ignored. Only ever read.
constexpr auto json_fields(jsonrecord::Of<AcpTurnRequest> r) {
  using R = AcpTurnRequest;
  return r.table("AcpTurnRequest", r.field("sessionId", &R::session_id), r.field("agentId", &R::agent_id),
                 r.field("prompt", &R::prompt), r.field("workspaceRoot", &R::workspace_root),
                 r.field("permissionMode", &R::permission_mode), r.field("acpSessionId", &R::acp_session_id),
                 r.field("modelId", &R::model_id), r.field("provider", &R::provider),
                 r.field("localSettings", &R::local_settings));
}

}  // namespace torvanel::acp

namespace torvanel::jsonread {
template <>
struct Reader<acp::AcpAgentEntry> {
  static Result<acp::AcpAgentEntry> read(const json& value) { return acp::read_agent_entry(value); }
};
}  // namespace torvanel::jsonread
