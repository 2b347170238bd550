/*
 * Runs the file, mutate and tracking commands by name against a headless host, and gives tests
 * plain helpers that read and write the disk without going through those commands. The constructor
 * ties the context to the host and the shared runtime and stores events as they arrive; call()
 * then runs a command in that context, and events() returns a copy taken under the same mutex.
 */
#include "fs_fixture.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/runtime.hpp"
#include "modules/fs/file.hpp"
#include "modules/fs/mutate.hpp"
#include "modules/fs/tracking.hpp"
#include "support/command_call.hpp"

namespace torvanel::fs::testing {

namespace {

std::vector<host::CommandRow> fs_rows() {
  std::vector<host::CommandRow> rows(kFileCommands.begin(), kFileCommands.end());
  rows.insert(rows.end(), kMutateCommands.begin(), kMutateCommands.end());
  rows.insert(rows.end(), kTrackCommands.begin(), kTrackCommands.end());
  return rows;
}

}  // namespace

FsCommandTest::FsCommandTest() {
  ctx_.host = &host_;
  ctx_.runtime = &Runtime::shared();
  host_.set_event_sink([this](std::string_view name, const json& payload) {
    std::lock_guard lock(events_mutex_);
    events_.push_back(Event{std::string(name), payload});
  });
}

FsCommandTest::~FsCommandTest() {
  auto& table = tracked_changes();
  std::unique_lock lock(table.mutex);
  table.sessions.clear();
}

Result<json> FsCommandTest::call(std::string_view name, json args) {
  // Built on the first call and reused by every later test in the process.
  static const std::vector<host::CommandRow> rows = fs_rows();
  return torvanel::testing::call_command(rows, name, std::move(args), ctx_, std::chrono::seconds(20));
}

std::vector<Event> FsCommandTest::events() const {
  std::lock_guard lock(events_mutex_);
  return events_;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // An empty or missing file inserts nothing, so both come back as an empty string.
  s << in.rdbuf();
  return s.str();
}

void spit(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  // A failed stat is recorded but doesn't stop the test: the zeroed struct then gives mode 0.
  // Links are followed, so a link reports its target's mode.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace torvanel::fs::testing
