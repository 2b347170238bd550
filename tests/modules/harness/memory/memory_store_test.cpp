// The long-term memory store: identity and reinforcement, terms and ranking, visibility and the
// switches, the item cap, the file (its bytes, its modes, a damaged one kept aside) and many
// threads saving at once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <set>
#include <thread>

#include "core/app_dirs.hpp"
#include "core/clock.hpp"
#include "modules/harness/memory/memory_store.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

// The store's answers, which these tests expect to be saved.
MemoryItem saved_upsert(MemoryStore& store, const MemoryUpsertInput& input) {
  auto item = memory_store_upsert(store, input);
  EXPECT_TRUE(item) << item.error();
  return item.value_or(MemoryItem{});
}

bool saved_delete(MemoryStore& store, std::string_view id) {
  auto removed = memory_store_delete(store, id);
  EXPECT_TRUE(removed) << removed.error();
  return removed.value_or(false);
}

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::uint64_t kDay = 86'400'000;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

MemoryUpsertInput fact(std::string title, std::string content, std::string key = "global",
                       MemoryScope scope = MemoryScope::Global) {
  MemoryUpsertInput in;
  in.kind = MemoryKind::Fact;
  in.scope = scope;
  in.project_key = std::move(key);
  in.title = std::move(title);
  in.content = std::move(content);
  in.session_id = "s1";
  return in;
}

MemoryUpsertInput project_fact(std::string title, std::string content, std::string key) {
  return fact(std::move(title), std::move(content), std::move(key), MemoryScope::Project);
}

std::vector<std::string> titles(const std::vector<MemorySearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.item.title);
  return out;
}

// A temporary home, a clock the test moves, and a store that has done its first load.
struct MemoryFixture : ::testing::Test {
  testing::TempHome home;
  std::int64_t now = kNow;
  ScopedTestClock clock{[this] { return now; }};
  MemoryStore store;
  fs::path file() const { return app_dirs::local_data_dir() / "harness-memory.json"; }
  void load() { memory_store_load(store); }
};

std::string shell_sha256(const std::string& text) {
  auto run = testing::run_program({"/bin/sh", "-c", "printf '%s' \"$1\" | sha256sum", "sh", text});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out.substr(0, 64);
}

TEST_F(MemoryFixture, IdentityHashAndReinforcementByNormalisedText) {
  load();
  MemoryItem first = saved_upsert(store, fact("  Deploy\t\tThe\u00A0APP  now ", "Run  `make Deploy`\n", "/work/Proj"));
  EXPECT_EQ(first.hash, shell_sha256("/work/Proj|\"fact\"|deploy the app now|run `make deploy`"));
  EXPECT_EQ(first.id, fmt::format("mem-{}-1", kNow));
  EXPECT_EQ(first.reinforcements, 1u);
  EXPECT_FALSE(first.reinforced_at);

  now += 5000;
  // Other white space (an em space, a line break) and other ASCII case: the same item.
  MemoryItem again = saved_upsert(store, fact("deploy THE app\u2003now", "RUN `make deploy`", "/work/Proj"));
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.reinforcements, 2u);
  EXPECT_EQ(again.reinforced_at, std::uint64_t(now));
  EXPECT_EQ(again.updated_at, std::uint64_t(now));
  EXPECT_EQ(again.created_at, std::uint64_t(kNow));
  EXPECT_EQ(again.title, "  Deploy\t\tThe\u00A0APP  now ");
  EXPECT_EQ(again.content, "Run  `make Deploy`\n");
  EXPECT_EQ(memory_store_snapshot(store).items.size(), 1u);

  // Non-ASCII capitals are not folded; another kind or project key is another item.
  MemoryUpsertInput decision = fact("Deploy the app now", "run `make deploy`", "/work/Proj");
  decision.kind = MemoryKind::Decision;
  EXPECT_NE(saved_upsert(store, decision).id, first.id);
  EXPECT_NE(saved_upsert(store, fact("Deploy the app now", "run `make deploy`", "/work/proj")).id, first.id);
  EXPECT_NE(saved_upsert(store, fact("DÉPLOY the app now", "run `make deploy`", "/work/Proj")).id, first.id);
  EXPECT_EQ(memory_store_snapshot(store).items.size(), 4u);

  // The scope is not part of the identity: the item keeps its first one.
  MemoryItem global = saved_upsert(store, fact("Tabs", "two spaces", "/k"));
  MemoryItem project = saved_upsert(store, project_fact("tabs", "two  spaces", "/k"));
  EXPECT_EQ(project.id, global.id);
  EXPECT_EQ(project.scope, MemoryScope::Global);
  EXPECT_EQ(project.reinforcements, 2u);
}

