#pragma once
// Routes one call by name: a synchronous handler runs on the calling thread and answers
// before dispatch() returns; an asynchronous one is spawned as a detached task on the run
// time and answers from there. The dispatcher keeps no state and checks nothing else.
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

  std::span<const CommandRow> table() const { return table_; }

 private:
  std::span<const CommandRow> table_;
};

}  // namespace torvanel::app
