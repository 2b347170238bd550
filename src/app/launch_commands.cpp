#include "app/launch_commands.hpp"

#include "app/launch.hpp"

#include <atomic>

#include <fmt/format.h>

#include "host/host.hpp"

namespace torvanel::app {

Result<json> get_launch_dir(const host::Invocation& inv) {
  auto state = TRY(inv.state<LaunchDir>());
  std::optional<std::string> taken;
  {
    std::lock_guard lock(state->mutex);
    taken = std::exchange(state->value, std::nullopt);
  }
  return or_null<json>(taken);
}

Result<json> get_launch_files(const host::Invocation& inv) {
  auto state = TRY(inv.state<LaunchFiles>());
  std::vector<std::string> taken;
  {
    std::lock_guard lock(state->mutex);
    taken = std::exchange(state->value, {});
  }
  return json(taken);
}

Result<json> is_headless_mode(const host::Invocation& inv) {
  auto state = TRY(inv.state<HeadlessMode>());
  return json(state->value);
}

}  // namespace torvanel::app

namespace torvanel::app {

namespace {
// One counter for the process, never stepped back: a label is never used twice.
std::atomic<std::uint64_t> g_window_counter{1};
}  // namespace

host::WindowSpec extra_window_spec(std::uint64_t n) {
  host::WindowSpec spec;
  spec.label = fmt::format("main-{}", n);
  spec.title = "Torvanel";
  spec.page = "index.html";
  spec.size = {1200, 800};
  spec.min_size = host::LogicalSize{960, 600};
  spec.visible = false;
  spec.transparent = true;
  spec.decorated = false;
  return spec;
}

void grant_webview_permissions(host::Host& host, const std::string& label) {
  (void)host.grant_webview_permissions(label);
}

Result<json> open_new_window(const host::Invocation& inv) {
  auto spec = extra_window_spec(g_window_counter.fetch_add(1));
  if (!inv.ctx || !inv.ctx->host) return fail("no window host");
  TRY_STATUS(inv.ctx->host->create_window(spec));
  grant_webview_permissions(*inv.ctx->host, spec.label);
  return json(nullptr);
}

}  // namespace torvanel::app
