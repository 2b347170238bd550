#include "host/plugins/plugin_support.hpp"

#include "core/runtime.hpp"
#include "host/command.hpp"

namespace torvanel::host::plugins {

Status ResourceTable::close(const std::string& window, std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  if (it == entries_.end() || it->second.window != window) return fail(fmt::format("resource id {} is invalid", rid));
  entries_.erase(it);
  return ok();
}

void ResourceTable::forget_window(const std::string& window) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& kv) { return kv.second.window == window; });
}

void Registrar::op(std::string_view name, Fn fn) {
  table_.add(plugin_, name, [fn = std::move(fn)](Invocation&& inv) {
    try {
      inv.respond(fn(inv));
    } catch (...) {
      answer_exception(inv, std::current_exception());
    }
  });
}

void Registrar::blocking(std::string_view name, Fn fn) {
  table_.add(plugin_, name, [fn = std::move(fn)](Invocation&& inv) {
    Runtime& rt = inv.ctx && inv.ctx->runtime ? *inv.ctx->runtime : Runtime::shared();
    rt.spawn_blocking([fn, inv = std::move(inv)]() mutable {
      try {
        inv.respond(fn(inv));
      } catch (...) {
        answer_exception(inv, std::current_exception());
      }
    });
  });
}

void Registrar::raw(std::string_view name, PluginHandler handler) { table_.add(plugin_, name, std::move(handler)); }

void Registrar::not_on_linux(std::string_view name) {
  auto key = plugin_key(plugin_, name);
  table_.add(plugin_, name, [key](Invocation&& inv) { inv.respond(fail(fmt::format("{} is not available on Linux", key))); });
}

Result<std::string> target_window(const Invocation& inv, std::string_view key) {
  auto label = TRY(inv.arg<std::optional<std::string>>(key));
  return label ? *label : inv.window_label;
}

}  // namespace torvanel::host::plugins
