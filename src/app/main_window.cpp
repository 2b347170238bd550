#include "app/main_window.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/log.hpp"
#include "host/plugins/image.hpp"

#define TORVANEL_STR2(x) #x
#define TORVANEL_STR(x) TORVANEL_STR2(x)

// The window icon: a 128 x 128 RGBA PNG.
__asm__(".section .rodata\n.balign 16\ntorvanel_window_icon_png:\n.incbin \"" TORVANEL_STR(
    TORVANEL_WINDOW_ICON_128) "\"\ntorvanel_window_icon_png_end:\n.previous\n");
extern "C" const unsigned char torvanel_window_icon_png[];
extern "C" const unsigned char torvanel_window_icon_png_end[];

namespace torvanel::app {

void prepare_main_window(host::Host& host, bool headless) {
  auto windows = host.windows();
  bool has_main = std::find(windows.begin(), windows.end(), "main") != windows.end();
  if (headless) {
    if (has_main) (void)host.window_command("main", host::window_op::Hide{});
    log::get("torvanel_lib")->info("Torvanel running in headless daemon mode");
    return;
  }

  auto icon = host::plugins::decode_image(
      {torvanel_window_icon_png, static_cast<std::size_t>(torvanel_window_icon_png_end - torvanel_window_icon_png)});
  if (!icon) {
    std::fputs("failed to decode icon\n", stderr);
    std::exit(101);
  }
  if (!has_main) return;

  (void)host.window_command("main", host::window_op::SetIcon{static_cast<int>(icon->width),
                                                             static_cast<int>(icon->height), std::move(icon->rgba)});
  (void)host.window_command("main", host::window_op::SetMinSize{kMinimumWindowSize});
  if (auto facts = host.window_facts("main"); facts && !facts->maximized && facts->scale_factor > 0) {
    int width = static_cast<int>(facts->inner_size.width / facts->scale_factor);
    int height = static_cast<int>(facts->inner_size.height / facts->scale_factor);
    if (width < kMinimumWindowSize.width || height < kMinimumWindowSize.height)
      (void)host.window_command("main", host::window_op::SetSize{{std::max(width, kMinimumWindowSize.width),
                                                                  std::max(height, kMinimumWindowSize.height)}});
  }
  (void)host.grant_webview_permissions("main");
}

}  // namespace torvanel::app
