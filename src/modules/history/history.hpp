#pragma once
// The merged shell history: the user's zsh, bash and fish histories and the executables on the
// PATH, read once on first use and kept in memory only (nothing is ever written back).
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/history/parse.hpp"

namespace torvanel::history {

struct HistoryEntry {
  std::string command;
  std::int64_t timestamp = 0;
  std::uint32_t count = 0;
};

struct HistoryData {
  std::vector<HistoryEntry> entries;     // rank order: newest first, then most frequent
  std::vector<std::string> executables;  // byte order, no duplicates
};

struct HistoryState {
  static constexpr std::string_view kStateName = "HistoryState";
  std::mutex mutex;
  std::optional<HistoryData> data;
};

inline constexpr std::size_t kDefaultCommandsLimit = 50;
inline constexpr std::size_t kDefaultListLimit = 200;

// Distinct entries from parsed commands (counts summed, the latest time kept, never below 0),
// in rank order.
std::vector<HistoryEntry> merge_history(const std::vector<ParsedCommand>& parsed);
void sort_rank_order(std::vector<HistoryEntry>& entries);
// The names of the executable files (not folders) in the folders of a colon-separated PATH.
std::vector<std::string> list_path_executables(std::optional<std::string_view> path);
// Reads the three histories (HOME, HISTFILE, XDG_DATA_HOME) and the PATH.
HistoryData load_history();

std::optional<std::string> suggest(const HistoryData& data, std::string_view line);
std::vector<std::string> command_words(const HistoryData& data, std::string_view prefix, std::size_t limit);
void record(HistoryData& data, std::string_view command, std::int64_t now_secs);
std::vector<std::string> list(const HistoryData& data, std::string_view query, std::size_t limit);

}  // namespace torvanel::history
