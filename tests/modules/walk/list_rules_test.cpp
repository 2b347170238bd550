// The agent's walk filter, listing order, listed path text and job order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "modules/walk/list_rules.hpp"

namespace torvanel::walk {
namespace {

// Builds a direct child of the walk's root, whose path is therefore the same as its name.
Entry entry(std::string_view name, EntryType type) {
  return Entry{.path = name, .name = name, .depth = 1, .type = type, .relative_offset = 0};
}

TEST(ListRules, KeepWalkEntrySkipsOnlyRealFoldersOfTheFiveNames) {
  for (const char* name : {".git", "dist", "build", "target", "node_modules"}) {
    EXPECT_FALSE(keep_walk_entry(entry(name, EntryType::Dir))) << name;
    // Name and type must both fit: a file or a link called "build" is kept.
    EXPECT_TRUE(keep_walk_entry(entry(name, EntryType::File))) << name;
    EXPECT_TRUE(keep_walk_entry(entry(name, EntryType::Symlink))) << name;
  }
  // Names are compared by exact case, and a longer name that merely ends in one of the five is
  // kept too.
  EXPECT_TRUE(keep_walk_entry(entry("Target", EntryType::Dir)));
  EXPECT_TRUE(keep_walk_entry(entry(".cache", EntryType::Dir)));
  EXPECT_TRUE(
      keep_walk_entry(entry("\xFF"
                            "build",
                            EntryType::Dir)));
}

TEST(ListRules, SortPathItemsByKindThenName) {
  // A missing or non-string kind sorts ahead of the real kinds, and likewise for names within a
  // kind. Names compare by bytes, so "B" comes before "b".
  std::vector<ordered_json> items = {
      {{"kind", "file"}, {"name", "b"}},    {{"kind", "dir"}, {"name", "b"}},
      {{"kind", "dir"}, {"name", "a"}},     {{"name", "nokind"}},
      {{"kind", "symlink"}, {"name", "a"}}, {{"kind", "file"}},
      {{"kind", "file"}, {"name", 7}},      {{"kind", "file"}, {"name", "B"}},
      {{"kind", 3}, {"name", "x"}},
  };
  sort_path_items(items);
  std::vector<std::string> order;
  for (const auto& i : items) order.push_back(i.dump());
  EXPECT_EQ(order,
            (std::vector<std::string>{
                R"({"name":"nokind"})", R"({"kind":3,"name":"x"})", R"({"kind":"dir","name":"a"})",
                R"({"kind":"dir","name":"b"})", R"({"kind":"file"})", R"({"kind":"file","name":7})",
                R"({"kind":"file","name":"B"})", R"({"kind":"file","name":"b"})", R"({"kind":"symlink","name":"a"})"}));
}

struct Job {
  std::string id;
  std::uint64_t started_at;
};

TEST(ListRules, SortJobsLatestFirstThenLargerId) {
  // "b" started last and leads. Of the three that started at 5, the larger id goes first: "c",
  // "b2", "a". "z" has the largest id but the earliest start, so it ends up last.
  std::vector<Job> jobs = {{"a", 5}, {"b", 9}, {"c", 5}, {"b2", 5}, {"z", 1}};
  sort_jobs(jobs);
  std::vector<std::string> ids;
  for (const auto& j : jobs) ids.push_back(j.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "b2", "a", "z"}));
}

TEST(ListRules, PathIntoSlashStringIsLossyText) {
  // The byte 0xFF is not valid UTF-8 and becomes U+FFFD, three bytes long, so such a text no
  // longer leads back to the file.
  EXPECT_EQ(path_into_slash_string("/tmp/a\xFFz"), "/tmp/a\xEF\xBF\xBDz");
  EXPECT_EQ(path_into_slash_string("/tmp/x/y"), "/tmp/x/y");
}

}  // namespace
}  // namespace torvanel::walk
