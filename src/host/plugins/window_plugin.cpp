// plugin:window — reading and changing application windows. The page names a window by
// `label` (its own by default).
#include "host/plugins/plugin_rows.hpp"
#include "host/plugins/window_json.hpp"

namespace torvanel::host::plugins {

namespace {

using FactFn = json (*)(const WindowFacts&);

// The monitor holding most of the rectangle, or holding the point.
std::optional<MonitorFacts> monitor_at(const std::vector<MonitorFacts>& monitors, int x, int y) {
  // Right and bottom edges are exclusive, so side-by-side monitors never both claim a point: with
  // two 1920-wide monitors at x 0 and 1920, x = 1919 is on the first and x = 1920 on the second.
  // If monitors overlap or mirror each other, the first in the list wins.
  for (const auto& m : monitors)
    if (x >= m.position.x && y >= m.position.y && x < m.position.x + m.size.width && y < m.position.y + m.size.height)
      return m;
  return std::nullopt;
}

}  // namespace

namespace {

// Each name is the operation part of a command, and `fact` serves them all by lookup. A new
// readable fact needs a row here whose name matches the operation exactly; the lambdas capture
// nothing, which is what lets them convert to plain function pointers.
constexpr std::pair<std::string_view, FactFn> kFacts[] = {
    {"title", [](const WindowFacts& f) { return json(f.title); }},
    {"theme", [](const WindowFacts& f) { return json(f.theme); }},
    {"scale_factor", [](const WindowFacts& f) { return json(f.scale_factor); }},
    {"inner_position", [](const WindowFacts& f) { return position_json(f.inner_position); }},
    {"outer_position", [](const WindowFacts& f) { return position_json(f.outer_position); }},
    {"inner_size", [](const WindowFacts& f) { return size_json(f.inner_size); }},
    {"outer_size", [](const WindowFacts& f) { return size_json(f.outer_size); }},
    {"is_fullscreen", [](const WindowFacts& f) { return json(f.fullscreen); }},
    {"is_minimized", [](const WindowFacts& f) { return json(f.minimized); }},
    {"is_maximized", [](const WindowFacts& f) { return json(f.maximized); }},
    {"is_focused", [](const WindowFacts& f) { return json(f.focused); }},
    {"is_decorated", [](const WindowFacts& f) { return json(f.decorated); }},
    {"is_resizable", [](const WindowFacts& f) { return json(f.resizable); }},
    {"is_maximizable", [](const WindowFacts& f) { return json(f.maximizable); }},
    {"is_minimizable", [](const WindowFacts& f) { return json(f.minimizable); }},
    {"is_closable", [](const WindowFacts& f) { return json(f.closable); }},
    {"is_visible", [](const WindowFacts& f) { return json(f.visible); }},
    {"is_enabled", [](const WindowFacts& f) { return json(f.enabled); }},
    {"is_always_on_top", [](const WindowFacts& f) { return json(f.always_on_top); }},
};

using MakeFn = WindowCommand (*)(const Invocation&, Status&);

// The window commands: each reads its arguments (an error goes to `read`) into the command.
constexpr std::pair<std::string_view, MakeFn> kCommands[] = {
    {"show", [](const Invocation&, Status&) -> WindowCommand { return window_op::Show{}; }},
    {"set_focus", [](const Invocation&, Status&) -> WindowCommand { return window_op::Focus{}; }},
    {"minimize", [](const Invocation&, Status&) -> WindowCommand { return window_op::Minimize{}; }},
    {"toggle_maximize", [](const Invocation&, Status&) -> WindowCommand { return window_op::ToggleMaximize{}; }},
    {"internal_toggle_maximize",
     [](const Invocation&, Status&) -> WindowCommand { return window_op::ToggleMaximize{}; }},
    {"start_dragging", [](const Invocation&, Status&) -> WindowCommand { return window_op::StartDragging{}; }},
    {"close", [](const Invocation&, Status&) -> WindowCommand { return window_op::Close{}; }},
    {"destroy", [](const Invocation&, Status&) -> WindowCommand { return window_op::Destroy{}; }},
    {"set_title",
     [](const Invocation& inv, Status& read) -> WindowCommand {
       auto title = inv.arg<std::string>("value");
       if (!title) read = fail(title.error());
       // A command has to be returned even after a failed read. The empty title is never applied,
       // because `command` checks `read` before passing anything to the host.
       return window_op::SetTitle{title ? *title : std::string()};
     }},
    {"set_min_size",
     [](const Invocation& inv, Status& read) -> WindowCommand {
       const json& args = inv.args();
       auto it = args.find("value");
       // A missing or null value is a valid request and sends no minimum, unlike a malformed one,
       // which is reported through `read`.
       if (it == args.end() || it->is_null()) return window_op::SetMinSize{std::nullopt};
       // {width, height}, or the wrapped form {"type": "Logical", "data": {width, height}}.
       const json& size = it->contains("data") ? (*it)["data"] : *it;
       if (!size.is_object() || !size.contains("width") || !size.contains("height") || !size["width"].is_number() ||
           !size["height"].is_number()) {
         read = fail(inv.invalid_args("value", "expected {width, height}"));
         return window_op::SetMinSize{};
       }
       // Any JSON number is accepted and fractions are cut off: a width of 640.8 becomes 640.
       return window_op::SetMinSize{LogicalSize{size["width"].get<int>(), size["height"].get<int>()}};
     }},
    {"request_user_attention",
     [](const Invocation& inv, Status& read) -> WindowCommand {
       const json& args = inv.args();
       auto it = args.find("value");
       // Null or no value yields the default request without an attention level. Anything else
       // must equal one of the two strings; a number or an unknown word ends in the error below.
       if (it == args.end() || it->is_null()) return window_op::RequestAttention{};
       if (*it == "critical") return window_op::RequestAttention{window_op::Attention::Critical};
       if (*it == "informational") return window_op::RequestAttention{window_op::Attention::Informational};
       read = fail(inv.invalid_args("value", "expected \"critical\", \"informational\" or null"));
       return window_op::RequestAttention{};
     }},
};

// The entry of `table` named by the operation of `inv` ("plugin:window|<operation>").
template <class Fn, std::size_t N>
Fn entry_for(const std::pair<std::string_view, Fn> (&table)[N], const Invocation& inv) {
  // For "plugin:window|set_title" this leaves "set_title". With no '|' in the command, find
  // returns npos, adding 1 wraps to 0, and the whole command is used as the name.
  std::string_view op = std::string_view(inv.command).substr(inv.command.find('|') + 1);
  for (const auto& [name, fn] : table)
    if (name == op) return fn;
  // Callers must test for null before calling: it means the table has no such operation.
  return nullptr;
}

}  // namespace

namespace window_ops {

Result<json> get_all_windows(PluginContext& c, const Invocation&) { return json(c.host->windows()); }

// Handles every row of kFacts. The facts are fetched afresh on each call, and a failure to find
// the window or read its facts is returned before the getter runs.
Result<json> fact(PluginContext& c, const Invocation& inv) {
  FactFn get = entry_for(kFacts, inv);
  if (!get) return fail(fmt::format("Command {} not found", inv.command));
  return get(TRY(c.host->window_facts(TRY(target_window(inv)))));
}

// Handles every row of kCommands in a fixed order: find the row, resolve the window, build the
// command, check that its arguments were readable, and only then send it to the host. Success
// answers null.
Result<json> command(PluginContext& c, const Invocation& inv) {
  MakeFn make = entry_for(kCommands, inv);
  if (!make) return fail(fmt::format("Command {} not found", inv.command));
  auto label = TRY(target_window(inv));
  Status read = ok();
  WindowCommand cmd = make(inv, read);
  // Must stay ahead of window_command: after a read error `cmd` holds only a placeholder, such as
  // an empty title, that would otherwise be applied to the window.
  TRY_STATUS(read);
  TRY_STATUS(c.host->window_command(label, cmd));
  return json(nullptr);
}

// Picks the monitor under the centre of the window's outer rectangle. A window at x = 1800 that is
// 400 wide has its centre at 2000, so it belongs to a second monitor starting at 1920 although its
// left edge is on the first.
Result<json> current_monitor(PluginContext& c, const Invocation& inv) {
  auto f = TRY(c.host->window_facts(TRY(target_window(inv))));
  auto monitors = c.host->monitors();
  auto m =
      monitor_at(monitors, f.outer_position.x + f.outer_size.width / 2, f.outer_position.y + f.outer_size.height / 2);
  // The centre can lie outside every monitor, for example when the window is dragged mostly off
  // screen. The first monitor is then reported; null remains only when the host lists none.
  if (!m && !monitors.empty()) m = monitors.front();
  return m ? monitor_json(*m) : json(nullptr);
}

// Takes the first monitor the host lists as the primary one, so the result depends on the order of
// that list.
Result<json> primary_monitor(PluginContext& c, const Invocation&) {
  auto monitors = c.host->monitors();
  return monitors.empty() ? json(nullptr) : monitor_json(monitors.front());
}

Result<json> available_monitors(PluginContext& c, const Invocation&) {
  json out = json::array();
  for (const auto& m : c.host->monitors()) out.push_back(monitor_json(m));
  return out;
}

// Unlike current_monitor there is no fallback: a point outside every monitor gives null. Fractions
// are cut off, so x = 1919.9 is tested as 1919 and stays on a 1920-wide monitor at 0.
Result<json> monitor_from_point(PluginContext& c, const Invocation& inv) {
  auto x = TRY(inv.arg<double>("x"));
  auto y = TRY(inv.arg<double>("y"));
  auto m = monitor_at(c.host->monitors(), static_cast<int>(x), static_cast<int>(y));
  return m ? monitor_json(*m) : json(nullptr);
}

Result<json> cursor_position(PluginContext& c, const Invocation&) {
  // No position is an error here, not a null answer as in the monitor queries.
  auto p = c.host->cursor_position();
  if (!p) return fail("the cursor position is not available without a display");
  return position_json(*p);
}

}  // namespace window_ops

}  // namespace torvanel::host::plugins
