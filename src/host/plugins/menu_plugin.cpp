// plugin:menu — building menu trees. Showing them (popup, window menu) needs the window
// host, whose table has those operations; the display-less table says a display is needed.
#include "host/plugins/menu_model.hpp"
#include "host/plugins/plugin_rows.hpp"

namespace torvanel::host::plugins {

// Exact, case-sensitive match; an unknown name gives nullopt, which make reports as a bad
// argument. A new kind needs an entry here and a case in menu_kind_name, or it cannot be made or
// named.
std::optional<MenuKind> menu_kind_from(std::string_view name) {
  static constexpr std::pair<std::string_view, MenuKind> kInds[] = {
      {"Menu", MenuKind::Menu},   {"MenuItem", MenuKind::MenuItem},     {"Submenu", MenuKind::Submenu},
      {"Check", MenuKind::Check}, {"Predefined", MenuKind::Predefined}, {"Icon", MenuKind::Icon}};
  for (auto [n, k] : kInds)
    if (n == name) return k;
  return std::nullopt;
}

std::string_view menu_kind_name(MenuKind kind) {
  switch (kind) {
    case MenuKind::Menu: return "Menu";
    case MenuKind::MenuItem: return "MenuItem";
    case MenuKind::Submenu: return "Submenu";
    case MenuKind::Check: return "Check";
    case MenuKind::Predefined: return "Predefined";
    case MenuKind::Icon: return "Icon";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, a compiler can
  // warn when a new kind has no case.
  return "MenuItem";
}

// Each child is tested before its own subtree, and a subtree before the next sibling. With
// duplicate ids the first in that order wins: in [A [x], x] the x inside A is returned. This item
// itself is not tested. The method takes no lock, so the caller holds the registry's mutex, as get
// does.
std::shared_ptr<MenuItem> MenuItem::find(std::string_view wanted) const {
  for (const auto& child : items) {
    if (child->id == wanted) return child;
    if (auto deeper = child->find(wanted)) return deeper;
  }
  return nullptr;
}

namespace {

// Lookup helpers the operations share, turning the resource ids the page sends into items and
// items back into ids. They take no menu lock themselves.
struct MenuOps {
  PluginContext* ctx;

  Result<std::shared_ptr<MenuItem>> item(const Invocation& inv, std::string_view key = "rid") const {
    return ctx->resources.get<MenuItem>(inv.window_label, TRY(inv.arg<std::uint64_t>(key)));
  }

  // Items named as [rid, kind] pairs.
  Result<std::vector<std::shared_ptr<MenuItem>>> items(const Invocation& inv, const json& list) const {
    std::vector<std::shared_ptr<MenuItem>> out;
    if (!list.is_array()) return fail(inv.invalid_args("items", "expected a list of [rid, kind]"));
    for (const auto& entry : list) {
      // Only the rid is used, so [7, "Check"] and a bare 7 name the same item and the kind is not
      // compared. An empty pair is kept as the entry itself and refused by the next check.
      const json& rid = entry.is_array() && !entry.empty() ? entry[0] : entry;
      if (!rid.is_number_unsigned()) return fail(inv.invalid_args("items", "expected a list of [rid, kind]"));
      // One id that cannot be resolved fails the whole list, so callers never change a menu with
      // part of it.
      out.push_back(TRY(ctx->resources.get<MenuItem>(inv.window_label, rid.get<std::uint64_t>())));
    }
    return out;
  }

  // Describes an item to the page as [rid, id, kind]. An id this window already holds for the item
  // is used again, so asking repeatedly does not pile up handles; otherwise the item is registered
  // now. That is how children without a handle, such as those of create_default, get one.
  json describe(const Invocation& inv, const std::shared_ptr<MenuItem>& item) const {
    // Zero stands for "no id found in this window".
    std::uint64_t rid = 0;
    for (const auto& [w, r] : ctx->resources.holders(item))
      if (w == inv.window_label) rid = r;
    if (!rid) rid = ctx->resources.add(inv.window_label, item);
    return json::array({rid, item->id, menu_kind_name(item->kind)});
  }

  static Status require_container(const MenuItem& menu) {
    if (menu.kind != MenuKind::Menu && menu.kind != MenuKind::Submenu) return fail("this menu item holds no items");
    return ok();
  }
};

// The item gets a menu id but no resource id; it is reachable through its parent until describe
// registers it.
std::shared_ptr<MenuItem> predefined(MenuRegistry& reg, const char* name, const char* text) {
  auto item = std::make_shared<MenuItem>();
  item->id = reg.next_id();
  item->kind = MenuKind::Predefined;
  item->predefined = name;
  item->text = text;
  return item;
}

}  // namespace

namespace {

// The value of one field of the item `rid`, read under the menus' lock.
Result<json> read_item(PluginContext& c, const Invocation& inv, json (*get)(const MenuItem&)) {
  // The lookup comes before the lock, which covers just the read; get builds the JSON value while
  // the lock is still held.
  auto item = TRY(MenuOps{&c}.item(inv));
  std::lock_guard lock(c.menus->mutex);
  return get(*item);
}

// Reads one argument of type T, then changes the item under the menus' lock.
template <class T>
Result<json> set_item(PluginContext& c, const Invocation& inv, const char* key, void (*apply)(MenuItem&, T)) {
  auto item = TRY(MenuOps{&c}.item(inv));
  // Converted before the lock is taken, so an argument of the wrong type leaves the item
  // unchanged.
  auto value = TRY(inv.arg<T>(key));
  std::lock_guard lock(c.menus->mutex);
  apply(*item, std::move(value));
  return json(nullptr);
}

// Shared by append (no position), prepend (0) and insert. The new items keep their order: [x, y]
// put at 0 into [a, b] gives [x, y, a, b]. The menu holds the same objects the page's ids name,
// not copies, so a later set_text on such an id changes the item in the menu too.
Result<json> insert_at(PluginContext& c, const Invocation& inv, std::optional<std::size_t> at) {
  MenuOps m{&c};
  auto menu = TRY(m.item(inv));
  auto items = TRY(m.items(inv, inv.args().value("items", json::array())));
  std::lock_guard lock(c.menus->mutex);
  TRY_STATUS(MenuOps::require_container(*menu));
  // A position past the end is clamped, so 10 in a menu of 3 items appends at 3 and the iterator
  // below stays in range.
  std::size_t pos = at ? std::min(*at, menu->items.size()) : menu->items.size();
  menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(pos), items.begin(), items.end());
  return json(nullptr);
}

}  // namespace

namespace menu_ops {

Result<json> make(PluginContext& c, const Invocation& inv) {
  MenuOps m{&c};
  MenuRegistry* reg = c.menus.get();
  auto kind_name = TRY(inv.arg<std::string>("kind"));
  auto kind = menu_kind_from(kind_name);
  if (!kind) return fail(inv.invalid_args("kind", fmt::format("unknown menu kind `{}`", kind_name)));
  const json& args = inv.args();
  // Options that are missing or not an object are treated as an empty object.
  json options = args.contains("options") && args["options"].is_object() ? args["options"] : json::object();
  auto item = std::make_shared<MenuItem>();
  item->kind = *kind;
  // An id from the page is taken as given; a missing or non-string one is replaced by the next
  // "menu-<n>". The counter is atomic, so no lock is needed for it.
  item->id = options.contains("id") && options["id"].is_string() ? options["id"].get<std::string>() : reg->next_id();
  item->text = TRY(inv.member<std::string>(options, "options", "text"));
  item->enabled = TRY(inv.member<bool>(options, "options", "enabled", true));
  item->checked = TRY(inv.member<bool>(options, "options", "checked", false));
  if (options.contains("accelerator") && options["accelerator"].is_string())
    item->accelerator = options["accelerator"].get<std::string>();
  if (*kind == MenuKind::Predefined) {
    // The item comes as a name or as an object whose first key is the name: "Copy" gives "Copy",
    // {"About": {...}} gives "About". Anything else, or no item, gives a separator.
    const json& p = options.contains("item") ? options["item"] : json("Separator");
    item->predefined = p.is_string()                 ? p.get<std::string>()
                       : p.is_object() && !p.empty() ? p.begin().key()
                                                     : "Separator";
  }
  if (options.contains("items")) {
    std::lock_guard lock(reg->mutex);
    item->items = TRY(m.items(inv, options["items"]));
  }
  if (args.contains("handler")) item->handler = TRY(inv.channel("handler"));
  // Registered last, so a failure in an earlier step returns without leaving a half-built item
  // behind an id.
  auto rid = c.resources.add(inv.window_label, item);
  return json::array({rid, item->id});
}

// Builds a menu with a single Edit submenu. Only the top menu gets a resource id here; the submenu
// and its entries get theirs when items, get or remove_at describes them.
Result<json> create_default(PluginContext& c, const Invocation& inv) {
  MenuRegistry* reg = c.menus.get();
  auto edit = std::make_shared<MenuItem>();
  edit->kind = MenuKind::Submenu;
  edit->id = reg->next_id();
  edit->text = "Edit";
  edit->items = {predefined(*reg, "Undo", "Undo"),           predefined(*reg, "Redo", "Redo"),
                 predefined(*reg, "Separator", ""),          predefined(*reg, "Cut", "Cut"),
                 predefined(*reg, "Copy", "Copy"),           predefined(*reg, "Paste", "Paste"),
                 predefined(*reg, "SelectAll", "Select All")};
  auto menu = std::make_shared<MenuItem>();
  menu->kind = MenuKind::Menu;
  menu->id = reg->next_id();
  menu->items = {edit};
  return json::array({c.resources.add(inv.window_label, menu), menu->id});
}

Result<json> append(PluginContext& c, const Invocation& inv) { return insert_at(c, inv, std::nullopt); }
Result<json> prepend(PluginContext& c, const Invocation& inv) { return insert_at(c, inv, 0); }
Result<json> insert(PluginContext& c, const Invocation& inv) {
  return insert_at(c, inv, TRY(inv.arg<std::size_t>("position")));
}

Result<json> remove(PluginContext& c, const Invocation& inv) {
  MenuOps m{&c};
  auto menu = TRY(m.item(inv));
  const json& args = inv.args();
  // The single item is wrapped in a list to reuse the checks of items(); success means exactly one
  // element, so front() is valid.
  auto removed = TRY(m.items(inv, json::array({args.value("item", json(nullptr))})));
  std::lock_guard lock(c.menus->mutex);
  // Compares pointers, not menu ids, and drops every occurrence in this menu's direct list.
  // Finding none is not an error, and nested submenus are not searched.
  std::erase(menu->items, removed.front());
  return json(nullptr);
}

Result<json> remove_at(PluginContext& c, const Invocation& inv) {
  MenuOps m{&c};
  auto menu = TRY(m.item(inv));
  auto pos = TRY(inv.arg<std::size_t>("position"));
  std::shared_ptr<MenuItem> removed;
  {
    std::lock_guard lock(c.menus->mutex);
    // A position outside the list answers null instead of failing.
    if (pos >= menu->items.size()) return json(nullptr);
    // This reference keeps the item alive after the erase, so it can still be described once the
    // lock is released.
    removed = menu->items[pos];
    menu->items.erase(menu->items.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  return m.describe(inv, removed);
}

Result<json> items(PluginContext& c, const Invocation& inv) {
  MenuOps m{&c};
  auto menu = TRY(m.item(inv));
  std::vector<std::shared_ptr<MenuItem>> items;
  {
    std::lock_guard lock(c.menus->mutex);
    // Copying the list under the lock lets describe run without it while another thread changes
    // the menu.
    items = menu->items;
  }
  json out = json::array();
  for (const auto& i : items) out.push_back(m.describe(inv, i));
  return out;
}

Result<json> get(PluginContext& c, const Invocation& inv) {
  MenuOps m{&c};
  auto menu = TRY(m.item(inv));
  auto id = TRY(inv.arg<std::string>("id"));
  std::shared_ptr<MenuItem> found;
  {
    std::lock_guard lock(c.menus->mutex);
    // Searches the whole tree below the menu, unlike items, which lists direct children; no match
    // answers null.
    found = menu->find(id);
  }
  return found ? m.describe(inv, found) : json(nullptr);
}

Result<json> text(PluginContext& c, const Invocation& inv) {
  return read_item(c, inv, [](const MenuItem& i) { return json(i.text); });
}
Result<json> is_enabled(PluginContext& c, const Invocation& inv) {
  return read_item(c, inv, [](const MenuItem& i) { return json(i.enabled); });
}
Result<json> is_checked(PluginContext& c, const Invocation& inv) {
  return read_item(c, inv, [](const MenuItem& i) { return json(i.checked); });
}

Result<json> set_text(PluginContext& c, const Invocation& inv) {
  return set_item<std::string>(c, inv, "text", [](MenuItem& i, std::string v) { i.text = std::move(v); });
}
Result<json> set_enabled(PluginContext& c, const Invocation& inv) {
  return set_item<bool>(c, inv, "enabled", [](MenuItem& i, bool v) { i.enabled = v; });
}
Result<json> set_checked(PluginContext& c, const Invocation& inv) {
  return set_item<bool>(c, inv, "checked", [](MenuItem& i, bool v) { i.checked = v; });
}
// An empty optional clears the accelerator.
Result<json> set_accelerator(PluginContext& c, const Invocation& inv) {
  return set_item<std::optional<std::string>>(
      c, inv, "accelerator", [](MenuItem& i, std::optional<std::string> v) { i.accelerator = std::move(v); });
}

Result<json> set_icon(PluginContext& c, const Invocation& inv) {
  auto item = TRY(MenuOps{&c}.item(inv));
  auto icon_rid = TRY(inv.arg<std::optional<std::uint64_t>>("icon"));
  std::shared_ptr<RgbaImage> icon;
  // The image is resolved before the item is touched, so an unknown id keeps the old icon. Without
  // an icon argument the pointer stays null and the current icon is removed.
  if (icon_rid) icon = TRY(c.resources.get<RgbaImage>(inv.window_label, *icon_rid));
  std::lock_guard lock(c.menus->mutex);
  item->icon = icon;
  return json(nullptr);
}

}  // namespace menu_ops

}  // namespace torvanel::host::plugins
