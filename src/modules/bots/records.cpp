/*
 * Converts the registry between its records and the text of bots.json, with the field tables doing
 * the mapping both ways.
 */
#include "modules/bots/records.hpp"

namespace torvanel::bots {

ordered_json bot_record_json(const BotRecord& bot) {
  ordered_json out = jsonrecord::write(bot);
  // The names must match keys the field table writes: `[]` on a missing key would insert null, and
  // reading that as a bool throws. A dropped list or flag reads back as its default, empty or
  // false.
  for (const char* list : {"fallbackModels", "alwaysAllow", "starterPrompts"})
    if (out[list].empty()) out.erase(list);
  for (const char* flag : {"teamEnabled", "pinnedTab"})
    if (!out[flag].get<bool>()) out.erase(flag);
  return out;
}

ordered_json bots_data_json(const BotsData& data) {
  ordered_json out = ordered_json::object();
  ordered_json list = ordered_json::array();
  for (const auto& bot : data.bots) list.push_back(bot_record_json(bot));
  out["bots"] = std::move(list);
  out["sharedMemory"] = data.shared_memory;
  if (data.schema_version) out["schemaVersion"] = *data.schema_version;
  return out;
}

std::string bots_file_text(const BotsData& data) { return dump_json_pretty(bots_data_json(data)); }

Result<BotsData> parse_bots_data(std::string_view text) {
  // The JSON library would skip a byte-order mark; only white space may come before the value.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  return jsonrecord::parse<BotsData>(text);
}

}  // namespace torvanel::bots
