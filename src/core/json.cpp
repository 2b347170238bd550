#include "core/json.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>

namespace torvanel {

Result<json> parse_json(std::string_view text) {
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    // Re-parse with exceptions only on the error path, for the reader's message.
    try {
      [[maybe_unused]] json discarded = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
      return fail(e.what());
    }
    return fail("invalid JSON");
  }
  return value;
}

Result<json> parse_json_strict(std::string_view text) {
  // One set of seen keys per open object; the parser callback refuses the document at the
  // first repeated key.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto callback = [&](int /*depth*/, json::parse_event_t event, json& parsed) -> bool {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key: {
        if (!duplicate.empty() || open_objects.empty()) break;
        const auto& key = parsed.get_ref<const std::string&>();
        if (!open_objects.back().insert(key).second) duplicate = key;
        break;
      }
      default:
        break;
    }
    return true;
  };
  json value;
  try {
    value = json::parse(text.begin(), text.end(), callback);
  } catch (const json::exception& e) {
    if (!duplicate.empty()) return fail(fmt::format("duplicate field `{}`", duplicate));
    return fail(e.what());
  }
  if (!duplicate.empty()) return fail(fmt::format("duplicate field `{}`", duplicate));
  return value;
}

std::string dump_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}
std::string dump_json(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}
std::string dump_json_pretty(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}
std::string dump_json_pretty(const ordered_json& value) {
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace torvanel
