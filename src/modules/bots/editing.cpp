/*
 * Checks and applies changes to the bot list. Text from outside passes through the validators,
 * which trim or normalise it and answer either the value to store or a sentence for the user. Most
 * changes run as a callback inside change_bots and validate before they touch the data, so a
 * refused value leaves the list as it was; deletion takes the writer lock and saves by itself. The
 * last functions convert records and patches to and from plain JSON.
 */
#include "modules/bots/editing.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "modules/bots/builtin.hpp"

namespace torvanel::bots {
namespace {

// A clock set before 1970 gives a negative time, which the unsigned cast would turn into a huge
// number; it is held at 0 instead.
std::uint64_t now_ms() { return static_cast<std::uint64_t>(std::max<std::int64_t>(now_unix_ms(), 0)); }

std::string trimmed(std::string_view text) { return std::string(trim_whitespace(text)); }

// The limit is in Unicode characters, not bytes, and text of exactly that length passes. The
// message is a format string with one {} for the limit; it needs fmt::runtime because it is a
// parameter and not a compile-time constant.
Status check_chars(std::string_view text, std::size_t limit, std::string_view message) {
  if (utf8_scalar_count(text) > limit) return fail(fmt::format(fmt::runtime(message), limit));
  return ok();
}

// Counts UTF-8 bytes, so "é" uses 2 of this limit but only 1 in check_chars.
Status check_text_byte_limit(std::string_view text, std::string_view label, std::size_t limit) {
  if (text.size() > limit) return fail(fmt::format("{} may be at most {} bytes.", label, limit));
  return ok();
}

// An empty role is accepted, unlike an empty name. Trimming comes first, so blanks at the ends do
// not count towards the limit.
Result<std::string> validate_role(std::string_view role) {
  std::string value = trimmed(role);
  TRY_STATUS(check_chars(value, kMaxRoleChars, "A role may be at most {} characters."));
  if (!is_single_line(value)) return fail("A role must fit on one line.");
  return value;
}

// Line breaks inside the text are allowed here.
Result<std::string> validate_description(std::string_view description) {
  std::string value = trimmed(description);
  TRY_STATUS(check_chars(value, kMaxDescriptionChars, "A description may be at most {} characters."));
  return value;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool has_control_char(std::string_view text) {
  // Works on decoded characters because UTF-8 continuation bytes overlap the upper control range:
  // "À" is stored as C3 80, and a test by byte would take the 80 for a control character.
  for (char32_t c : utf8_scalars(text))
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  return false;
}

// 1 to 32 characters: a lower-case letter first, then lower-case letters, digits, "_" or "-". The
// emptiness test has to precede name[0].
bool is_mcp_server_name(std::string_view name) {
  if (name.empty() || name.size() > 32 || !(name[0] >= 'a' && name[0] <= 'z')) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

// Accepts "native:*", "native:<tool>", "mcp:<server>:*" and "mcp:<server>:<tool>". A star stands
// only for a whole tool part, so "native:read*" is refused, and so is a bare "*".
bool is_valid_selector(std::string_view entry) {
  if (entry.empty() || entry.size() > 1024 || has_control_char(entry)) return false;
  if (entry == "native:*") return true;
  if (entry.starts_with("native:")) {
    std::string_view tool = entry.substr(7);
    return tool.find('*') == std::string_view::npos && !trim_whitespace(tool).empty();
  }
  if (entry.starts_with("mcp:")) {
    std::string_view rest = entry.substr(4);
    // Splits at the first colon, so "mcp:files:a:b" means server "files" and tool "a:b", while
    // "mcp:files" has no tool part and fails.
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos || !is_mcp_server_name(rest.substr(0, colon))) return false;
    std::string_view tool = rest.substr(colon + 1);
    return tool == "*" || (!tool.empty() && tool.find('*') == std::string_view::npos);
  }
  return false;
}

// A list that is absent stays absent and an empty one stays empty, so the two remain distinct in
// the stored scope.
Result<ToolScope> validate_tool_scope(const ToolScope& scope) {
  ToolScope out;
  if (scope.allow) out.allow = TRY(validate_tool_selectors(*scope.allow, "Allow"));
  if (scope.deny) out.deny = TRY(validate_tool_selectors(*scope.deny, "Exclude"));
  return out;
}

// Takes the colour after those already used by position: with 7 bots it is index 7, "#60A5FA", and
// with 10 it starts again at "#8D5EF2".
std::string default_bot_color(std::size_t count) { return std::string(kBotPalette[count % kBotPalette.size()]); }

bool bot_id_taken(const BotsData& data, std::string_view id) {
  return std::any_of(data.bots.begin(), data.bots.end(), [&](const BotRecord& b) { return b.id == id; });
}

// The pointer leads into data.bots and is void once the vector grows or loses an element.
BotRecord* find_in(BotsData& data, std::string_view id) {
  for (auto& bot : data.bots)
    if (bot.id == id) return &bot;
  return nullptr;
}

// Goes through text to change the JSON type: ordered_json keeps insertion order, while json keeps
// its keys sorted.
json sorted(const ordered_json& value) { return json::parse(value.dump()); }

}  // namespace

// Besides control characters, tab included, this refuses U+2028 and U+2029, the Unicode line and
// paragraph separators. Empty text passes.
bool is_single_line(std::string_view text) {
  for (char32_t c : utf8_scalars(text))
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return false;
  return true;
}

// Trimmed before the empty test, so a name made only of blanks is refused as missing.
Result<std::string> validate_bot_name(std::string_view name) {
  std::string value = trimmed(name);
  if (value.empty()) return fail("A bot needs a name.");
  TRY_STATUS(check_chars(value, kMaxNameChars, "A name may be at most {} characters."));
  if (!is_single_line(value)) return fail("A name must fit on one line.");
  return value;
}

Result<std::string> normalize_bot_color(std::string_view color) {
  std::string value = trimmed(color);
  // The length is tested first, which makes value[0] and begin() + 1 valid. " #a1b2c3 " is stored
  // as "#A1B2C3"; the short form "#abc" is refused.
  if (value.size() != 7 || value[0] != '#' || !std::all_of(value.begin() + 1, value.end(), is_hex))
    return fail("A color must look like #RRGGBB.");
  return ascii_upper(value);
}

Result<std::optional<std::string>> validate_bot_section(std::string_view section) {
  std::string value = trimmed(section);
  // Blank text means no section and is not an error.
  if (value.empty()) return std::optional<std::string>{};
  TRY_STATUS(check_chars(value, kMaxSectionChars, "A section may be at most {} characters."));
  if (!is_single_line(value)) return fail("A section must fit on one line.");
  return std::optional<std::string>(std::move(value));
}

Result<std::vector<std::string>> validate_tool_selectors(const std::vector<std::string>& selectors,
                                                         std::string_view label) {
  // Counted before duplicates are removed, so repeated entries use up the limit too.
  if (selectors.size() > kMaxSelectors)
    return fail(fmt::format("At most {} entries are allowed in {}.", kMaxSelectors, label));
  for (const auto& entry : selectors)
    if (!is_valid_selector(entry)) return fail(fmt::format("\"{}\" is not a valid tool selector in {}.", entry, label));
  std::vector<std::string> out = selectors;
  // unique drops only neighbouring duplicates, hence the sort: "native:b", "native:a", "native:b"
  // becomes "native:a", "native:b". The order given by the caller is not kept.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<std::vector<std::string>> validate_starter_prompts(const std::vector<std::string>& prompts) {
  // Blank prompts count here although they are dropped below.
  if (prompts.size() > kMaxStarterPrompts)
    return fail(fmt::format("At most {} starter prompts are allowed.", kMaxStarterPrompts));
  std::vector<std::string> out;
  for (const auto& prompt : prompts) {
    std::string value = trimmed(prompt);
    if (value.empty()) continue;
    TRY_STATUS(check_chars(value, kMaxStarterPromptChars, "Each starter prompt may be at most {} characters."));
    out.push_back(std::move(value));
  }
  return out;
}

// The colon is allowed so that ids of the "builtin:" and "custom:" forms pass.
bool is_valid_bot_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-' ||
           c == '_';
  });
}

