#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>

#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "modules/checkpoint/checkpoint_ids.hpp"
#include "modules/checkpoint/checkpoint_state.hpp"
#include "modules/checkpoint/checkpoint_store.hpp"
#include "modules/checkpoint/commands.hpp"
#include "modules/snapshot/snapshot_fixture.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::checkpoint {
namespace {

namespace fs = std::filesystem;
using torvanel::testing::TempDir;
using torvanel::testing::TempHome;

constexpr std::int64_t kJan31 = 1'738'367'999'123;  // 2025-01-31T23:59:59.123Z
constexpr std::uint64_t kMiB = 1024 * 1024;

using snapshot::testing::read_file;

using snapshot::testing::make_sparse_file;

class CheckpointTest : public ::testing::Test {
 protected:
  CheckpointTest() {
    ws_ = work_.path();
    EXPECT_TRUE(workspace::workspace_registry_register(*registry_, ws_));
    (void)ctx_.states.manage(registry_);
    (void)ctx_.states.manage(state_);
    ctx_.runtime = &Runtime::shared();
  }

  fs::path root() const { return home_.data_home() / "torvanel-checkpoints"; }
  fs::path session_dir(const std::string& session = "s1") const { return root() / session; }
  std::string file(const std::string& relative, const std::string& content) {
    return work_.write(relative, content).string();
  }

