#include "core/json.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>

namespace torvanel {

namespace {

// Checks the nesting before the document is parsed. Outside strings every '[' and '{' opens
// a level; inside them a backslash hides the next byte, so the count is exact for every valid
// document (an invalid one is refused by the parser anyway).
Status check_nesting(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '\n':
        ++line;
        line_start = i + 1;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth)
          return fail(fmt::format("JSON nests deeper than {} levels at line {}, column {}", kMaxJsonDepth, line,
                                  i - line_start + 1));
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return ok();
}

}  // namespace

Result<json> parse_json(std::string_view text) {
  TRY_STATUS(check_nesting(text));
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
  TRY_STATUS(check_nesting(text));
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto callback = [&](int /*depth*/, json::parse_event_t event, json& parsed) -> bool {
    switch (event) {
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key: {
        if (!duplicate.empty() || open_objects.empty()) break;
        const auto& key = parsed.get_ref<const std::string&>();
        if (!open_objects.back().insert(key).second) duplicate = key;
        break;
      }
      default: break;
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

std::string dump_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string dump_json(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}
std::string dump_json_pretty(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }
std::string dump_json_pretty(const ordered_json& value) {
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace torvanel
