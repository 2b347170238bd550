#include "modules/shell/invocation.hpp"

#include <signal.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/json_record.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "core/unicode_case.hpp"
#include "modules/pty/wsl.hpp"

extern char** environ;

namespace torvanel::shell {

namespace {

constexpr std::array<std::string_view, 19> kScrubPieces{
    "api_key",   "apikey",     "api-key",     "secret",     "token",       "auth",         "password",
    "passwd",    "credential", "private_key", "privatekey", "private-key", "database_url", "database-url",
    "postgres_", "mysql_",     "mongo_",      "redis_",     "brisquellan"};
constexpr std::array<std::string_view, 8> kScrubNames{"db_url",    "database_url", "postgres_url", "mysql_url",
                                                      "mongo_url", "mongodb_url",  "redis_url",    "wslenv"};
constexpr std::array<std::string_view, 12> kScrubPrefixes{"aws_",       "github_", "gh_",     "openai_",
                                                          "anthropic_", "gemini_", "azure_",  "ssh_",
                                                          "npm_token",  "slack_",  "stripe_", "torvanel_"};

}  // namespace

constexpr auto json_fields(jsonrecord::Of<ShellCommandResult> r) {
  return r.table(
      "ShellCommandResult", r.field("stdout", &ShellCommandResult::stdout_text),
      r.field("stderr", &ShellCommandResult::stderr_text), r.nullable("exit_code", &ShellCommandResult::exit_code),
      r.field("timed_out", &ShellCommandResult::timed_out), r.field("truncated", &ShellCommandResult::truncated),
      r.computed("detached",
                 [](const ShellCommandResult& run) { return run.detached ? std::optional(true) : std::nullopt; }),
      r.field("handle", &ShellCommandResult::handle));
}

ordered_json to_json(const ShellCommandResult& result) { return jsonrecord::write(result); }

bool is_scrubbed_variable(std::string_view name) {
  const std::string lower = unicode_lower(utf8_lossy(name));
  const std::string_view l = lower;
  for (auto piece : kScrubPieces)
    if (l.find(piece) != std::string_view::npos) return true;
  if (l == "key" || l.ends_with("_key")) return true;
  for (auto exact : kScrubNames)
    if (l == exact) return true;
  for (auto prefix : kScrubPrefixes)
    if (l.starts_with(prefix)) return true;
  return false;
}

void scrub_child_environment(Environment& env) {
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    const auto eq = text.find('=');
    const std::string_view name = text.substr(0, eq);
    if (!name.empty() && is_scrubbed_variable(name)) env.remove(std::string(name));
  }
}

std::filesystem::path posix_shell_path() {
  if (auto bash = find_program("bash")) return *bash;
  if (auto sh = find_program("sh")) return *sh;
  return "/bin/sh";
}

std::vector<std::string> wsl_shell_arguments(std::string_view distro, std::string_view command,
                                             const std::optional<std::string>& cwd) {
  std::vector<std::string> args{"-d", std::string(distro)};
  if (cwd && !cwd->empty()) {
    args.emplace_back("--cd");
    args.push_back(*cwd);
  }
  for (const char* piece : {"--exec", "sh", "-lc"}) args.emplace_back(piece);
  args.emplace_back(command);
  return args;
}

Result<ProcessSpec> build_shell_invocation(std::string_view command, const workspace::WorkspaceEnv& workspace,
                                           const std::optional<std::string>& /*cwd*/) {
  if (!workspace.is_local()) {
    TRY_STATUS(pty::validate_wsl_distro_name(workspace.distro));
    return fail(std::string(workspace::kWslUnavailable));
  }
  ProcessSpec spec;
  spec.argv = {posix_shell_path().string(), "-c", std::string(command)};
  scrub_child_environment(spec.env);
  return spec;
}

Result<std::optional<std::filesystem::path>> resolve_command_cwd(const workspace::WorkspaceRegistry& registry,
                                                                 const std::optional<std::string>& cwd,
                                                                 const workspace::WorkspaceEnv& workspace) {
  if (!cwd) return std::optional<std::filesystem::path>{};
  const std::string_view trimmed = trim_whitespace(*cwd);
  if (trimmed.empty()) return std::optional<std::filesystem::path>{};
  auto host = TRY(workspace::to_host_path(trimmed, workspace));
  auto canonical = workspace::canonicalize_path(host);
  if (!canonical) return fail(std::string(kCwdNotAccessible) + canonical.error());
  std::error_code ec;
  if (!std::filesystem::is_directory(*canonical, ec))
    return fail(std::string(kCwdNotDirectory) + path_to_slash_string(*canonical));
  if (!workspace::registry_contains_path(registry, *canonical))
    return fail(std::string(workspace::kCwdOutsideWorkspace) + path_to_slash_string(*canonical));
  return std::optional<std::filesystem::path>(std::move(*canonical));
}

void kill_process_tree(pid_t pgid) {
  if (pgid > 0) (void)::kill(-pgid, SIGKILL);
}

}  // namespace torvanel::shell
