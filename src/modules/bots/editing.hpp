#pragma once
// Every change a user (or a control client) can make to the bot registry, with the rules a
// stored bot keeps, and the JSON views and patch reader the control routes use. Each
// operation answers its record (or flag) or one plain sentence, and a refused change leaves
// the registry, the cache and the file as they were.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "modules/bots/records.hpp"
#include "modules/bots/store.hpp"

namespace torvanel::bots {

inline constexpr std::size_t kMaxNameChars = 100;
inline constexpr std::size_t kMaxRoleChars = 200;
inline constexpr std::size_t kMaxDescriptionChars = 4000;
inline constexpr std::size_t kMaxInstructionsBytes = 24000;
inline constexpr std::size_t kMaxMemoryBytes = 32000;
inline constexpr std::size_t kMaxSectionChars = 60;
inline constexpr std::size_t kMaxStarterPrompts = 12;
inline constexpr std::size_t kMaxStarterPromptChars = 400;
inline constexpr std::size_t kMaxSelectors = 256;
inline constexpr std::string_view kBotGone = "This bot no longer exists.";

// No character in U+0000-U+001F or U+007F-U+009F, no U+2028 or U+2029.
bool is_single_line(std::string_view text);
Result<std::string> validate_bot_name(std::string_view name);
Result<std::string> normalize_bot_color(std::string_view color);
// A blank section is none.
Result<std::optional<std::string>> validate_bot_section(std::string_view section);
// Sorted by bytes, exact duplicates removed; `label` names the list in the messages.
Result<std::vector<std::string>> validate_tool_selectors(const std::vector<std::string>& selectors,
                                                         std::string_view label);
Result<std::vector<std::string>> validate_starter_prompts(const std::vector<std::string>& prompts);
bool is_valid_bot_id(std::string_view id);
// "custom:<unix ms>-<n>", n the store's next sequence number that `data` does not use yet.
std::string generate_bot_id(BotStore& store, const BotsData& data);

Result<BotRecord> create_bot(BotStore& store, const BotPatch& patch);
Result<BotRecord> apply_bot_patch(BotStore& store, std::string_view bot_id, const BotPatch& patch);
Result<BotRecord> duplicate_bot(BotStore& store, std::string_view bot_id);
// True when a bot was removed, false when no bot had the id.
Result<bool> delete_bot(BotStore& store, std::string_view bot_id);
Result<BotRecord> reset_builtin_bot(BotStore& store, std::string_view bot_id);
Status set_shared_memory(BotStore& store, std::string text);

// Views with their keys in byte order, as the control routes write every JSON value.
json bot_record_to_json_value(const BotRecord& record);
json bots_data_to_json(const BotsData& data);
Result<BotPatch> bot_patch_from_json_value(const json& value);

}  // namespace torvanel::bots
