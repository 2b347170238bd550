/*
 * Turns a folder's manifests into a short list of check commands, and a request to verify into
 * either a plan or an early report. Planning picks the folder, takes the caller's commands or
 * discovers some, cuts the list to the limit, then checks the commands left and last the folder;
 * the first step that fails gives the reason. No state is kept, so a changed manifest shows at the
 * next call.
 */
#include "modules/harness/verify/discovery.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "core/atomic_file.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "modules/security/shell_check.hpp"
#include "modules/shell/invocation.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::harness {

namespace {

namespace fs = std::filesystem;

// A package.json larger than this is not a manifest anyone wrote by hand: it reads as absent.
constexpr std::size_t kManifestReadLimit = 16 << 20;

struct LockFile {
  std::string_view name;
  std::string_view manager;
};
// The order decides when a folder holds several: bun.lock beside yarn.lock gives bun.
constexpr std::array<LockFile, 4> kLockFiles{{
    {"bun.lock", "bun"},
    {"bun.lockb", "bun"},
    {"pnpm-lock.yaml", "pnpm"},
    {"yarn.lock", "yarn"},
}};
// Spellings of one check, in order of preference; node_commands takes the first one present, so
// the type check runs once.
constexpr std::array<std::string_view, 3> kTypecheckScripts{"typecheck", "check-types", "type-check"};

fs::path in_folder(std::string_view folder, std::string_view name) { return fs::path(folder) / fs::path(name); }

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Nothing is also the answer for a file that does not parse, and discovery then goes on to the
// other manifests: a broken package.json beside a Cargo.toml gives a rust project.
std::optional<json> read_package_json(std::string_view folder) {
  const fs::path path = in_folder(folder, "package.json");
  if (!is_regular(path)) return std::nullopt;
  auto text = read_file_limited(path, kManifestReadLimit);
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::string node_package_manager(std::string_view folder) {
  for (const LockFile& lock : kLockFiles)
    if (path_exists(in_folder(folder, lock.name))) return std::string(lock.manager);
  return "npm";
}

// The test check a "test" script gives: none for a watcher, " -- --run" for a bare vitest so it
// ends instead of watching.
std::optional<std::string> test_script_command(std::string_view manager, std::string_view script) {
  const std::string lowered = ascii_lower(script);
  if (lowered.find("--watch") != std::string::npos || lowered.find("vitest\"") != std::string::npos)
    return std::nullopt;
  std::string command = package_script_command(manager, "test");
  // Only the bare word gets the flag: under pnpm the script "vitest" gives "pnpm run test --
  // --run", while "vitest run" gives plain "pnpm run test".
  if (trim_whitespace(lowered) == "vitest") command += " -- --run";
  return command;
}

std::vector<VerificationCommand> node_commands(const json& scripts, std::string_view manager) {
  std::vector<VerificationCommand> out;
  for (std::string_view key : kTypecheckScripts) {
    if (scripts.contains(std::string(key))) {
      out.push_back({"typecheck", "Typecheck", package_script_command(manager, key), std::nullopt});
      break;
    }
  }
  if (scripts.contains("lint")) out.push_back({"lint", "Lint", package_script_command(manager, "lint"), std::nullopt});
  // The script's text is needed to tell a watcher, so a test entry that is not a string is passed
  // over, though lint and the type check only need their key.
  if (const auto it = scripts.find("test"); it != scripts.end() && it->is_string())
    if (auto command = test_script_command(manager, it->get_ref<const std::string&>()))
      out.push_back({"test", "Tests", std::move(*command), std::nullopt});
  // A build stands in only when nothing else was found. With "test": "jest --watch" and a "build"
  // script, the test is dropped, the list is empty and the build becomes the one check.
  if (out.empty() && scripts.contains("build"))
    out.push_back({"build", "Build", package_script_command(manager, "build"), std::nullopt});
  return out;
}

VerificationReport early_report(const VerificationDiscovery& discovery, std::string reason) {
  return VerificationReport{
      std::string(kVerificationInconclusive), discovery.project, discovery.package_manager, {}, std::move(reason)};
}

}  // namespace

ordered_json to_json(const VerificationDiscovery& discovery) {
  ordered_json out{{"project", discovery.project}};
  if (discovery.package_manager) out["packageManager"] = *discovery.package_manager;
  ordered_json checks = ordered_json::array();
  for (const VerificationCommand& command : discovery.commands) checks.push_back(jsonrecord::write(command));
  out["checks"] = std::move(checks);
  return out;
}

std::string package_script_command(std::string_view package_manager, std::string_view script) {
  if (package_manager == "yarn") return "yarn " + std::string(script);
  return std::string(package_manager) + " run " + std::string(script);
}

VerificationDiscovery discover_verification_commands(std::string_view folder) {
  if (auto package = read_package_json(folder)) {
    VerificationDiscovery node{"node", node_package_manager(folder), {}};
    // A package.json that parses settles the project as node even without usable scripts; the
    // commands are then empty, and the other manifests are not looked at.
    if (package->is_object())
      if (const auto it = package->find("scripts"); it != package->end() && it->is_object())
        node.commands = node_commands(*it, *node.package_manager);
    return node;
  }
  // With --locked cargo fails rather than change Cargo.lock, so a check leaves that file as it
  // was.
  if (is_regular(in_folder(folder, "Cargo.toml")))
    return {"rust",
            std::nullopt,
            {{"check", "Cargo check", "cargo check --all-targets --locked", std::nullopt},
             {"test", "Cargo test", "cargo test --locked", std::nullopt}}};
  if (is_regular(in_folder(folder, "go.mod")))
    return {"go", std::nullopt, {{"test", "Go test", "go test ./...", std::nullopt}}};
  if (is_regular(in_folder(folder, "pyproject.toml")) || is_regular(in_folder(folder, "pytest.ini")))
    return {"python", std::nullopt, {{"test", "Pytest", "pytest", std::nullopt}}};
  return {"unknown", std::nullopt, {}};
}

std::size_t verification_check_limit(std::optional<std::uint64_t> max_checks) {
  if (!max_checks) return kDefaultVerificationChecks;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*max_checks, 1, kMaxVerificationChecks));
}

