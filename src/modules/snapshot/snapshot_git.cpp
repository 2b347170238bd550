/*
 * Builds the command lines for the shadow repositories and runs them. Callers compose arguments
 * with shadow_args or shadow_command and pass them to one of two runners, which share
 * run_with_input; the checked one also turns an unsuccessful exit into an error. The two NUL
 * helpers convert path lists to and from git's "-z" format.
 */
#include "modules/snapshot/snapshot_git.hpp"

namespace torvanel::snapshot {

std::vector<std::string> shadow_args(const std::filesystem::path& repository,
                                     std::optional<std::string_view> work_tree) {
  // These are options of git itself, so they must stand before the subcommand the caller appends.
  std::vector<std::string> args{"--git-dir", repository.string()};
  if (work_tree) {
    args.emplace_back("--work-tree");
    args.emplace_back(*work_tree);
  }
  return args;
}

std::vector<std::string> shadow_command(const std::filesystem::path& repository,
                                        std::optional<std::string_view> work_tree,
                                        std::initializer_list<std::string_view> args) {
  auto out = shadow_args(repository, work_tree);
  for (auto arg : args) out.emplace_back(arg);
  return out;
}

namespace {
Result<git::GitOutput> run_with_input(std::vector<std::string> args, std::string_view cwd, seconds limit,
                                      std::optional<std::string> stdin_bytes) {
  // "/dev/null" is no folder, so git finds no hook under it, whatever the user's own
  // configuration names.
  std::vector<std::string> full{"-c", "core.hooksPath=/dev/null"};
  full.reserve(args.size() + 2);
  // The "-c" pair has to come first for the same reason: the caller's arguments already contain
  // the subcommand.
  for (auto& arg : args) full.push_back(std::move(arg));
  git::GitRunOptions options;
  options.limit = limit;
  options.stdin_bytes = std::move(stdin_bytes);
  auto run = git::run_git(std::nullopt, cwd, std::move(full), options);
  if (!run) return fail(run.error().message());
  return std::move(*run);
}
}  // namespace

Result<git::GitOutput> run_snapshot_git(std::vector<std::string> args, std::string_view cwd, seconds limit) {
  return run_with_input(std::move(args), cwd, limit, std::nullopt);
}

Result<git::GitOutput> run_snapshot_git_checked(std::vector<std::string> args, std::string_view cwd, seconds limit,
                                                std::string_view label, std::optional<std::string> stdin_bytes) {
  // A run that could not be made returns here with its own message; the label appears only when
  // git ran and failed.
  auto run = TRY(run_with_input(std::move(args), cwd, limit, std::move(stdin_bytes)));
  if (auto checked = git::check_git_output(run, label); !checked) return fail(checked.error().message());
  return run;
}

std::string join_nul_terminated(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    out += item;
    out += '\0';
  }
  return out;
}

std::vector<std::string_view> split_nul(std::string_view bytes) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\0', at);
    if (end == std::string_view::npos) end = bytes.size();
    // The pieces are views into `bytes`, which must outlive them. The list "a", NUL, NUL, "b", NUL
    // gives "a" and "b".
    if (end > at) out.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace torvanel::snapshot
