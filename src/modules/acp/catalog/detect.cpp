/*
 * Turns catalogue entries into agents that can be started from programs already on the machine.
 * For each entry not yet configured, detect_catalog_agents tries the names from candidate_commands
 * until one resolves, drops programs an earlier entry took, and works out the command to store.
 * probe_version then runs the program, and version_from_output reads its answer. A failed probe
 * leaves the version empty but keeps the agent.
 */
#include "modules/acp/catalog/detect.hpp"

#include <algorithm>

#include "core/process.hpp"
#include "core/text.hpp"

namespace torvanel::acp {

namespace {

// ASCII ranges are spelled out, so the locale has no say and bytes above 127 end a version.
bool version_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

ordered_json to_json(const DetectedAgent& a) {
  ordered_json out = ordered_json::object();
  out["catalogId"] = a.catalog_id;
  out["name"] = a.name;
  out["command"] = a.command;
  if (a.version) out["version"] = *a.version;
  out["args"] = a.args;
  return out;
}

std::vector<std::string> candidate_commands(const CatalogEntry& entry) {
  std::vector<std::string> names;
  const auto& d = entry.distribution;
  if (d.npx) {
    for (const auto& row : kKnownAgentCommands)
      if (row.catalog_id == entry.id)
        for (auto name : row.names) names.emplace_back(name);
    // The package's own bin name: the package name without its "@version" (a pinned name is
    // never a program name) and without its scope.
    if (auto parsed = parse_npm_package_spec(d.npx->package)) names.push_back(executable_stem(parsed->first));
    else names.push_back(executable_stem(d.npx->package));
  }
  if (d.uvx) {
    if (auto parsed = parse_python_package_spec(d.uvx->package)) names.push_back(executable_stem(parsed->first));
    else names.push_back(executable_stem(d.uvx->package));
  }
  if (const auto* target = binary_target_for_platform(d)) names.push_back(executable_stem(target->cmd));
  // std::unique drops only neighbouring repeats, so the sort must come first. It also sets the
  // order in which detection tries names: for codex-acp, "codex" comes before "codex-acp",
  // whatever the table's order.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // Removes the empty second names of the table.
  std::erase_if(names, [](const std::string& n) { return n.empty(); });
  return names;
}

// For "tool v1.4.2-beta (x)", "tool" has no digit and is passed over; in "v1.4.2-beta" the run
// starts at "1" and gives "1.4.2-beta". In "build 2024 1.0" the run "2024" has no dot, so the next
// word gives "1.0".
std::optional<std::string> version_from_output(std::string_view output) {
  std::string_view line = output.substr(0, output.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.empty() || !is_valid_utf8(line)) return std::nullopt;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t end = i;
    while (end < line.size() && !is_space(line[end])) ++end;
    std::string_view word = line.substr(i, end - i);
    // Moved on before the checks below, so each continue goes to the next word. Trailing blanks
    // give an empty word, which holds no digit.
    i = end;
    // Only the run from a word's first digit counts: "node20/1.2.3" yields "20", stops at the
    // slash and is skipped whole.
    auto digit = word.find_first_of("0123456789");
    if (digit == std::string_view::npos) continue;
    std::size_t stop = digit;
    while (stop < word.size() && version_char(word[stop])) ++stop;
    auto run = word.substr(digit, stop - digit);
    if (run.find('.') != std::string_view::npos) return std::string(run);
  }
  return std::nullopt;
}

std::optional<std::string> probe_version(const std::string& program) {
  ProcessSpec spec = build_program_command(program, {"--version"});
  spec.timeout = version_probe_limit();
  spec.stdout_cap = 8 * 1024;
  spec.stderr_cap = 8 * 1024;
  // Whatever the program left running may hold its output open; it is not waited for.
  spec.drain_after_exit = std::chrono::milliseconds(200);
  auto run = run_process(spec);
  // The exit code is not looked at, and only standard output is read for a version.
  if (!run || run->timed_out) return std::nullopt;
  return version_from_output(run->out);
}

std::vector<DetectedAgent> detect_catalog_agents(const std::vector<CatalogEntry>& entries,
                                                 const std::vector<std::string>& configured_ids) {
  std::vector<DetectedAgent> out;
  std::vector<std::string> seen_paths;
  for (const auto& entry : entries) {
    if (std::find(configured_ids.begin(), configured_ids.end(), entry.id) != configured_ids.end()) continue;
    std::optional<std::filesystem::path> found;
    std::string found_name;
    for (const auto& name : candidate_commands(entry)) {
      // The assignment is the test: a miss sets found back to empty, and the first name that
      // resolves wins.
      if ((found = resolve_agent_executable(name))) {
        found_name = name;
        break;
      }
    }
    if (!found) continue;
    std::string path = utf8_lossy(found->native());
    // Compared without ASCII case. A repeated path drops the entry; its remaining names are not
    // tried.
    if (std::any_of(seen_paths.begin(), seen_paths.end(), [&](const auto& p) { return ascii_iequals(p, path); }))
      continue;
    seen_paths.push_back(path);

    DetectedAgent agent{entry.id, entry.name, path, std::nullopt, distribution_args(entry)};
    const auto& npx = entry.distribution.npx;
    // When the hit was the plain "codex" or "claude" name, the stored command becomes npx with the
    // entry's package, so npx "-y" comes before the package and its arguments. Without npx the
    // found path stays.
    if ((found_name == "codex" || found_name == "claude") && npx) {
      if (auto npx_path = resolve_agent_executable("npx")) {
        agent.command = utf8_lossy(npx_path->native());
        agent.args = {"-y", npx->package};
        agent.args.insert(agent.args.end(), npx->args.begin(), npx->args.end());
      }
    }
    // Asks the program that was found, even when agent.command now names npx.
    agent.version = probe_version(path);
    out.push_back(std::move(agent));
  }
  return out;
}

}  // namespace torvanel::acp
