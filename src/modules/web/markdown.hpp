#pragma once
// HTML to Markdown (GitHub-flavoured): the page is parsed as an HTML5 document and its body
// written as Markdown. "script", "style", "nav", "footer", "iframe" and "noscript" are skipped
// with everything inside them, and so is the document head.
#include <string>
#include <string_view>

namespace torvanel::web {

std::string html_to_markdown(std::string_view html);

}  // namespace torvanel::web
