// The bot registry on disk: the first start, damaged files, the last-good copy, the write rule
// of the first load, the order, and many threads at once.
#include "modules/bots/store.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "modules/bots/builtin.hpp"
#include "modules/bots/editing.hpp"
#include "support/temp_home.hpp"

namespace torvanel::bots {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Every warning of the scope, in order.
class Warnings {
 public:
  // Attaches a ring buffer of 64 messages to the log for the life of this object. The pattern %v
  // keeps the bare message, without time or level, so lines can be compared by their start. Create
  // it before the first load, or that load's warnings are missed.
  Warnings() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    sink_->set_pattern("%v");
    log::add_sink(sink_);
  }
  // The log holds its own reference to the sink, so without this the sink would go on collecting
  // from later tests.
  ~Warnings() { log::remove_sink(sink_); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto& line : sink_->last_formatted()) {
      // Keeps the lines that carry the bots tag and cuts away what stands before it, so messages
      // from other modules do not upset the counts.
      const auto at = line.find("[bots]");
      if (at == std::string::npos) continue;
      // The formatter ends each message with a line break, which is cut off here. For "[bots]
      // a\n", at is 0 and end is 7, so 8 characters are kept.
      const auto end = line.find_last_not_of("\r\n");
      out.push_back(line.substr(at, end + 1 - at));
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// The constructor sets the directory but does not load, so a test can place its own bots.json or
// last-good copy first. The first call that needs the bots, such as ids(), then acts as the
// program's start on that folder.
struct Folder {
  TempDir dir;
  BotStore store;
  Folder() { set_bots_dir(store, dir.path()); }
  fs::path file() const { return dir.path() / "bots.json"; }
  fs::path last_good() const { return dir.path() / "bots.json.last-good"; }
  // A fresh process on the same folder.
  void restart() {
    // The cache is shared between threads and guarded by this mutex. With it empty, the next load
    // has to read the disk again, which is how a test tells what was saved from what was merely
    // remembered.
    std::lock_guard lock(store.cache_mutex);
    store.cache.reset();
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (auto& b : load_bots(store).bots) out.push_back(b.id);
    return out;
  }
};

std::string golden() { return read_text(fs::path(TORVANEL_SOURCE_DIR) / "tests/modules/bots/golden/bots.json"); }

// Builds one bot in object form, with the same time for creation and update. extra is pasted in
// after the last member, so it has to start with a comma, as in ,"role":"first". Doubled braces
// are fmt's way to write a single one.
std::string custom_bot_json(std::string_view id, std::uint64_t created_at, std::string_view extra = "") {
  return fmt::format(R"({{"id":"{}","name":"N {}","color":"#111111","createdAt":{},"updatedAt":{}{}}})", id, id,
                     created_at, created_at, extra);
}

TEST(BotStore, AFreshStartWritesTheSevenBuiltInsAndTheirLastGoodCopy) {
  Warnings warnings;
  Folder f;
  const BotsData data = load_bots(f.store);
  ASSERT_EQ(data.bots.size(), 7u);
  // A byte-for-byte comparison, so a change in indentation, member order or a built-in's text has
  // to come with a new golden file.
  EXPECT_EQ(read_text(f.file()), golden());
  EXPECT_EQ(read_text(f.last_good()), golden());
  struct stat st {};
  ASSERT_EQ(::stat(f.file().c_str(), &st), 0);
  // The mask drops the file-type bits; what is left has to be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(f.dir.path().c_str(), &st), 0);
  EXPECT_TRUE(warnings.lines().empty()) << warnings.lines().front();
  // The store lists the built-ins it appended by id; in table order their colours are the
  // palette's first seven, and the orchestrator alone leads a team.
  const auto table = builtin_bots();
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].color, kBotPalette[i]);
    EXPECT_EQ(table[i].team_enabled, i == 0);
  }
  EXPECT_EQ(data.bots.front().id, "builtin:auditor");
  EXPECT_EQ(data.bots.back().id, "builtin:torv");
}

