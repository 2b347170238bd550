#pragma once
// Before a verification run: what a folder's manifests say the project is and which of its own
// tools check it (discovery), and the plan of a run, which takes the caller's commands or the
// discovered ones, limits them, passes each through the shell-command check and makes sure the
// working folder is an accessible folder inside an authorised workspace. A plan that finds a
// problem answers an "inconclusive" report instead of running anything.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "modules/harness/verify/verification.hpp"

namespace torvanel::workspace {
class WorkspaceRegistry;
}

namespace torvanel::harness {

inline constexpr std::size_t kDefaultVerificationChecks = 4;
inline constexpr std::size_t kMaxVerificationChecks = 8;
inline constexpr std::string_view kNoVerificationCommands = "no_verification_commands";

// The first manifest rule that applies decides: package.json (a regular file that parses),
// Cargo.toml, go.mod, pyproject.toml or pytest.ini; else "unknown". Reads files, never fails.
VerificationDiscovery discover_verification_commands(std::string_view folder);

// "yarn <script>" for yarn, "<manager> run <script>" for the others.
std::string package_script_command(std::string_view package_manager, std::string_view script);

// Absent: 4; 0 counts as 1, anything above 8 as 8.
std::size_t verification_check_limit(std::optional<std::uint64_t> max_checks);

// A plan that may run, or the early "inconclusive" report (reason: "no_verification_commands",
// the first refusal of the command check, or the working folder's error). Runs nothing and
// records nothing.
std::variant<VerificationPlan, VerificationReport> plan_verification(
    const workspace::WorkspaceRegistry& registry, std::string_view root, const std::optional<std::string>& cwd,
    const std::optional<std::vector<VerificationCommand>>& commands, std::optional<std::uint64_t> max_checks);

}  // namespace torvanel::harness
