#include "app/dispatcher.hpp"

namespace torvanel::app {

bool Dispatcher::dispatch(host::Invocation& inv) const {
  const CommandRow* row = find_command(table_, inv.command);
  if (!row) return false;
  host::run_row(*row, std::move(inv));
  return true;
}

bool Dispatcher::runs_on_arrival(std::string_view command) const {
  const CommandRow* row = find_command(table_, command);
  return row && row->placement == host::Placement::Arrival;
}

}  // namespace torvanel::app
