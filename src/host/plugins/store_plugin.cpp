// plugin:store — the page's key-value store files. Every change is announced to each window
// holding the store as the event "store://change" {resourceId, path, key, value, exists}.
#include "core/app_dirs.hpp"
#include "host/plugins/plugin_rows.hpp"
#include "host/plugins/store.hpp"

namespace torvanel::host::plugins {

namespace {

constexpr std::chrono::milliseconds kDefaultAutoSave{100};

// A relative path such as "a.json" lands in the data folder; an absolute one is used unchanged.
std::filesystem::path store_file(const std::string& path) {
  std::filesystem::path p(path);
  return p.is_absolute() ? p : app_dirs::data_dir() / p;
}

// The rid `window` holds for `store`, registering one when it holds none.
std::uint64_t rid_for(ResourceTable& resources, const std::string& window, const std::shared_ptr<Store>& store) {
  // Reusing the rid means a window that loads one file twice has a single handle, and closing it
  // ends both uses.
  for (const auto& [w, rid] : resources.holders(store))
    if (w == window) return rid;
  return resources.add(window, store);
}

// Missing, null and true give 100 ms, 250 gives 250 ms, and 0 is accepted. False succeeds with an
// empty optional, which leaves saving to explicit calls. Values such as -1, 2.5 or "1" are errors.
Result<std::optional<std::chrono::milliseconds>> auto_save_of(const json& options) {
  auto it = options.find("autoSave");
  if (it == options.end() || it->is_null()) return std::optional(kDefaultAutoSave);
  if (it->is_boolean()) return it->get<bool>() ? std::optional(kDefaultAutoSave) : std::nullopt;
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return std::optional(std::chrono::milliseconds(it->get<std::int64_t>()));
  return fail("autoSave must be a boolean or a number of milliseconds");
}

}  // namespace

namespace {

// Announces a change of `store` to every window holding it.
void announce(PluginContext& c, const Store& store, const StoreChange& change) {
  // Holders are looked up by file, so every window that loaded it hears the change.
  auto shared = c.stores->find(store.file());
  // holders() compares shared pointers, so the registry has to supply one for the plain reference
  // the sink receives.
  if (!shared) return;
  for (const auto& [window, rid] : c.resources.holders(shared))
    c.host->emit_to(window, "store://change",
                    ordered_json{{"resourceId", rid},
                                 {"path", store.file().string()},
                                 {"key", change.key},
                                 {"value", change.value},
                                 {"exists", change.exists}});
}

// The rid is looked up under the calling window, so one that belongs to another window, or to a
// resource that is not a Store, fails here before an operation touches anything.
Result<std::shared_ptr<Store>> with_store(PluginContext& c, const Invocation& inv) {
  return c.resources.get<Store>(inv.window_label, TRY(inv.arg<std::uint64_t>("rid")));
}

}  // namespace

namespace store_ops {

Result<json> load(PluginContext& c, const Invocation& inv) {
  std::lock_guard lock(c.store_load);  // two pages loading one file share one store
  auto path = TRY(inv.arg<std::string>("path"));
  const json& args = inv.args();
  json options = args.contains("options") && args["options"].is_object() ? args["options"] : json::object();
  auto file = store_file(path);
  bool create_new = TRY(inv.member<bool>(options, "options", "createNew", false));
  // An open store is returned as it is: this call's defaults and autoSave are not even looked at.
  if (!create_new)
    if (auto existing = c.stores->find(file)) return json(rid_for(c.resources, inv.window_label, existing));
  auto auto_save = TRY(auto_save_of(options));
  json defaults = options.contains("defaults") ? options["defaults"] : json::object();
  // The sink holds a plain pointer because the context owns the registry that owns the store; a
  // shared_ptr here would form a cycle and neither would be freed.
  auto store = std::make_shared<Store>(
      file, defaults, auto_save, [c = &c](const Store& s, const StoreChange& change) { announce(*c, s, change); });
  // With createNew the file is not read, so the store's first save replaces it whole: a file
  // {"a":1} followed by setting b to 2 loses a unless the defaults have it. A failed load returns
  // before the store is registered, so a later call tries again.
  if (!create_new) TRY_STATUS(store->load());
  c.stores->add(store);
  return json(c.resources.add(inv.window_label, store));
}

// Never opens a file: the answer is null unless the store is already open. Otherwise the calling
// window gets its own rid, even if another window loaded the store.
Result<json> get_store(PluginContext& c, const Invocation& inv) {
  auto store = c.stores->find(store_file(TRY(inv.arg<std::string>("path"))));
  return store ? json(rid_for(c.resources, inv.window_label, store)) : json(nullptr);
}

Result<json> set(PluginContext& c, const Invocation& inv) {
  auto store = TRY(with_store(c, inv));
  auto key = TRY(inv.arg<std::string>("key"));
  const json& args = inv.args();
  // A missing value is stored as null, and the key then exists.
  store->set(key, args.contains("value") ? args["value"] : json(nullptr));
  return json(nullptr);
}
Result<json> get(PluginContext& c, const Invocation& inv) {
  auto store = TRY(with_store(c, inv));
  auto value = store->get(TRY(inv.arg<std::string>("key")));
  // The second element tells a stored null, [null, true], from a missing key, [null, false].
  return json::array({value ? *value : json(nullptr), value.has_value()});
}
Result<json> has(PluginContext& c, const Invocation& inv) {
  return json(TRY(with_store(c, inv))->has(TRY(inv.arg<std::string>("key"))));
}
Result<json> remove(PluginContext& c, const Invocation& inv) {
  // False means the key was not there; then no event goes out and no save is scheduled.
  return json(TRY(with_store(c, inv))->remove(TRY(inv.arg<std::string>("key"))));
}
Result<json> clear(PluginContext& c, const Invocation& inv) {
  // Announces each key as removed, and the next save replaces the whole file, including keys other
  // processes wrote.
  TRY(with_store(c, inv))->clear();
  return json(nullptr);
}
Result<json> reset(PluginContext& c, const Invocation& inv) {
  // Only differences are announced: with defaults {"a":1} and values {"a":2,"b":3}, b is reported
  // removed and then a as 1.
  TRY(with_store(c, inv))->reset();
  return json(nullptr);
}
Result<json> keys(PluginContext& c, const Invocation& inv) { return json(TRY(with_store(c, inv))->keys()); }
Result<json> values(PluginContext& c, const Invocation& inv) { return json(TRY(with_store(c, inv))->values()); }
Result<json> entries(PluginContext& c, const Invocation& inv) {
  json out = json::array();
  // entries() returns a copy made under the store's lock, so each key is paired with its value
  // from the same moment.
  for (auto& [k, v] : TRY(with_store(c, inv))->entries()) out.push_back(json::array({k, v}));
  return out;
}
Result<json> length(PluginContext& c, const Invocation& inv) { return json(TRY(with_store(c, inv))->size()); }
Result<json> reload(PluginContext& c, const Invocation& inv) {
  auto store = TRY(with_store(c, inv));
  auto ignore = TRY(inv.arg<std::optional<bool>>("ignoreDefaults"));
  // Reading the file again drops changes not yet saved, and load() sends no change events, so
  // pages have to fetch the values anew.
  TRY_STATUS(store->load(ignore.value_or(false)));
  return json(nullptr);
}
Result<json> save(PluginContext& c, const Invocation& inv) {
  // If the write fails, the changes stay pending and a later save applies them.
  TRY_STATUS(TRY(with_store(c, inv))->save());
  return json(nullptr);
}

}  // namespace store_ops

}  // namespace torvanel::host::plugins
