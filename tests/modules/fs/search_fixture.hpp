#pragma once
// Calls the search commands (fs_search, fs_list_files, fs_grep, fs_grep_interactive, fs_glob,
// skills_discover) as the dispatcher does, with a headless host that keeps every channel
// message, in a temporary home and folder.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/headless/headless_host.hpp"
#include "modules/fs/grep.hpp"
#include "support/temp_home.hpp"

namespace torvanel::fs::testing {

class SearchCommandTest : public ::testing::Test {
 protected:
  SearchCommandTest();

  // The answer with the handler's key order.
  host::Answer call(std::string_view name, json args);
  // The same, or a failed test and null.
  ordered_json ok(std::string_view name, json args);

  // A fresh channel reference for an argument such as onPartial.
  std::string channel(std::uint64_t& id);
  std::vector<json> messages(std::uint64_t id) const;
  // Runs before each channel message is kept (on the sending thread; may block it).
  void on_send(std::function<void(std::uint64_t id)> hook);

  std::filesystem::path write(const std::string& relative, const std::string& content = "x") const;
  void git_init(const std::filesystem::path& dir) const;
  std::string root() const { return dir_.path().string(); }

  torvanel::testing::TempHome home_;
  torvanel::testing::TempDir dir_;
  host::HeadlessHost host_;
  host::AppContext ctx_;
  std::shared_ptr<ContentSearchState> search_state_ = std::make_shared<ContentSearchState>();

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::vector<json>> messages_;
  std::function<void(std::uint64_t)> hook_;
  std::uint64_t next_channel_ = 100;
};

// Paths of the hits of a search answer ("rel" of each), in order.
std::vector<std::string> rels(const ordered_json& answer);

}  // namespace torvanel::fs::testing
