#pragma once
// The shell-plugin operations a host serves, keyed "plugin:<name>|<operation>". Built once
// at start-up, read-only afterwards.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/command.hpp"
#include "host/invocation.hpp"

namespace torvanel::host {

// Owns the call and answers it through inv.respond(), now or later.
using PluginHandler = std::function<void(Invocation&&)>;

// One operation: where it runs and its handler, run by run_placed() like a command row.
struct PluginOp {
  std::string key;  // "plugin:<name>|<operation>"
  Placement placement;
  PluginHandler handler;
};

inline std::string plugin_key(std::string_view plugin, std::string_view operation) {
  std::string key = "plugin:";
  key.append(plugin).append("|").append(operation);
  return key;
}

class PluginTable {
 public:
  // Adds or replaces one operation.
  void add(std::string_view plugin, std::string_view operation, Placement placement, PluginHandler handler) {
    auto key = plugin_key(plugin, operation);
    ops_[key] = PluginOp{key, placement, std::move(handler)};
  }
  const PluginOp* find(std::string_view key) const {
    auto it = ops_.find(key);
    return it == ops_.end() ? nullptr : &it->second;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& [key, _] : ops_) out.push_back(key);
    return out;
  }

 private:
  std::map<std::string, PluginOp, std::less<>> ops_;
};

}  // namespace torvanel::host
