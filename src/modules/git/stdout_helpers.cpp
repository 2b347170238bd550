/*
 * Turns the output of one git run into a first line or a list of lines. The git_ functions hand
 * their target, folder and arguments down to one shared runner, which separates three outcomes: an
 * error, a finish with an exit code other than 0, and text. Only text reaches the parsing
 * functions; the middle outcome becomes an empty answer, so a caller cannot tell it from a run
 * that printed nothing.
 */
#include "modules/git/stdout_helpers.hpp"

#include "core/text.hpp"

namespace torvanel::git {

namespace {

// The run's output when it finished with exit code 0; none for any other finish.
GitResult<std::optional<std::string>> successful_stdout(const GitTarget& target, std::string_view folder,
                                                        std::vector<std::string> args) {
  auto run = run_git(target, folder, std::move(args));
  if (!run) return git_fail(std::move(run).error());
  // The time-out is tested before the exit code, since a run cut short must be an error and not
  // the quiet empty answer given below.
  if (run->timed_out) return git_fail(GitError::timed_out("git command"));
  if (run->exit_code != 0) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(run->out));
}

using LineSplitter = std::vector<std::string> (*)(std::string_view);

GitResult<std::vector<std::string>> successful_lines(const GitTarget& target, std::string_view folder,
                                                     std::vector<std::string> args, LineSplitter split) {
  auto out = successful_stdout(target, folder, std::move(args));
  if (!out) return git_fail(std::move(out).error());
  if (!*out) return std::vector<std::string>{};
  return split(**out);
}

}  // namespace

std::optional<std::string> stdout_first_line(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  // Without a "\n", find gives npos and substr takes the whole text. Only the first line counts:
  // "\nmain\n" gives none, although a later line has text.
  std::string_view line = trim_whitespace(bytes.substr(0, bytes.find('\n')));
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

std::vector<std::string> stdout_lines(std::string_view bytes) {
  // The check covers the whole output, so one bad byte anywhere empties the list; past it, the
  // lossy decoding has nothing to replace.
  if (!is_valid_utf8(bytes)) return {};
  return stdout_lines_lossy(bytes);
}

std::vector<std::string> stdout_lines_lossy(std::string_view bytes) {
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(bytes)) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(utf8_lossy(line));
  }
  return lines;
}

GitResult<std::optional<std::string>> git_stdout_first_line(const GitTarget& target, std::string_view folder,
                                                            std::vector<std::string> args) {
  auto out = successful_stdout(target, folder, std::move(args));
  if (!out) return git_fail(std::move(out).error());
  if (!*out) return std::optional<std::string>{};
  return stdout_first_line(**out);
}

GitResult<std::vector<std::string>> git_stdout_lines(const GitTarget& target, std::string_view folder,
                                                     std::vector<std::string> args) {
  return successful_lines(target, folder, std::move(args), stdout_lines);
}

GitResult<std::vector<std::string>> git_stdout_lines_lossy(const GitTarget& target, std::string_view folder,
                                                           std::vector<std::string> args) {
  return successful_lines(target, folder, std::move(args), stdout_lines_lossy);
}

}  // namespace torvanel::git
