/*
 * Joins the shared and display-less plugin rows at compile time and connects a host to them. The
 * context is built before the table, which is given a raw pointer to it, so the caller has to keep
 * the returned shared_ptr.
 */
#include "host/plugins/plugins.hpp"

#include "host/plugins/menu_model.hpp"
#include "host/plugins/plugin_rows.hpp"
#include "host/plugins/store.hpp"

namespace torvanel::host::plugins {

namespace {
constexpr auto kHeadlessTable = join_command_tables(kSharedPluginRows, kDisplayLessPluginRows);
static_assert(!has_duplicate_names(kHeadlessTable), "two plugin operations share one key");
static_assert(all_handlers_set(kHeadlessTable), "a plugin operation has no handler");
}  // namespace

std::span<const CommandRow> headless_plugin_table() { return kHeadlessTable; }

std::shared_ptr<PluginContext> install_plugins(Host& host, PluginOptions options,
                                               const std::function<void(PluginTable&, PluginContext&)>& extend) {
  auto ctx = std::make_shared<PluginContext>();
  ctx->host = &host;
  ctx->options = std::move(options);
  ctx->stores = std::make_shared<StoreRegistry>();
  ctx->menus = std::make_shared<MenuRegistry>();
  auto table = std::make_shared<PluginTable>(headless_plugin_table(), ctx.get());
  // Runs before the host receives the table, so added operations are there from the start.
  if (extend) extend(*table, *ctx);
  host.set_plugins(table);
  // A weak reference keeps the host's callback from prolonging the context's life; once it is
  // gone, the callback does nothing.
  std::weak_ptr<PluginContext> weak = ctx;
  host.on_page_gone([weak](const std::string& window) {
    if (auto c = weak.lock()) c->resources.forget_window(window);
  });
  return ctx;
}

}  // namespace torvanel::host::plugins
