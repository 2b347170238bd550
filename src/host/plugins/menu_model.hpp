#pragma once
// Menus the page builds: a tree of items held by resource id. The window host turns a tree
// into a real menu when the page shows it; an activated item sends its id on the channel
// the page gave when it made the item.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/invocation.hpp"
#include "host/plugins/image.hpp"

namespace torvanel::host::plugins {

enum class MenuKind { Menu, MenuItem, Submenu, Check, Predefined, Icon };

std::optional<MenuKind> menu_kind_from(std::string_view name);
std::string_view menu_kind_name(MenuKind kind);

struct MenuItem {
  std::string id;
  MenuKind kind = MenuKind::MenuItem;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::string predefined;  // "Separator", "Copy", "Cut", "Paste", "SelectAll", "Undo", "Redo" ...
  std::shared_ptr<RgbaImage> icon;
  std::vector<std::shared_ptr<MenuItem>> items;  // Menu and Submenu
  Channel handler;

  // Depth-first search by id below this item.
  std::shared_ptr<MenuItem> find(std::string_view wanted) const;
};

// Guards every menu tree (the page changes them from the IPC thread, the window host reads
// them on the main loop).
class MenuRegistry {
 public:
  std::mutex mutex;
  std::string next_id() { return "menu-" + std::to_string(++counter_); }

 private:
  std::atomic<std::uint64_t> counter_{0};
};

}  // namespace torvanel::host::plugins
