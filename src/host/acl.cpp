/*
 * Decides whether a page's plugin call goes through by looking its key up in a constant table. A
 * call passes when the page's origin, the window's label and the key are all accepted, and a
 * refusal reads the same whichever of them failed. Window labels and opener URLs are tested by one
 * glob matcher over short pattern lists. The URL test is separate from the call check, so a caller
 * that needs both makes both. The table is built on first use and constant afterwards, so calls
 * may come in any order and from several threads.
 */
#include "host/acl.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace torvanel::host {

namespace {

// One plugin's row. The views point at string literals, so they stay valid for the whole run of
// the program.
struct Grant {
  std::string_view plugin;
  std::vector<std::string_view> operations;
};

// The row count is part of the array's type: a further row does not compile until the 20 is raised
// both in the return type and in the table's own type.
const std::array<Grant, 20>& grants() {
  static const std::array<Grant, 20> table{{
      {"app",
       {"version", "name", "identifier", "bundle_type", "shell_version", "supports_multiple_windows",
        "register_listener", "remove_listener"}},
      {"autostart", {"enable", "disable", "is_enabled"}},
      {"clipboard", {"read_primary", "write_primary"}},
      {"dialog", {"open", "save", "message"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"log", {"log"}},
      {"menu",
       {"new",
        "create_default",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "set_as_app_menu",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "set_accelerator",
        "is_checked",
        "set_checked",
        "set_icon"}},
      {"notification",
       {"notify", "show", "batch", "cancel", "is_permission_granted", "request_permission", "check_permissions",
        "permission_state", "register_action_types", "register_listener", "get_pending", "get_active", "remove_active",
        "create_channel", "delete_channel", "list_channels"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"os", {"platform", "version", "os_type", "family", "arch", "exe_extension", "locale", "hostname"}},
      {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"store",
       {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values", "entries", "length",
        "reload", "save"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
      {"updater", {"check", "download", "install", "download_and_install"}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"window-state", {"filename", "save_window_state", "restore_state"}},
      {"window",
       {"get_all_windows",
        "title",
        "theme",
        "scale_factor",
        "inner_position",
        "outer_position",
        "inner_size",
        "outer_size",
        "current_monitor",
        "primary_monitor",
        "monitor_from_point",
        "available_monitors",
        "cursor_position",
        "is_fullscreen",
        "is_minimized",
        "is_maximized",
        "is_focused",
        "is_decorated",
        "is_resizable",
        "is_maximizable",
        "is_minimizable",
        "is_closable",
        "is_visible",
        "is_enabled",
        "is_always_on_top",
        "activity_name",
        "scene_identifier",
        "show",
        "set_focus",
        "set_title",
        "set_min_size",
        "request_user_attention",
        "minimize",
        "toggle_maximize",
        "internal_toggle_maximize",
        "start_dragging",
        "close",
        "destroy"}},
  }};
  return table;
}

constexpr std::array<std::string_view, 2> kWindowPatterns{"main", "main-*"};
constexpr std::array<std::string_view, 4> kOpenerScope{"mailto:*", "tel:*", "http://*", "https://*"};

// Takes "plugin:window|minimize" apart into "window" and "minimize" and looks for that exact pair,
// case included. A key without the prefix or without a bar is refused before the table is read.
bool is_granted(std::string_view key) {
  if (!key.starts_with("plugin:")) return false;
  auto rest = key.substr(7);
  // The first bar splits the key. A second one stays in the operation's name, which then equals no
  // entry of the table.
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  auto plugin = rest.substr(0, bar);
  auto op = rest.substr(bar + 1);
  // The first row with the plugin's name gives the final answer, so a plugin's operations all have
  // to stand in one row; a second row of the same name would never be reached.
  for (const auto& g : grants())
    if (g.plugin == plugin) return std::find(g.operations.begin(), g.operations.end(), op) != g.operations.end();
  return false;
}

}  // namespace

// Writes the keys in table order and in the form is_granted takes apart, so a change to the key's
// format has to be made in both places.
std::vector<std::string> granted_plugin_operations() {
  std::vector<std::string> out;
  for (const auto& g : grants())
    for (auto op : g.operations) out.push_back(fmt::format("plugin:{}|{}", g.plugin, op));
  return out;
}

// The whole text has to match, not a part of it. With "main-*" and "main-2", five characters match
// literally, the star is noted at 5 with an empty run, and the run then grows over the "2", which
// ends the text with the pattern used up.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear in practice, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first stands for an empty run: the pattern moves on while the text stays, and
      // mark keeps the place where the run ends.
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star swallows one more character and matching resumes just behind
      // it. mark only grows, so the loop ends.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so pattern left over means something was lacking: "main-*" against
  // "main" stops at 4 of 6 and fails, while "main-" passes because the star may be empty.
  return p == pattern.size();
}

bool window_label_granted(std::string_view label) {
  return std::any_of(kWindowPatterns.begin(), kWindowPatterns.end(),
                     [&](std::string_view p) { return glob_match(p, label); });
}

bool opener_url_allowed(std::string_view url) {
  return std::any_of(kOpenerScope.begin(), kOpenerScope.end(), [&](std::string_view p) { return glob_match(p, url); });
}

Status check_plugin_access(std::string_view key, std::string_view window_label, bool app_origin) {
  if (app_origin && window_label_granted(window_label) && is_granted(key)) return ok();
  return fail(fmt::format("Command {} not allowed by ACL", key));
}

}  // namespace torvanel::host