// The id is only checked against the given data, not reserved, so the caller must add the bot to
// that same data within the same change.
std::string generate_bot_id(BotStore& store, const BotsData& data) {
  // The sequence is this process's own; another process may have used the same number in the
  // same millisecond, so a taken id is skipped.
  for (;;) {
    const std::uint64_t n = store.seq.fetch_add(1) + 1;
    // At time 1700000000000 with sequence number 3 this gives "custom:1700000000000-3". A taken id
    // brings a new number, so the loop moves on even within one millisecond.
    std::string id = fmt::format("custom:{}-{}", now_ms(), n);
    if (!bot_id_taken(data, id)) return id;
  }
}

// Builds the bot in a local record and appends it at the very end. TRY returns from the lambda, so
// a failed check leaves data without a half-made bot.
Result<BotRecord> create_bot(BotStore& store, const BotPatch& patch) {
  return change_bots<BotRecord>(store, [&](BotsData& data) -> Result<BotRecord> {
    const std::size_t n = data.bots.size();
    BotRecord bot;
    // With seven bots present an unnamed one becomes "Bot 8"; the number comes from the list's
    // size, so names may repeat after deletions.
    bot.name = patch.name ? TRY(validate_bot_name(*patch.name)) : fmt::format("Bot {}", n + 1);
    bot.role = TRY(validate_role(patch.role.value_or("")));
    bot.description = TRY(validate_description(patch.description.value_or("")));
    bot.system_prompt = patch.system_prompt.value_or("");
    TRY_STATUS(check_text_byte_limit(bot.system_prompt, "Standing instructions", kMaxInstructionsBytes));
    bot.memory = patch.memory.value_or("");
    TRY_STATUS(check_text_byte_limit(bot.memory, "Memory", kMaxMemoryBytes));
    bot.color = patch.color ? TRY(normalize_bot_color(*patch.color)) : default_bot_color(n);
    // A new bot has nothing to clear, so an absent section and one sent as null come to the same;
    // the same holds for the tool scope, model and working folder.
    if (patch.section.value) bot.section = TRY(validate_bot_section(*patch.section.value));
    if (patch.always_allow) bot.always_allow = TRY(validate_tool_selectors(*patch.always_allow, "Always allow"));
    if (patch.tool_scope.value) bot.tool_scope = TRY(validate_tool_scope(*patch.tool_scope.value));
    if (patch.starter_prompts) bot.starter_prompts = TRY(validate_starter_prompts(*patch.starter_prompts));
    if (patch.id) {
      // The form is tested before the lookup, so a malformed id gets its own message even if it is
      // taken.
      if (!is_valid_bot_id(*patch.id)) return fail("A bot id must be letters, digits, `:`, `-` and `_` (8 to 128).");
      if (bot_id_taken(data, *patch.id)) return fail("A bot with this id already exists here.");
      bot.id = *patch.id;
    } else {
      bot.id = generate_bot_id(store, data);
    }
    bot.icon_id = patch.icon_id.value_or("bot");
    bot.enabled = patch.enabled.value_or(true);
    bot.team_enabled = patch.team_enabled.value_or(false);
    bot.pinned_tab = patch.pinned_tab.value_or(false);
    bot.model_id = patch.model_id.value;
    bot.working_dir = patch.working_dir.value;
    bot.approval_mode = patch.approval_mode;
    bot.fallback_models = patch.fallback_models.value_or(std::vector<std::string>{});
    bot.avatar_expression = patch.avatar_expression;
    bot.avatar_headgear = patch.avatar_headgear;
    bot.avatar_shell = patch.avatar_shell;
    bot.avatar_face_color = patch.avatar_face_color;
    bot.avatar_visor_color = patch.avatar_visor_color;
    bot.builtin = false;
    bot.created_at = bot.updated_at = now_ms();
    data.bots.push_back(bot);
    return bot;
  });
}