TEST_F(MemoryFixture, ImportanceOnInsertionAndReinforcement) {
  struct Case {
    std::optional<double> given;
    double stored;
  };
  const Case inserted[] = {{std::nullopt, 0.6}, {-2.0, 0.0}, {0.25, 0.25}, {3.0, 1.0}, {std::nan(""), 0.6}};
  int n = 0;
  for (const auto& c : inserted) {
    auto in = fact(fmt::format("insert {}", n++), "x");
    in.importance = c.given;
    EXPECT_EQ(saved_upsert(store, in).importance, c.stored) << c.given.value_or(-99);
  }
  const Case reinforced[] = {{0.3, 0.6}, {0.9, 0.9}, {1.7, 1.0}, {std::nullopt, 0.6}, {std::nan(""), 0.6}};
  for (const auto& c : reinforced) {
    auto in = fact(fmt::format("reinforce {}", n++), "x");
    saved_upsert(store, in);  // 0.6
    in.importance = c.given;
    MemoryItem item = saved_upsert(store, in);
    EXPECT_EQ(item.reinforcements, 2u);
    EXPECT_EQ(item.importance, c.stored) << c.given.value_or(-99);
  }
}

TEST_F(MemoryFixture, ReinforcementsSaturate) {
  saved_upsert(store, fact("t", "c"));
  store.items.front().reinforcements = 0xFFFF'FFFFu;
  EXPECT_EQ(saved_upsert(store, fact("t", "c")).reinforcements, 0xFFFF'FFFFu);
}

TEST(MemoryTerms, Table) {
  const std::pair<std::string, std::set<std::string>> cases[] = {
      {"Don't", {"don"}},
      {"foo_bar FOO_bar", {"foo_bar"}},
      {"naïve", {"na", "ve"}},
      {"ÄRGER", {"rger"}},
      {"a b c ! ? - I", {}},
      {"", {}},
      {"Deploy v2 to x86-64", {"deploy", "v2", "to", "x86", "64"}},
  };
  for (const auto& [text, terms] : cases) EXPECT_EQ(extract_memory_terms(text), terms) << text;
}

MemoryItem scored_item(std::string content, double importance, std::uint64_t updated_at,
                       std::uint32_t reinforcements = 1) {
  MemoryItem item;
  item.title = "note";
  item.content = std::move(content);
  item.importance = importance;
  item.updated_at = updated_at;
  item.reinforcements = reinforcements;
  return item;
}

TEST_F(MemoryFixture, ScoresOfTheWorkedExamples) {
  const std::uint64_t t = kNow;
  // New, importance 0.6, one of two query terms.
  MemoryItem fresh = scored_item("alpha", 0.6, t);
  const double fresh_score = 0.15 + 0.12 + 0.325 + 0.15 * std::log(2.0);
  EXPECT_NEAR(memory_item_score(fresh, extract_memory_terms("alpha beta"), t), fresh_score, 1e-9);
  EXPECT_NEAR(fresh_score, 0.699, 5e-4);
  // 90 days old, importance 0, one of twenty terms: below the floor.
  std::string twenty = "alpha";
  for (int i = 1; i < 20; ++i) twenty += fmt::format(" w{}", i);
  MemoryItem old = scored_item("alpha", 0.0, t - 90 * kDay);
  const double old_score = 0.15 * std::exp(-3.0) + 0.0325 + 0.15 * std::log(2.0);
  EXPECT_NEAR(memory_item_score(old, extract_memory_terms(twenty), t), old_score, 1e-9);
  EXPECT_NEAR(old_score, 0.144, 5e-4);
  // An update in the future counts as now.
  MemoryItem future = scored_item("alpha", 0.6, t + 10 * kDay);
  EXPECT_NEAR(memory_item_score(future, extract_memory_terms("alpha beta"), t), fresh_score, 1e-9);

  store.items = {fresh, old, future};
  store.items[0].title = "fresh", store.items[1].title = "old", store.items[2].title = "future";
  EXPECT_EQ(titles(memory_store_search(store, "alpha beta", std::nullopt, 10)),
            (std::vector<std::string>{"fresh", "future", "old"}));
  EXPECT_EQ(titles(memory_store_search(store, twenty, std::nullopt, 10)),
            (std::vector<std::string>{"fresh", "future"}));
}

TEST_F(MemoryFixture, WhatASearchKeeps) {
  MemoryUpsertInput tagged = fact("Release", "cut the branch first");
  tagged.tags = {"deploy"};
  saved_upsert(store, tagged);
  MemoryUpsertInput weighty = fact("Weighty", "never matched");
  weighty.importance = 1.0;
  saved_upsert(store, weighty);
  // Old, unimportant: its score is far below the floor.
  saved_upsert(store, fact("Faint", "old and small"));
  store.items.front().importance = 0;
  store.items.front().updated_at = kNow - 365 * kDay;

  EXPECT_EQ(titles(memory_store_search(store, "deploy steps", std::nullopt, 10)), std::vector<std::string>{"Release"});
  EXPECT_TRUE(memory_store_search(store, "kubernetes helm", std::nullopt, 10).empty());
  // A query without terms keeps every visible item, best first.
  auto all = memory_store_search(store, "a ? - !", std::nullopt, 10);
  EXPECT_EQ(titles(all), (std::vector<std::string>{"Weighty", "Release", "Faint"}));
  EXPECT_TRUE(memory_store_search(store, "", std::nullopt, 0).empty());
  EXPECT_EQ(memory_store_search(store, "", std::nullopt, 2).size(), 2u);
}

TEST_F(MemoryFixture, EqualScoresKeepNewestFirst) {
  for (const char* t : {"one", "two", "three"}) saved_upsert(store, fact(t, "same words"));
  EXPECT_EQ(titles(memory_store_search(store, "same", std::nullopt, 10)),
            (std::vector<std::string>{"three", "two", "one"}));
}

TEST_F(MemoryFixture, VisibilityByProjectKeyAndOptIn) {
  saved_upsert(store, fact("G", "shared words"));
  saved_upsert(store, project_fact("A", "shared words", "/a"));
  saved_upsert(store, project_fact("B", "shared words", "/b"));
  struct Case {
    std::optional<std::string> key;
    std::map<std::string, bool> opt_in;
    std::set<std::string> seen;
  };
  const Case cases[] = {
      {"/a", {}, {"G", "A"}},
      {"/a", {{"/b", true}, {"/a", false}}, {"G", "A"}},
      {"/c", {{"/a", true}}, {"G"}},
      {std::nullopt, {}, {"G"}},
      {std::nullopt, {{"/a", true}}, {"G", "A"}},
      {std::nullopt, {{"/a", false}, {"/b", true}}, {"G", "B"}},
  };
  for (const auto& c : cases) {
    store.opt_in = c.opt_in;
    std::set<std::string> seen;
    for (const auto& t : titles(memory_store_search(store, "shared", c.key, 10))) seen.insert(t);
    EXPECT_EQ(seen, c.seen) << c.key.value_or("(none)") << " " << json(c.opt_in).dump();
  }
  EXPECT_TRUE(memory_store_set_opt_in(store, "/a", true));
  EXPECT_TRUE(memory_store_set_opt_in(store, "/a", false));
  EXPECT_EQ(memory_store_snapshot(store).opt_in.at("/a"), false);
}

TEST_F(MemoryFixture, DisabledStoreFindsNothingButStillSaves) {
  load();
  EXPECT_TRUE(memory_store_set_enabled(store, false));
  saved_upsert(store, fact("Kept", "while disabled"));
  EXPECT_TRUE(memory_store_search(store, "", std::nullopt, 10).empty());
  EXPECT_TRUE(memory_store_search(store, "kept", "global", 10).empty());

  MemoryStore restarted;
  memory_store_load(restarted);
  auto state = memory_store_snapshot(restarted);
  EXPECT_FALSE(state.enabled);
  ASSERT_EQ(state.items.size(), 1u);
  EXPECT_EQ(state.items[0].title, "Kept");
  EXPECT_TRUE(memory_store_set_enabled(restarted, true));
  EXPECT_EQ(memory_store_search(restarted, "kept", std::nullopt, 10).size(), 1u);
}

TEST_F(MemoryFixture, TheCapDropsTheOldest) {
  for (int i = 1; i <= 1501; ++i) saved_upsert(store, fact(fmt::format("item {}", i), "c"));
  ASSERT_EQ(store.items.size(), 1500u);
  EXPECT_EQ(store.items.front().title, "item 1501");
  EXPECT_EQ(store.items.back().title, "item 2");
  EXPECT_EQ(store.items.front().id, fmt::format("mem-{}-1501", kNow));
}

TEST_F(MemoryFixture, ALargerFileLoadsWholeUntilTheNextInsertion) {
  PersistedMemoryFile big;
  for (int i = 0; i < 2000; ++i) {
    MemoryItem item;
    item.id = fmt::format("mem-1-{}", i);
    item.title = fmt::format("loaded {}", i);
    item.hash = memory_identity_hash("global", MemoryKind::Fact, item.title, "");
    big.items.push_back(item);
  }
  write_all(file(), serialize_memory_file(big));
  load();
  EXPECT_EQ(memory_store_snapshot(store).items.size(), 2000u);
  saved_upsert(store, fact("loaded 5", ""));  // a reinforcement does not cut
  EXPECT_EQ(memory_store_snapshot(store).items.size(), 2000u);
  saved_upsert(store, fact("new", "one"));
  auto items = memory_store_snapshot(store).items;
  ASSERT_EQ(items.size(), 1500u);
  EXPECT_EQ(items.front().title, "new");
  EXPECT_EQ(items.back().title, "loaded 1498");
  MemoryStore restarted;
  memory_store_load(restarted);
  EXPECT_EQ(memory_store_snapshot(restarted).items.size(), 1500u);
}

TEST_F(MemoryFixture, FileBytesAndModes) {
  load();
  MemoryUpsertInput full = project_fact("Build", "ninja -C build", "/w");
  full.project_name = "Workspace";
  full.tags = {"build", "ninja"};
  full.message_ids = {"m1"};
  full.importance = 1;
  full.source = MemorySource::Extraction;
  saved_upsert(store, full);
  now += 1;
  saved_upsert(store, fact("Tabs", "two spaces"));
  now += 1;
  saved_upsert(store, fact("tabs", "two spaces"));
  EXPECT_TRUE(memory_store_set_opt_in(store, "/w", true));
  EXPECT_TRUE(memory_store_set_opt_in(store, "/other", false));

  const std::string golden = read_all(TORVANEL_SOURCE_DIR "/tests/modules/harness/memory/golden-memory.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(read_all(file()), golden);
  EXPECT_EQ(dump_json(jsonrecord::write(memory_store_snapshot(store))), golden);

  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);

  // The file reads back to the same state; white space after the object is fine.
  write_all(file(), golden + "\n \t");
  MemoryStore restarted;
  memory_store_load(restarted);
  EXPECT_EQ(serialize_memory_file(memory_store_snapshot(restarted)), golden);
}

ino_t inode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_ino;
}

