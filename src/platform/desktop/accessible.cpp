// The AT-SPI walk. libatspi keeps one connection to the accessibility bus and is not safe to
// call from two threads at once, so it is started once and every walk holds one lock. Its
// bus messages are dispatched on a main context of its own, drained by each walk under that
// lock, never on the window host's main loop, where they would race the walk.
#include <atspi/atspi.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "core/unicode_case.hpp"
#include "platform/desktop/x11_internal.hpp"
#include "platform/glib/glib_ptr.hpp"

namespace torvanel::desktop {

namespace {

namespace glib = platform::glib;
using Accessible = glib::ObjectPtr<AtspiAccessible>;

constexpr std::size_t kMaxExamined = 4000;

std::mutex g_atspi_mutex;

std::string error_text(const GError* error, std::string_view otherwise) {
  return error && error->message ? std::string(error->message) : std::string(otherwise);
}

// Starts libatspi the first time; its answer is kept for every later walk.
Status start_atspi() {
  static int started = -1;
  static GMainContext* context = nullptr;
  if (started < 0) {
    // 0: started now, 1: already running; anything else: no accessibility bus. Without a bus
    // libatspi has no connection to give a main context to, and would abort the process on
    // an assertion, so the context is only set up once a connection exists.
    started = atspi_init();
    if (started <= 1) {
      context = g_main_context_new();
      atspi_set_main_context(context);
    }
  }
  if (started > 1) return fail(std::string(kAtspiUnavailable) + "cannot reach the accessibility bus");
  while (g_main_context_iteration(context, FALSE)) {
  }
  return ok();
}

std::string text_of(gchar* owned) {
  glib::CharPtr text(owned);
  return text ? utf8_lossy(text.get()) : std::string();
}

}  // namespace

Result<std::vector<DesktopItem>, Kinded<AtspiFault>> find_accessible_elements(const std::string& needle,
                                                                              std::size_t limit) {
  std::lock_guard lock(g_atspi_mutex);
  if (auto started = start_atspi(); !started) return fail(AtspiFault::Unavailable, std::move(started).error());
  Accessible desktop(atspi_get_desktop(0));
  if (!desktop) return fail(AtspiFault::Unavailable, std::string(kAtspiUnavailable) + "no desktop");
  glib::ErrorPtr error;
  const gint apps = atspi_accessible_get_child_count(desktop.get(), error.out());
  if (error)
    return fail(AtspiFault::Failed, "computer_use: cannot read the desktop root: " + error_text(error.get(), ""));

  std::vector<DesktopItem> out;
  // Pre-order: the stack holds what is still to be visited, the next one on top.
  std::vector<Accessible> stack;
  for (gint i = apps - 1; i >= 0; --i) {
    Accessible child(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
    if (child) stack.push_back(std::move(child));
  }
  std::size_t examined = 0;
  while (!stack.empty() && examined < kMaxExamined && out.size() < limit) {
    Accessible node = std::move(stack.back());
    stack.pop_back();
    ++examined;

    const gint children = atspi_accessible_get_child_count(node.get(), nullptr);
    for (gint i = children - 1; i >= 0; --i) {
      Accessible child(atspi_accessible_get_child_at_index(node.get(), i, nullptr));
      if (child) stack.push_back(std::move(child));
    }

    std::string name = text_of(atspi_accessible_get_name(node.get(), nullptr));
    if (!needle.empty() && unicode_lower(name).find(needle) == std::string::npos) continue;
    glib::ObjectPtr<AtspiComponent> component(atspi_accessible_get_component_iface(node.get()));
    if (!component) continue;
    AtspiRect* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, nullptr);
    if (rect == nullptr) continue;
    const AtspiRect r = *rect;
    g_free(rect);
    if (trim_whitespace(name).empty() || r.width <= 0 || r.height <= 0) continue;
    std::string role = text_of(atspi_accessible_get_localized_role_name(node.get(), nullptr));
    out.push_back(DesktopItem{std::move(name), std::move(role), r.x, r.y, r.width, r.height});
  }
  return out;
}

}  // namespace torvanel::desktop
