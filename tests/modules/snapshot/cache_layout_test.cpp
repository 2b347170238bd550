#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "modules/snapshot/cache_layout.hpp"
#include "snapshot_fixture.hpp"

namespace torvanel::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::SnapshotFixture;

TEST(CacheLayout, KeysHashTheWorkspaceStringExactly) {
  torvanel::testing::TempHome home;
  EXPECT_EQ(workspace_key("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string keys[] = {workspace_key("/tmp/ws"), workspace_key("/tmp/ws/"), workspace_key("/tmp/WS")};
  for (const auto& key : keys) {
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_NE(keys[0], keys[2]);
  EXPECT_NE(keys[1], keys[2]);
  EXPECT_EQ(workspace_cache_dir("/tmp/ws"), home.data_home() / "torvanel" / keys[0]);
}

TEST(CacheLayout, ConfigCheckComparesSectionAndKeyLooselyAndTheValueExactly) {
  struct Case {
    const char* text;
    bool configured;
  };
  const Case cases[] = {
      {"[User]\n NAME = Torvanel\n", true},
      {"[user]\n\tname = torvanel\n", false},
      {"[core]\n\tname = Torvanel\n", false},
      {"[user]\n# name = Torvanel\n", false},
      {"[user]\n\temail = x\n\tbare\n\tname=Torvanel\n", true},
      {"[user]\n[core]\n\tname = Torvanel\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(config_sets_user_value(c.text, "name", "Torvanel"), c.configured) << c.text;
}

class CacheLayoutTest : public SnapshotFixture {
 protected:
  fs::path legacy() const { return ws_path() / ".torvanel"; }
  fs::path cache() const { return workspace_cache_dir(ws()); }

  void make_legacy_layout(const fs::path& root) {
    git(root, {"init", "-q", "--bare", (root / ".torvanel" / ".snapshots").string()});
    std::ofstream(root / ".torvanel" / "pending-review.json")
        << "{\"hash\":\"abc\",\"session_id\":\"s\",\"timestamp\":1}";
    fs::create_directories(root / ".torvanel" / "tool-output");
    std::ofstream(root / ".torvanel" / "tool-output" / "x") << "spilled";
  }

  std::string config_get(const std::string& key) {
    std::string value = git(ws_path(), {"--git-dir", repository().string(), "config", "--get", key});
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
};

TEST_F(CacheLayoutTest, ToolOutputCommandMovesTheLegacyLayoutOut) {
  make_legacy_layout(ws_path());
  std::ofstream(legacy() / "other.txt") << "keep me";

  auto answer = call("torvanel_tool_output_dir_cmd", {{"workspace", ws()}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (cache() / "tool-output").string());
  EXPECT_TRUE(fs::exists(repository() / "HEAD"));
  EXPECT_EQ(read_file(cache() / "tool-output" / "x"), "spilled");
  EXPECT_EQ(read_file(cache() / "pending-review.json"), "{\"hash\":\"abc\",\"session_id\":\"s\",\"timestamp\":1}");
  EXPECT_EQ(config_get("user.name"), "Torvanel");
  EXPECT_EQ(config_get("user.email"), std::string(kSnapshotUserEmail));
  // Only the three known entries move; the folder stays while it holds anything else.
  EXPECT_FALSE(fs::exists(legacy() / ".snapshots"));
  EXPECT_FALSE(fs::exists(legacy() / "pending-review.json"));
  EXPECT_FALSE(fs::exists(legacy() / "tool-output"));
  EXPECT_EQ(read_file(legacy() / "other.txt"), "keep me");

  fs::remove(legacy() / "other.txt");
  migrate_legacy_layout(ws());
  EXPECT_FALSE(fs::exists(legacy()));
}

TEST_F(CacheLayoutTest, MigrationCopiesAcrossFileSystemsAndDropsTheLegacyCopyOnlyAfterwards) {
  struct stat shm, data;
  if (::stat("/dev/shm", &shm) != 0 || ::stat(home().home().c_str(), &data) != 0 || shm.st_dev == data.st_dev)
    GTEST_SKIP() << "needs /dev/shm on a file system other than the temporary home's";
  std::string pattern = "/dev/shm/torvanel-ws-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const fs::path other(pattern);
  ASSERT_TRUE(workspace::workspace_registry_register(registry, other));
  make_legacy_layout(other);
  const std::string ws_on_shm = other.string();

  auto answer = call("torvanel_tool_output_dir_cmd", {{"workspace", ws_on_shm}});
  ASSERT_TRUE(answer) << answer.error();
  const fs::path moved = workspace_cache_dir(ws_on_shm);
  EXPECT_TRUE(fs::exists(moved / ".snapshots" / "HEAD"));
  EXPECT_TRUE(fs::is_directory(moved / ".snapshots" / "objects"));
  EXPECT_EQ(read_file(moved / "tool-output" / "x"), "spilled");
  EXPECT_TRUE(fs::exists(moved / "pending-review.json"));
  EXPECT_EQ(git(other, {"--git-dir", (moved / ".snapshots").string(), "rev-parse", "--is-bare-repository"}), "true\n");
  EXPECT_FALSE(fs::exists(other / ".torvanel"));
  fs::remove_all(other);
}

TEST_F(CacheLayoutTest, WithoutALegacyFolderNothingIsCreated) {
  migrate_legacy_layout(ws());
  EXPECT_FALSE(fs::exists(cache()));
  EXPECT_FALSE(fs::exists(snapshot_cache_root()));

  // The cache-folder command creates the folder but migrates nothing.
  make_legacy_layout(ws_path());
  auto answer = call("torvanel_workspace_cache_dir_cmd", {{"workspace", ws()}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, cache().string());
  EXPECT_TRUE(fs::is_directory(cache()));
  EXPECT_FALSE(fs::exists(repository()));
  EXPECT_TRUE(fs::exists(legacy() / ".snapshots"));
}

TEST_F(CacheLayoutTest, RepositoryConfigurationTable) {
  git(ws_path(), {"init", "-q", "--bare", "--template=", repository().string()});
  const fs::path config = repository() / "config";
  const fs::path exclude = repository() / "info" / "exclude";

  // Header and key differ in case only: configured, nothing rewritten.
  const std::string configured =
      read_file(config) + "[User]\n NAME = Torvanel\n\tEmail = " + std::string(kSnapshotUserEmail) + "\n";
  std::ofstream(config, std::ios::trunc) << configured;
  fs::create_directories(exclude.parent_path());
  // A pattern with blanks around it counts; one behind "#" does not; the last line has no
  // line feed.
  std::ofstream(exclude, std::ios::trunc) << "# .git/\n  *.log  \nnode_modules/";
  ensure_snapshot_repo_config(repository());
  EXPECT_EQ(read_file(config), configured);
  std::string expected = "# .git/\n  *.log  \nnode_modules/\n";
  for (auto pattern : kDefaultExcludes)
    if (pattern != "*.log" && pattern != "node_modules/") expected += std::string(pattern) + "\n";
  EXPECT_EQ(read_file(exclude), expected);
  ensure_snapshot_repo_config(repository());
  EXPECT_EQ(read_file(exclude), expected);

  // A value that differs in case is rewritten by git itself.
  git(ws_path(), {"--git-dir", repository().string(), "config", "user.name", "torvanel"});
  ensure_snapshot_repo_config(repository());
  EXPECT_EQ(config_get("user.name"), "Torvanel");

  // No HEAD: not a repository of ours yet; nothing is written.
  const fs::path bare = ws_path() / "not-a-repo";
  fs::create_directories(bare);
  ensure_snapshot_repo_config(bare);
  EXPECT_TRUE(fs::is_empty(bare));
}

}  // namespace
}  // namespace torvanel::snapshot
