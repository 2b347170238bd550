// The project instruction files a turn is steered by, on real trees whose every ancestor the
// loader reads lies inside the test's own temporary folder, and the context caches through
// the commands the page calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "modules/harness/area.hpp"
#include "modules/harness/context/instructions.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

// Any id other than the test's own user would serve. Giving a file away needs root's privileges on
// Linux, so the ownership test depends on them.
constexpr uid_t kNobody = 65534;

struct Instructions : ::testing::Test {
  testing::TempDir tmp;
  // Six levels inside the temporary folder, so the loader never looks above it.
  fs::path top = tmp.path() / "l1";
  fs::path root = top / "l2" / "l3" / "l4" / "l5" / "ws";
  ContextCache caches;
  Instructions() { fs::create_directories(root); }

  // The cache lives as long as the fixture, so files are written before the first load of a root;
  // a later change could be hidden by the stored entry.
  std::vector<InstructionFile> load(const fs::path& at) { return load_project_instructions(caches, at.string()); }
};

// Works on the text of the paths alone, which removes the temporary folder's changing name from
// the comparison.
std::vector<std::pair<std::string, std::string>> names_and_sources(const std::vector<InstructionFile>& files,
                                                                   const fs::path& base) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : files) out.emplace_back(fs::path(f.path).lexically_relative(base).string(), f.source);
  return out;
}

TEST_F(Instructions, AncestorsFirstThenRootThenRulesSkippingBlankAndRefusedFiles) {
  testing::write_text(root.parent_path() / "AGENTS.md", "  parent rules  \n");
  testing::write_text(root / "TORVANEL.md", "root brief");
  testing::write_text(root / "AGENTS.md", " \n\t\n");  // blank: no entry, no cost
  testing::write_text(root / "CLAUDE.md", "claude");
  // Written with b.md first, yet a.md is expected first, so the rules are sorted by name. The
  // other two must not appear: notes.MD because the extension is matched by case, credentials.md
  // because its name is refused.
  for (const char* name : {"b.md", "a.md", "notes.MD", "credentials.md"})
    testing::write_text(root / ".torvanel/rules" / name, std::string("rule ") + name);

  const auto files = load(root);
  // The whole list is compared, so a changed order fails just as a missing file does.
  const std::vector<std::pair<std::string, std::string>> expected = {{"l5/AGENTS.md", "ancestor"},
                                                                     {"l5/ws/TORVANEL.md", "workspace"},
                                                                     {"l5/ws/CLAUDE.md", "workspace"},
                                                                     {"l5/ws/.torvanel/rules/a.md", "rules"},
                                                                     {"l5/ws/.torvanel/rules/b.md", "rules"}};
  EXPECT_EQ(names_and_sources(files, root.parent_path().parent_path()), expected);
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0].content, "parent rules");
  EXPECT_EQ(files[0].path, (root.parent_path() / "AGENTS.md").string());
  // Comparing the dumped text with an ordered object fixes the key order as well as the values.
  EXPECT_EQ(to_json(files[0]).dump(),
            ordered_json({{"path", files[0].path}, {"content", "parent rules"}, {"source", "ancestor"}}).dump());
}

