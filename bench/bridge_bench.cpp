// The page bridge under a private Xvfb: invoke round trips (p50/p99 over 1,000 calls) and the
// rate of raw bytes into the page over a channel, each against the same page talking to an
// echo scheme handler that answers on the main loop without the IPC thread or a dispatcher.
//
//   build/bench/bridge_bench [MiB]        (default 64 MiB for the throughput runs)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "host/app_config.hpp"
#include "host/gtk/gtk_host.hpp"
#include "host/gtk/scheme_response.hpp"
#include "support/xvfb_display.hpp"

namespace {

using namespace torvanel;
using namespace torvanel::host;

// Each channel message carries this many bytes, so one MiB takes 16 messages and the default 64
// MiB takes 1,024.
constexpr std::size_t kChunk = 64 * 1024;

// bench-echo://localhost/<anything>: POST bodies come back as they are; GET /bytes/<n> answers
// n bytes. Every answer allows any origin, as the page's own scheme is another origin.
void echo_scheme(WebKitURISchemeRequest* request, void*) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The page's POST sends a JSON Content-Type, which CORS allows across origins only when the
  // answer permits that header as well as the origin. Without both entries the page's fetch would
  // be rejected.
  gtk::HeaderList headers{{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Headers", "*"}};
  std::string p = path ? path : "";
  // substr(7) drops the prefix "/bytes/", so "/bytes/4194304" gives a body of 4,194,304 'x'
  // characters, built in memory in one piece.
  if (p.starts_with("/bytes/")) {
    gtk::finish_with(request, 200, "application/octet-stream", headers, std::string(std::stoull(p.substr(7)), 'x'));
    return;
  }
  auto body = gtk::read_request_body(request);
  gtk::finish_with(request, 200, "application/json", headers, std::string(body.begin(), body.end()));
}

// percentile sorts a copy and takes index floor(p * length), capped at the last one. With 100
// samples p50 is index 50 and p99 is index 99, the slowest sample. The channel run ends when the
// received bytes reach the total, not when stream_bytes answers. The factor 1.048576 turns MiB
// into millions of bytes, so 64 MiB in half a second prints as about 134.2 MB/s.
const char* kPage = R"(<!doctype html><html><body><script>
const ipc = window.__TORVANEL_INTERNALS__;
const percentile = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
// The page's clock ticks in whole milliseconds, so each sample is the mean of 10 calls in a
// row: 100 samples, 1,000 calls.
async function roundTrips(call) {
  for (let i = 0; i < 100; i++) await call(i);  // warm-up
  const times = [];
  for (let s = 0; s < 100; s++) {
    const t = performance.now();
    for (let i = 0; i < 10; i++) await call(i);
    times.push((performance.now() - t) / 10);
  }
  return { p50: percentile(times, 0.5), p99: percentile(times, 0.99) };
}
window.bench = async (mib) => {
  const viaBridge = await roundTrips((i) => ipc.invoke("echo", { n: i }));
  const viaEcho = await roundTrips((i) => fetch("bench-echo://localhost/echo", { method: "POST", body: JSON.stringify({ n: i }),
      headers: { "Content-Type": "application/json" } }).then((r) => r.json()));
  const total = mib * 1024 * 1024;
  let t = performance.now();
  await new Promise((resolve) => {
    let got = 0;
    const id = ipc.registerChannel((bytes) => { got += bytes.length; if (got >= total) resolve(); });
    ipc.invoke("stream_bytes", { onData: "__torvanel_channel__:" + id, total });
  });
  const channelSeconds = (performance.now() - t) / 1000;
  t = performance.now();
  let fetched = 0;
  const chunk = 4 * 1024 * 1024;
  while (fetched < total) fetched += (await (await fetch("bench-echo://localhost/bytes/" + chunk)).arrayBuffer()).byteLength;
  const echoSeconds = (performance.now() - t) / 1000;
  return { viaBridge, viaEcho, channelMBs: mib * 1.048576 / channelSeconds, echoMBs: mib * 1.048576 / echoSeconds };
};
</script></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 64;
  // The display has to exist before open_display connects to it. Being declared before the host,
  // it is also destroyed after it.
  testing::XvfbDisplay xvfb;
  if (xvfb.display().empty()) {
    std::fprintf(stderr, "bridge_bench: Xvfb did not start\n");
    return 1;
  }
  // GTK gets an empty argument list, so the MiB argument stays with the bench.
  int gargc = 0;
  char** gargv = nullptr;
  if (!gtk::open_display(&gargc, &gargv)) return 1;

  gtk::GtkHostOptions options;
  gtk::GtkHost host(options);
  AppContext ctx;
  ctx.host = &host;
  host.set_app_context(&ctx);
  host.set_exit_with_last_window(false);
  host.register_scheme("bench-echo", echo_scheme, nullptr);
  // The handler returns true for a command it has taken and false for any other name. The echo
  // answer is given at once in the handler, so its round trip holds next to no work besides the
  // bridge itself.
  host.set_dispatcher([](Invocation& inv) {
    if (inv.command == "echo") {
      inv.respond(json(inv.args()));
      return true;
    }
    if (inv.command == "stream_bytes") {
      auto channel = inv.channel("onData");
      auto total = inv.arg<std::uint64_t>("total");
      // The channel and the total are read before the invocation is moved, because the thread
      // takes it over and answers later. The handler can then return while the chunks are still
      // being sent.
      std::thread([channel = *channel, total = *total, inv = std::move(inv)]() mutable {
        // Only whole chunks are sent. A total that is no multiple of kChunk would be overshot by
        // the last one, which the page accepts because it tests for at least the total.
        for (std::uint64_t sent = 0; sent < total; sent += kChunk)
          channel.send_bytes(std::vector<std::uint8_t>(kChunk, 'x'));
        inv.respond(json(nullptr));
      }).detach();
      return true;
    }
    return false;
  });
  WindowSpec spec = main_window_spec();
  if (!host.create_window(spec)) return 1;
  (void)host.load_html("main", kPage, std::string(kAppOrigin) + "/bench");

  std::string result;
  bool done = false;
  // WebKit's callbacks run from this GLib context, so waiting has to mean iterating it. Each
  // iteration may block until something is ready, and the predicate is tested again after it.
  auto wait_for = [&](auto pred) {
    while (!pred()) g_main_context_iteration(nullptr, TRUE);
  };
  // Wait for the page, then run the whole measurement inside it.
  wait_for([&] {
    // A view that has not begun to load is not loading either, so the progress test is needed
    // beside it.
    return webkit_web_view_get_estimated_load_progress(host.web_view("main")) >= 1.0 &&
           !webkit_web_view_is_loading(host.web_view("main"));
  });
  // The callback below is a plain C function pointer and cannot capture, so its targets travel
  // through the user data. They are locals of main, which stays in wait_for until done is set.
  struct Out {
    std::string* text;
    bool* done;
  } out{&result, &done};
  // The text becomes the body of an async function, for example "return await window.bench(64);",
  // and the callback comes only once the returned promise has settled.
  std::string script = "return await window.bench(" + std::to_string(mib) + ");";
  webkit_web_view_call_async_javascript_function(
      host.web_view("main"), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* o, GAsyncResult* r, gpointer d) {
        auto* out = static_cast<Out*>(d);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, &error);
        // The comma keeps both actions under the if. The stored text is not JSON, so parse_json
        // fails on it further down and the message is printed there.
        if (error) *out->text = std::string("error: ") + error->message, g_error_free(error);
        else {
          // The JSON text and the value both belong to the caller: the text is released with
          // g_free, the value with g_object_unref.
          char* text = jsc_value_to_json(v, 0);
          *out->text = text ? text : "";
          g_free(text);
          g_object_unref(v);
        }
        *out->done = true;
      },
      &out);
  wait_for([&] { return done; });

  auto parsed = parse_json(result);
  if (!parsed) {
    std::fprintf(stderr, "bridge_bench: %s\n", result.c_str());
    return 1;
  }
  const json& r = *parsed;
  std::printf("invoke round trip, 1000 calls in samples of 10 (ms)   p50      p99\n");
  std::printf("  bridge + IPC thread + dispatcher                  %6.3f   %6.3f\n",
              r["viaBridge"]["p50"].get<double>(), r["viaBridge"]["p99"].get<double>());
  std::printf("  echo scheme handler (no dispatch)                 %6.3f   %6.3f\n", r["viaEcho"]["p50"].get<double>(),
              r["viaEcho"]["p99"].get<double>());
  std::printf("raw bytes into the page, %zu MiB (MB/s)\n", mib);
  std::printf("  channel (64 KiB messages)          %8.1f\n", r["channelMBs"].get<double>());
  std::printf("  echo scheme fetch (4 MiB bodies)   %8.1f\n", r["echoMBs"].get<double>());
  // Above 1 the channel moved more bytes per second than the plain fetches.
  std::printf("  ratio channel / echo               %8.2f\n",
              r["channelMBs"].get<double>() / r["echoMBs"].get<double>());
  return 0;
}