  host::Answer call(std::string_view name, json args) {
    return torvanel::testing::call_command_ordered(kCheckpointCommands, name, std::move(args), ctx_);
  }
  std::string text(std::string_view name, json args) {
    auto answer = call(name, std::move(args));
    return answer ? dump_json(*answer) : answer.error();
  }
  std::string snapshot(const std::vector<std::string>& paths, const std::string& session = "s1") {
    auto answer = call("checkpoint_snapshot", {{"sessionId", session}, {"paths", paths}});
    EXPECT_TRUE(answer) << answer.error();
    return answer && answer->is_string() ? answer->get<std::string>() : std::string();
  }
  // A checkpoint folder made by hand, with one blob of `size` bytes.
  void fake_checkpoint(const std::string& id, std::uint64_t size, bool with_manifest = true) {
    const fs::path folder = session_dir() / id;
    fs::create_directories(folder);
    make_sparse_file(folder / "0.bin", size);
    if (with_manifest) std::ofstream(folder / "manifest.json") << R"({"created_at":"x","files":["/nowhere"]})";
  }
  std::vector<std::string> folders() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(session_dir())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempHome home_;
  TempDir work_;
  fs::path ws_;
  std::shared_ptr<workspace::WorkspaceRegistry> registry_ = std::make_shared<workspace::WorkspaceRegistry>();
  std::shared_ptr<CheckpointState> state_ = std::make_shared<CheckpointState>();
  host::AppContext ctx_;
};

TEST_F(CheckpointTest, RoundTrip) {
  const std::string a = file("a.txt", "alpha\n");
  ::chmod(a.c_str(), 0600);
  const std::string b = file("sub/b.bin", std::string("b\0eta", 5));
  ScopedTestClock clock([] { return kJan31; });
  const std::string id = snapshot({a, b});
  EXPECT_EQ(id, "20250131T235959123Z");

  const fs::path folder = session_dir() / id;
  EXPECT_EQ(read_file(folder / "manifest.json"),
            "{\n  \"created_at\": \"2025-01-31T23:59:59.123Z\",\n  \"files\": [\n    \"" + a + "\",\n    \"" + b +
                "\"\n  ]\n}");
  EXPECT_EQ(read_file(folder / "0.bin"), "alpha\n");
  EXPECT_EQ(read_file(folder / "1.bin"), std::string("b\0eta", 5));

  const std::uint64_t bytes = 6 + 5 + fs::file_size(folder / "manifest.json");
  EXPECT_EQ(text("checkpoint_list", {{"sessionId", "s1"}}),
            R"([{"id":"20250131T235959123Z","created_at":"2025-01-31T23:59:59.123Z","file_count":2,"total_bytes":)" +
                std::to_string(bytes) + "}]");

  file("a.txt", "changed\n");
  fs::remove_all(ws_ / "sub");
  EXPECT_EQ(text("checkpoint_restore", {{"sessionId", "s1"}, {"id", id}}), "2");
  EXPECT_EQ(read_file(a), "alpha\n");
  EXPECT_EQ(read_file(b), std::string("b\0eta", 5));
  EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(text("checkpoint_delete", {{"sessionId", "s1"}, {"id", id}}), "null");
  EXPECT_FALSE(fs::exists(session_dir()));
  EXPECT_EQ(text("checkpoint_list", {{"sessionId", "s1"}}), "[]");
}

TEST_F(CheckpointTest, ValidationTable) {
  TempDir outside;
  const std::string inside = file("ok.txt", "ok\n");
  const std::string env = file(".env", "SECRET=1\n");
  const std::string missing = (ws_ / "missing.txt").string();
  const std::string elsewhere = outside.write("x.txt", "x").string();
  const std::string long_id(129, 'a');
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"sessionId", "s1"}, {"paths", {"ok.txt"}}}, "cannot snapshot ok.txt: path must be absolute"},
      {{{"sessionId", "s1"}, {"paths", {inside, elsewhere}}},
       "cannot snapshot " + elsewhere + ": outside the authorized workspace"},
      {{{"sessionId", "s1"}, {"paths", {env}}},
       "cannot snapshot " + env + ": Refused: \".env\" matches a sensitive-file pattern."},
      {{{"sessionId", "s1"}, {"paths", {missing}}},
       "cannot snapshot " + missing + ": file not readable: No such file or directory (os error 2)"},
      {{{"sessionId", "s1"}, {"paths", {ws_.string()}}}, "cannot snapshot " + ws_.string() + ": not a regular file"},
      {{{"sessionId", "s1"}, {"paths", json::array()}}, "nothing to snapshot: paths is empty"},
      {{{"sessionId", long_id}, {"paths", {inside}}}, "invalid session_id: \"" + long_id + "\""},
      {{{"sessionId", "a/b"}, {"paths", {inside}}}, "invalid session_id: \"a/b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(text("checkpoint_snapshot", c.args), c.error) << c.args.dump();
  EXPECT_FALSE(fs::exists(root()));

  EXPECT_EQ(text("checkpoint_restore", {{"sessionId", "s1"}, {"id", ".."}}), "invalid checkpoint id: \"..\"");
  EXPECT_EQ(text("checkpoint_delete", {{"sessionId", "s1"}, {"id", ".."}}), "invalid checkpoint id: \"..\"");
  EXPECT_EQ(text("checkpoint_list", {{"sessionId", "a/b"}}), "invalid session_id: \"a/b\"");
  EXPECT_EQ(text("checkpoint_delete", {{"sessionId", "s1"}, {"id", "20250101T000000000Z"}}),
            "checkpoint 20250101T000000000Z not found");
  EXPECT_EQ(text("checkpoint_restore", {{"sessionId", "s1"}, {"id", "20250101T000000000Z"}}),
            "checkpoint 20250101T000000000Z not found or unreadable: No such file or directory (os error 2)");
}

