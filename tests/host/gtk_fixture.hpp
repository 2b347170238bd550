#pragma once
// What the window host's tests share: one private Xvfb and one GTK per test binary, a page
// table with one empty page, spinning the main loop, and running a script in a web view.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/assets/asset_table.hpp"
#include "host/gtk/gtk_host.hpp"
#include "support/xvfb_display.hpp"

namespace torvanel::host::gtk {

// One X server and one GTK for the whole binary (GTK initialises once per process).
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    xvfb_ = std::make_unique<testing::XvfbDisplay>();
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    int argc = 0;
    char** argv = nullptr;
    ASSERT_TRUE(open_display(&argc, &argv));
  }
  void TearDown() override { xvfb_.reset(); }

 private:
  std::unique_ptr<testing::XvfbDisplay> xvfb_;
};
inline const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// The page table: one page.
struct PageTable {
  explicit PageTable(const std::string& page = "<!doctype html><html><body>test page</body></html>") {
    blob.resize(BrotliEncoderMaxCompressedSize(page.size()) + 16);
    size_t size = blob.size();
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, page.size(), reinterpret_cast<const uint8_t*>(page.data()), &size,
                          blob.data());
    entries[0] = {"/index.html", 0, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(page.size())};
    table = assets::AssetTable{blob.data(), entries, {}, {}};
  }
  std::vector<std::uint8_t> blob;
  std::array<assets::AssetEntry, 1> entries;
  assets::AssetTable table;
};

inline bool spin_until(const std::function<bool()>& done, int timeout_ms = 15000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Spins the main loop for `ms` milliseconds.
inline void spin_for(int ms) {
  spin_until([] { return false; }, ms);
}

// Runs `body` as an async function in the view's page (in `world`, null: the page's own) and
// answers its JSON result, or "error: ..." text.
inline std::string run_script(WebKitWebView* view, const std::string& body, const char* world = nullptr) {
  std::string out;
  bool done = false;
  struct Wait {
    std::string* out;
    bool* done;
  } wait{&out, &done};
  webkit_web_view_call_async_javascript_function(
      view, ("return " + body + ";").c_str(), -1, nullptr, world, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
        if (error) {
          *w->out = std::string("error: ") + error->message;
          g_error_free(error);
        } else {
          char* text = jsc_value_to_json(v, 0);
          *w->out = text ? text : "undefined";
          g_free(text);
          g_object_unref(v);
        }
        *w->done = true;
      },
      &wait);
  spin_until([&] { return done; });
  return out;
}

}  // namespace torvanel::host::gtk
