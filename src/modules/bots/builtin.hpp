#pragma once
// The seven bots that come with the program (an orchestrator and six specialists) and the
// palette their colours, and new bots' colours, come from.
#include <array>
#include <string_view>
#include <vector>

#include "modules/bots/records.hpp"

namespace torvanel::bots {

inline constexpr std::array<std::string_view, 10> kBotPalette{"#8D5EF2", "#38BDF8", "#F59E0B", "#E879F9", "#F472B6",
                                                              "#34D399", "#FBBF24", "#60A5FA", "#FB7185", "#A3E635"};
inline constexpr std::string_view kOrchestratorId = "builtin:torv";

struct BuiltinBotRow {
  std::string_view key;
  std::string_view name;
  std::string_view role;
  std::string_view description;
  std::string_view standing_instructions;
  std::string_view icon;
  std::string_view expression;
  std::string_view headgear;
  std::string_view shell;
  std::array<std::string_view, 3> starter_prompts;
  std::size_t palette_index;
  bool team;
};

extern const std::array<BuiltinBotRow, 7> kBuiltinBotRows;

// The row as a fresh record: id "builtin:<key>", approval mode "ask", times 0.
BotRecord builtin_bot_record(const BuiltinBotRow& row);
// The seven records in table order.
std::vector<BotRecord> builtin_bots();

}  // namespace torvanel::bots
