#pragma once
// The bot registry's records as bots.json and the bot commands carry them: one field table per
// record drives the reader and the writer; the writer then leaves out the lists that are empty
// and the two flags that are false, as the file has always done.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "modules/bots/tool_selection.hpp"

namespace torvanel::bots {

using ToolScope = BotToolScope;

enum class BotApprovalMode : std::uint8_t { Ask, Edits, Auto, Full, Custom };
inline constexpr std::array<std::string_view, 5> kApprovalModeNames{"ask", "edits", "auto", "full", "custom"};
inline std::string_view approval_mode_name(BotApprovalMode mode) {
  return kApprovalModeNames[static_cast<std::size_t>(mode)];
}
inline ordered_json to_json(BotApprovalMode mode) { return ordered_json(approval_mode_name(mode)); }

struct BotRecord {
  std::string id;
  std::string name;
  std::string role;
  std::string description;
  std::string system_prompt;
  std::string memory;
  std::string icon_id = "bot";
  std::string color;
  bool builtin = false;
  bool enabled = true;
  std::optional<std::string> model_id;
  std::vector<std::string> fallback_models;
  std::optional<BotApprovalMode> approval_mode;
  std::vector<std::string> always_allow;
  std::optional<ToolScope> tool_scope;
  std::optional<std::string> working_dir;
  std::optional<std::string> section;
  std::vector<std::string> starter_prompts;
  bool team_enabled = false;
  bool pinned_tab = false;
  std::optional<std::string> avatar_expression;
  std::optional<std::string> avatar_headgear;
  std::optional<std::string> avatar_shell;
  std::optional<std::string> avatar_face_color;
  std::optional<std::string> avatar_visor_color;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
};

struct BotsData {
  std::vector<BotRecord> bots;
  std::string shared_memory;
  std::optional<std::uint32_t> schema_version;
};

// A member of a patch that tells "leave as is" (absent) from "clear" (null) and "set".
template <class T>
struct Clearable {
  bool present = false;
  std::optional<T> value;  // none with `present`: clear
};

// A partial bot: what creating and updating take. Null is absent except for the four
// clearable members.
struct BotPatch {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> role;
  std::optional<std::string> description;
  std::optional<std::string> system_prompt;
  std::optional<std::string> memory;
  std::optional<std::string> icon_id;
  std::optional<std::string> color;
  Clearable<std::string> model_id;
  std::optional<std::vector<std::string>> fallback_models;
  std::optional<BotApprovalMode> approval_mode;
  std::optional<std::vector<std::string>> always_allow;
  Clearable<ToolScope> tool_scope;
  Clearable<std::string> working_dir;
  Clearable<std::string> section;
  std::optional<std::vector<std::string>> starter_prompts;
  std::optional<bool> team_enabled;
  std::optional<bool> pinned_tab;
  std::optional<bool> enabled;
  std::optional<std::string> avatar_expression;
  std::optional<std::string> avatar_headgear;
  std::optional<std::string> avatar_shell;
  std::optional<std::string> avatar_face_color;
  std::optional<std::string> avatar_visor_color;
};

constexpr auto json_fields(jsonrecord::Of<BotToolScope> r) {
  using R = BotToolScope;
  return r.table("ToolScope", r.field("allow", &R::allow), r.field("deny", &R::deny));
}

// Texts, flags and lists with a value of their own when absent are `given`: null for them is
// a read error of the whole record.
constexpr auto json_fields(jsonrecord::Of<BotRecord> r) {
  using R = BotRecord;
  return r.table("BotRecord", r.field("id", &R::id), r.field("name", &R::name), r.given("role", &R::role),
                 r.given("description", &R::description), r.given("systemPrompt", &R::system_prompt),
                 r.given("memory", &R::memory), r.given("iconId", &R::icon_id), r.field("color", &R::color),
                 r.given("builtin", &R::builtin), r.given("enabled", &R::enabled), r.field("modelId", &R::model_id),
                 r.given("fallbackModels", &R::fallback_models), r.field("approvalMode", &R::approval_mode),
                 r.given("alwaysAllow", &R::always_allow), r.field("toolScope", &R::tool_scope),
                 r.field("workingDir", &R::working_dir), r.field("section", &R::section),
                 r.given("starterPrompts", &R::starter_prompts), r.given("teamEnabled", &R::team_enabled),
                 r.given("pinnedTab", &R::pinned_tab), r.field("avatarExpression", &R::avatar_expression),
                 r.field("avatarHeadgear", &R::avatar_headgear), r.field("avatarShell", &R::avatar_shell),
                 r.field("avatarFaceColor", &R::avatar_face_color), r.field("avatarVisorColor", &R::avatar_visor_color),
                 r.field("createdAt", &R::created_at), r.field("updatedAt", &R::updated_at));
}

constexpr auto json_fields(jsonrecord::Of<BotsData> r) {
  using R = BotsData;
  return r.table("BotsData", r.given("bots", &R::bots), r.given("sharedMemory", &R::shared_memory),
                 r.field("schemaVersion", &R::schema_version));
}

constexpr auto json_fields(jsonrecord::Of<BotPatch> r) {
  using R = BotPatch;
  return r.table("BotPatch", r.field("id", &R::id), r.field("name", &R::name), r.field("role", &R::role),
                 r.field("description", &R::description), r.field("systemPrompt", &R::system_prompt),
                 r.field("memory", &R::memory), r.field("iconId", &R::icon_id), r.field("color", &R::color),
                 r.given("modelId", &R::model_id), r.field("fallbackModels", &R::fallback_models),
                 r.field("approvalMode", &R::approval_mode), r.field("alwaysAllow", &R::always_allow),
                 r.given("toolScope", &R::tool_scope), r.given("workingDir", &R::working_dir),
                 r.given("section", &R::section), r.field("starterPrompts", &R::starter_prompts),
                 r.field("teamEnabled", &R::team_enabled), r.field("pinnedTab", &R::pinned_tab),
                 r.field("enabled", &R::enabled), r.field("avatarExpression", &R::avatar_expression),
                 r.field("avatarHeadgear", &R::avatar_headgear), r.field("avatarShell", &R::avatar_shell),
                 r.field("avatarFaceColor", &R::avatar_face_color),
                 r.field("avatarVisorColor", &R::avatar_visor_color));
}

// The record's stored form: the table's members less empty lists and false flags.
ordered_json bot_record_json(const BotRecord& bot);
// {"bots", "sharedMemory", "schemaVersion"} (the last only when set), each bot as stored.
ordered_json bots_data_json(const BotsData& data);
// The text of bots.json: two-space indentation, UTF-8 unescaped.
std::string bots_file_text(const BotsData& data);
// Strict: a member named twice, a null where a text, flag or list belongs, a negative or
// fractional time, a missing required member, or anything but white space around the value.
Result<BotsData> parse_bots_data(std::string_view text);

}  // namespace torvanel::bots

namespace torvanel::jsonread {
// The exact lower-case name, or an object holding only that name with null.
template <>
struct Reader<bots::BotApprovalMode> {
  static Result<bots::BotApprovalMode> read(const json& value) {
    if (value.is_object() && value.size() == 1 && !value.begin().value().is_null())
      return fail(invalid_type(value.begin().value(), "unit variant"));
    return static_cast<bots::BotApprovalMode>(TRY(read_variant(value, bots::kApprovalModeNames, "BotApprovalMode")));
  }
};

// Present: null clears, anything else must read as T.
template <class T>
struct Reader<bots::Clearable<T>> {
  static Result<bots::Clearable<T>> read(const json& value) {
    bots::Clearable<T> out;
    out.present = true;
    if (!value.is_null()) out.value = TRY(Reader<T>::read(value));
    return out;
  }
};
}  // namespace torvanel::jsonread