// Changes only the fields the patch carries and answers the whole record as stored.
Result<BotRecord> apply_bot_patch(BotStore& store, std::string_view bot_id, const BotPatch& patch) {
  return change_bots<BotRecord>(store, [&](BotsData& data) -> Result<BotRecord> {
    BotRecord* found = find_in(data, bot_id);
    if (!found) return fail(std::string(kBotGone));
    // The edits go to a copy that replaces the stored record after the last check. Writing through
    // the pointer instead would leave earlier fields changed when a later one is refused.
    BotRecord bot = *found;
    if (patch.name) bot.name = TRY(validate_bot_name(*patch.name));
    if (patch.role) bot.role = TRY(validate_role(*patch.role));
    if (patch.description) bot.description = TRY(validate_description(*patch.description));
    if (patch.system_prompt) {
      TRY_STATUS(check_text_byte_limit(*patch.system_prompt, "Standing instructions", kMaxInstructionsBytes));
      bot.system_prompt = *patch.system_prompt;
    }
    if (patch.memory) {
      TRY_STATUS(check_text_byte_limit(*patch.memory, "Memory", kMaxMemoryBytes));
      bot.memory = *patch.memory;
    }
    if (patch.color) bot.color = TRY(normalize_bot_color(*patch.color));
    if (patch.icon_id) bot.icon_id = *patch.icon_id;
    // Three cases: not present leaves the section alone, present without a value clears it, and
    // present with a value validates and sets it. Tool scope, model and working folder follow the
    // same pattern.
    if (patch.section.present)
      bot.section = patch.section.value ? TRY(validate_bot_section(*patch.section.value)) : std::nullopt;
    if (patch.always_allow) bot.always_allow = TRY(validate_tool_selectors(*patch.always_allow, "Always allow"));
    if (patch.tool_scope.present)
      bot.tool_scope =
          patch.tool_scope.value ? std::optional(TRY(validate_tool_scope(*patch.tool_scope.value))) : std::nullopt;
    if (patch.starter_prompts) bot.starter_prompts = TRY(validate_starter_prompts(*patch.starter_prompts));
    if (patch.fallback_models) bot.fallback_models = *patch.fallback_models;
    if (patch.model_id.present) bot.model_id = patch.model_id.value;
    if (patch.working_dir.present) bot.working_dir = patch.working_dir.value;
    // Plain optional fields have no way to say "clear"; without a value the stored one stays.
    if (patch.approval_mode) bot.approval_mode = patch.approval_mode;
    if (patch.enabled) bot.enabled = *patch.enabled;
    if (patch.team_enabled) bot.team_enabled = *patch.team_enabled;
    if (patch.pinned_tab) bot.pinned_tab = *patch.pinned_tab;
    if (patch.avatar_expression) bot.avatar_expression = patch.avatar_expression;
    if (patch.avatar_headgear) bot.avatar_headgear = patch.avatar_headgear;
    if (patch.avatar_shell) bot.avatar_shell = patch.avatar_shell;
    if (patch.avatar_face_color) bot.avatar_face_color = patch.avatar_face_color;
    if (patch.avatar_visor_color) bot.avatar_visor_color = patch.avatar_visor_color;
    bot.updated_at = now_ms();
    *found = bot;
    return bot;
  });
}

