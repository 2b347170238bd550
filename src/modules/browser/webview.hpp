#pragma once
// Preview web views: the page lays native web views over a region of its window to show a
// project's pages (a local development server, say), and hears their loads, navigations and
// inspector messages as "preview:webview-load", "preview:webview-navigated" and
// "preview:inspector-event". The views live in the window host; every command finds its view
// there by label, among preview views only. A page fetched for the preview pane is shown
// inside the app only as a snapshot stored under an origin of its own.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "host/command.hpp"
#include "modules/net/url.hpp"

namespace torvanel::browser {

inline constexpr std::string_view kDefaultPreviewLabel = "preview-browser";
inline constexpr std::size_t kMaxSnapshotBytes = 16 * 1024 * 1024;

// The trimmed text as an absolute http or https URL: "URL is empty", "Invalid URL: <why>" or
// "Unsupported URL scheme: <scheme>" otherwise.
Result<net::ParsedUrl> parse_preview_url(std::string_view text);

// The label itself (untrimmed) unless it is absent or blank, else "preview-browser".
std::string preview_label_or_default(const std::optional<std::string>& label);

Result<json> preview_webview_navigate(const host::Invocation& inv);
Result<json> preview_webview_bounds(const host::Invocation& inv);
Result<json> preview_webview_set_visible(const host::Invocation& inv);
Result<json> preview_webview_action(const host::Invocation& inv);
Result<json> preview_webview_eval(const host::Invocation& inv);
Result<json> preview_webview_close(const host::Invocation& inv);
// {html} → "torvanel-preview://<32 hex>/", kept for the calling window.
Result<json> preview_snapshot_store(const host::Invocation& inv);
// {url} → the loopback page's HTML with a base element for its URL.
Result<json> preview_fetch_local_html(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 8> kWebviewCommands{{
    {"preview_webview_navigate", host::Placement::Pool, host::answer<preview_webview_navigate>},
    {"preview_webview_bounds", host::Placement::Pool, host::answer<preview_webview_bounds>},
    {"preview_webview_set_visible", host::Placement::Pool, host::answer<preview_webview_set_visible>},
    {"preview_webview_action", host::Placement::Pool, host::answer<preview_webview_action>},
    {"preview_webview_eval", host::Placement::Pool, host::answer<preview_webview_eval>},
    {"preview_webview_close", host::Placement::Pool, host::answer<preview_webview_close>},
    {"preview_snapshot_store", host::Placement::Pool, host::answer<preview_snapshot_store>},
    {"preview_fetch_local_html", host::Placement::Pool, host::answer<preview_fetch_local_html>},
}};

}  // namespace torvanel::browser
