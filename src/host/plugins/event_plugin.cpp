// plugin:event — page listeners (delivered on the listener's channel), emit and emit_to.
#include "host/plugins/plugin_rows.hpp"

namespace torvanel::host::plugins {

namespace {

// Reads and checks "event" before the host sees it, so listen, emit and emit_to all refuse the
// same malformed names with the same message.
Result<std::string> event_name(const Invocation& inv) {
  auto name = TRY(inv.arg<std::string>("event"));
  if (!is_valid_event_name(name))
    return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  return name;
}

// The target of emit_to: a label, or an object naming one ({"kind": ..., "label": ...}).
Result<std::string> target_label(const Invocation& inv) {
  const json& args = inv.args();
  auto it = args.find("target");
  if (it == args.end()) return fail(fmt::format("command {} missing required key target", inv.command));
  if (it->is_string()) return it->get<std::string>();
  // Of an object only a string label counts: {"kind": "Window", "label": "main"} gives "main" and
  // the kind is not looked at. An object without such a label falls through to the argument error.
  if (it->is_object() && it->contains("label") && (*it)["label"].is_string()) return (*it)["label"].get<std::string>();
  return fail(inv.invalid_args("target", "expected a window label"));
}

// A missing payload becomes JSON null rather than an error, so an event can be sent by name alone.
json payload_of(const Invocation& inv) {
  const json& args = inv.args();
  auto it = args.find("payload");
  return it == args.end() ? json(nullptr) : *it;
}

}  // namespace

namespace event_ops {
Result<json> listen(PluginContext& c, const Invocation& inv) {
  auto name = TRY(event_name(inv));
  auto channel = TRY(inv.channel("handler"));
  return json(c.host->listen_page(inv.window_label, name, channel.id()));
}
Result<json> unlisten(PluginContext& c, const Invocation& inv) {
  auto id = TRY(inv.arg<std::uint64_t>("eventId"));
  // The listener is named by the calling window's label together with the id, the same label
  // listen registered it under.
  c.host->unlisten_page(inv.window_label, id);
  return json(nullptr);
}
Result<json> emit(PluginContext& c, const Invocation& inv) {
  auto name = TRY(event_name(inv));
  c.host->emit(name, payload_of(inv));
  return json(nullptr);
}
Result<json> emit_to(PluginContext& c, const Invocation& inv) {
  // Target and name are both read before the host is called, so a bad argument sends nothing.
  auto target = TRY(target_label(inv));
  auto name = TRY(event_name(inv));
  c.host->emit_to(target, name, payload_of(inv));
  return json(nullptr);
}
}  // namespace event_ops

}  // namespace torvanel::host::plugins
