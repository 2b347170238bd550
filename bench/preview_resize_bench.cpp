// A 2 s scripted resize of a preview web view under a private Xvfb: the lag from each
// preview_bounds call to the view's new allocation, against a plain GtkDrawingArea in the
// same layer moved and sized by the same calls (alternating steps, so neither rides on the
// other's layout pass). The window-level figure, the shown page's viewport against the pane's
// rectangle while the real window resizes, is bench/preview_window_resize_bench.mjs.
//
//   build/bench/preview_resize_bench
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "host/app_config.hpp"
#include "host/gtk/gtk_host.hpp"
#include "host/preview_placement.hpp"
#include "support/http_server.hpp"
#include "support/xvfb_display.hpp"

using namespace torvanel;
using namespace torvanel::bench;

namespace {

struct Probe {
  int want = -1;
  Clock::time_point asked;
  std::vector<double> lags;
};

void allocated(GtkWidget*, GdkRectangle* allocation, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (probe->want >= 0 && allocation->width == probe->want) {
    probe->lags.push_back(ms_since(probe->asked));
    probe->want = -1;
  }
}

// Spins the main loop until the probe saw its size (or 1 s passed).
void settle(Probe& probe) {
  const auto limit = Clock::now() + std::chrono::seconds(1);
  while (probe.want >= 0 && Clock::now() < limit) g_main_context_iteration(nullptr, FALSE);
  probe.want = -1;
}

double percentile(std::vector<double> xs, double p) {
  if (xs.empty()) return 0;
  std::sort(xs.begin(), xs.end());
  return xs[std::min(xs.size() - 1, static_cast<std::size_t>(p * xs.size()))];
}

}  // namespace

int main() {
  testing::XvfbDisplay xvfb;
  if (xvfb.display().empty()) {
    std::fprintf(stderr, "preview_resize_bench: Xvfb did not start\n");
    return 1;
  }
  int gargc = 0;
  char** gargv = nullptr;
  if (!host::gtk::open_display(&gargc, &gargv)) return 1;
  testing::LoopbackHttpServer pages([](const testing::HttpRequest&) {
    testing::HttpResponse r;
    r.headers["Content-Type"] = "text/html";
    r.body = "<!doctype html><body style=\"background:#f0f\">preview</body>";
    return r;
  });

  host::gtk::GtkHostOptions options;
  host::gtk::GtkHost host(options);
  host.set_exit_with_last_window(false);
  host::WindowSpec spec = host::main_window_spec();
  spec.size = {1000, 800};
  if (!host.create_window(spec)) return 1;
  if (!host.preview_navigate("main", "bench", pages.url("/"), {10, 10, 300, 200, true})) return 1;
  GtkWidget* view = GTK_WIDGET(host.preview_view("bench"));
  GtkWidget* area = gtk_drawing_area_new();
  gtk_fixed_put(GTK_FIXED(host.preview_layer("main")), area, 10, 10);
  gtk_widget_set_size_request(area, 300, 200);
  gtk_widget_show(area);
  const auto warm = Clock::now() + std::chrono::milliseconds(1500);
  while (Clock::now() < warm) g_main_context_iteration(nullptr, FALSE);

  Probe view_probe, area_probe;
  g_signal_connect(view, "size-allocate", G_CALLBACK(allocated), &view_probe);
  g_signal_connect(area, "size-allocate", G_CALLBACK(allocated), &area_probe);
  const auto end = Clock::now() + std::chrono::seconds(2);
  for (int step = 0; Clock::now() < end; ++step) {
    const int width = 300 + (step % 50) * 8;
    const host::PreviewBounds bounds{10.0 + step % 7, 10.0, double(width), 200.0 + step % 5, true};
    if (step % 2 == 0) {
      view_probe.want = width;
      view_probe.asked = Clock::now();
      (void)host.preview_bounds("bench", bounds);
      settle(view_probe);
    } else {
      auto p = *host::place_preview(bounds);
      area_probe.want = width;
      area_probe.asked = Clock::now();
      gtk_widget_set_size_request(area, p.width, p.height);
      gtk_fixed_move(GTK_FIXED(host.preview_layer("main")), area, p.x, p.y);
      settle(area_probe);
    }
  }
  std::printf(
      "resize lag over 2 s: preview view p50 %.3f ms p99 %.3f ms (%zu steps); drawing area p50 %.3f ms "
      "p99 %.3f ms (%zu steps); p50 ratio %.2f\n",
      percentile(view_probe.lags, 0.5), percentile(view_probe.lags, 0.99), view_probe.lags.size(),
      percentile(area_probe.lags, 0.5), percentile(area_probe.lags, 0.99), area_probe.lags.size(),
      percentile(view_probe.lags, 0.5) / std::max(percentile(area_probe.lags, 0.5), 1e-9));
  return 0;
}
