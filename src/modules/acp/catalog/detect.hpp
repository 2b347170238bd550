#pragma once
// Detection of catalogue agents the user already has: for each catalogue entry not yet in the
// agent list, the program names it could go by are looked up on PATH (and the usual per-user
// bin folders), and a found program is asked for its version. Nothing is installed.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "modules/acp/catalog/catalog.hpp"

namespace torvanel::acp {

struct DetectedAgent {
  std::string catalog_id;
  std::string name;
  std::string command;  // a full path
  std::optional<std::string> version;
  std::vector<std::string> args;
};
ordered_json to_json(const DetectedAgent& agent);

struct KnownAgentCommands {
  std::string_view catalog_id;
  std::array<std::string_view, 2> names;  // the second may be empty
};

// The command names tried for catalogue entries run through npx, beside the package's own.
inline constexpr std::array<KnownAgentCommands, 23> kKnownAgentCommands{{
    {"agoragentic-acp", {"agoragentic-mcp", ""}},
    {"auggie", {"auggie", ""}},
    {"bob", {"bob", ""}},
    {"claude-acp", {"claude-agent-acp", "claude"}},
    {"cline", {"cline", ""}},
    {"codebuddy-code", {"codebuddy", "cbc"}},
    {"codex-acp", {"codex-acp", "codex"}},
    {"deepagents", {"deepagents-acp", ""}},
    {"dimcode", {"dimcode", "dim"}},
    {"dirac", {"dirac", ""}},
    {"factory-droid", {"droid", ""}},
    {"gemini", {"gemini", ""}},
    {"github-copilot-cli", {"copilot", ""}},
    {"glm-acp-agent", {"glm-acp-agent", ""}},
    {"grok-build", {"grok", ""}},
    {"kilo", {"kilo", "kilocode"}},
    {"kimi-code", {"kimi", ""}},
    {"minimax-code", {"code-acp", ""}},
    {"nova", {"nova", "compass"}},
    {"pi-acp", {"pi-acp", ""}},
    {"qoder", {"qoder", "qodercli"}},
    {"qwen-code", {"qwen", ""}},
    {"sigit", {"sigit", ""}},
}};

// The names detection tries for an entry, sorted, without repeats or empty names.
std::vector<std::string> candidate_commands(const CatalogEntry& entry);
// The version in the first line of a program's output: the first word holding a digit whose
// run of letters, digits, "+", "-" and "." from that digit holds a ".".
std::optional<std::string> version_from_output(std::string_view output);
// `<program> --version` under the probe limit; the program's whole process group is killed
// at the limit.
std::optional<std::string> probe_version(const std::string& program);

// At most one per entry, in entry order; entries whose id is configured are skipped, and so
// is an entry whose program another entry of this run already found.
std::vector<DetectedAgent> detect_catalog_agents(const std::vector<CatalogEntry>& entries,
                                                 const std::vector<std::string>& configured_ids);

}  // namespace torvanel::acp
