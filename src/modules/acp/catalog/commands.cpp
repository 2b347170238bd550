/*
 * Answers the page's catalogue commands by joining two sources: the entries load_catalog returns
 * and the user's agents in the registry. Both listing and detection compare the two through
 * catalog_key, so an agent saved under another id still counts for the entry it came from. The
 * handlers get the registry from agent_list, and TRY ends them at the first error. Adding a
 * detected agent runs detection again and saves what that finds, not anything the page sent beyond
 * the id.
 */
#include "modules/acp/catalog/commands.hpp"

#include <fmt/format.h>

#include "core/process.hpp"
#include "modules/acp/catalog/catalog.hpp"
#include "modules/acp/catalog/detect.hpp"
#include "modules/acp/registry/commands.hpp"
#include "modules/acp/registry/registry.hpp"

namespace torvanel::acp {

namespace {

// The catalogue id each user agent stands for: its catalogId, else its own id.
const std::string& catalog_key(const AcpAgentEntry& agent) { return agent.catalog_id ? *agent.catalog_id : agent.id; }

std::vector<std::string> configured_ids(AcpRegistry& registry) {
  std::vector<std::string> ids;
  for (const auto& item : registry.list_acp_agents()) ids.push_back(catalog_key(item.entry));
  return ids;
}

// Switches on the variant's index, so the cases depend on the order of alternatives in
// DistributionChoice. Reordering them would change the answers without a compile error.
std::string_view readiness(const DistributionChoice& choice) {
  switch (choice.index()) {
    case 1: return "ready";
    case 2: return find_program("npm") ? "ready" : "needs-node";
    case 3: return find_program("uv") ? "ready" : "needs-uv";
    default: return "no-build";
  }
}

ordered_json catalog_view(const CatalogEntry& e, const std::vector<AcpAgentListItem>& agents) {
  // The entry's descriptive keys in their order; how it runs here replaces its distribution.
  ordered_json out = to_json(e);
  out.erase("distribution");
  auto choice = select_distribution(e);
  if (auto kind = distribution_kind(choice)) out["kind"] = *kind;
  out["readiness"] = readiness(choice);
  const auto* binary = std::get_if<BinaryChoice>(&choice);
  // False for npm and uv choices too, since the checksum belongs to a binary target.
  out["checksummed"] = binary != nullptr && binary->target->sha256.has_value();
  // Several user agents may stand for one entry; the first in list order is reported. With none,
  // both installed keys stay absent.
  for (const auto& item : agents) {
    if (catalog_key(item.entry) != e.id) continue;
    out["installedAgentId"] = item.entry.id;
    if (item.entry.version) out["installedVersion"] = *item.entry.version;
    break;
  }
  return out;
}

}  // namespace

Result<ordered_json> acp_catalog_list(const host::Invocation& inv) {
  auto refresh = TRY(inv.arg<std::optional<bool>>("refresh"));
  auto registry = TRY(agent_list(inv));
  auto loaded = load_catalog(refresh.value_or(false));
  // Read once, after the catalogue load that may take a while, so every entry is compared with the
  // same list.
  auto agents = registry->list_acp_agents();
  ordered_json views = ordered_json::array();
  for (const auto& entry : loaded.agents) views.push_back(catalog_view(entry, agents));
  ordered_json out = ordered_json::object();
  out["agents"] = std::move(views);
  if (loaded.fetched_at) out["fetchedAt"] = *loaded.fetched_at;
  out["offline"] = loaded.offline;
  // A load problem does not fail the command: its text travels beside whatever entries were
  // loaded.
  if (loaded.error) out["error"] = *loaded.error;
  return out;
}

Result<json> acp_catalog_remove(const host::Invocation& inv) {
  auto id = TRY(inv.arg<std::string>("agentId"));
  auto registry = TRY(agent_list(inv));
  // The registry goes first: if it refuses, TRY returns before the folder is touched, and no
  // listed agent loses its files.
  bool removed = TRY(registry->remove_acp_agent(id));
  // agent_install_dir names a folder directly inside acp-agents (never "", "." or ".."), and
  // remove_all takes links away without following them, so nothing outside that folder goes.
  if (auto dir = agent_install_dir(id)) {
    // A failed deletion is ignored; the answer only tells what the registry did.
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
  }
  return json(removed);
}

Result<ordered_json> acp_detect_agents(const host::Invocation& inv) {
  auto registry = TRY(agent_list(inv));
  auto loaded = load_catalog(false);
  ordered_json out = ordered_json::array();
  for (const auto& agent : detect_catalog_agents(loaded.agents, configured_ids(*registry)))
    out.push_back(to_json(agent));
  return out;
}

Result<ordered_json> acp_add_detected_agent(const host::Invocation& inv) {
  auto id = TRY(inv.arg<std::string>("agentId"));
  auto registry = TRY(agent_list(inv));
  auto entry = TRY(find_catalog_entry(id));
  // Passing a single entry keeps the lookup and the version probe to this one agent.
  auto detected = detect_catalog_agents({entry}, configured_ids(*registry));
  if (detected.empty()) return fail(fmt::format("`{}` is no longer on PATH", id));
  auto& found = detected.front();
  AcpAgentEntry agent;
  agent.id = found.catalog_id;
  agent.name = found.name;
  agent.description = fmt::format("Detected on this device ({})", found.command);
  agent.command = found.command;
  agent.args = found.args;
  agent.catalog_id = found.catalog_id;
  agent.version = found.version;
  auto saved = TRY(registry->save_acp_agent(std::move(agent)));
  // Enabling uses the id of the saved entry, so the save has to come first.
  return to_json(TRY(registry->set_acp_agent_enabled(saved.id, true)));
}

}  // namespace torvanel::acp
