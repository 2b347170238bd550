/*
 * Declares the handlers and binds them to "plugin:<plugin>|<operation>" keys in two constexpr
 * tables. A handler taking only the Invocation is wrapped in answer, one that also takes the
 * PluginContext in answer_in, so changing a signature means changing its rows. Each row also sets
 * a placement, Inline or Pool. Keys without a handler use nothing, not_on_linux or needs_display;
 * the tray plugin consists of such rows alone. Row counts are part of the array types: an extra
 * row does not compile until the count is raised, and a removed one needs it lowered.
 */
#pragma once
// The shell-plugin operations as command rows: the shared ones every host serves, and the
// display-less answers of the operations the window host serves with its display. Each host
// joins them at compile time (headless_plugin_table(), gtk::gtk_plugin_table()) with the
// table helpers of host/command.hpp, so a key is served once and found without allocating.
#include <array>

#include "host/command.hpp"
#include "host/plugins/plugins.hpp"

namespace torvanel::host::plugins {

// The handlers, one plain function per operation (or per family of operations that differ
// only in the name they were called by).
namespace app_ops {
// Serves both version and shell_version, so the two keys cannot give different answers.
Result<json> version(const Invocation&);
// Like the other app handlers it takes no PluginContext, so it has no access to the host's shared
// plugin state through its arguments.
Result<json> name(const Invocation&);
Result<json> identifier(const Invocation&);
// The remaining app keys, bundle_type, register_listener and remove_listener, have no handler of
// their own and go to nothing.
Result<json> supports_multiple_windows(const Invocation&);
}  // namespace app_ops
namespace autostart_ops {
// All three autostart operations are placed on the Pool, the query included.
Result<json> enable(const Invocation&);
Result<json> disable(const Invocation&);
Result<json> is_enabled(const Invocation&);
}  // namespace autostart_ops
namespace event_ops {
// The event operations run Inline and share the PluginContext passed to them.
Result<json> listen(PluginContext&, const Invocation&);
Result<json> unlisten(PluginContext&, const Invocation&);
Result<json> emit(PluginContext&, const Invocation&);
// Has its own key and handler beside emit; neither row chooses between them by argument.
Result<json> emit_to(PluginContext&, const Invocation&);
}  // namespace event_ops
namespace image_ops {
// Bound to the key plugin:image|new; new is a reserved word in C++, so the function needs another
// name.
Result<json> make(PluginContext&, const Invocation&);
// Stays Inline, whereas from_path, the other way to make an image from existing data, does not.
Result<json> from_bytes(PluginContext&, const Invocation&);
// The only image operation on the Pool; the others run Inline.
Result<json> from_path(PluginContext&, const Invocation&);
Result<json> rgba(PluginContext&, const Invocation&);
Result<json> size(PluginContext&, const Invocation&);
}  // namespace image_ops
namespace log_ops {
// The only log operation. It runs Inline and gets no PluginContext.
Result<json> log(const Invocation&);
}  // namespace log_ops
namespace menu_ops {
// Bound to plugin:menu|new, renamed for the same reason as image_ops::make. All menu handlers get
// the PluginContext and run Inline.
Result<json> make(PluginContext&, const Invocation&);
// A key of its own, separate from the one for make.
Result<json> create_default(PluginContext&, const Invocation&);
Result<json> append(PluginContext&, const Invocation&);
Result<json> prepend(PluginContext&, const Invocation&);
Result<json> insert(PluginContext&, const Invocation&);
// remove and remove_at are two keys with two handlers; which one runs depends on the key alone.
Result<json> remove(PluginContext&, const Invocation&);
Result<json> remove_at(PluginContext&, const Invocation&);
Result<json> items(PluginContext&, const Invocation&);
Result<json> get(PluginContext&, const Invocation&);
Result<json> text(PluginContext&, const Invocation&);
// Shares its name with autostart_ops::is_enabled but not its signature; the namespace in the row
// tells them apart.
Result<json> is_enabled(PluginContext&, const Invocation&);
Result<json> is_checked(PluginContext&, const Invocation&);
Result<json> set_text(PluginContext&, const Invocation&);
Result<json> set_enabled(PluginContext&, const Invocation&);
Result<json> set_checked(PluginContext&, const Invocation&);
Result<json> set_accelerator(PluginContext&, const Invocation&);
// The last menu operation with a handler here. The two nsapp keys answer not_on_linux, while
// popup, set_as_app_menu and set_as_window_menu are in the display-less table.
Result<json> set_icon(PluginContext&, const Invocation&);
}  // namespace menu_ops
namespace notification_ops {
// Serves both notify and show. Reads the notification from the "options" argument and returns its
// id; runs on the Pool because it waits for the notification service.
Result<json> notify(PluginContext&, const Invocation&);
// Reads an array from "notifications" and returns an array of ids. A missing argument counts as an
// empty list and gives an empty array.
Result<json> batch(PluginContext&, const Invocation&);
// Serves both cancel and remove_active, which therefore do the same. Returns null, also when no
// entry matched.
Result<json> forget(PluginContext&, const Invocation&);
// Lists what this host has recorded and not yet forgotten, as objects with id, title and body; it
// does not ask the service what is still on screen.
Result<json> get_active(PluginContext&, const Invocation&);
// Gives an empty array every time, as no notification is ever scheduled for later here.
Result<json> get_pending(const Invocation&);
// Answers is_permission_granted with a boolean; the other permission keys need different shapes
// and have their own handlers.
Result<json> granted(const Invocation&);
// Serves request_permission and permission_state with the string "granted", so asking for
// permission never prompts the user.
Result<json> granted_state(const Invocation&);
// Wraps the state in an object, {"display": "granted"}, unlike the plain string of granted_state.
Result<json> check_permissions(const Invocation&);
}  // namespace notification_ops
namespace opener_ops {
// Fails when opener_url_allowed refuses the URL, before any process is started. Success means that
// xdg-open was started, not that it opened the link.
Result<json> open_url(const Invocation&);
// Takes a list in "paths" or a single "path", the list winning if both are given. One missing file
// fails the whole call. If no file manager answers, the folder of the first path is opened
// instead.
Result<json> reveal_item_in_dir(const Invocation&);
}  // namespace opener_ops
namespace os_ops {
// Serves both platform and os_type with the constant "linux".
Result<json> linux_name(const Invocation&);
// The distribution's version if it can be read, else the kernel release; not the application's
// version, which app_ops::version serves.
Result<json> version(const Invocation&);
// A constant, "unix", that does not depend on the machine.
Result<json> family(const Invocation&);
// The machine name as uname reports it, for example "x86_64", passed on without translation.
Result<json> arch(const Invocation&);
Result<json> exe_extension(const Invocation&);
// The one os operation that can fail, when uname does.
Result<json> hostname(const Invocation&);
// Null when the environment names no language, so the page has to expect that beside a string such
// as "de-CH".
Result<json> locale(const Invocation&);
}  // namespace os_ops
namespace path_ops {
// Takes the kind in "directory" and an optional "path" below it; fails for a kind that
// base_directory does not know.
Result<json> resolve_directory(const Invocation&);
// Resolves against the working directory of the host process, so the answer can differ between
// runs, unlike that of join.
Result<json> resolve(const Invocation&);
// Keeps a trailing "/", which resolve removes.
Result<json> normalize(const Invocation&);
Result<json> join(const Invocation&);
// Fails where there is no parent, as for "/" or a bare file name, so the page must handle an error
// here.
Result<json> dirname(const Invocation&);
// Returns the extension without its dot and fails when there is none.
Result<json> extname(const Invocation&);
// The optional "ext" is removed from the end of the name only if it matches exactly.
Result<json> basename(const Invocation&);
// True only for a leading "/"; the empty path is not absolute.
Result<json> is_absolute(const Invocation&);
}  // namespace path_ops
namespace process_ops {
// exit and restart both run Inline and, unlike the app handlers, get the PluginContext.
Result<json> exit(PluginContext&, const Invocation&);
Result<json> restart(PluginContext&, const Invocation&);
}  // namespace process_ops
namespace resources_ops {
// The only operation under plugin:resources, one key for closing whatever kind of resource it is
// given.
Result<json> close(PluginContext&, const Invocation&);
}  // namespace resources_ops
namespace store_ops {
// load, reload and save are the store operations on the Pool; the other eleven run Inline.
Result<json> load(PluginContext&, const Invocation&);
// A separate key from load and, unlike it, placed Inline.
Result<json> get_store(PluginContext&, const Invocation&);
Result<json> set(PluginContext&, const Invocation&);
Result<json> get(PluginContext&, const Invocation&);
Result<json> has(PluginContext&, const Invocation&);
// Bound to plugin:store|delete, since delete is a reserved word in C++.
Result<json> remove(PluginContext&, const Invocation&);
// clear and reset are separate keys with separate handlers, so a change to one does not reach the
// other.
Result<json> clear(PluginContext&, const Invocation&);
Result<json> reset(PluginContext&, const Invocation&);
Result<json> keys(PluginContext&, const Invocation&);
Result<json> values(PluginContext&, const Invocation&);
Result<json> entries(PluginContext&, const Invocation&);
Result<json> length(PluginContext&, const Invocation&);
Result<json> reload(PluginContext&, const Invocation&);
// Takes the PluginContext like every store handler, so its row needs answer_in.
Result<json> save(PluginContext&, const Invocation&);
}  // namespace store_ops
namespace updater_ops {
// The four updater operations all run on the Pool.
Result<json> check(PluginContext&, const Invocation&);
Result<json> download(PluginContext&, const Invocation&);
Result<json> install(PluginContext&, const Invocation&);
// One key for both steps, beside the separate download and install keys.
Result<json> download_and_install(PluginContext&, const Invocation&);
}  // namespace updater_ops
namespace webview_ops {
// The three webview handlers run Inline. The plugin's remaining key, internal_toggle_devtools, has
// no handler here and is in the display-less table.
Result<json> get_all_webviews(PluginContext&, const Invocation&);
Result<json> webview_position(PluginContext&, const Invocation&);
Result<json> webview_size(PluginContext&, const Invocation&);
}  // namespace webview_ops
namespace window_ops {
// Has its own handler, as do the monitor and cursor queries, while most window keys share fact or
// command.
Result<json> get_all_windows(PluginContext&, const Invocation&);
// Every window fact (title, is_visible ...), chosen by the name it was called by.
Result<json> fact(PluginContext&, const Invocation&);
// Every window command (show, close, set_title ...), chosen the same way.
Result<json> command(PluginContext&, const Invocation&);
// The monitor queries are not routed through fact; each has one key and one handler.
Result<json> current_monitor(PluginContext&, const Invocation&);
Result<json> primary_monitor(PluginContext&, const Invocation&);
Result<json> available_monitors(PluginContext&, const Invocation&);
// Kept apart from current_monitor and primary_monitor, with a key of its own.
Result<json> monitor_from_point(PluginContext&, const Invocation&);
// The last window query with a handler of its own; activity_name and scene_identifier answer
// not_on_linux.
Result<json> cursor_position(PluginContext&, const Invocation&);
}  // namespace window_ops
namespace window_state_ops {
// Needs no PluginContext and runs Inline, unlike the two operations after it, which take the
// context and run on the Pool.
Result<json> filename(const Invocation&);
Result<json> save_window_state(PluginContext&, const Invocation&);
Result<json> restore_state(PluginContext&, const Invocation&);
}  // namespace window_state_ops

// The operations every host serves the same way.
inline constexpr std::array<CommandRow, 151> kSharedPluginRows{{
    {"plugin:app|version", Placement::Inline, answer<app_ops::version>},
    {"plugin:app|name", Placement::Inline, answer<app_ops::name>},
    {"plugin:app|identifier", Placement::Inline, answer<app_ops::identifier>},
    {"plugin:app|shell_version", Placement::Inline, answer<app_ops::version>},
    {"plugin:app|bundle_type", Placement::Inline, answer<nothing>},
    {"plugin:app|register_listener", Placement::Inline, answer<nothing>},
    {"plugin:app|remove_listener", Placement::Inline, answer<nothing>},
    {"plugin:app|supports_multiple_windows", Placement::Inline, answer<app_ops::supports_multiple_windows>},
    {"plugin:autostart|enable", Placement::Pool, answer<autostart_ops::enable>},
    {"plugin:autostart|disable", Placement::Pool, answer<autostart_ops::disable>},
    {"plugin:autostart|is_enabled", Placement::Pool, answer<autostart_ops::is_enabled>},
    {"plugin:event|listen", Placement::Inline, answer_in<event_ops::listen>},
    {"plugin:event|unlisten", Placement::Inline, answer_in<event_ops::unlisten>},
    {"plugin:event|emit", Placement::Inline, answer_in<event_ops::emit>},
    {"plugin:event|emit_to", Placement::Inline, answer_in<event_ops::emit_to>},
    {"plugin:image|new", Placement::Inline, answer_in<image_ops::make>},
    {"plugin:image|from_bytes", Placement::Inline, answer_in<image_ops::from_bytes>},
    {"plugin:image|from_path", Placement::Pool, answer_in<image_ops::from_path>},
    {"plugin:image|rgba", Placement::Inline, answer_in<image_ops::rgba>},
    {"plugin:image|size", Placement::Inline, answer_in<image_ops::size>},
    {"plugin:log|log", Placement::Inline, answer<log_ops::log>},
    {"plugin:menu|new", Placement::Inline, answer_in<menu_ops::make>},
    {"plugin:menu|create_default", Placement::Inline, answer_in<menu_ops::create_default>},
    {"plugin:menu|append", Placement::Inline, answer_in<menu_ops::append>},
    {"plugin:menu|prepend", Placement::Inline, answer_in<menu_ops::prepend>},
    {"plugin:menu|insert", Placement::Inline, answer_in<menu_ops::insert>},
    {"plugin:menu|remove", Placement::Inline, answer_in<menu_ops::remove>},
    {"plugin:menu|remove_at", Placement::Inline, answer_in<menu_ops::remove_at>},
    {"plugin:menu|items", Placement::Inline, answer_in<menu_ops::items>},
    {"plugin:menu|get", Placement::Inline, answer_in<menu_ops::get>},
    {"plugin:menu|text", Placement::Inline, answer_in<menu_ops::text>},
    {"plugin:menu|is_enabled", Placement::Inline, answer_in<menu_ops::is_enabled>},
    {"plugin:menu|is_checked", Placement::Inline, answer_in<menu_ops::is_checked>},
    {"plugin:menu|set_text", Placement::Inline, answer_in<menu_ops::set_text>},
    {"plugin:menu|set_enabled", Placement::Inline, answer_in<menu_ops::set_enabled>},
    {"plugin:menu|set_checked", Placement::Inline, answer_in<menu_ops::set_checked>},
    {"plugin:menu|set_accelerator", Placement::Inline, answer_in<menu_ops::set_accelerator>},
    {"plugin:menu|set_icon", Placement::Inline, answer_in<menu_ops::set_icon>},
    {"plugin:menu|set_as_windows_menu_for_nsapp", Placement::Inline, not_on_linux},
    {"plugin:menu|set_as_help_menu_for_nsapp", Placement::Inline, not_on_linux},
    {"plugin:notification|notify", Placement::Pool, answer_in<notification_ops::notify>},
    {"plugin:notification|show", Placement::Pool, answer_in<notification_ops::notify>},
    {"plugin:notification|batch", Placement::Pool, answer_in<notification_ops::batch>},
    {"plugin:notification|cancel", Placement::Inline, answer_in<notification_ops::forget>},
    {"plugin:notification|remove_active", Placement::Inline, answer_in<notification_ops::forget>},
    {"plugin:notification|get_active", Placement::Inline, answer_in<notification_ops::get_active>},
    {"plugin:notification|get_pending", Placement::Inline, answer<notification_ops::get_pending>},
    {"plugin:notification|is_permission_granted", Placement::Inline, answer<notification_ops::granted>},
    {"plugin:notification|request_permission", Placement::Inline, answer<notification_ops::granted_state>},
    {"plugin:notification|permission_state", Placement::Inline, answer<notification_ops::granted_state>},
    {"plugin:notification|check_permissions", Placement::Inline, answer<notification_ops::check_permissions>},
    {"plugin:notification|register_action_types", Placement::Inline, answer<nothing>},
    {"plugin:notification|register_listener", Placement::Inline, answer<nothing>},
    {"plugin:notification|create_channel", Placement::Inline, not_on_linux},
    {"plugin:notification|delete_channel", Placement::Inline, not_on_linux},
    {"plugin:notification|list_channels", Placement::Inline, not_on_linux},
    {"plugin:opener|open_url", Placement::Pool, answer<opener_ops::open_url>},
    {"plugin:opener|reveal_item_in_dir", Placement::Pool, answer<opener_ops::reveal_item_in_dir>},
    {"plugin:os|platform", Placement::Inline, answer<os_ops::linux_name>},
    {"plugin:os|os_type", Placement::Inline, answer<os_ops::linux_name>},
    {"plugin:os|version", Placement::Inline, answer<os_ops::version>},
    {"plugin:os|family", Placement::Inline, answer<os_ops::family>},
    {"plugin:os|arch", Placement::Inline, answer<os_ops::arch>},
    {"plugin:os|exe_extension", Placement::Inline, answer<os_ops::exe_extension>},
    {"plugin:os|locale", Placement::Inline, answer<os_ops::locale>},
    {"plugin:os|hostname", Placement::Inline, answer<os_ops::hostname>},
    {"plugin:path|resolve_directory", Placement::Inline, answer<path_ops::resolve_directory>},
    {"plugin:path|resolve", Placement::Inline, answer<path_ops::resolve>},
    {"plugin:path|normalize", Placement::Inline, answer<path_ops::normalize>},
    {"plugin:path|join", Placement::Inline, answer<path_ops::join>},
    {"plugin:path|dirname", Placement::Inline, answer<path_ops::dirname>},
    {"plugin:path|extname", Placement::Inline, answer<path_ops::extname>},
    {"plugin:path|basename", Placement::Inline, answer<path_ops::basename>},
    {"plugin:path|is_absolute", Placement::Inline, answer<path_ops::is_absolute>},
    {"plugin:process|exit", Placement::Inline, answer_in<process_ops::exit>},
    {"plugin:process|restart", Placement::Inline, answer_in<process_ops::restart>},
    {"plugin:resources|close", Placement::Inline, answer_in<resources_ops::close>},
    {"plugin:store|load", Placement::Pool, answer_in<store_ops::load>},
    {"plugin:store|get_store", Placement::Inline, answer_in<store_ops::get_store>},
    {"plugin:store|set", Placement::Inline, answer_in<store_ops::set>},
    {"plugin:store|get", Placement::Inline, answer_in<store_ops::get>},
    {"plugin:store|has", Placement::Inline, answer_in<store_ops::has>},
    {"plugin:store|delete", Placement::Inline, answer_in<store_ops::remove>},
    {"plugin:store|clear", Placement::Inline, answer_in<store_ops::clear>},
    {"plugin:store|reset", Placement::Inline, answer_in<store_ops::reset>},
    {"plugin:store|keys", Placement::Inline, answer_in<store_ops::keys>},
    {"plugin:store|values", Placement::Inline, answer_in<store_ops::values>},
    {"plugin:store|entries", Placement::Inline, answer_in<store_ops::entries>},
    {"plugin:store|length", Placement::Inline, answer_in<store_ops::length>},
    {"plugin:store|reload", Placement::Pool, answer_in<store_ops::reload>},
    {"plugin:store|save", Placement::Pool, answer_in<store_ops::save>},
    {"plugin:tray|new", Placement::Inline, not_on_linux},
    {"plugin:tray|get_by_id", Placement::Inline, not_on_linux},
    {"plugin:tray|remove_by_id", Placement::Inline, not_on_linux},
    {"plugin:tray|set_icon", Placement::Inline, not_on_linux},
    {"plugin:tray|set_menu", Placement::Inline, not_on_linux},
    {"plugin:tray|set_tooltip", Placement::Inline, not_on_linux},
    {"plugin:tray|set_title", Placement::Inline, not_on_linux},
    {"plugin:tray|set_visible", Placement::Inline, not_on_linux},
    {"plugin:tray|set_temp_dir_path", Placement::Inline, not_on_linux},
    {"plugin:tray|set_icon_as_template", Placement::Inline, not_on_linux},
    {"plugin:tray|set_icon_with_as_template", Placement::Inline, not_on_linux},
    {"plugin:tray|set_show_menu_on_left_click", Placement::Inline, not_on_linux},
    {"plugin:updater|check", Placement::Pool, answer_in<updater_ops::check>},
    {"plugin:updater|download", Placement::Pool, answer_in<updater_ops::download>},
    {"plugin:updater|install", Placement::Pool, answer_in<updater_ops::install>},
    {"plugin:updater|download_and_install", Placement::Pool, answer_in<updater_ops::download_and_install>},
    {"plugin:webview|get_all_webviews", Placement::Inline, answer_in<webview_ops::get_all_webviews>},
    {"plugin:webview|webview_position", Placement::Inline, answer_in<webview_ops::webview_position>},
    {"plugin:webview|webview_size", Placement::Inline, answer_in<webview_ops::webview_size>},
    {"plugin:window|get_all_windows", Placement::Inline, answer_in<window_ops::get_all_windows>},
    {"plugin:window|title", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|theme", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|scale_factor", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|inner_position", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|outer_position", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|inner_size", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|outer_size", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|is_fullscreen", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|is_minimized", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|is_maximized", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|is_focused", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|is_decorated", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|is_resizable", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|is_maximizable", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|is_minimizable", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|is_closable", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|is_visible", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|is_enabled", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|is_always_on_top", Placement::Inline, answer_in<window_ops::fact>},
    {"plugin:window|current_monitor", Placement::Inline, answer_in<window_ops::current_monitor>},
    {"plugin:window|primary_monitor", Placement::Inline, answer_in<window_ops::primary_monitor>},
    {"plugin:window|available_monitors", Placement::Inline, answer_in<window_ops::available_monitors>},
    {"plugin:window|monitor_from_point", Placement::Inline, answer_in<window_ops::monitor_from_point>},
    {"plugin:window|cursor_position", Placement::Inline, answer_in<window_ops::cursor_position>},
    {"plugin:window|activity_name", Placement::Inline, not_on_linux},
    {"plugin:window|scene_identifier", Placement::Inline, not_on_linux},
    {"plugin:window|show", Placement::Inline, answer_in<window_ops::command>},
    {"plugin:window|set_focus", Placement::Inline, answer_in<window_ops::command>},
    {"plugin:window|minimize", Placement::Inline, answer_in<window_ops::command>},
    {"plugin:window|toggle_maximize", Placement::Inline, answer_in<window_ops::command>},
    {"plugin:window|internal_toggle_maximize", Placement::Inline, answer_in<window_ops::command>},
    {"plugin:window|start_dragging", Placement::Inline, answer_in<window_ops::command>},
    {"plugin:window|close", Placement::Inline, answer_in<window_ops::command>},
    {"plugin:window|destroy", Placement::Inline, answer_in<window_ops::command>},
    {"plugin:window|set_title", Placement::Inline, answer_in<window_ops::command>},
    {"plugin:window|set_min_size", Placement::Inline, answer_in<window_ops::command>},
    {"plugin:window|request_user_attention", Placement::Inline, answer_in<window_ops::command>},
    {"plugin:window-state|filename", Placement::Inline, answer<window_state_ops::filename>},
    {"plugin:window-state|save_window_state", Placement::Pool, answer_in<window_state_ops::save_window_state>},
    {"plugin:window-state|restore_state", Placement::Pool, answer_in<window_state_ops::restore_state>},
}};

// Without a display these say so ("<key> needs a display"); the window host serves them.
inline constexpr std::array<CommandRow, 9> kDisplayLessPluginRows{{
    {"plugin:clipboard|read_primary", Placement::Inline, needs_display},
    {"plugin:clipboard|write_primary", Placement::Inline, needs_display},
    {"plugin:dialog|open", Placement::Inline, needs_display},
    {"plugin:dialog|save", Placement::Inline, needs_display},
    {"plugin:dialog|message", Placement::Inline, needs_display},
    {"plugin:menu|popup", Placement::Inline, needs_display},
    {"plugin:menu|set_as_app_menu", Placement::Inline, needs_display},
    {"plugin:menu|set_as_window_menu", Placement::Inline, needs_display},
    {"plugin:webview|internal_toggle_devtools", Placement::Inline, needs_display},
}};

}  // namespace torvanel::host::plugins
