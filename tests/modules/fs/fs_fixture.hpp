#pragma once
// Calls the file commands as the dispatcher does, with a headless host that keeps every
// event, in a temporary home and folder. Every change-tracking session is forgotten at the
// end, since the table is process-wide.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/headless/headless_host.hpp"
#include "support/temp_home.hpp"

namespace torvanel::fs::testing {

struct Event {
  std::string name;
  json payload;
};

class FsCommandTest : public ::testing::Test {
 protected:
  FsCommandTest();
  ~FsCommandTest() override;

  Result<json> call(std::string_view name, json args);
  std::vector<Event> events() const;
  // The path of `relative` below the test folder, as text.
  std::string at(const std::string& relative) const { return (dir_.path() / relative).string(); }
  const std::filesystem::path& dir() const { return dir_.path(); }

  torvanel::testing::TempHome home_;
  torvanel::testing::TempDir dir_;
  host::HeadlessHost host_;
  host::AppContext ctx_;

 private:
  mutable std::mutex events_mutex_;
  std::vector<Event> events_;
};

std::string slurp(const std::filesystem::path& path);
void spit(const std::filesystem::path& path, std::string_view content);
std::set<std::string> names_in(const std::filesystem::path& folder);
mode_t mode_of(const std::filesystem::path& path);

}  // namespace torvanel::fs::testing
