#include "core/json.hpp"

#include <functional>
#include <map>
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

namespace {

// Watches a parse for keys an object names twice: one set of seen keys per open object, and
// the top-level member each repeat sits under (the member's own name when the top level
// repeats it).
struct DuplicateWatch {
  struct Open {
    bool object = false;
    std::set<std::string> keys;
  };
  std::vector<Open> open;
  std::string top_key;
  std::string first;  // the first repeated key anywhere
  std::map<std::string, std::string, std::less<>> by_member;

  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open.push_back({true, {}}); break;
      case json::parse_event_t::array_start: open.push_back({false, {}}); break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key: {
        if (open.empty() || !open.back().object) break;
        const auto& key = parsed.get_ref<const std::string&>();
        const bool top = open.size() == 1;
        if (top) top_key = key;
        if (open.back().keys.insert(key).second) break;
        if (first.empty()) first = key;
        if (open.front().object) by_member.try_emplace(top_key, fmt::format("duplicate field `{}`", key));
        break;
      }
      default: break;
    }
    return true;
  }
};

}  // namespace

Result<json> parse_json_strict(std::string_view text) {
  TRY_STATUS(check_nesting(text));
  DuplicateWatch watch;
  json value;
  try {
    value = json::parse(text.begin(), text.end(), std::ref(watch));
  } catch (const json::exception& e) {
    if (!watch.first.empty()) return fail(fmt::format("duplicate field `{}`", watch.first));
    return fail(e.what());
  }
  if (!watch.first.empty()) return fail(fmt::format("duplicate field `{}`", watch.first));
  return value;
}

Result<ParsedArguments> parse_json_arguments(std::string_view text) {
  TRY_STATUS(check_nesting(text));
  DuplicateWatch watch;
  ParsedArguments out;
  try {
    out.value = json::parse(text.begin(), text.end(), std::ref(watch));
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  out.doubled = std::move(watch.by_member);
  return out;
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