TEST_F(CheckpointTest, IdsRiseStrictlyWhateverTheClockDoes) {
  std::int64_t now = kJan31;
  ScopedTestClock clock([&] { return now; });
  CheckpointState state;
  EXPECT_EQ(next_checkpoint_id(state), "20250131T235959123Z");
  EXPECT_EQ(next_checkpoint_id(state), "20250131T235959124Z");
  now -= 3'600'000;
  EXPECT_EQ(next_checkpoint_id(state), "20250131T235959125Z");
  now = kJan31 + 1000;
  EXPECT_EQ(next_checkpoint_id(state), "20250201T000000123Z");
  EXPECT_EQ(format_checkpoint_id(0), "19700101T000000000Z");
  EXPECT_EQ(format_created_at(951'782'400'001), "2000-02-29T00:00:00.001Z");

  // Through the command: an id already on disk is refused, nothing is overwritten.
  now = kJan31;
  const std::string a = file("a.txt", "a");
  fake_checkpoint("20250131T235959123Z", 1);
  EXPECT_EQ(text("checkpoint_snapshot", {{"sessionId", "s1"}, {"paths", {a}}}),
            "checkpoint 20250131T235959123Z already exists");
  EXPECT_EQ(snapshot({a}), "20250131T235959124Z");
}

TEST_F(CheckpointTest, PruningByCount) {
  for (int i = 0; i < 48; ++i) fake_checkpoint(fmt::format("20240101T0000{:02}000Z", i), 1);
  fake_checkpoint("20240101T000048000Z", 1, /*with_manifest=*/false);
  fs::create_directories(session_dir() / "notes");
  fs::create_directories(session_dir() / "a b");
  std::ofstream(session_dir() / "stray.txt") << "x";
  fs::create_directory_symlink(ws_, session_dir() / "20240101T000049000Z");

  // A folder without a manifest is no checkpoint to list, but it counts.
  auto listed = call("checkpoint_list", {{"sessionId", "s1"}});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 48u);

  const std::string id = snapshot({file("a.txt", "a")});
  const auto names = folders();
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("2024"); }), 49);
  EXPECT_EQ(std::find(names.begin(), names.end(), "20240101T000000000Z"), names.end());
  for (const char* kept : {"notes", "a b", "stray.txt", "20240101T000048000Z", "20240101T000001000Z"})
    EXPECT_NE(std::find(names.begin(), names.end(), kept), names.end()) << kept;
  EXPECT_NE(std::find(names.begin(), names.end(), id), names.end());
}

TEST_F(CheckpointTest, PruningBySize) {
  for (int i = 0; i < 29; ++i) fake_checkpoint(fmt::format("20240101T0000{:02}000Z", i), kMiB);
  const std::string id = snapshot({file("one-mib.bin", std::string(kMiB, 'x'))});
  std::uint64_t total = 0;
  std::size_t count = 0;
  for (const auto& name : folders()) {
    for (const auto& entry : fs::directory_iterator(session_dir() / name)) total += fs::file_size(entry.path());
    ++count;
  }
  EXPECT_LE(total, kCheckpointBytesKept);
  EXPECT_GT(total + kMiB, kCheckpointBytesKept);
  EXPECT_EQ(count, 24u);
  EXPECT_EQ(folders().back(), id);

  // The newest is never removed for size, however large.
  fs::remove_all(session_dir());
  const fs::path big = ws_ / "big.bin";
  make_sparse_file(big, 40 * kMiB);
  const std::string big_id = snapshot({big.string()});
  EXPECT_EQ(folders(), std::vector<std::string>{big_id});
}

TEST_F(CheckpointTest, ConcurrentSnapshotsOfOneSession) {
  const std::string a = file("a.txt", "a");
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { ids[i] = snapshot({a}); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 8u);
  auto listed = call("checkpoint_list", {{"sessionId", "s1"}});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 8u);
  for (const auto& summary : *listed) EXPECT_EQ(summary["file_count"], 1);
  // Newest first.
  EXPECT_GT((*listed)[0]["id"].get<std::string>(), (*listed)[7]["id"].get<std::string>());
}

TEST_F(CheckpointTest, RestoreIsBestEffort) {
  TempDir second_root;
  ASSERT_TRUE(workspace::workspace_registry_register(*registry_, second_root.path()));
  const std::string deep = file("gone/deeper/d.txt", "deep\n");
  const std::string kept = file("k.txt", "k\n");
  const std::string moved_out = second_root.write("o.txt", "o\n").string();
  const std::string id = snapshot({deep, kept, moved_out});

  fs::remove_all(ws_ / "gone");
  fs::remove(moved_out);
  registry_->roots.erase(second_root.path());
  // A link left where a file was: replaced by the file, never written through.
  TempDir outside;
  fs::remove(kept);
  fs::create_symlink(outside.path() / "planted.txt", kept);

  EXPECT_EQ(text("checkpoint_restore", {{"sessionId", "s1"}, {"id", id}}), "2");
  EXPECT_EQ(read_file(deep), "deep\n");
  EXPECT_FALSE(fs::is_symlink(kept));
  EXPECT_EQ(read_file(kept), "k\n");
  EXPECT_FALSE(fs::exists(outside.path() / "planted.txt"));
  EXPECT_FALSE(fs::exists(moved_out));
}

}  // namespace
}  // namespace torvanel::checkpoint
