#include "platform/notify/desktop_notifier.hpp"

#include <libnotify/notify.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "core/threads.hpp"
#include "platform/glib/glib_ptr.hpp"
#include "platform/glib/session_bus.hpp"

namespace torvanel::platform::notify {

namespace {

namespace glib = platform::glib;

constexpr const char* kServerName = "org.freedesktop.Notifications";

using ActivateFn = std::function<void(std::string_view)>;

void on_action(NotifyNotification*, char* action, gpointer data) {
  const auto& fn = *static_cast<std::shared_ptr<ActivateFn>*>(data);
  if (*fn) (*fn)(action ? action : "");
}

void free_action(gpointer data) { delete static_cast<std::shared_ptr<ActivateFn>*>(data); }

void add_action(NotifyNotification* n, const char* key, const char* label, const std::shared_ptr<ActivateFn>& fn) {
  notify_notification_add_action(n, key, label, on_action, new std::shared_ptr<ActivateFn>(fn), free_action);
}

// libnotify needs a notification alive until the server closes it, or its buttons do nothing;
// it tells notifications apart by the server's id alone. A server that restarts numbers its
// notifications afresh and never closes the old ones, so what an earlier server showed is let
// go when another takes the name: a click on a new notification must not also fire an old
// one that happens to share its number. Touched on the notifier thread only.
struct LiveNotification {
  glib::ObjectPtr<NotifyNotification> notification;
  std::string owner;  // the server that showed it
};
std::map<NotifyNotification*, LiveNotification>& live_notifications() {
  static std::map<NotifyNotification*, LiveNotification> live;
  return live;
}

void on_closed(NotifyNotification* n, gpointer) { live_notifications().erase(n); }

void on_server_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer) {
  auto& live = live_notifications();
  for (auto it = live.begin(); it != live.end();) {
    if (it->second.owner == owner) ++it;
    else it = live.erase(it);
  }
}

// The unique bus name that owns the notification service now ("" when none does).
std::string current_server_owner() {
  glib::ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return {};
  glib::VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", kServerName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  if (!reply) return {};
  const gchar* name = nullptr;
  g_variant_get(reply.get(), "(&s)", &name);
  return name ? name : "";
}

NotifyUrgency to_libnotify(Urgency u) {
  switch (u) {
    case Urgency::Low: return NOTIFY_URGENCY_LOW;
    case Urgency::Critical: return NOTIFY_URGENCY_CRITICAL;
    case Urgency::Normal: break;
  }
  return NOTIFY_URGENCY_NORMAL;
}

std::vector<std::string> capabilities_on_thread() {
  std::vector<std::string> out;
  glib::StringListPtr caps(notify_get_server_caps());
  for (GList* c = caps.get(); c; c = c->next) out.emplace_back(static_cast<const char*>(c->data));
  return out;
}

std::string escape_markup(const std::string& text) {
  glib::CharPtr escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
  return std::string(escaped.get());
}

Status show_on_thread(const Notification& spec) {
  auto caps = capabilities_on_thread();
  bool markup = std::find(caps.begin(), caps.end(), "body-markup") != caps.end();
  std::string body = markup ? escape_markup(spec.body) : spec.body;

  glib::ObjectPtr<NotifyNotification> owned(notify_notification_new(spec.summary.c_str(), body.c_str(), nullptr));
  NotifyNotification* n = owned.get();
  if (!spec.app_name.empty()) notify_notification_set_app_name(n, spec.app_name.c_str());
  if (!spec.desktop_entry.empty())
    notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(spec.desktop_entry.c_str()));
  if (!spec.sound_name.empty())
    notify_notification_set_hint(n, "sound-name", g_variant_new_string(spec.sound_name.c_str()));
  if (spec.resident) notify_notification_set_hint(n, "resident", g_variant_new_boolean(TRUE));
  notify_notification_set_urgency(n, to_libnotify(spec.urgency));
  notify_notification_set_timeout(n, spec.timeout_ms);

  if (spec.on_activate) {
    auto fn = std::make_shared<ActivateFn>(spec.on_activate);
    add_action(n, "default", spec.button_label.c_str(), fn);
    if (!spec.button_key.empty()) add_action(n, spec.button_key.c_str(), spec.button_label.c_str(), fn);
  }
  g_signal_connect(n, "closed", G_CALLBACK(on_closed), nullptr);

  glib::ErrorPtr error;
  if (!notify_notification_show(n, error.out()))
    return fail(std::string("D-Bus error: ") +
                (error && error->message ? error->message : "the notification was not shown"));
  // Kept until the server closes it.
  live_notifications().emplace(n, LiveNotification{std::move(owned), current_server_owner()});
  return ok();
}

// The thread that owns libnotify. Created on first use and never stopped: the process may
// end at any time and notifications outlive the call that showed them.
class NotifierThread {
 public:
  static NotifierThread& instance() {
    static NotifierThread* thread = new NotifierThread();
    return *thread;
  }

  // Runs `fn` on the notifier thread and waits for its result.
  template <class F>
  auto run(F fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto future = task->get_future();
    auto* job = new std::function<void()>([task] { (*task)(); });
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return future.get();
  }

 private:
  NotifierThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<void> started;
    auto ready = started.get_future();
    threads::spawn("torvanel-notify", [this, &started] {
      // libnotify's bus proxy is made on this thread, so its signals come to this context.
      g_main_context_push_thread_default(context_);
      notify_init("Torvanel");
      g_bus_watch_name(G_BUS_TYPE_SESSION, kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_server_appeared, nullptr,
                       nullptr, nullptr);
      started.set_value();
      g_main_loop_run(loop_);
    }).detach();
    ready.wait();
  }

  GMainContext* context_;
  GMainLoop* loop_;
};

}  // namespace

Status show(Notification notification) {
  if (!glib::session_bus_known()) return fail("D-Bus error: " + std::string(glib::kNoSessionBus));
  return NotifierThread::instance().run([&notification] { return show_on_thread(notification); });
}

Status server_available() {
  if (!glib::session_bus_known()) return fail("D-Bus error: " + std::string(glib::kNoSessionBus));
  glib::ErrorPtr error;
  glib::ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return fail("D-Bus error: " + std::string(error && error->message ? error->message : "no session bus"));
  auto ask = [&](const char* method, GVariant* args, const GVariantType* type) {
    return glib::VariantPtr(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", method, args, type,
                                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  };
  if (auto owned = ask("NameHasOwner", g_variant_new("(s)", kServerName), G_VARIANT_TYPE("(b)"))) {
    gboolean has = FALSE;
    g_variant_get(owned.get(), "(b)", &has);
    if (has) return ok();
  }
  // A server the bus starts on the first notification counts as there.
  if (auto names = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
    GVariantIter* iter = nullptr;
    g_variant_get(names.get(), "(as)", &iter);
    const gchar* name = nullptr;
    bool found = false;
    while (!found && g_variant_iter_loop(iter, "&s", &name)) found = std::string_view(name) == kServerName;
    g_variant_iter_free(iter);
    if (found) return ok();
  }
  return fail("D-Bus error: no notification service is running on the desktop session");
}

}  // namespace torvanel::platform::notify
