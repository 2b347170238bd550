/*
 * Fills one HTML template with one of three fixed sets of texts: signed in, cancelled, or a
 * request that does not belong to the sign-in. Each function returns the bare document; the
 * loopback listener puts the status line and headers in front and takes Content-Length from the
 * string's size in bytes. No state is kept between calls, so their order does not matter.
 */
#include "modules/oauth/callback_page.hpp"

#include <fmt/format.h>

namespace torvanel::oauth {

namespace {

// This is a fmt format string, so literal CSS braces are doubled: "{{ margin: 0; }}" comes out as
// "{ margin: 0; }". A single pair names an argument, and each call must supply title, badge_class,
// badge, heading and paragraph, or formatting fails. Values go in without escaping, so they must
// already be valid HTML. Style and logo have to stay inline, as the listener answers other paths
// with 404.
constexpr const char* kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>
  :root {{ color-scheme: dark; }}
  * {{ box-sizing: border-box; }}
  html, body {{ margin: 0; height: 100%; }}
  body {{
    display: flex; align-items: center; justify-content: center; padding: 24px;
    background: #06040b radial-gradient(circle at 50% 28%, rgba(139, 92, 246, 0.30), transparent 62%);
    color: #ece9f5; font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
  }}
  .card {{
    width: 100%; max-width: 420px; padding: 36px 32px; text-align: center; border-radius: 18px;
    background: rgba(17, 13, 27, 0.92); border: 1px solid rgba(167, 139, 250, 0.22);
    box-shadow: 0 0 64px rgba(139, 92, 246, 0.28);
  }}
  .logo {{ width: 56px; height: 56px; margin: 0 auto 20px; }}
  .badge {{
    display: inline-flex; align-items: center; gap: 8px; padding: 4px 12px; border-radius: 999px;
    font-size: 13px; font-weight: 600;
  }}
  .badge-ok {{ color: #6ee7b7; background: rgba(16, 185, 129, 0.14); border: 1px solid rgba(110, 231, 183, 0.35); }}
  .badge-err {{ color: #fca5a5; background: rgba(239, 68, 68, 0.14); border: 1px solid rgba(252, 165, 165, 0.35); }}
  .dot {{ width: 8px; height: 8px; border-radius: 50%; background: currentColor; }}
  h1 {{ font-size: 22px; margin: 18px 0 10px; }}
  p {{ margin: 0 0 24px; color: #b8b3c8; line-height: 1.5; }}
  .btn {{
    font: inherit; font-weight: 600; color: #f5f3ff; background: #7c3aed; border: 0; border-radius: 10px;
    padding: 10px 20px; cursor: pointer;
  }}
  .btn:hover {{ background: #8b5cf6; }}
  .hint {{ margin-top: 20px; font-size: 12px; color: #7d7892; }}
</style>
</head>
<body>
<div class="card">
  <div class="logo" aria-hidden="true">
    <svg viewBox="0 0 56 56" width="56" height="56" xmlns="http://www.w3.org/2000/svg">
      <rect x="2" y="2" width="52" height="52" rx="14" fill="#140f22" stroke="#8b5cf6" stroke-width="2"/>
      <path d="M17 20l9 8-9 8" fill="none" stroke="#c4b5fd" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>
      <path d="M30 37h10" stroke="#c4b5fd" stroke-width="3" stroke-linecap="round"/>
    </svg>
  </div>
  <div class="badge {badge_class}"><span class="dot"></span>{badge}</div>
  <h1>{heading}</h1>
  <p>{paragraph}</p>
  <button class="btn" type="button" onclick="window.close()">Close this tab</button>
  <div class="hint">Torvanel Desktop · Local OAuth Bridge</div>
</div>
</body>
</html>
)html";

}  // namespace

// The listener passes false when the callback's query held a non-empty error:
// "/callback?state=S&error=denied" with the right state S gives the cancelled page, while "error="
// counts as no error.
std::string callback_page(bool signed_in) {
  if (signed_in) {
    return fmt::format(
        kPage, fmt::arg("title", "Signed in — Torvanel"), fmt::arg("badge_class", "badge-ok"),
        fmt::arg("badge", "Connected"), fmt::arg("heading", "Signed in to Torvanel"),
        fmt::arg("paragraph", "Your desktop workspace is now linked. You can close this tab and return to Torvanel."));
  }
  // The badge class must be one the template's style defines, badge-ok or badge-err, or the badge
  // loses its colours.
  return fmt::format(kPage, fmt::arg("title", "Sign-in cancelled — Torvanel"), fmt::arg("badge_class", "badge-err"),
                     fmt::arg("badge", "Sign-in Cancelled"), fmt::arg("heading", "Sign-in could not be completed"),
                     fmt::arg("paragraph", "Return to Torvanel Desktop to try signing in again."));
}

// Sent with status 400 for a wrong or absent state and also for a request over the size limit. The
// listener goes on waiting afterwards, so the real redirect can still arrive.
std::string callback_mismatch_page() {
  return fmt::format(kPage, fmt::arg("title", "Sign-in not recognised — Torvanel"),
                     fmt::arg("badge_class", "badge-err"), fmt::arg("badge", "Not Recognised"),
                     fmt::arg("heading", "This is not the sign-in Torvanel is waiting for"),
                     fmt::arg("paragraph", "Start the sign-in again from Torvanel Desktop."));
}

}  // namespace torvanel::oauth