TEST(BotStore, DamagedFilesAreSetAsideAndTheLastGoodCopyServes) {
  // One custom bot and no built-ins. Recovery still appends the seven, which gives the eight bots
  // expected below.
  const std::string good = R"({"bots":[)" + custom_bot_json("custom:keep-1", 5) + R"(],"sharedMemory":"m"})";
  struct Case {
    std::string name;
    std::string text;
    bool with_last_good;
    std::vector<std::string> warnings;
    bool custom_kept;
  };
  // Prefixes, in the order the warnings must come. The first one stops before the file name, which
  // differs from run to run.
  const std::vector<std::string> aside = {"[bots] registry was unreadable; kept it as ",
                                          "[bots] recovered from last-good copy", "[bots] registry recovered"};
  // Most rows are well-formed JSON that is still refused: a missing or null required member, a
  // name given twice, a negative or fractional time. One bad bot makes the whole file unreadable
  // instead of being skipped.
  const std::vector<Case> cases = {
      {"no createdAt", R"({"bots":[{"id":"a","name":"b","color":"#111111","updatedAt":1}]})", true, aside, true},
      {"enabled null",
       R"({"bots":[{"id":"a","name":"b","color":"#111111","enabled":null,"createdAt":1,"updatedAt":1}]})", true, aside,
       true},
      {"byte-order mark", "\xEF\xBB\xBF{}", true, aside, true},
      {"a member twice", R"({"bots":[],"bots":[]})", true, aside, true},
      {"negative createdAt", R"({"bots":[{"id":"a","name":"b","color":"#1","createdAt":-1,"updatedAt":1}]})", true,
       aside, true},
      {"fractional createdAt", R"({"bots":[{"id":"a","name":"b","color":"#1","createdAt":1.5,"updatedAt":1}]})", true,
       aside, true},
      {"no last-good", "not json", false, {"[bots] registry was unreadable; kept it as "}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock is in milliseconds and the name of the set-aside file uses whole seconds, so
    // 1'700'000'000'123 gives the suffix 1700000000.
    ScopedTestClock clock([] { return 1'700'000'000'123; });
    Warnings warnings;
    Folder f;
    write_text(f.file(), c.text);
    if (c.with_last_good) write_text(f.last_good(), good);
    // This is the first load, so it does the recovery; the warnings can be collected only after
    // it.
    const auto ids = f.ids();
    const auto lines = warnings.lines();
    // Has to stop the test on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(lines.size(), c.warnings.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.warnings[i])) << lines[i];
    // The damaged text is kept unchanged under its new name, so a user can still rescue bots from
    // it by hand.
    EXPECT_EQ(read_text(f.dir.path() / "bots.json.unreadable-1700000000"), c.text);
    EXPECT_EQ(ids.size(), c.custom_kept ? 8u : 7u);
    // Custom bots sort after the built-ins, so the recovered one is last. Without a last-good copy
    // the last place goes to a built-in.
    EXPECT_EQ(ids.back() == "custom:keep-1", c.custom_kept);
    // A fresh bots.json stands where the damaged one was.
    auto reread = parse_bots_data(read_text(f.file()));
    // Parses the file on disk, not the cache: the recovered list must have been written, built-ins
    // included.
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_EQ(reread->bots.size(), ids.size());
  }
}

TEST(BotStore, ARegistryRecoveredFromLastGoodSurvivesTheNextStart) {
  Folder f;
  write_text(f.file(), "{broken");
  write_text(f.last_good(), R"({"bots":[)" + custom_bot_json("custom:keep-1", 5) + "," +
                                custom_bot_json("custom:keep-2", 6) + R"(],"sharedMemory":"shared"})");
  // Seven built-ins and the two recovered bots. No edit follows, so the load itself has to save
  // the result.
  EXPECT_EQ(f.ids().size(), 9u);  // run 1: recovered, no edit
  // From here the bots can come from disk alone. The damaged file was moved away, so a recovery
  // that had not been saved would show up as missing bots.
  f.restart();
  const BotsData second = load_bots(f.store);
  ASSERT_EQ(second.bots.size(), 9u);
  // The first seven places belong to the built-ins; the custom bots follow by creation time, 5 and
  // then 6.
  EXPECT_EQ(second.bots[7].id, "custom:keep-1");
  EXPECT_EQ(second.bots[8].id, "custom:keep-2");
  EXPECT_EQ(second.shared_memory, "shared");
}

TEST(BotStore, ASetAsideThatFailsIsWarnedAndTheFolderKeepsWorking) {
  Warnings warnings;
  ScopedTestClock clock([] { return 42'000; });
  Folder f;
  write_text(f.file(), "{broken");
  // 42'000 milliseconds give the suffix 42. A file cannot be renamed onto a directory, so moving
  // the damaged file away fails.
  fs::create_directories(f.dir.path() / "bots.json.unreadable-42" / "x");  // the rename target is taken
  EXPECT_EQ(f.ids().size(), 7u);
  // Stops the test here if nothing was logged, because front() on an empty vector is undefined.
  ASSERT_FALSE(warnings.lines().empty());
  EXPECT_TRUE(warnings.lines().front().starts_with("[bots] could not set aside unreadable registry: "))
      << warnings.lines().front();
}

TEST(BotStore, TheFirstLoadWritesOnlyWhenItAppendedOrHoldsJustTheBuiltIns) {
  std::string seven;
  {
    Folder f;
    (void)load_bots(f.store);
    // The text the store writes itself serves as the base for each row, so a row differs from it
    // in its one change and not in layout.
    seven = read_text(f.file());
  }
  // Puts extra bots before the closing bracket, sets the shared memory and, if asked, changes the
  // schema version. The search text depends on the store's exact indentation; if that changes,
  // find returns npos and replace throws instead of testing the wrong text.
  auto with = [&](std::string_view bots_tail, std::string_view memory, std::string_view version) {
    std::string text = seven;
    auto at = text.find("\n  ],\n  \"sharedMemory\": \"\"");
    text.replace(at, std::string_view("\n  ],\n  \"sharedMemory\": \"\"").size(),
                 fmt::format("{}\n  ],\n  \"sharedMemory\": \"{}\"", bots_tail, memory));
    if (!version.empty())
      text.replace(text.find("\"schemaVersion\": 1"), 18, fmt::format("\"schemaVersion\": {}", version));
    return text;
  };
  struct Case {
    std::string name, text;
    bool rewritten;
  };
  // Starts with a comma because it continues the list right after the seventh bot.
  const std::string eighth = ",\n    " + custom_bot_json("custom:1-1", 9);
  // Nothing is missing from these files, so no built-in is appended. The one with just the
  // built-ins and no shared memory is written again all the same; one bot more or some shared
  // memory is enough to leave the file alone.
  const std::vector<Case> cases = {
      {"seven bots, empty shared memory", with("", "", "7"), true},
      {"eight bots", with(eighth, "", ""), false},
      {"seven bots and shared memory", with("", "notes", ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    write_text(f.file(), c.text);
    const auto before = fs::last_write_time(f.file());
    // Gives a rewrite a later modification time than the one just read, even where the file
    // system's clock is coarse.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)load_bots(f.store);
    const std::string after = read_text(f.file());
    // Either sign counts as a rewrite, so writing the same bytes again is noticed through the
    // time.
    EXPECT_EQ(after != c.text || fs::last_write_time(f.file()) != before, c.rewritten);
    if (c.rewritten) {
      EXPECT_EQ(after, seven);  // schemaVersion 7 became 1
    }
  }
  // A bots.json of {} or [] is an empty registry: the built-ins are appended and it is rewritten.
  for (const char* empty : {"{}", "[]"}) {
    Folder f;
    write_text(f.file(), empty);
    EXPECT_EQ(f.ids().size(), 7u);
    EXPECT_EQ(read_text(f.file()), seven);
  }
}

TEST(BotStore, AnUnknownMemberIsDroppedAtTheNextWriteAndAnEmptyRegistryLeavesLastGoodAlone) {
  Folder f;
  // Not a valid registry, just a marker that shows whether the copy was replaced.
  write_text(f.last_good(), "previous");
  write_text(f.file(), R"({"bots":[],"sharedMemory":"x"})");
  {
    // The read of a registry without bots does not refresh the copy; the merge's write does.
    BotStore probe;
    // A second store on the same folder does the loading, with a cache of its own; f serves to
    // hold the files.
    set_bots_dir(probe, f.dir.path());
    (void)load_bots(probe);
  }
  EXPECT_NE(read_text(f.last_good()), "previous");
  EXPECT_EQ(read_text(f.last_good()), read_text(f.file()));

  Folder g;
  write_text(g.file(), R"({"bots":[)" + custom_bot_json("custom:1-1", 3, R"(,"futureMember":[1,2])") + "]}");
  auto bot = find_bot(g.store, "custom:1-1");
  ASSERT_TRUE(bot);
  // The patch carries no field but still saves the bot, which writes the file from the parsed
  // record. The unknown member was accepted on reading and has no place in that record.
  ASSERT_TRUE(apply_bot_patch(g.store, "custom:1-1", BotPatch{}));
  EXPECT_EQ(read_text(g.file()).find("futureMember"), std::string::npos);
}

TEST(BotStore, OrderIsBuiltInsThenCreationThenIdBytes) {
  Folder f;
  // Written out of order on purpose. Three bots share creation time 5, so their ids decide, and
  // custom:zero has time 0 like a built-in, yet has to come after them. One id appears twice, and
  // one bot uses the array form, whose last two values are its times.
  write_text(
      f.file(),
      std::string(R"({"bots":[)") + custom_bot_json("custom:b", 5) + "," + custom_bot_json("custom:ab", 5) + "," +
          custom_bot_json("custom:a", 5) + "," + custom_bot_json("custom:zero", 0) + "," +
          custom_bot_json("custom:dup", 7, R"(,"role":"first")") + "," +
          custom_bot_json("custom:dup", 7, R"(,"role":"second")") + "," +
          R"(["custom:array","Array","","","","","bot","#222222",false,true,null,[],null,[],null,null,null,[],false,false,null,null,null,null,null,6,6])" +
          "]}");
  const auto ids = f.ids();
  // After the built-ins the times run 0, 5, 5, 5, 6, 7. Among the fives the ids compare byte by
  // byte, and a prefix comes first: a, ab, b. Both bots with the repeated id stay.
  const std::vector<std::string> expected = {
      "builtin:auditor",  "builtin:executor", "builtin:explorer", "builtin:planner", "builtin:researcher",
      "builtin:reviewer", "builtin:torv",     "custom:zero",      "custom:a",        "custom:ab",
      "custom:b",         "custom:array",     "custom:dup",       "custom:dup"};
  EXPECT_EQ(ids, expected);
  // With two bots of the same id, the one that comes first in the file is found, so their order
  // must not change in sorting.
  EXPECT_EQ(find_bot(f.store, "custom:dup")->role, "first");
  EXPECT_EQ(find_bot(f.store, "custom:array")->name, "Array");
}

TEST(BotStore, ManyThreadsShareOneReadAndKeepEveryChange) {
  Folder f;
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    BotPatch patch;
    patch.name = fmt::format("Worker {}", i);
    auto bot = create_bot(f.store, patch);
    ASSERT_TRUE(bot) << bot.error();
    ids.push_back(bot->id);
  }
  // Empties the cache so that the readers below start together with nothing loaded.
  f.restart();
  const auto reads_before = f.store.file_reads.load();
  {
    // jthread joins when destroyed, so the closing brace waits for all readers and the counter
    // below is final.
    std::vector<std::jthread> readers;
    for (int i = 0; i < 16; ++i) readers.emplace_back([&] { EXPECT_EQ(load_bots(f.store).bots.size(), 11u); });
  }
  // Sixteen threads and one read: the others have to wait for the first load and use its result,
  // not each read the file.
  EXPECT_EQ(f.store.file_reads.load() - reads_before, 1u);
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t)
      writers.emplace_back([&, t] {
        for (int n = 0; n < 50; ++n) {
          BotPatch patch;
          patch.memory = fmt::format("{}", n);
          patch.starter_prompts = std::vector<std::string>{fmt::format("prompt {}", n)};
          // Each thread changes its own bot, but all save the same file. If a change were built on
          // an old copy of the registry, it would undo another thread's latest values.
          EXPECT_TRUE(apply_bot_patch(f.store, ids[t], patch));
        }
      });
  }
  // Reads back from disk, so the values checked are the ones that were saved: the last round, n =
  // 49, for every bot.
  f.restart();
  for (const auto& id : ids) {
    auto bot = find_bot(f.store, id);
    ASSERT_TRUE(bot);
    EXPECT_EQ(bot->memory, "49");
    EXPECT_EQ(bot->starter_prompts, std::vector<std::string>{"prompt 49"});
  }
}

TEST(BotStore, WithoutAFolderTheRegistryLivesInMemory) {
  Warnings warnings;
  // No directory is set, so there is nothing to read or write. Loading, saving and creating still
  // work and log no warning, and the new bot makes eight.
  BotStore store;
  EXPECT_EQ(load_bots(store).bots.size(), 7u);
  EXPECT_TRUE(save_bots(store, load_bots(store)));
  BotPatch patch;
  patch.name = "Ada";
  EXPECT_TRUE(create_bot(store, patch));
  EXPECT_EQ(load_bots(store).bots.size(), 8u);
  EXPECT_TRUE(warnings.lines().empty());
}

}  // namespace
}  // namespace torvanel::bots
