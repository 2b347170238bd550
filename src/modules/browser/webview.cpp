/*
 * Turns the preview commands' arguments into checked values and passes them to the window host, or
 * to fetch_local_preview for a page's HTML. A handler returns at the first argument that fails to
 * read, so the host is called only once its inputs are complete. Views are addressed by label, and
 * a blank or absent label selects the default view. Success without a value is answered as JSON
 * null.
 */
#include "modules/browser/webview.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "host/host.hpp"
#include "modules/browser/preview_fetch.hpp"

namespace torvanel::browser {

namespace {

// Arguments are read in the order x, y, width, height, visible, and the first failure is the one
// reported.
Result<host::PreviewBounds> read_bounds(const host::Invocation& inv) {
  host::PreviewBounds b;
  // Pairs each key with the field it fills, so the four numbers share one read and one error path.
  for (auto [key, field] : {std::pair{"x", &b.x}, {"y", &b.y}, {"width", &b.width}, {"height", &b.height}}) {
    auto value = inv.arg<double>(key);
    if (!value) return fail(value.error());
    *field = *value;
  }
  auto visible = inv.arg<bool>("visible");
  if (!visible) return fail(visible.error());
  b.visible = *visible;
  return b;
}

// Reading an optional separates a label that was left out, which gets the default, from one that
// fails to read, which is an error.
Result<std::string> read_label(const host::Invocation& inv) {
  auto label = inv.arg<std::optional<std::string>>("label");
  if (!label) return fail(label.error());
  return preview_label_or_default(*label);
}

Result<json> done(Status status) {
  if (!status) return fail(status.error());
  return json(nullptr);
}

}  // namespace

Result<net::ParsedUrl> parse_preview_url(std::string_view text) {
  // Trimming comes first, so text of blanks alone reports "URL is empty" instead of a parser
  // error.
  std::string_view trimmed = trim_whitespace(text);
  if (trimmed.empty()) return fail("URL is empty");
  auto url = net::parse_url(trimmed);
  if (!url) return fail(fmt::format("Invalid URL: {}", url.error()));
  if (url->scheme != "http" && url->scheme != "https")
    return fail(fmt::format("Unsupported URL scheme: {}", url->scheme));
  return url;
}

std::string preview_label_or_default(const std::optional<std::string>& label) {
  // Trimming only decides whether the label is blank: " a " comes back with its spaces, while "  "
  // gives the default.
  if (label && !trim_whitespace(*label).empty()) return *label;
  return std::string(kDefaultPreviewLabel);
}

Result<json> preview_webview_navigate(const host::Invocation& inv) {
  auto text = inv.arg<std::string>("url");
  if (!text) return fail(text.error());
  auto bounds = read_bounds(inv);
  if (!bounds) return fail(bounds.error());
  auto label = read_label(inv);
  if (!label) return fail(label.error());
  auto url = parse_preview_url(*text);
  if (!url) return fail(url.error());
  // The host receives the parsed URL's href(), not the caller's text, along with the label of the
  // calling window.
  return done(inv.ctx->host->preview_navigate(inv.window_label, *label, url->href(), *bounds));
}

Result<json> preview_webview_bounds(const host::Invocation& inv) {
  auto bounds = read_bounds(inv);
  if (!bounds) return fail(bounds.error());
  auto label = read_label(inv);
  if (!label) return fail(label.error());
  return done(inv.ctx->host->preview_bounds(*label, *bounds));
}

Result<json> preview_webview_set_visible(const host::Invocation& inv) {
  auto visible = inv.arg<bool>("visible");
  if (!visible) return fail(visible.error());
  auto label = read_label(inv);
  if (!label) return fail(label.error());
  return done(inv.ctx->host->preview_set_visible(*label, *visible));
}

Result<json> preview_webview_action(const host::Invocation& inv) {
  auto action = inv.arg<std::string>("action");
  if (!action) return fail(action.error());
  auto label = read_label(inv);
  if (!label) return fail(label.error());
  // Stays empty for an unrecognised action. The host is still asked, because the answer depends on
  // whether the view exists.
  std::optional<host::PreviewAction> known;
  if (*action == "back") known = host::PreviewAction::Back;
  else if (*action == "forward") known = host::PreviewAction::Forward;
  else if (*action == "reload") known = host::PreviewAction::Reload;
  auto found = inv.ctx->host->preview_action(*label, known);
  if (!found) return fail(found.error());
  // With "stop", an existing view gives the unsupported-action error, while a label with no view
  // gives null, as "back" would.
  if (*found && !known) return fail(fmt::format("Unsupported preview_webview_action: {}", *action));
  return json(nullptr);
}

Result<json> preview_webview_eval(const host::Invocation& inv) {
  auto script = inv.arg<std::string>("script");
  if (!script) return fail(script.error());
  auto label = read_label(inv);
  if (!label) return fail(label.error());
  return done(inv.ctx->host->preview_eval(*label, *script));
}

Result<json> preview_webview_close(const host::Invocation& inv) {
  auto label = read_label(inv);
  if (!label) return fail(label.error());
  return done(inv.ctx->host->preview_close(*label));
}

Result<json> preview_snapshot_store(const host::Invocation& inv) {
  auto html = inv.arg<std::string>("html");
  if (!html) return fail(html.error());
  // The limit is inclusive: 16,777,216 bytes pass and one more is refused. The size must be tested
  // before the text is moved into the host call.
  if (html->size() > kMaxSnapshotBytes)
    return fail(fmt::format("preview snapshot exceeds {} bytes", kMaxSnapshotBytes));
  auto url = inv.ctx->host->store_preview_snapshot(inv.window_label, std::move(*html));
  if (!url) return fail(url.error());
  return json(*url);
}

// Uses neither a label nor the host: the HTML goes back to the caller rather than into a view.
Result<json> preview_fetch_local_html(const host::Invocation& inv) {
  auto url = inv.arg<std::string>("url");
  if (!url) return fail(url.error());
  auto html = fetch_local_preview(*url);
  if (!html) return fail(html.error());
  return json(std::move(*html));
}

}  // namespace torvanel::browser
