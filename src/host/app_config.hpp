#pragma once
// The application's fixed description: identity, the window that exists at launch, the
// security policy of its page, and the origins of the schemes the page lives on.
#include <span>
#include <string>
#include <string_view>

#include "core/version.hpp"
#include "host/window.hpp"

namespace torvanel::host {

inline constexpr std::string_view kProductName = "Torvanel";
inline constexpr std::string_view kProductVersion = kVersion;
inline constexpr std::string_view kIdentifier = "app.torvanel";
inline constexpr std::string_view kDescription = "Torvanel \u2014 a terminal-first AI coding agent";

// The page's own scheme (assets and the invoke path "/__ipc/<command>") and the local-file
// scheme. On WebKitGTK an origin of a custom scheme is "<scheme>://localhost".
inline constexpr std::string_view kAppScheme = "torvanel";
inline constexpr std::string_view kAppOrigin = "torvanel://localhost";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";
inline constexpr std::string_view kIpcPathPrefix = "/__ipc/";

// The window the application creates at launch.
WindowSpec main_window_spec();

// The page's content-security policy: the twelve directives in order, joined by "; ", with
// the global script digests and then the page's own inline-script digests appended to
// "script-src".
std::string content_security_policy(std::span<const std::string_view> script_hashes,
                                    std::span<const std::string_view> page_hashes);

// The URL of an embedded page ("index.html" -> "torvanel://localhost/index.html").
std::string app_url(std::string_view page);

// True for URLs of the app's own pages.
bool is_app_url(std::string_view url);

}  // namespace torvanel::host
