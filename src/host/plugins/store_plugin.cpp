// plugin:store — the page's key-value store files. Every change is announced to each window
// holding the store as the event "store://change" {resourceId, path, key, value, exists}.
#include "core/app_dirs.hpp"
#include "host/plugins/plugins.hpp"
#include "host/plugins/store.hpp"

namespace torvanel::host::plugins {

namespace {

constexpr std::chrono::milliseconds kDefaultAutoSave{100};

std::filesystem::path store_file(const std::string& path) {
  std::filesystem::path p(path);
  return p.is_absolute() ? p : app_dirs::data_dir() / p;
}

// The rid `window` holds for `store`, registering one when it holds none.
std::uint64_t rid_for(ResourceTable& resources, const std::string& window, const std::shared_ptr<Store>& store) {
  for (const auto& [w, rid] : resources.holders(store))
    if (w == window) return rid;
  return resources.add(window, store);
}

Result<std::optional<std::chrono::milliseconds>> auto_save_of(const json& options) {
  auto it = options.find("autoSave");
  if (it == options.end() || it->is_null()) return std::optional(kDefaultAutoSave);
  if (it->is_boolean()) return it->get<bool>() ? std::optional(kDefaultAutoSave) : std::nullopt;
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return std::optional(std::chrono::milliseconds(it->get<std::int64_t>()));
  return fail("autoSave must be a boolean or a number of milliseconds");
}

}  // namespace

void register_store(PluginTable& table, PluginContext& ctx) {
  Registrar r(table, "store");
  PluginContext* c = &ctx;

  auto announce = [c](const Store& store, const StoreChange& change) {
    // Holders are looked up by file, so every window that loaded it hears the change.
    auto shared = c->stores->find(store.file());
    if (!shared) return;
    for (const auto& [window, rid] : c->resources.holders(shared))
      c->host->emit_to(window, "store://change",
                       ordered_json{{"resourceId", rid}, {"path", store.file().string()}, {"key", change.key},
                                    {"value", change.value}, {"exists", change.exists}});
  };

  auto load_mutex = std::make_shared<std::mutex>();
  r.blocking("load", [c, announce, load_mutex](const Invocation& inv) -> Result<json> {
    std::lock_guard lock(*load_mutex);  // two pages loading one file share one store
    auto path = TRY(inv.arg<std::string>("path"));
    const json& args = inv.args();
    json options = args.contains("options") && args["options"].is_object() ? args["options"] : json::object();
    auto file = store_file(path);
    bool create_new = TRY(inv.member<bool>(options, "options", "createNew", false));
    if (!create_new)
      if (auto existing = c->stores->find(file)) return json(rid_for(c->resources, inv.window_label, existing));
    auto auto_save = TRY(auto_save_of(options));
    json defaults = options.contains("defaults") ? options["defaults"] : json::object();
    auto store = std::make_shared<Store>(file, defaults, auto_save, announce);
    if (!create_new) TRY_STATUS(store->load());
    c->stores->add(store);
    return json(c->resources.add(inv.window_label, store));
  });
  r.op("get_store", [c](const Invocation& inv) -> Result<json> {
    auto store = c->stores->find(store_file(TRY(inv.arg<std::string>("path"))));
    return store ? json(rid_for(c->resources, inv.window_label, store)) : json(nullptr);
  });

  auto with_store = [c](const Invocation& inv) -> Result<std::shared_ptr<Store>> {
    return c->resources.get<Store>(inv.window_label, TRY(inv.arg<std::uint64_t>("rid")));
  };
  r.op("set", [with_store](const Invocation& inv) -> Result<json> {
    auto store = TRY(with_store(inv));
    auto key = TRY(inv.arg<std::string>("key"));
    const json& args = inv.args();
    store->set(key, args.contains("value") ? args["value"] : json(nullptr));
    return json(nullptr);
  });
  r.op("get", [with_store](const Invocation& inv) -> Result<json> {
    auto store = TRY(with_store(inv));
    auto value = store->get(TRY(inv.arg<std::string>("key")));
    return json::array({value ? *value : json(nullptr), value.has_value()});
  });
  r.op("has", [with_store](const Invocation& inv) -> Result<json> {
    return json(TRY(with_store(inv))->has(TRY(inv.arg<std::string>("key"))));
  });
  r.op("delete", [with_store](const Invocation& inv) -> Result<json> {
    return json(TRY(with_store(inv))->remove(TRY(inv.arg<std::string>("key"))));
  });
  r.op("clear", [with_store](const Invocation& inv) -> Result<json> {
    TRY(with_store(inv))->clear();
    return json(nullptr);
  });
  r.op("reset", [with_store](const Invocation& inv) -> Result<json> {
    TRY(with_store(inv))->reset();
    return json(nullptr);
  });
  r.op("keys", [with_store](const Invocation& inv) -> Result<json> { return json(TRY(with_store(inv))->keys()); });
  r.op("values", [with_store](const Invocation& inv) -> Result<json> { return json(TRY(with_store(inv))->values()); });
  r.op("entries", [with_store](const Invocation& inv) -> Result<json> {
    json out = json::array();
    for (auto& [k, v] : TRY(with_store(inv))->entries()) out.push_back(json::array({k, v}));
    return out;
  });
  r.op("length", [with_store](const Invocation& inv) -> Result<json> { return json(TRY(with_store(inv))->size()); });
  r.blocking("reload", [with_store](const Invocation& inv) -> Result<json> {
    auto store = TRY(with_store(inv));
    auto ignore = TRY(inv.arg<std::optional<bool>>("ignoreDefaults"));
    TRY_STATUS(store->load(ignore.value_or(false)));
    return json(nullptr);
  });
  r.blocking("save", [with_store](const Invocation& inv) -> Result<json> {
    TRY_STATUS(TRY(with_store(inv))->save());
    return json(nullptr);
  });
}

}  // namespace torvanel::host::plugins
