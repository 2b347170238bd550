// The changes a user makes to bots: the field rules, ids and defaults, patches, deletion,
// reset and duplication, shared memory; and a refused change leaves the file as it was.
#include "modules/bots/editing.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "modules/bots/builtin.hpp"
#include "support/temp_home.hpp"

namespace torvanel::bots {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;

// Each test gets its own temporary directory and a store that has already loaded once, so
// bots.json with the built-ins exists before the test body runs. dir is declared before store
// because the constructor needs its path, and because members are destroyed in reverse order the
// directory outlives the store.
struct Folder {
  TempDir dir;
  BotStore store;
  Folder() {
    // The directory has to be set before the load. A store without one keeps its registry in
    // memory, and file() would then find nothing to read.
    set_bots_dir(store, dir.path());
    (void)load_bots(store);
  }
  // Returns the raw text rather than parsed bots, so a comparison before and after a refused
  // change also catches a rewrite that merely reorders or reformats.
  std::string file() const { return read_text(dir.path() / "bots.json"); }
};

// n counts pieces, not bytes: repeat("é", 100) is 100 characters but 200 bytes in UTF-8. The rows
// below rely on this to tell character limits from byte limits.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A patch that carries a name and nothing else; the other fields stay unset, so creation fills in
// its defaults for them.
BotPatch named(std::string name) {
  BotPatch p;
  p.name = std::move(name);
  return p;
}

TEST(BotEditing, FieldRulesInRowOrderWithTheirMessages) {
  struct Case {
    std::string name;
    BotPatch patch;
    std::string error;  // empty: accepted
  };
  // Runs set at once on an empty patch and returns the result, so a setter that captures by
  // reference does not outlive what it refers to.
  auto with = [](auto set) {
    BotPatch p;
    set(p);
    return p;
  };
  // The near misses of the accepted forms native:read_file, native:* and mcp:git:*. A star has to
  // stand for the whole last part, so re*d and a* fail, and a blank or absent part fails too.
  const std::vector<std::string> selectors_refused = {
      "native:", "native:re*d", "native:   ", "mcp:Git:x", "mcp:git:", "mcp:git:a*", "mcp:*:x", "mcp:git", "tool"};
  // Several rows fix which rule speaks first. The name with a line feed is 50 + 1 + 49 = 100
  // characters, so its length is allowed and the line rule alone refuses it. Thirteen blank
  // starter prompts fail on their count although blanks are dropped later, and 257 bad selectors
  // fail on their count before one is examined. Role length is in characters (200 emoji, 800
  // bytes, pass), while instructions are measured in bytes (6000 emoji of 4 bytes make exactly
  // 24000).
  std::vector<Case> cases = {
      {"name of 100", named(repeat("é", 100)), ""},
      {"name of 101", named(repeat("a", 101)), "A name may be at most 100 characters."},
      {"name with a line feed", named(repeat("a", 50) + "\n" + repeat("a", 49)), "A name must fit on one line."},
      {"blank name", named("   "), "A bot needs a name."},
      {"role of 200 four-byte characters", with([](BotPatch& p) { p.role = repeat("😀", 200); }), ""},
      {"role of 201", with([](BotPatch& p) { p.role = repeat("r", 201); }), "A role may be at most 200 characters."},
      {"role with a tab", with([](BotPatch& p) { p.role = "a\tb"; }), "A role must fit on one line."},
      {"role with U+2028", with([](BotPatch& p) { p.role = "a\u2028b"; }), "A role must fit on one line."},
      {"description with line feeds", with([](BotPatch& p) { p.description = "a\nb\nc"; }), ""},
      {"description of 4001", with([](BotPatch& p) { p.description = repeat("d", 4001); }),
       "A description may be at most 4000 characters."},
      {"instructions of 24000 bytes", with([](BotPatch& p) { p.system_prompt = repeat("😀", 6000); }), ""},
      {"instructions of 24001 bytes", with([](BotPatch& p) { p.system_prompt = repeat("s", 24001); }),
       "Standing instructions may be at most 24000 bytes."},
      {"memory of 32001 bytes", with([](BotPatch& p) { p.memory = repeat("m", 32001); }),
       "Memory may be at most 32000 bytes."},
      {"colour without #", with([](BotPatch& p) { p.color = "8D5EF2"; }), "A color must look like #RRGGBB."},
      {"colour too short", with([](BotPatch& p) { p.color = "#8D5EF"; }), "A color must look like #RRGGBB."},
      {"colour not hex", with([](BotPatch& p) { p.color = "#8D5EG2"; }), "A color must look like #RRGGBB."},
      {"section of 61", with([](BotPatch& p) {
         // The leading true marks the section as carried by the patch. Without such a flag, a
         // patch could not tell "leave it alone" from "clear it".
         p.section = {true, repeat("s", 61)};
       }),
       "A section may be at most 60 characters."},
      {"section with a line feed", with([](BotPatch& p) {
         p.section = {true, "a\nb"};
       }),
       "A section must fit on one line."},
      {"13 starter prompts", with([](BotPatch& p) { p.starter_prompts = std::vector<std::string>(13, " "); }),
       "At most 12 starter prompts are allowed."},
      {"starter prompt of 401", with([](BotPatch& p) { p.starter_prompts = std::vector{repeat("p", 401)}; }),
       "Each starter prompt may be at most 400 characters."},
      {"257 selectors", with([](BotPatch& p) { p.always_allow = std::vector<std::string>(257, "bad"); }),
       "At most 256 entries are allowed in Always allow."},
      {"bad allow entry", with([](BotPatch& p) {
         // ToolScope takes the allow list first and the deny list second; {} leaves a list absent,
         // which is not the same as an empty list.
         p.tool_scope = {true, ToolScope{std::vector<std::string>{"x"}, {}}};
       }),
       "\"x\" is not a valid tool selector in Allow."},
      {"bad deny entry", with([](BotPatch& p) {
         // native:* is a valid entry, so the message has to name y, the first bad entry, and not
         // simply the first in the list. The deny list is called Exclude in the text the user
         // sees.
         p.tool_scope = {true, ToolScope{{}, std::vector<std::string>{"native:*", "y"}}};
       }),
       "\"y\" is not a valid tool selector in Exclude."},
      {"bad colour and bad id", with([](BotPatch& p) { p.color = "red", p.id = "abc"; }),
       "A color must look like #RRGGBB."},
      {"id too short", with([](BotPatch& p) { p.id = "abc"; }),
       "A bot id must be letters, digits, `:`, `-` and `_` (8 to 128)."},
      {"id with a space", with([](BotPatch& p) { p.id = "custom: 12345"; }),
       "A bot id must be letters, digits, `:`, `-` and `_` (8 to 128)."},
      {"id of a built-in", with([](BotPatch& p) { p.id = "builtin:torv"; }), "A bot with this id already exists here."},
  };
  // One row per refused selector, so a failure names the selector through SCOPED_TRACE.
  for (const auto& entry : selectors_refused)
    cases.push_back({"selector " + entry, with([&](BotPatch& p) { p.always_allow = std::vector{entry}; }),
                     fmt::format("\"{}\" is not a valid tool selector in Always allow.", entry)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder per row keeps the bots created by accepted rows from changing the count of
    // seven or the ids that later rows see.
    Folder f;
    // Taken after the first load has written the built-ins, so a difference later can come from
    // create_bot alone.
    const std::string before = f.file();
    auto made = create_bot(f.store, c.patch);
    if (c.error.empty()) {
      EXPECT_TRUE(made) << made.error();
    } else {
      // An assertion, not an expectation: if the bot was accepted there is no error to read on the
      // next line. It ends the whole test, so the rows after it do not run.
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), c.error);
      // A refusal has to leave both sides untouched: the bytes on disk here, and the list the
      // store hands out, still the seven built-ins, on the next line.
      EXPECT_EQ(f.file(), before);
      EXPECT_EQ(load_bots(f.store).bots.size(), 7u);
    }
  }
}

