// plugin:notification — desktop notifications through the notification service. Permission
// is always granted on Linux; the Android notification channels do not exist here.
#include "host/app_config.hpp"
#include "host/plugins/plugin_rows.hpp"
#include "platform/notify/desktop_notifier.hpp"

namespace torvanel::host::plugins {

namespace {

using Shown = NotificationBook::Shown;

// Shared by notify and batch. Fails without a string title; a body that is missing or not a string
// is simply left out, both on screen and in the book.
Result<json> show(NotificationBook& book, const json& options) {
  if (!options.is_object() || !options.contains("title") || !options["title"].is_string())
    return fail("a notification needs a title");
  // Name, desktop entry and title are filled in from here, so the page cannot choose the
  // application it appears as.
  platform::notify::Notification n;
  n.app_name = std::string(kProductName);
  n.desktop_entry = std::string(kIdentifier);
  n.summary = options["title"].get<std::string>();
  if (options.contains("body") && options["body"].is_string()) n.body = options["body"].get<std::string>();
  // Shown before it is recorded: a failure returns here, leaving the book unchanged and no id used
  // up. The book's lock is taken only afterwards, so the call to the service does not hold up
  // get_active or forget.
  TRY_STATUS(platform::notify::show(std::move(n)));
  std::lock_guard lock(book.mutex);
  // An integer id from the page is kept and leaves next_id alone; otherwise the counter supplies
  // one. With next_id at 7, two notifications without ids get 7 and 8. The counter is read and
  // raised under the lock, so parallel calls cannot draw the same number.
  std::int64_t id =
      options.contains("id") && options["id"].is_number_integer() ? options["id"].get<std::int64_t>() : book.next_id++;
  book.active.push_back({id, options["title"].get<std::string>(),
                         options.contains("body") && options["body"].is_string()
                             ? std::optional(options["body"].get<std::string>())
                             : std::nullopt});
  return json(id);
}

// Takes plain ids and objects with an "id" side by side: [3, {"id": 5}, "x"] gives 3 and 5. Other
// entries are skipped, and a value that is no array gives an empty list.
std::vector<std::int64_t> ids_of(const json& list) {
  std::vector<std::int64_t> out;
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    if (e.is_number_integer()) out.push_back(e.get<std::int64_t>());
    else if (e.is_object() && e.contains("id") && e["id"].is_number_integer())
      out.push_back(e["id"].get<std::int64_t>());
  }
  return out;
}

}  // namespace

namespace notification_ops {

Result<json> notify(PluginContext& c, const Invocation& inv) {
  return show(c.notifications, inv.args().value("options", json()));
}

// Shows the list in order and returns the ids in that order. The first failure ends the batch with
// its error; the notifications before it stay shown and recorded.
Result<json> batch(PluginContext& c, const Invocation& inv) {
  json out = json::array();
  for (const auto& n : inv.args().value("notifications", json::array())) out.push_back(TRY(show(c.notifications, n)));
  return out;
}

// The service keeps what it shows; forgetting a notification here does not withdraw it.
Result<json> forget(PluginContext& c, const Invocation& inv) {
  // An empty or missing list matches nothing, so the book stays as it is.
  auto ids = ids_of(inv.args().value("notifications", json::array()));
  NotificationBook& book = c.notifications;
  std::lock_guard lock(book.mutex);
  // Drops every entry with a listed id, so several entries sharing one id go together; unknown ids
  // are ignored.
  std::erase_if(book.active, [&](const Shown& s) { return std::find(ids.begin(), ids.end(), s.id) != ids.end(); });
  return json(nullptr);
}

// Copies the book into JSON under the lock, so the answer is one consistent state; a notification
// without a body gets a null one.
Result<json> get_active(PluginContext& c, const Invocation&) {
  NotificationBook& book = c.notifications;
  std::lock_guard lock(book.mutex);
  json out = json::array();
  for (const auto& s : book.active)
    out.push_back(json{{"id", s.id}, {"title", s.title}, {"body", or_null<json>(s.body)}});
  return out;
}

Result<json> get_pending(const Invocation&) { return json::array(); }
Result<json> granted(const Invocation&) { return json(true); }
Result<json> granted_state(const Invocation&) { return json("granted"); }
Result<json> check_permissions(const Invocation&) { return json{{"display", "granted"}}; }

}  // namespace notification_ops

}  // namespace torvanel::host::plugins
