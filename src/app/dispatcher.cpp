#include "app/dispatcher.hpp"

namespace torvanel::app {

bool Dispatcher::dispatch(host::Invocation& inv) const {
  const CommandRow* row = find_command(table_, inv.command);
  if (!row) return false;
  host::run_row(*row, std::move(inv));
  return true;
}

}  // namespace torvanel::app
