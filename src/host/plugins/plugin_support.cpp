/*
 * Closes resources by id or by window, finds the plugin context behind a call, and adds run-time
 * handlers to a plugin table. Registrar::op and Registrar::blocking wrap a function so that its
 * result answers the call, and differ only in placement; Registrar::raw passes the handler on
 * unwrapped, so that handler must answer by itself.
 */
#include "host/plugins/plugin_support.hpp"

namespace torvanel::host::plugins {

Status ResourceTable::close(const std::string& window, std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  // Another window's id gets the same answer as an unknown one, and the entry stays.
  if (it == entries_.end() || it->second.window != window) return fail(fmt::format("resource id {} is invalid", rid));
  entries_.erase(it);
  return ok();
}

void ResourceTable::forget_window(const std::string& window) {
  std::lock_guard lock(mutex_);
  // Erasing can destroy the last reference with mutex_ held, so a resource's destructor must not
  // call back into this table.
  std::erase_if(entries_, [&](const auto& kv) { return kv.second.window == window; });
}

PluginContext* plugin_context(const Invocation& inv) {
  const PluginTable* table = inv.ctx && inv.ctx->host ? inv.ctx->host->plugins() : nullptr;
  return table ? table->context() : nullptr;
}

void answer_no_context(const Invocation& inv) {
  inv.respond(fail(fmt::format("{} has no plugin context", inv.command)));
}

void not_on_linux(Invocation&& inv) { inv.respond(fail(fmt::format("{} is not available on Linux", inv.command))); }

void needs_display(Invocation&& inv) { inv.respond(fail(fmt::format("{} needs a display", inv.command))); }

Result<json> nothing(const Invocation&) { return json(nullptr); }

void Registrar::op(std::string_view name, Fn fn) {
  table_.add(plugin_, name, Placement::Inline, [fn = std::move(fn)](Invocation&& inv) { inv.respond(fn(inv)); });
}

void Registrar::blocking(std::string_view name, Fn fn) {
  table_.add(plugin_, name, Placement::Pool, [fn = std::move(fn)](Invocation&& inv) { inv.respond(fn(inv)); });
}

void Registrar::raw(std::string_view name, std::function<void(Invocation&&)> handler) {
  table_.add(plugin_, name, Placement::Inline, std::move(handler));
}

Result<std::string> target_window(const Invocation& inv, std::string_view key) {
  // The label is returned as given, without a check that such a window exists.
  auto label = TRY(inv.arg<std::optional<std::string>>(key));
  return label ? *label : inv.window_label;
}

}  // namespace torvanel::host::plugins
