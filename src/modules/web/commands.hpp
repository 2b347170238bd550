#pragma once
// The web fetch commands: web_fetch (the page as Markdown) and web_fetch_html (the page's
// HTML with a base element).
#include <array>

#include "host/command.hpp"

namespace torvanel::web {

// {"content", "title", "byte_length"} in that order.
Result<ordered_json> web_fetch(const host::Invocation& inv);
Result<json> web_fetch_html(const host::Invocation& inv);

// A fetch waits on the network for up to 30 s, so it runs on the blocking pool.
inline constexpr std::array<host::CommandRow, 2> kWebCommands{{
    {"web_fetch", host::Placement::Pool, host::answer<web_fetch>},
    {"web_fetch_html", host::Placement::Pool, host::answer<web_fetch_html>},
}};

}  // namespace torvanel::web
