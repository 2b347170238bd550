/*
 * Fetches a page and returns it either as a Markdown record with an optional length cap or as HTML
 * with a base element for its relative links. Both routes share one GET helper and pass its errors
 * up, while the functions that shape the page work on text alone. The tool entry reads its JSON
 * arguments itself and then joins the Markdown route.
 */
#include "modules/web/fetch.hpp"

#include "core/json_record.hpp"
#include "core/text.hpp"
#include "modules/web/markdown.hpp"
#include "modules/web/web_client.hpp"

namespace torvanel::web {

namespace {

// GET through the vetted client; any status is a page. `answered_by`, when given, receives the
// address of the page that answered after redirects.
Result<std::string> fetch_page_text(std::string_view url, net::ParsedUrl* answered_by = nullptr) {
  auto vetted = TRY(open_vetted_client(url));
  http::Request request;
  request.method = "GET";
  request.url = vetted.url.request_url();
  auto response = TRY(send_web_request(vetted, std::move(request), answered_by));
  return read_body_text(*response);
}

}  // namespace

// Matches the lower-case tag without attributes and returns the text between the tags unchanged,
// entities included. An empty title element gives an empty string, not nullopt.
std::optional<std::string> page_title(std::string_view page) {
  constexpr std::string_view kOpen = "<title>";
  constexpr std::string_view kClose = "</title>";
  auto start = page.find(kOpen);
  if (start == std::string_view::npos) return std::nullopt;
  auto end = page.find(kClose, start);
  if (end == std::string_view::npos) return std::nullopt;
  // For "<title>Hi</title>" `start` is 0 and `end` is 9, so 9 - 0 - 7 leaves the two bytes of
  // "Hi".
  return std::string(page.substr(start + kOpen.size(), end - start - kOpen.size()));
}

// The marker is added on top of the limit, so cut content can be longer than `max_bytes`; a limit
// of 0 leaves just the marker.
std::string cut_content(std::string content, std::optional<std::uint64_t> max_bytes) {
  if (!max_bytes || content.size() <= *max_bytes) return content;
  // The limit may fall inside a multi-byte character, so the cut moves back to its start. The cast
  // loses nothing, because the limit is below content.size() here.
  content.resize(utf8_char_boundary_floor(content, static_cast<std::size_t>(*max_bytes)));
  content += kTruncationMarker;
  return content;
}

std::string insert_base_element(std::string_view page, std::string_view url) {
  std::string base = "<base href=\"" + html_escape_attribute(url) + "\" />";
  // Written as i + 6 <= size because size - 6 would wrap around for a page shorter than six bytes.
  for (std::size_t i = 0; i + 6 <= page.size(); ++i) {
    if (page[i] == '<' && ascii_iequals(page.substr(i, 6), "<head>")) {
      std::string out(page.substr(0, i + 6));
      out += base;
      out += page.substr(i + 6);
      return out;
    }
  }
  // Without a plain <head> tag, for example when it carries attributes, the base element goes in
  // front of the whole page.
  return base + std::string(page);
}

WebFetchOutput page_to_markdown(std::string_view page, std::optional<std::uint64_t> max_bytes) {
  WebFetchOutput out;
  out.content = cut_content(html_to_markdown(page), max_bytes);
  out.title = page_title(page);
  // Measured after the cut, so it includes the marker and is not the size of the fetched page.
  out.byte_length = out.content.size();
  return out;
}

Result<WebFetchOutput> fetch_page_as_markdown(std::string_view url, std::optional<std::uint64_t> max_bytes) {
  auto page = TRY(fetch_page_text(url));
  return page_to_markdown(page, max_bytes);
}

Result<std::string> fetch_page_html(std::string_view url) {
  net::ParsedUrl answered_by;
  auto page = TRY(fetch_page_text(url, &answered_by));
  // Relative links resolve against the page that answered, not the one that redirected to it.
  auto asked = net::parse_url(url);
  // The caller's own text is kept when no answering address was filled in or when both lead to the
  // same request URL. If the caller's text does not parse, the answering address is used.
  bool moved = answered_by.has_host() && (!asked || asked->request_url() != answered_by.request_url());
  return insert_base_element(page, moved ? answered_by.href() : std::string(url));
}

// The order of the fields is the key order of the command's answer.
constexpr auto json_fields(jsonrecord::Of<WebFetchOutput> r) {
  return r.table("WebFetchOutput", r.field("content", &WebFetchOutput::content),
                 r.nullable("title", &WebFetchOutput::title), r.field("byte_length", &WebFetchOutput::byte_length));
}

// The tool's answer has its keys sorted; the command's keeps the record's order.
json write_fetch_output_json(const WebFetchOutput& output) { return json(jsonrecord::write(output)); }
ordered_json fetch_output_record(const WebFetchOutput& output) { return jsonrecord::write(output); }

Result<json> run_web_fetch_tool(const json& args) {
  auto url = args.is_object() ? args.find("url") : args.end();
  if (!args.is_object() || url == args.end() || !url->is_string()) return fail("web_fetch requires `url`.");
  std::optional<std::uint64_t> max_bytes;
  // max_length wins over maxLength when both are present, even if its value turns out to be
  // unusable.
  auto limit = args.find("max_length");
  if (limit == args.end()) limit = args.find("maxLength");
  // A non-negative integer may be stored as signed when the JSON was built in code, hence the
  // second branch. A negative, fractional or non-numeric limit is ignored and the content stays
  // uncut.
  if (limit != args.end() && limit->is_number_unsigned()) max_bytes = limit->get<std::uint64_t>();
  else if (limit != args.end() && limit->is_number_integer() && limit->get<std::int64_t>() >= 0)
    max_bytes = static_cast<std::uint64_t>(limit->get<std::int64_t>());
  auto output = TRY(fetch_page_as_markdown(url->get_ref<const std::string&>(), max_bytes));
  return write_fetch_output_json(output);
}

}  // namespace torvanel::web
