// plugin:notification — desktop notifications through the notification service. Permission
// is always granted on Linux; the Android notification channels do not exist here.
#include "host/app_config.hpp"
#include "host/plugins/plugins.hpp"
#include "platform/notify/desktop_notifier.hpp"

namespace torvanel::host::plugins {

namespace {

struct Shown {
  std::int64_t id;
  std::string title;
  std::optional<std::string> body;
};

struct NotificationBook {
  std::mutex mutex;
  std::vector<Shown> active;
  std::int64_t next_id = 1;
};

Result<json> show(NotificationBook& book, const json& options) {
  if (!options.is_object() || !options.contains("title") || !options["title"].is_string())
    return fail("a notification needs a title");
  platform::notify::Notification n;
  n.app_name = std::string(kProductName);
  n.desktop_entry = std::string(kIdentifier);
  n.summary = options["title"].get<std::string>();
  if (options.contains("body") && options["body"].is_string()) n.body = options["body"].get<std::string>();
  TRY_STATUS(platform::notify::show(std::move(n)));
  std::lock_guard lock(book.mutex);
  std::int64_t id = options.contains("id") && options["id"].is_number_integer() ? options["id"].get<std::int64_t>()
                                                                                 : book.next_id++;
  book.active.push_back({id, options["title"].get<std::string>(),
                         options.contains("body") && options["body"].is_string()
                             ? std::optional(options["body"].get<std::string>())
                             : std::nullopt});
  return json(id);
}

std::vector<std::int64_t> ids_of(const json& list) {
  std::vector<std::int64_t> out;
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    if (e.is_number_integer()) out.push_back(e.get<std::int64_t>());
    else if (e.is_object() && e.contains("id") && e["id"].is_number_integer()) out.push_back(e["id"].get<std::int64_t>());
  }
  return out;
}

}  // namespace

void register_notification(PluginTable& table, PluginContext&) {
  Registrar r(table, "notification");
  auto book = std::make_shared<NotificationBook>();
  for (auto op : {"notify", "show"})
    r.blocking(op, [book](const Invocation& inv) -> Result<json> { return show(*book, inv.args().value("options", json())); });
  r.blocking("batch", [book](const Invocation& inv) -> Result<json> {
    json out = json::array();
    for (const auto& n : inv.args().value("notifications", json::array())) out.push_back(TRY(show(*book, n)));
    return out;
  });
  // The service keeps what it shows; forgetting a notification here does not withdraw it.
  auto forget = [book](const Invocation& inv) -> Result<json> {
    auto ids = ids_of(inv.args().value("notifications", json::array()));
    std::lock_guard lock(book->mutex);
    std::erase_if(book->active, [&](const Shown& s) { return std::find(ids.begin(), ids.end(), s.id) != ids.end(); });
    return json(nullptr);
  };
  r.op("cancel", forget);
  r.op("remove_active", forget);
  r.op("get_active", [book](const Invocation&) -> Result<json> {
    std::lock_guard lock(book->mutex);
    json out = json::array();
    for (const auto& s : book->active)
      out.push_back(json{{"id", s.id}, {"title", s.title}, {"body", or_null<json>(s.body)}});
    return out;
  });
  r.op("get_pending", [](const Invocation&) -> Result<json> { return json::array(); });
  r.op("is_permission_granted", [](const Invocation&) -> Result<json> { return json(true); });
  r.op("request_permission", [](const Invocation&) -> Result<json> { return json("granted"); });
  r.op("permission_state", [](const Invocation&) -> Result<json> { return json("granted"); });
  r.op("check_permissions", [](const Invocation&) -> Result<json> { return json{{"display", "granted"}}; });
  r.op("register_action_types", [](const Invocation&) -> Result<json> { return json(nullptr); });
  r.op("register_listener", [](const Invocation&) -> Result<json> { return json(nullptr); });
  r.not_on_linux("create_channel");
  r.not_on_linux("delete_channel");
  r.not_on_linux("list_channels");
}

}  // namespace torvanel::host::plugins
