#pragma once
// The harness's files as tests set them up and read them back: children files of a session
// and the events of a session's journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/atomic_file.hpp"
#include "modules/harness/journal/journal.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"
#include "modules/harness/subagents/subagent_registry.hpp"
#include "support/temp_home.hpp"

namespace torvanel::testing {

// A child of `parent` with `ancestors` (the root first), named after its id, with the task it
// was given as its one message.
inline harness::ChildSessionRecord child_record(const std::string& id, std::string parent,
                                                std::vector<std::string> ancestors) {
  harness::ChildSessionRecord r;
  r.id = r.subagent_id = id;
  r.parent_session_id = std::move(parent);
  r.ancestors = std::move(ancestors);
  r.root_session_id = r.ancestors.front();
  r.depth = r.ancestors.size();
  r.name = r.path = "agent-" + id;
  r.role = "reviewer";
  r.history = std::vector<harness::ChildMessage>{{.role = "user", .content = "look at " + id}};
  return r;
}

inline std::filesystem::path children_file(const std::string& parent) {
  return harness::child_records_path(harness::harness_data_dir(), parent);
}

inline void write_children(const std::string& parent, const std::vector<harness::ChildSessionRecord>& records) {
  const std::filesystem::path file = children_file(parent);
  std::filesystem::create_directories(file.parent_path());
  ASSERT_TRUE(write_file_atomic(file, harness::write_child_records_file(records)));
}

// The events the session's journal holds under `home`, oldest first.
inline std::vector<json> journal_events(const TempHome& home, const std::string& session) {
  harness::JournalStore store;
  store.dir = home.data_home() / "app.torvanel/torvanel/harness-journal";
  std::vector<json> out;
  for (auto& record : harness::read_session_journal(store, session, 0)) out.push_back(std::move(record.event));
  return out;
}

}  // namespace torvanel::testing
