#pragma once
// The shell-plugin operations a host serves, keyed "plugin:<name>|<operation>": a table of
// command rows joined at compile time (each host picks its own join), and the plugins'
// shared context the handlers reach through the invocation (plugin_context()).
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/command.hpp"
#include "host/invocation.hpp"

namespace torvanel::host {

namespace plugins {
struct PluginContext;
}

// An operation added at run time (a test's own operations), held by value and run by
// run_placed() inside the same boundary as a row.
struct PluginOp {
  std::string key;  // "plugin:<name>|<operation>"
  Placement placement;
  std::function<void(Invocation&&)> handler;
};

inline std::string plugin_key(std::string_view plugin, std::string_view operation) {
  std::string key = "plugin:";
  key.append(plugin).append("|").append(operation);
  return key;
}

class PluginTable {
 public:
  PluginTable(std::span<const CommandRow> rows, plugins::PluginContext* context) : rows_(rows), context_(context) {}

  // Serves another compile-time join (the window host's) instead.
  void use_rows(std::span<const CommandRow> rows) { rows_ = rows; }
  // Adds an operation at run time; a row of the same key wins.
  void add(std::string_view plugin, std::string_view operation, Placement placement,
           std::function<void(Invocation&&)> handler) {
    extra_.push_back(PluginOp{plugin_key(plugin, operation), placement, std::move(handler)});
  }

  // Runs the operation `inv` names where it is placed; false when the table has none.
  bool run(Invocation& inv) const {
    if (const CommandRow* row = find_command(rows_, inv.command)) {
      run_row(*row, std::move(inv));
      return true;
    }
    for (const auto& op : extra_)
      if (op.key == inv.command) {
        run_placed(op.placement, op.key, op.handler, std::move(inv));
        return true;
      }
    return false;
  }

  std::span<const CommandRow> rows() const { return rows_; }
  plugins::PluginContext* context() const { return context_; }

 private:
  std::span<const CommandRow> rows_;
  plugins::PluginContext* context_;
  std::vector<PluginOp> extra_;
};

}  // namespace torvanel::host