TEST(BotEditing, StoredFormsOfTrimmedAndSortedFields) {
  Folder f;
  BotPatch p = named("  Ada  ");
  // Surrounding blanks are trimmed before the format check and the hex digits are stored in upper
  // case, giving #8D5EF2.
  p.color = " #8d5ef2 ";
  // Carried but blank: the section is trimmed to nothing and stored as no section, not as an empty
  // string.
  p.section = {true, "   "};
  p.starter_prompts = std::vector<std::string>{"a", " ", " b "};
  // Out of order and with a repeat. The stored list is sorted and holds each selector once, so
  // mcp:git:* comes first and native:read_file appears a single time.
  p.always_allow = std::vector<std::string>{"native:read_file", "mcp:git:*", "native:read_file"};
  // An empty allow list and an absent deny list are different values, and both have to survive
  // creation as they are.
  p.tool_scope = {true, ToolScope{std::vector<std::string>{}, std::nullopt}};
  auto bot = create_bot(f.store, p);
  ASSERT_TRUE(bot) << bot.error();
  EXPECT_EQ(bot->name, "Ada");
  EXPECT_EQ(bot->color, "#8D5EF2");
  EXPECT_FALSE(bot->section);
  EXPECT_EQ(bot->starter_prompts, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(bot->always_allow, (std::vector<std::string>{"mcp:git:*", "native:read_file"}));
  ASSERT_TRUE(bot->tool_scope);
  EXPECT_EQ(bot->tool_scope->allow, std::vector<std::string>{});
  // The closing brace right after [] is the point: the absent deny list is left out of the JSON
  // rather than written as null, while the empty allow list is written.
  EXPECT_EQ(dump_json(bot_record_json(*bot)).find("\"toolScope\":{\"allow\":[]}") != std::string::npos, true);
}

TEST(BotEditing, GeneratedIdsAndDefaults) {
  // With the clock held at 1000 the time part of each generated id is the same, so the ids differ
  // by their sequence number alone.
  ScopedTestClock clock([] { return 1'000; });
  Folder f;
  auto first = create_bot(f.store, {});
  auto second = create_bot(f.store, {});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, "custom:1000-1");
  EXPECT_EQ(second->id, "custom:1000-2");
  // The default name uses the number of bots plus one: seven built-ins give Bot 8, and the bot
  // just made raises the next to Bot 9.
  EXPECT_EQ(first->name, "Bot 8");
  EXPECT_EQ(first->color, "#60A5FA");
  EXPECT_EQ(second->name, "Bot 9");
  EXPECT_EQ(first->icon_id, "bot");
  EXPECT_TRUE(first->enabled);
  EXPECT_EQ(first->created_at, 1000u);
  BotPatch eight;
  // Eight characters is the shortest id allowed, and an id given by the caller needs no custom:
  // prefix. Using it a second time is refused as a duplicate.
  eight.id = "abcdefgh";
  EXPECT_TRUE(create_bot(f.store, eight));
  EXPECT_EQ(create_bot(f.store, eight).error(), "A bot with this id already exists here.");
  // A refused creation spends no sequence number; a refused duplication does.
  EXPECT_FALSE(create_bot(f.store, named("")));
  // 96 characters is a valid name, but the five of " Copy" bring the duplicate to 101, one over
  // the limit.
  auto long_name = create_bot(f.store, named(repeat("n", 96)));
  ASSERT_TRUE(long_name);
  // Still 3 after two generated ids: neither the creation with its own id nor the refused ones
  // used up a number.
  EXPECT_EQ(long_name->id, "custom:1000-3");
  EXPECT_EQ(duplicate_bot(f.store, long_name->id).error(), "A name may be at most 100 characters.");
  // The refused duplication above took number 4, so this bot gets 5.
  EXPECT_EQ(create_bot(f.store, {})->id, "custom:1000-5");
}

TEST(BotEditing, PatchesChangeOnlyWhatTheyCarry) {
  ScopedTestClock clock([] { return 5'000; });
  Folder f;
  BotPatch p = named("Ada");
  // For fields that can be cleared, the patch holds a flag and an optional value: {true, "gpt"}
  // sets the field, and a true flag with no value clears it.
  p.model_id = {true, "gpt"};
  p.working_dir = {true, "/w"};
  p.section = {true, "S"};
  p.tool_scope = {true, ToolScope{std::nullopt, std::vector<std::string>{"native:bash_run"}}};
  p.approval_mode = BotApprovalMode::Edits;
  auto bot = create_bot(f.store, p);
  ASSERT_TRUE(bot);
  // Installed on top of the first clock, so the changes below are stamped 9000 while the creation
  // keeps its 5000.
  ScopedTestClock later([] { return 9'000; });
  BotPatch renamed_id;
  // An id in a patch for an existing bot is ignored, not refused. The patch carries nothing else,
  // yet updated_at still moves.
  renamed_id.id = "custom:other-1";
  auto same = apply_bot_patch(f.store, bot->id, renamed_id);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->id, bot->id);
  EXPECT_EQ(same->updated_at, 9000u);
  EXPECT_EQ(same->created_at, 5000u);
  // The original record with just the time changed. Comparing the JSON of whole records catches a
  // change to fields that the test does not name.
  BotRecord expect = *bot;
  expect.updated_at = 9000;
  EXPECT_EQ(dump_json(bot_record_json(*same)), dump_json(bot_record_json(expect)));

  // In JSON a null clears the fields that can be empty. The approval mode cannot be, so its null
  // means "not carried" and the bot keeps Edits below.
  auto cleared = bot_patch_from_json_value(json::parse(
      R"({"modelId":null,"workingDir":null,"section":null,"toolScope":null,"approvalMode":null,"avatarShell":null})"));
  ASSERT_TRUE(cleared) << cleared.error();
  auto after = apply_bot_patch(f.store, bot->id, *cleared);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->model_id);
  EXPECT_FALSE(after->working_dir);
  EXPECT_FALSE(after->section);
  EXPECT_FALSE(after->tool_scope);
  EXPECT_EQ(after->approval_mode, BotApprovalMode::Edits);
  EXPECT_EQ(apply_bot_patch(f.store, "custom:none-1", {}).error(), "This bot no longer exists.");
}

TEST(BotEditing, ThePatchReaderTakesObjectsArraysAndNamedModes) {
  struct Case {
    std::string text;
    // The text "x" in a row is a marker for "refused"; the loop compares success alone, not the
    // message.
    std::string error;  // empty: read
  };
  // A patch can be an object, where unknown members are skipped, or an array read by position,
  // which may stop early as the two-element row does. A mode in object form takes null as its
  // payload, so {"full":1} is refused, and so is the capitalised "Full".
  const std::vector<Case> cases = {
      {R"({"name":"A","unknown":1})", ""},
      {R"(["custom:x-12345","A"])", ""},
      {R"({"approvalMode":{"full":null}})", ""},
      {R"({"approvalMode":"Full"})", "x"},
      {R"({"approvalMode":{"full":1}})", "x"},
      {R"({"toolScope":[["native:*"],null]})", ""},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "x"},
      {R"("name")", "x"},
  };
  for (const auto& c : cases) {
    auto patch = bot_patch_from_json_value(json::parse(c.text));
    EXPECT_EQ(patch.has_value(), c.error.empty()) << c.text << (patch ? "" : patch.error());
  }
  auto full = bot_patch_from_json_value(json::parse(R"({"approvalMode":{"full":null}})"));
  EXPECT_EQ(full->approval_mode, BotApprovalMode::Full);
  // A tool scope also has an array form, allow first and deny second; the null in second place
  // reads as an absent deny list.
  auto scope = bot_patch_from_json_value(json::parse(R"({"toolScope":[["native:*"],null]})"));
  ASSERT_TRUE(scope->tool_scope.value);
  EXPECT_EQ(scope->tool_scope.value->allow, std::vector<std::string>{"native:*"});
  EXPECT_FALSE(scope->tool_scope.value->deny);
}

TEST(BotEditing, DeleteResetDuplicateAndSharedMemory) {
  ScopedTestClock clock([] { return 7'000; });
  Folder f;
  EXPECT_EQ(delete_bot(f.store, "builtin:torv").error(), "The orchestrator can't be deleted.");
  const std::string before = f.file();
  // Compares the held value, so an error would fail here as well. Deleting an unknown id is a
  // success that reports false and does not touch the file.
  EXPECT_EQ(delete_bot(f.store, "custom:none-1"), false);
  EXPECT_EQ(f.file(), before);
  EXPECT_EQ(delete_bot(f.store, "builtin:planner"), true);
  // The change after a deletion reads bots.json again: the deleted built-in stays deleted.
  auto gone = reset_builtin_bot(f.store, "builtin:planner");
  ASSERT_FALSE(gone) << gone->id;
  EXPECT_EQ(gone.error(), "This bot no longer exists.");
  EXPECT_FALSE(find_bot(f.store, "builtin:planner"));
  // The id is checked for being a built-in before the bot is looked up, so an unknown custom id
  // gets this message and not "This bot no longer exists."
  EXPECT_EQ(reset_builtin_bot(f.store, "custom:none-1").error(), "Not a builtin bot.");

  BotPatch edit = named("Changed");
  edit.memory = "remember";
  ASSERT_TRUE(apply_bot_patch(f.store, "builtin:reviewer", edit));
  // Reset brings back the built-in's own fields, dropping the changed name and memory, and a
  // creation time of 0. The update time is the current clock, because the reset is itself a
  // change.
  auto reset = reset_builtin_bot(f.store, "builtin:reviewer");
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->name, "Reviewer");
  EXPECT_EQ(reset->memory, "");
  EXPECT_EQ(reset->created_at, 0u);
  EXPECT_EQ(reset->updated_at, 7000u);

  auto ada = create_bot(f.store, named("Ada"));
  auto copy = duplicate_bot(f.store, ada->id);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->name, "Ada Copy");
  EXPECT_TRUE(copy->id.starts_with("custom:"));
  // The orchestrator cannot be deleted but it can be copied. The copy is an ordinary bot, which is
  // why the loop further down is able to delete it.
  auto builtin_copy = duplicate_bot(f.store, "builtin:torv");
  ASSERT_TRUE(builtin_copy);
  EXPECT_FALSE(builtin_copy->builtin);
  EXPECT_EQ(builtin_copy->name, "Torv Copy");

  // Shared memory is stored exactly as given, unlike names; blanks are trimmed when a prompt is
  // built from it.
  ASSERT_TRUE(set_shared_memory(f.store, "  shared, blanks kept  "));
  EXPECT_EQ(load_bots(f.store).shared_memory, "  shared, blanks kept  ");

  // Down to one bot: every deletion is refused, the orchestrator's with its own sentence.
  for (const auto& bot : load_bots(f.store).bots)
    if (bot.id != "builtin:torv") {
      // The store shrinks while the loop walks the list, so the loop depends on load_bots giving
      // out a snapshot and not the live registry.
      ASSERT_TRUE(delete_bot(f.store, bot.id));
    }
  // The same unknown id gave false earlier. With one bot left, the minimum is checked before the
  // id is looked up, so it is an error now.
  EXPECT_EQ(delete_bot(f.store, "custom:none-1").error(), "At least one bot must remain.");
}

TEST(BotEditing, AChangeThatCannotBeSavedIsAnErrorAndIsNotKept) {
  Folder f;
  const std::string before = f.file();
  fs::remove(f.dir.path() / "bots.json");
  // A directory under the file's name makes the write fail whatever the permissions are, so this
  // also works when the tests run as root.
  fs::create_directory(f.dir.path() / "bots.json");  // a folder where the file goes
  auto ada = create_bot(f.store, named("Ada"));
  ASSERT_FALSE(ada);
  // Compares the prefix alone, since the rest of the message depends on the cause of the failure.
  EXPECT_TRUE(ada.error().starts_with("could not persist registry: ")) << ada.error();
  // The failed creation must not linger in memory either, or the store would show a bot that is
  // gone after a restart. The lines below ask the same of a patch, a deletion, a reset and shared
  // memory.
  EXPECT_EQ(load_bots(f.store).bots.size(), 7u);
  EXPECT_FALSE(apply_bot_patch(f.store, "builtin:torv", named("X")));
  EXPECT_EQ(find_bot(f.store, "builtin:torv")->name, "Torv");
  // Tests for an error, not for the answer false: a deletion that went through would hold true,
  // and an unknown id would still count as success.
  EXPECT_FALSE(delete_bot(f.store, "builtin:planner"));
  EXPECT_FALSE(reset_builtin_bot(f.store, "builtin:planner"));
  EXPECT_FALSE(set_shared_memory(f.store, "x"));
  EXPECT_EQ(load_bots(f.store).shared_memory, "");
  EXPECT_EQ(load_bots(f.store).bots.size(), 7u);
  // remove deletes a directory only if it is empty, so this would throw if a failed save had left
  // something inside.
  fs::remove(f.dir.path() / "bots.json");
  // Writable again: the next change lands.
  EXPECT_TRUE(create_bot(f.store, named("Ada")));
  EXPECT_NE(f.file(), before);
}

}  // namespace
}  // namespace torvanel::bots
