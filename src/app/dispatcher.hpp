#pragma once
// Routes one call by name and runs its row where the row is placed (host::run_row): an
// Inline row answers before dispatch() returns, a Pool or Task row is posted and answers from
// there. Exceptions end at that boundary, logged with the command's name and answered as
// errors. The dispatcher keeps no state and checks nothing else.
#include <span>

#include "app/command_table.hpp"
#include "host/invocation.hpp"

namespace torvanel::app {

class Dispatcher {
 public:
  explicit Dispatcher(std::span<const CommandRow> sorted_table) : table_(sorted_table) {}

  // True when the name is in the table (the call is then owned by its handler, also when
  // the handler answers an error); false leaves the call untouched and unanswered.
  bool dispatch(host::Invocation& inv) const;
  // True when the command's row runs where its call arrives (Placement::Arrival).
  bool runs_on_arrival(std::string_view command) const;

  std::span<const CommandRow> table() const { return table_; }

 private:
  std::span<const CommandRow> table_;
};

}  // namespace torvanel::app
