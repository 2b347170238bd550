#pragma once
// Which shell-plugin operations a page may call, from which windows: a fixed table consulted
// on every "plugin:" call a page makes. The program's own commands are not in it and are
// never filtered by it.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace torvanel::host {

// Every granted key ("plugin:window|minimize" ...), 156 in all.
std::vector<std::string> granted_plugin_operations();

// Checks one call: `app_origin` is whether the calling page is one of the app's own. Answers
// "Command <key> not allowed by ACL" when refused.
Status check_plugin_access(std::string_view key, std::string_view window_label, bool app_origin);

// The window patterns every grant carries. The configuration's single pattern "main" would
// leave the further windows ("main-<n>") without events and the store, so they are granted too.
bool window_label_granted(std::string_view label);

// The opener's scope: "mailto:*", "tel:*", "http://*", "https://*".
bool opener_url_allowed(std::string_view url);

// Shell glob: "*" any run of characters, "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace torvanel::host