std::variant<VerificationPlan, VerificationReport> plan_verification(
    const workspace::WorkspaceRegistry& registry, std::string_view root, const std::optional<std::string>& cwd,
    const std::optional<std::vector<VerificationCommand>>& commands, std::optional<std::uint64_t> max_checks) {
  std::string base = cwd && !trim_whitespace(*cwd).empty() ? *cwd : std::string(root);
  VerificationDiscovery discovery;
  // With the caller's commands no manifest is read, so the project and package manager keep their
  // default values in the report. An empty list counts as no list.
  if (commands && !commands->empty()) {
    discovery.commands = *commands;
  } else {
    discovery = discover_verification_commands(base);
    // A subfolder with no checks of its own falls back to the root, and the working folder moves
    // with it: for cwd "/w/docs" under a root "/w" with a go.mod, "go test ./..." runs in "/w".
    if (discovery.commands.empty() && base != root) {
      discovery = discover_verification_commands(root);
      base = std::string(root);
    }
  }
  // Cut before the commands are checked, so one beyond the limit cannot refuse the plan.
  if (discovery.commands.size() > verification_check_limit(max_checks))
    discovery.commands.resize(verification_check_limit(max_checks));
  if (discovery.commands.empty()) return early_report(discovery, std::string(kNoVerificationCommands));
  for (const VerificationCommand& command : discovery.commands)
    if (auto refusal = check_shell_command(command.command)) return early_report(discovery, std::move(*refusal));
  // The folder gate lets a blank folder through (it means "no folder" to a shell); here it
  // would run the checks wherever the process happens to be, so it is refused.
  if (trim_whitespace(base).empty())
    return early_report(discovery, std::string(workspace::kCwdOutsideWorkspace) + base);
  if (auto folder = shell::resolve_command_cwd(registry, base, workspace::WorkspaceEnv::local()); !folder)
    return early_report(discovery, std::move(folder).error());
  return VerificationPlan{std::move(base), std::move(discovery)};
}

}  // namespace torvanel::harness
