#pragma once
// What every shell plugin is built from: the shared resource table (stores, images, menus,
// updates held by id for a page), the adapter of handlers that need the plugins' context, the
// handlers many operations share, and a registrar for operations added at run time.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "host/host.hpp"

namespace torvanel::host::plugins {

// Native objects a page holds by resource id. Ids are unique in the process; each belongs to
// the window that made it, and goes when that window's page closes or reloads.
class ResourceTable {
 public:
  template <class T>
  std::uint64_t add(const std::string& window, std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto rid = next_++;
    entries_[rid] = Entry{window, std::any(std::move(value))};
    return rid;
  }

  // The resource `rid` of `window` when it is a T.
  template <class T>
  Result<std::shared_ptr<T>> get(const std::string& window, std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it != entries_.end() && it->second.window == window)
      if (auto* value = std::any_cast<std::shared_ptr<T>>(&it->second.value)) return *value;
    return fail(fmt::format("resource id {} is invalid", rid));
  }

  // Every (window, rid) whose resource is `value` (a store loaded by several pages).
  template <class T>
  std::vector<std::pair<std::string, std::uint64_t>> holders(const std::shared_ptr<T>& value) const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& [rid, e] : entries_)
      if (auto* v = std::any_cast<std::shared_ptr<T>>(&e.value); v && *v == value) out.emplace_back(e.window, rid);
    return out;
  }

  Status close(const std::string& window, std::uint64_t rid);
  void forget_window(const std::string& window);

 private:
  struct Entry {
    std::string window;
    std::any value;
  };
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_ = 1;
};

struct PluginContext;

// The plugins' context of the host that delivered `inv` (through the invocation's application
// context), or nullptr when the call came without one.
PluginContext* plugin_context(const Invocation& inv);

// A handler that needs the plugins' context: `Result<json> f(PluginContext&, const Invocation&)`.
template <auto F>
concept ContextFunction = requires(PluginContext& c, const Invocation& inv) {
  { F(c, inv) } -> std::convertible_to<Answer>;
};

// Answers that the call came without the plugins' context.
void answer_no_context(const Invocation& inv);

// The adapter of such a handler, as host::answer<F> is of a plain one.
template <auto F>
requires ContextFunction<F>
void answer_in(Invocation&& inv) {
  if (PluginContext* c = plugin_context(inv)) return inv.respond(F(*c, inv));
  answer_no_context(inv);
}

// The adapter of a handler that needs the context and owns the call, answering it later:
// `void f(PluginContext&, Invocation&&)`.
template <auto F>
requires std::invocable<decltype(F), PluginContext&, Invocation&&>
void own_in(Invocation&& inv) {
  if (PluginContext* c = plugin_context(inv)) return F(*c, std::move(inv));
  answer_no_context(inv);
}

// The handlers many operations share: "<key> is not available on Linux", "<key> needs a
// display" (a display-less host), and an accepted call that does nothing.
void not_on_linux(Invocation&& inv);
void needs_display(Invocation&& inv);
Result<json> nothing(const Invocation& inv);

// Adds operations to a table at run time (a test's own), each placed as a row is and run
// inside the same boundary (host::run_placed).
class Registrar {
 public:
  using Fn = std::function<Result<json>(const Invocation&)>;
  Registrar(PluginTable& table, std::string_view plugin) : table_(table), plugin_(plugin) {}

  // Answers in place, on the thread that delivered the call.
  void op(std::string_view name, Fn fn);
  // Runs on the blocking pool (files, network, processes).
  void blocking(std::string_view name, Fn fn);
  // Owns the call and answers it later.
  void raw(std::string_view name, std::function<void(Invocation&&)> handler);

 private:
  PluginTable& table_;
  std::string plugin_;
};

// The window a call names in `label`, else the calling window.
Result<std::string> target_window(const Invocation& inv, std::string_view key = "label");

}  // namespace torvanel::host::plugins