TEST_F(Instructions, TheBudgetCutsInCharactersAndSpendsInBytes) {
  struct Case {
    const char* name;
    std::string torvanel;
    std::string agents;
    std::vector<std::size_t> chars;  // the characters of each entry
  };
  std::string e_acute;
  // Each of these characters takes two bytes, so the text has 5000 characters and 10000 bytes.
  for (int i = 0; i < 5000; ++i) e_acute += "\xC3\xA9";
  // The budget is 12000. In the first case 15000 characters are cut to 12000 and nothing is left.
  // In the second, 5000 characters fit uncut but spend 10000 bytes, so the 3000 of the next file
  // are cut to the remaining 2000. In the third the budget ends at exactly zero, which stops the
  // loading without an empty entry.
  const std::vector<Case> cases = {
      {"one-byte text over the budget", std::string(15000, 'a'), "never read", {12000}},
      {"two-byte text spends twice", e_acute, std::string(3000, 'b'), {5000, 2000}},
      {"exactly the budget stops", std::string(12000, 'c'), "never read", {12000}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const fs::path ws = dir.path() / "a/b/c/d/e/ws";
    testing::write_text(ws / "TORVANEL.md", c.torvanel);
    testing::write_text(ws / "AGENTS.md", c.agents);
    // Rules are read last, so no case may have budget left for this file.
    testing::write_text(ws / ".torvanel/rules/x.md", "never read");
    ContextCache fresh;
    const auto files = load_project_instructions(fresh, ws.string());
    std::vector<std::size_t> chars;
    // Counts characters, not bytes; a byte count would give 10000 for the two-byte text.
    for (const auto& f : files) chars.push_back(utf8_scalar_count(f.content));
    EXPECT_EQ(chars, c.chars) << c.name;
  }
}

TEST_F(Instructions, SixFoldersAtMostAndAMissingRootStillReadsItsAncestors) {
  const fs::path deep = tmp.path() / "f1/f2/f3/f4/f5/f6/f7";
  fs::path at = tmp.path();
  for (const char* part : {"f1", "f2", "f3", "f4", "f5", "f6", "f7"}) {
    at /= part;
    testing::write_text(at / "AGENTS.md", part);
  }
  std::vector<std::string> read;
  for (const auto& f : load(deep)) read.push_back(f.content);
  // The root f7 is itself one of the six folders, so the walk ends at f2 and f1 is left out.
  EXPECT_EQ(read, (std::vector<std::string>{"f2", "f3", "f4", "f5", "f6", "f7"}));

  read.clear();
  // The folder missing was not created but still takes one of the six places, which leaves the
  // five above it, f5 up to f1.
  for (const auto& f : load(tmp.path() / "f1/f2/f3/f4/f5/missing")) read.push_back(f.content + ":" + f.source);
  EXPECT_EQ(read,
            (std::vector<std::string>{"f1:ancestor", "f2:ancestor", "f3:ancestor", "f4:ancestor", "f5:ancestor"}));
}

TEST_F(Instructions, AFileAboveTheRootOwnedByAnotherUserIsSkipped) {
  const fs::path above = root.parent_path() / "AGENTS.md";
  const fs::path rules = root.parent_path() / ".torvanel/rules/r.md";
  testing::write_text(above, "steer");
  testing::write_text(rules, "steer too");
  testing::write_text(root / "AGENTS.md", "own root file");
  ASSERT_EQ(::chown(above.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(rules.c_str(), kNobody, kNobody), 0);
  // The root's own file belongs to the other user too and is still read: the ownership rule covers
  // only what lies above the root.
  ASSERT_EQ(::chown((root / "AGENTS.md").c_str(), kNobody, kNobody), 0);
  // A link above the root, owned by this user, to another user's file is skipped as well.
  const fs::path foreign = tmp.path() / "foreign.md";
  testing::write_text(foreign, "linked steer");
  ASSERT_EQ(::chown(foreign.c_str(), kNobody, kNobody), 0);
  // The link itself belongs to the test's user, so checking the link's owner would let it through.
  // The owner of the file it points to decides.
  fs::create_symlink(foreign, root.parent_path() / "CLAUDE.md");

  std::vector<std::string> read;
  for (const auto& f : load(root)) read.push_back(f.content);
  EXPECT_EQ(read, std::vector<std::string>{"own root file"});
}

// Both roots share all their ancestors, and none of these holds an instruction file, so the first
// entry of each is its own AGENTS.md. The clock stands still unless a test moves now, which makes
// the age of a cache entry exact to the millisecond.
struct ContextCommands : ::testing::Test {
  testing::TempDir tmp;
  fs::path root = tmp.path() / "a/b/c/d/e/app";
  fs::path other = tmp.path() / "a/b/c/d/e/other";
  std::int64_t now = 1'700'000'000'000;
  ScopedTestClock clock{[this] { return now; }};
  host::AppContext ctx;
  std::shared_ptr<HarnessState> state = std::make_shared<HarnessState>();
  static constexpr auto kRows = commands();
  ContextCommands() {
    EXPECT_TRUE(ctx.states.manage(state));
    testing::write_text(root / "AGENTS.md", "one");
    testing::write_text(other / "AGENTS.md", "other one");
  }
  json ok(std::string_view name, json args) {
    auto r = testing::call_command(kRows, name, std::move(args), ctx);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : json();
  }
  // A failed call comes back from ok as null, which counts as empty, so the first entry is read
  // only when there is one.
  std::string first_content(const std::string& at) {
    const json files = ok("harness_load_instructions", {{"workspaceRoot", at}});
    return files.empty() ? "" : files[0]["content"].get<std::string>();
  }
};

TEST_F(ContextCommands, CachedThirtySecondsPerNormalisedRootUntilInvalidated) {
  // Loaded with a trailing slash and read later without it, so both spellings must lead to one
  // cache entry.
  EXPECT_EQ(first_content(root.string() + "/"), "one");
  EXPECT_EQ(first_content(other.string()), "other one");
  testing::write_text(root / "AGENTS.md", "two");
  testing::write_text(other / "AGENTS.md", "other two");
  // One millisecond short of the thirty seconds, so both entries still hold the old text although
  // the files have changed.
  now += 29'999;
  EXPECT_EQ(first_content(root.string()), "one") << "the trailing slash shares the entry";
  EXPECT_EQ(ok("harness_invalidate_context", {{"workspaceRoot", root.string() + "/"}}), nullptr);
  EXPECT_EQ(first_content(root.string()), "two");
  EXPECT_EQ(first_content(other.string()), "other one") << "another root's entry stays";
  // The entry of other dates from the start of the test, so it is now 59,999 ms old; the earlier
  // read from the cache did not reload it.
  now += 30'000;
  EXPECT_EQ(first_content(other.string()), "other two") << "a stale entry is reloaded";

  testing::write_text(root / "AGENTS.md", "three");
  testing::write_text(other / "AGENTS.md", "other three");
  // A missing argument and an explicit null both mean every root. The caches are filled again in
  // each round, or the second would find them already empty.
  for (const json& args : {json::object(), json{{"workspaceRoot", nullptr}}}) {
    (void)first_content(root.string());
    (void)first_content(other.string());
    // Loading instructions does not fill the snapshot cache, so this call gives it an entry to
    // lose.
    ok("harness_read_workspace_snapshot", {{"workspaceRoot", root.string()}});
    EXPECT_EQ(ok("harness_invalidate_context", args), nullptr);
    // The locks are taken after the command has returned and are released at the end of the round,
    // before further commands use the same caches.
    std::lock_guard a(state->context_cache->instructions_mutex);
    std::lock_guard b(state->context_cache->snapshots_mutex);
    EXPECT_TRUE(state->context_cache->instructions.empty()) << args.dump();
    EXPECT_TRUE(state->context_cache->snapshots.empty()) << args.dump();
  }
  // With the entry gone, the text written before the loop is what a new load must give.
  EXPECT_EQ(first_content(root.string()), "three");
}

}  // namespace
}  // namespace torvanel::harness