Result<BotRecord> duplicate_bot(BotStore& store, std::string_view bot_id) {
  return change_bots<BotRecord>(store, [&](BotsData& data) -> Result<BotRecord> {
    const BotRecord* source = find_in(data, bot_id);
    if (!source) return fail(std::string(kBotGone));
    const std::uint64_t now = now_ms();
    // A full copy, taken before push_back, which may move the vector's storage and leave source
    // dangling. Memory, tool scope and settings come along; id, name, origin and times are
    // replaced.
    BotRecord copy = *source;
    copy.id = generate_bot_id(store, data);
    // The added " Copy" counts towards the name limit, so a name that becomes too long with it
    // makes the duplication fail.
    copy.name = TRY(validate_bot_name(source->name + " Copy"));
    copy.builtin = false;
    copy.created_at = copy.updated_at = now;
    data.bots.push_back(copy);
    return copy;
  });
}

// Answers true when a bot was removed and false when none had the id. It does its own locking and
// saving so that the second case can leave without a write; the lock is held from reading the data
// until the cache is replaced.
Result<bool> delete_bot(BotStore& store, std::string_view bot_id) {
  if (bot_id == kOrchestratorId) return fail("The orchestrator can't be deleted.");
  std::lock_guard writer(store.writer_mutex);
  BotsChange change = TRY(begin_bots_change(store));
  BotsData& data = change.data;
  // Tested before the id is looked up, so with a single bot left even an unknown id gets this
  // error.
  if (data.bots.size() <= 1) return fail("At least one bot must remain.");
  const auto before = data.bots.size();
  std::erase_if(data.bots, [&](const BotRecord& b) { return b.id == bot_id; });
  if (data.bots.size() == before) return false;  // nothing written
  // Saved first and cached second: if the save fails, the cache still holds the old list. data is
  // moved from afterwards and must not be used again.
  TRY_STATUS(save_bots(store, data));
  cache_bots(store, std::move(data));
  return true;
}

// Needs both a row in the built-in table and a bot of that id still in the store, so it does not
// bring back a deleted one.
Result<BotRecord> reset_builtin_bot(BotStore& store, std::string_view bot_id) {
  const BuiltinBotRow* row = nullptr;
  for (const auto& r : kBuiltinBotRows)
    if ("builtin:" + std::string(r.key) == bot_id) row = &r;
  if (!row) return fail("Not a builtin bot.");
  BotRecord fresh = builtin_bot_record(*row);
  return change_bots<BotRecord>(store, [&](BotsData& data) -> Result<BotRecord> {
    BotRecord* found = find_in(data, bot_id);
    if (!found) return fail(std::string(kBotGone));
    // The creation time is the one thing kept from the stored record; everything else comes from
    // the table.
    fresh.created_at = found->created_at;
    fresh.updated_at = now_ms();
    *found = fresh;
    return fresh;
  });
}

Status set_shared_memory(BotStore& store, std::string text) {
  // The bool is a placeholder, since change_bots hands back a value and there is none to report
  // here.
  auto result = change_bots<bool>(store, [&](BotsData& data) -> Result<bool> {
    data.shared_memory = std::move(text);
    return true;
  });
  if (!result) return fail(std::move(result).error());
  return ok();
}

json bot_record_to_json_value(const BotRecord& record) { return sorted(bot_record_json(record)); }

// Holds just the bots and the shared memory; the schema version is left out.
json bots_data_to_json(const BotsData& data) {
  json bots = json::array();
  for (const auto& bot : data.bots) bots.push_back(bot_record_to_json_value(bot));
  return json{{"bots", std::move(bots)}, {"sharedMemory", data.shared_memory}};
}

// Length and form limits are applied later, when create_bot or apply_bot_patch uses the patch.
Result<BotPatch> bot_patch_from_json_value(const json& value) { return jsonrecord::read<BotPatch>(value); }

}  // namespace torvanel::bots
