/*
 * Keeps one JSON object per window label in a single file and plays it back later. Saving reads
 * the file, updates the fields chosen by the flags for the windows now open, and writes the whole
 * file again. A record comes back in two ways: apply_recorded_size puts its size into a window
 * spec, while restore_window_state sends commands to a window the host already knows. Sizes are
 * stored in physical pixels and divided by the scale factor on the way back.
 */
#include "host/plugins/window_state.hpp"

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "host/plugins/plugin_rows.hpp"

namespace torvanel::host::plugins {

std::filesystem::path window_state_file() { return app_dirs::config_dir() / kWindowStateFileName; }

Result<unsigned> parse_state_flags(const json& value) {
  // Bits outside kStateAll are masked off without an error, whereas an unknown name in a list
  // fails the call. A negative number is not unsigned and is refused by the next check.
  if (value.is_number_unsigned()) return static_cast<unsigned>(value.get<std::uint64_t>() & kStateAll);
  if (!value.is_array()) return fail("flags must be a list of state names or a number");
  static constexpr std::pair<std::string_view, unsigned> kNames[] = {
      {"size", kStateSize},       {"position", kStatePosition},       {"maximized", kStateMaximized},
      {"visible", kStateVisible}, {"decorations", kStateDecorations}, {"fullscreen", kStateFullscreen}};
  // An empty list is valid and selects nothing; a repeated name just sets the same bit again.
  unsigned flags = 0;
  for (const auto& v : value) {
    bool known = false;
    for (auto [n, f] : kNames)
      if (v.is_string() && v.get<std::string>() == n) flags |= f, known = true;
    if (!known) return fail(fmt::format("unknown window state flag {}", dump_json(v)));
  }
  return flags;
}

namespace {

// A file that is missing, too large, not JSON or not an object counts as no saved state. Restoring
// then does nothing, and the next save starts from an empty object.
json read_states() {
  auto text = read_file_limited(window_state_file(), 1024 * 1024);
  if (!text) return json::object();
  auto parsed = parse_json(*text);
  return parsed && parsed->is_object() ? *parsed : json::object();
}

}  // namespace

Status save_window_states(Host& host, unsigned flags) {
  // Starting from the stored states keeps the records of windows that are not open now, and the
  // fields the flags leave out.
  json states = read_states();
  for (const auto& label : host.windows()) {
    auto facts = host.window_facts(label);
    // A window whose facts cannot be read keeps its earlier record, and the others are still
    // saved.
    if (!facts) continue;
    json& s = states[label];
    // A new label starts as null, and a damaged entry may be of any type; both become an object
    // before fields are set.
    if (!s.is_object()) s = json::object();
    // A maximized or full-screen window keeps the geometry it will return to.
    bool spread = facts->maximized || facts->fullscreen;
    if ((flags & kStateSize) && !spread) {
      s["width"] = facts->inner_size.width;
      s["height"] = facts->inner_size.height;
    }
    if ((flags & kStatePosition) && !spread) {
      s["x"] = facts->outer_position.x;
      s["y"] = facts->outer_position.y;
    }
    if (flags & kStateMaximized) s["maximized"] = facts->maximized;
    if (flags & kStateVisible) s["visible"] = facts->visible;
    if (flags & kStateDecorations) s["decorated"] = facts->decorated;
    if (flags & kStateFullscreen) s["fullscreen"] = facts->fullscreen;
  }
  return write_file_atomic(window_state_file(), dump_json_pretty(states), {.parents = ParentFolders::Create});
}

// Changes the spec only if both dimensions are recorded as integers from 1 to 65536; otherwise the
// spec keeps its own size and no error is raised. A recorded 1600 at scale 2 gives 800, and 1000
// at scale 1.5 gives 666.
void apply_recorded_size(WindowSpec& spec, double scale) {
  const json states = read_states();
  const auto entry = states.find(spec.label);
  if (entry == states.end() || !entry->is_object()) return;
  const json& s = *entry;
  const auto width = s.find("width"), height = s.find("height");
  if (width == s.end() || height == s.end() || !width->is_number_integer() || !height->is_number_integer()) return;
  const auto w = width->get<std::int64_t>(), h = height->get<std::int64_t>();
  if (w <= 0 || h <= 0 || w > 1 << 16 || h > 1 << 16) return;
  if (scale <= 0) scale = 1.0;
  spec.size = {static_cast<int>(static_cast<double>(w) / scale), static_cast<int>(static_cast<double>(h) / scale)};
}

// Sends only what is both selected and recorded with the right type; no record at all is success.
// The first command that fails ends the restore, leaving the earlier ones applied. Size and
// position go out before maximizing and full screen, so the window has its recorded geometry to
// return to, and visibility is changed last.
Status restore_window_state(Host& host, const std::string& label, unsigned flags) {
  json states = read_states();
  if (!states.contains(label) || !states[label].is_object()) return ok();
  const json& s = states[label];
  auto facts = TRY(host.window_facts(label));
  auto number = [&](const char* key) -> std::optional<int> {
    return s.contains(key) && s[key].is_number_integer() ? std::optional(s[key].get<int>()) : std::nullopt;
  };
  auto flag = [&](const char* key) -> std::optional<bool> {
    return s.contains(key) && s[key].is_boolean() ? std::optional(s[key].get<bool>()) : std::nullopt;
  };
  double scale = facts.scale_factor > 0 ? facts.scale_factor : 1.0;
  if (flags & kStateDecorations)
    if (auto d = flag("decorated")) TRY_STATUS(host.window_command(label, window_op::SetDecorated{*d}));
  if (flags & kStateSize)
    if (auto w = number("width"), h = number("height"); w && h && *w > 0 && *h > 0)
      TRY_STATUS(
          host.window_command(label, window_op::SetSize{{static_cast<int>(*w / scale), static_cast<int>(*h / scale)}}));
  if (flags & kStatePosition)
    if (auto x = number("x"), y = number("y"); x && y)
      TRY_STATUS(host.window_command(label, window_op::SetPosition{{*x, *y}}));
  // The command is a toggle, so it is sent only when the window was not maximized at the start;
  // otherwise it would undo the state. A recorded false does not un-maximize a window.
  if (flags & kStateMaximized)
    if (auto m = flag("maximized"); m && *m && !facts.maximized)
      TRY_STATUS(host.window_command(label, window_op::ToggleMaximize{}));
  if (flags & kStateFullscreen)
    if (auto f = flag("fullscreen"); f && *f) TRY_STATUS(host.window_command(label, window_op::SetFullscreen{true}));
  if (flags & kStateVisible)
    if (auto v = flag("visible"))
      TRY_STATUS(host.window_command(label, *v ? WindowCommand(window_op::Show{}) : WindowCommand(window_op::Hide{})));
  return ok();
}

namespace window_state_ops {

Result<json> filename(const Invocation&) { return json(std::string(kWindowStateFileName)); }

Result<json> save_window_state(PluginContext& c, const Invocation& inv) {
  // Leaving "flags" out means everything, while an explicit null is passed on and refused by
  // parse_state_flags.
  auto flags = TRY(parse_state_flags(inv.args().value("flags", json(kStateAll))));
  TRY_STATUS(save_window_states(*c.host, flags));
  return json(nullptr);
}

Result<json> restore_state(PluginContext& c, const Invocation& inv) {
  auto label = TRY(target_window(inv));
  auto flags = TRY(parse_state_flags(inv.args().value("flags", json(kStateAll))));
  TRY_STATUS(restore_window_state(*c.host, label, flags));
  return json(nullptr);
}

}  // namespace window_state_ops

}  // namespace torvanel::host::plugins
