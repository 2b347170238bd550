/*
 * Adapts the two fetch functions to the command interface, reading the arguments first so that a
 * bad one ends the command before a request is sent.
 */
#include "modules/web/commands.hpp"

#include <cstdint>
#include <optional>

#include "modules/web/fetch.hpp"

namespace torvanel::web {

Result<ordered_json> web_fetch(const host::Invocation& inv) {
  auto url = TRY(inv.arg<std::string>("url"));
  auto max_length = TRY(inv.arg<std::optional<std::uint64_t>>("maxLength"));
  auto output = TRY(fetch_page_as_markdown(url, max_length));
  return fetch_output_record(output);
}

Result<json> web_fetch_html(const host::Invocation& inv) {
  auto url = TRY(inv.arg<std::string>("url"));
  return json(TRY(fetch_page_html(url)));
}

}  // namespace torvanel::web
