// plugin:window — reading and changing application windows. The page names a window by
// `label` (its own by default).
#include "host/plugins/plugins.hpp"
#include "host/plugins/window_json.hpp"

namespace torvanel::host::plugins {

namespace {

using FactFn = json (*)(const WindowFacts&);

// The monitor holding most of the rectangle, or holding the point.
std::optional<MonitorFacts> monitor_at(const std::vector<MonitorFacts>& monitors, int x, int y) {
  for (const auto& m : monitors)
    if (x >= m.position.x && y >= m.position.y && x < m.position.x + m.size.width && y < m.position.y + m.size.height)
      return m;
  return std::nullopt;
}

}  // namespace

void register_window(PluginTable& table, PluginContext& ctx) {
  Registrar r(table, "window");
  Host* host = ctx.host;

  r.op("get_all_windows", [host](const Invocation&) -> Result<json> { return json(host->windows()); });

  const std::pair<const char*, FactFn> facts[] = {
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
  for (const auto& [name, fn] : facts)
    r.op(name, [host, fn](const Invocation& inv) -> Result<json> {
      return fn(TRY(host->window_facts(TRY(target_window(inv)))));
    });

  r.op("current_monitor", [host](const Invocation& inv) -> Result<json> {
    auto f = TRY(host->window_facts(TRY(target_window(inv))));
    auto monitors = host->monitors();
    auto m = monitor_at(monitors, f.outer_position.x + f.outer_size.width / 2, f.outer_position.y + f.outer_size.height / 2);
    if (!m && !monitors.empty()) m = monitors.front();
    return m ? monitor_json(*m) : json(nullptr);
  });
  r.op("primary_monitor", [host](const Invocation&) -> Result<json> {
    auto monitors = host->monitors();
    return monitors.empty() ? json(nullptr) : monitor_json(monitors.front());
  });
  r.op("available_monitors", [host](const Invocation&) -> Result<json> {
    json out = json::array();
    for (const auto& m : host->monitors()) out.push_back(monitor_json(m));
    return out;
  });
  r.op("monitor_from_point", [host](const Invocation& inv) -> Result<json> {
    auto x = TRY(inv.arg<double>("x"));
    auto y = TRY(inv.arg<double>("y"));
    auto m = monitor_at(host->monitors(), static_cast<int>(x), static_cast<int>(y));
    return m ? monitor_json(*m) : json(nullptr);
  });
  r.op("cursor_position", [host](const Invocation&) -> Result<json> {
    auto p = host->cursor_position();
    if (!p) return fail("the cursor position is not available without a display");
    return position_json(*p);
  });
  // Mobile-only facts.
  r.not_on_linux("activity_name");
  r.not_on_linux("scene_identifier");

  auto command = [&r, host](const char* name, WindowCommand (*make)(const Invocation&, Status&)) {
    r.op(name, [host, make](const Invocation& inv) -> Result<json> {
      auto label = TRY(target_window(inv));
      Status read = ok();
      WindowCommand cmd = make(inv, read);
      TRY_STATUS(read);
      TRY_STATUS(host->window_command(label, cmd));
      return json(nullptr);
    });
  };
  command("show", [](const Invocation&, Status&) -> WindowCommand { return window_op::Show{}; });
  command("set_focus", [](const Invocation&, Status&) -> WindowCommand { return window_op::Focus{}; });
  command("minimize", [](const Invocation&, Status&) -> WindowCommand { return window_op::Minimize{}; });
  command("toggle_maximize", [](const Invocation&, Status&) -> WindowCommand { return window_op::ToggleMaximize{}; });
  command("internal_toggle_maximize",
          [](const Invocation&, Status&) -> WindowCommand { return window_op::ToggleMaximize{}; });
  command("start_dragging", [](const Invocation&, Status&) -> WindowCommand { return window_op::StartDragging{}; });
  command("close", [](const Invocation&, Status&) -> WindowCommand { return window_op::Close{}; });
  command("destroy", [](const Invocation&, Status&) -> WindowCommand { return window_op::Destroy{}; });
  command("set_title", [](const Invocation& inv, Status& read) -> WindowCommand {
    auto title = inv.arg<std::string>("value");
    if (!title) read = fail(title.error());
    return window_op::SetTitle{title ? *title : std::string()};
  });
  command("set_min_size", [](const Invocation& inv, Status& read) -> WindowCommand {
    const json& args = inv.args();
    auto it = args.find("value");
    if (it == args.end() || it->is_null()) return window_op::SetMinSize{std::nullopt};
    // {width, height}, or the wrapped form {"type": "Logical", "data": {width, height}}.
    const json& size = it->contains("data") ? (*it)["data"] : *it;
    if (!size.is_object() || !size.contains("width") || !size.contains("height") || !size["width"].is_number() ||
        !size["height"].is_number()) {
      read = fail(inv.invalid_args("value", "expected {width, height}"));
      return window_op::SetMinSize{};
    }
    return window_op::SetMinSize{LogicalSize{size["width"].get<int>(), size["height"].get<int>()}};
  });
}

}  // namespace torvanel::host::plugins