TEST_F(MemoryFixture, ReadsAndRefusedDeletesWriteNothing) {
  load();
  MemoryItem item = saved_upsert(store, fact("Keep", "me"));
  const ino_t before = inode(file());
  const std::string bytes = read_all(file());
  EXPECT_FALSE(saved_delete(store, "mem-0-0"));
  memory_store_search(store, "keep", std::nullopt, 10);
  memory_store_snapshot(store);
  memory_store_load(store);
  EXPECT_EQ(inode(file()), before);
  EXPECT_EQ(read_all(file()), bytes);

  EXPECT_TRUE(saved_delete(store, item.id));
  EXPECT_NE(inode(file()), before);
  EXPECT_EQ(read_all(file()), R"({"enabled":true,"items":[],"optIn":{}})");
}

TEST_F(MemoryFixture, ADamagedFileIsSetAsideAndTheStoreStartsEmpty) {
  const std::string item_ok =
      R"({"id":"mem-1-1","kind":"fact","scope":"global","projectKey":"global","title":"t","content":"c","tags":[],)"
      R"("sessionId":"","messageIds":[],"hash":"h","createdAt":1,"updatedAt":1,"reinforcements":1,)"
      R"("importance":0.6,"source":"manual"})";
  auto file_with = [](const std::string& item) { return R"({"enabled":false,"items":[)" + item + R"(],"optIn":{}})"; };
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = item_ok;
    s.replace(s.find(from), from.size(), to);
    return file_with(s);
  };
  const std::pair<std::string, std::string> damaged[] = {
      {"an item without hash", replaced(R"("hash":"h",)", "")},
      {"a key twice", replaced(R"("title":"t",)", R"("title":"t","title":"u",)")},
      {"an unknown kind", replaced(R"("kind":"fact")", R"("kind":"note")")},
      {"a wrong type", replaced(R"("reinforcements":1)", R"("reinforcements":"1")")},
      {"a negative time", replaced(R"("createdAt":1)", R"("createdAt":-1)")},
      {"text after the object", file_with(item_ok) + " x"},
      {"a byte that is not UTF-8", replaced(R"("content":"c")", "\"content\":\"c\xff\"")},
      {"not JSON", "{\"enabled\":tr"},
  };
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    fs::remove_all(app_dirs::local_data_dir());
    write_all(file(), bytes);
    ++now;
    MemoryStore fresh;
    memory_store_load(fresh);
    auto state = memory_store_snapshot(fresh);
    EXPECT_TRUE(state.items.empty());
    EXPECT_TRUE(state.enabled);
    const fs::path aside = fs::path(file()) += fmt::format(".corrupt-{}", now);
    EXPECT_EQ(read_all(aside), bytes);
    EXPECT_FALSE(fs::exists(file()));

    saved_upsert(fresh, fact("After", "the damage"));
    auto reread = jsonrecord::parse<PersistedMemoryFile>(read_all(file()));
    ASSERT_TRUE(reread) << reread.error();
    ASSERT_EQ(reread->items.size(), 1u);
    EXPECT_EQ(reread->items[0].title, "After");
    EXPECT_EQ(read_all(aside), bytes);
  }
  // The same file unharmed loads.
  fs::remove_all(app_dirs::local_data_dir());
  write_all(file(), file_with(item_ok));
  MemoryStore fresh;
  memory_store_load(fresh);
  EXPECT_EQ(memory_store_snapshot(fresh).items.size(), 1u);
  EXPECT_FALSE(memory_store_snapshot(fresh).enabled);
}

