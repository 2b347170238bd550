#pragma once
// One git run read as its first trimmed line or as its lines. A run that exits unsuccessfully
// gives nothing (no error); a time-out is "git command timed out". Output that is not valid
// UTF-8 counts as empty.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/git/error.hpp"
#include "modules/git/runner.hpp"

namespace torvanel::git {

// The text up to the first "\n", White_Space-trimmed; none when that is empty or the bytes
// are not valid UTF-8.
std::optional<std::string> stdout_first_line(std::string_view bytes);
// Lines split at "\n" (no empty line after a final "\n"), each without the "\r"s at its end;
// empty when the bytes are not valid UTF-8.
std::vector<std::string> stdout_lines(std::string_view bytes);
// The same lines, each decoded on its own (invalid UTF-8 becomes U+FFFD): for listings in
// which one odd name must not hide the others.
std::vector<std::string> stdout_lines_lossy(std::string_view bytes);

GitResult<std::optional<std::string>> git_stdout_first_line(const GitTarget& target, std::string_view folder,
                                                            std::vector<std::string> args);
GitResult<std::vector<std::string>> git_stdout_lines(const GitTarget& target, std::string_view folder,
                                                     std::vector<std::string> args);
GitResult<std::vector<std::string>> git_stdout_lines_lossy(const GitTarget& target, std::string_view folder,
                                                           std::vector<std::string> args);

}  // namespace torvanel::git
