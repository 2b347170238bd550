#pragma once
// The safety check in front of every command line the agent would run (its shell tools,
// project verification, the control plane's runner, and the page through a command). It reads
// the text, and where the paths it names lead: a fixed set of rules against commands that
// destroy a machine, run hidden or downloaded code, or read secrets with ordinary file readers. It is a deny-list, not
// a sandbox: what it does not name is allowed.
//
// The line is scanned byte by byte (no regular expressions); command substitutions and the
// script arguments of shells are examined too, four levels deep below the line itself.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvanel::harness {

// Nothing when the line may run, else one sentence beginning "Refused:". Any thread. Words that
// name existing paths are also judged by where their links lead: absolute and home paths
// always, relative ones against `cwd`, the folder the line will run in, when it is known.
std::optional<std::string> check_shell_command(std::string_view command,
                                               const std::optional<std::string>& cwd = std::nullopt);

// The texts the rules are applied to, in the order they are checked: the trimmed line, then
// the bodies of its substitutions and shell script arguments, depth first.
std::vector<std::string> collect_command_segments(std::string_view command);

// The program a word names: quotes, parentheses and ; & | stripped from its ends, the part
// after the last "/" or "\", ASCII lower case, a final ".exe" removed ("/usr/bin/RM" -> "rm").
std::string program_name_of(std::string_view word);

}  // namespace torvanel::harness