TEST_F(MemoryFixture, AMissingFileIsEmptyAndAnotherProcessesChangeIsKept) {
  load();
  EXPECT_TRUE(memory_store_snapshot(store).items.empty());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(fs::is_directory(file().parent_path()));
  // Written from outside after the first load: seen by the next load, and kept by a change.
  write_all(file(), R"({"enabled":false})");
  load();
  EXPECT_FALSE(memory_store_snapshot(store).enabled);
  write_all(file(), R"({"enabled":false,"optIn":{"/w":true}})");
  saved_upsert(store, fact("Mine", "x"));
  auto reread = jsonrecord::parse<PersistedMemoryFile>(read_all(file()));
  ASSERT_TRUE(reread);
  EXPECT_FALSE(reread->enabled);
  EXPECT_EQ(reread->opt_in, (std::map<std::string, bool>{{"/w", true}}));
  EXPECT_EQ(reread->items.size(), 1u);
}

TEST_F(MemoryFixture, ConcurrentSavesKeepEveryItem) {
  load();
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 100; ++i) saved_upsert(store, fact(fmt::format("t{} i{}", t, i), "c"));
    });
  threads.clear();  // joins
  auto state = memory_store_snapshot(store);
  ASSERT_EQ(state.items.size(), 800u);
  std::set<std::string> ids;
  for (const auto& item : state.items) ids.insert(item.id);
  EXPECT_EQ(ids.size(), 800u);  // all in one millisecond, told apart by the counter
  EXPECT_EQ(read_all(file()), serialize_memory_file(state));
}

}  // namespace
}  // namespace torvanel::harness
