#pragma once
// Web fetch: one public page as Markdown (with its title and an optional byte limit), or as
// its own HTML with a base element naming the requested URL.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace torvanel::web {

inline constexpr std::string_view kTruncationMarker = "\n\n[Content truncated due to size limit]";

struct WebFetchOutput {
  std::string content;
  std::optional<std::string> title;
  std::uint64_t byte_length = 0;
};

// The raw text between the first "<title>" and the next "</title>", if both are there.
std::optional<std::string> page_title(std::string_view page);

// Cuts `content` at `max_bytes` (moved back to a character boundary) and appends the marker,
// only when it is longer than that.
std::string cut_content(std::string content, std::optional<std::uint64_t> max_bytes);

// `<base href="..." />` with the URL HTML-escaped, right after the first "<head>" (ASCII case
// ignored) or, without one, in front of the page.
std::string insert_base_element(std::string_view page, std::string_view url);

WebFetchOutput page_to_markdown(std::string_view page, std::optional<std::uint64_t> max_bytes);

Result<WebFetchOutput> fetch_page_as_markdown(std::string_view url, std::optional<std::uint64_t> max_bytes);
Result<std::string> fetch_page_html(std::string_view url);

// {"byte_length", "content", "title"} as a JSON value (members sorted), for the agent tool.
json write_fetch_output_json(const WebFetchOutput& output);
// The same members in declared order, for the command.
ordered_json fetch_output_record(const WebFetchOutput& output);

// The agent's web_fetch tool: {"url", "max_length" | "maxLength"}.
Result<json> run_web_fetch_tool(const json& args);

}  // namespace torvanel::web
