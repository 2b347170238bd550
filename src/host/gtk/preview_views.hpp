#pragma once
// Preview web views: WebKitGTK views laid over a region of an app window (in a layer above
// the app's own view), showing pages the app does not own. They share nothing with the app's
// views: a web context of their own without the app's schemes, bridge or automation, and
// site data in a folder of their own. A page in them talks to the app only through the
// inspector channel: scripts the app runs in the isolated world "torvanel-inspector" may post
// text to "torvanelInspect", which becomes a "preview:inspector-event". Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "platform/glib/glib_ptr.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace torvanel::host::gtk {

inline constexpr std::string_view kInspectorWorld = "torvanel-inspector";
inline constexpr std::string_view kInspectorHandler = "torvanelInspect";
inline constexpr std::size_t kMaxInspectorMessageBytes = 1024 * 1024;

class PreviewViews {
 public:
  // Events go out through `events`; site data is kept under `data_dir` (none: in memory).
  PreviewViews(Host& events, std::string data_dir);
  ~PreviewViews();
  PreviewViews(const PreviewViews&) = delete;
  PreviewViews& operator=(const PreviewViews&) = delete;

  // Places and navigates the labelled view, or creates it in `layer` loading `url`.
  Status navigate(GtkWidget* layer, const std::string& label, const std::string& url, const PreviewBounds& bounds);
  void place(const std::string& label, const PreviewBounds& bounds);
  void set_visible(const std::string& label, bool visible);
  // Whether a view has the label; none runs nothing.
  bool action(const std::string& label, std::optional<PreviewAction> action);
  void eval(const std::string& label, const std::string& script);
  void close(const std::string& label);

  // The labelled view, or null (tests).
  WebKitWebView* find(const std::string& label) const;

 private:
  struct View;
  friend struct PreviewCallbacks;

  WebKitWebContext* context();
  View* find_view(const std::string& label) const;
  void forget(View* view);

  Host& events_;
  std::string data_dir_;
  platform::glib::ObjectPtr<WebKitWebContext> context_;
  std::vector<std::unique_ptr<View>> views_;
};

}  // namespace torvanel::host::gtk
