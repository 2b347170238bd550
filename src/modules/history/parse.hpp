#pragma once
// Readers of the history files of zsh, bash and fish. Each answers the commands in file
// order with their start times (seconds since the epoch, 0 when unknown), trimmed, never empty.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvanel::history {

struct ParsedCommand {
  std::string command;
  std::int64_t timestamp = 0;
  bool operator==(const ParsedCommand&) const = default;
};

// Trims `command` and adds it unless nothing is left.
void push_history_entry(std::vector<ParsedCommand>& out, std::string_view command, std::int64_t timestamp);

// A signed decimal with an optional sign, nothing else; nullopt otherwise or on overflow.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

// Raw bytes of a zsh history (metafied, possibly EXTENDED_HISTORY records).
std::vector<ParsedCommand> parse_zsh_history(std::string_view bytes);
// A bash history as UTF-8 text ("#<seconds>" lines give the next command's time).
std::vector<ParsedCommand> parse_bash_history(std::string_view text);
// A fish history as UTF-8 text ("- cmd: " and "when: " lines).
std::vector<ParsedCommand> parse_fish_history(std::string_view text);

}  // namespace torvanel::history
