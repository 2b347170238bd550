// Spilled tool output: what stays inline, the preview, the files and their modes, the memory
// fallback, windows through the tool and the command, and names that never collide or escape.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/text.hpp"
#include "host/invocation.hpp"
#include "modules/harness/area.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "modules/harness/tools/spills.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The permission bits alone, without the file type that st_mode also carries. If stat fails the
// test is marked as failed and the zeroed struct gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// A harness state inside a temporary home. The home is declared first, so it is made before the
// other members and removed after them.
struct Fixture {
  testing::TempHome home;
  host::AppContext app;
  std::shared_ptr<HarnessState> state = std::make_shared<HarnessState>();
  Fixture() { EXPECT_TRUE(app.states.manage(state)); }
  SpillStore& spills() { return *state->spills; }

  // Reads a window the way the page does, through the command table, with errors coming back as a
  // failed Result.
  Result<json> read(json args) {
    auto rows = commands();
    return testing::call_command(rows, "harness_read_spill", std::move(args), app);
  }
  // Reads a window the way an agent does, through the dispatcher, where the session comes from the
  // context and not from the arguments.
  ToolExecutionResult tool(const json& args, std::string session = "s1") {
    ToolCallContext ctx;
    ctx.session_id = std::move(session);
    ctx.harness = *state;
    return dispatch_tool("c1", "read_spill", args, ctx, std::chrono::steady_clock::now());
  }
};

TEST(Spills, CharactersNotBytesDecideAndThePreviewKeepsHeadAndTail) {
  Fixture f;
  init_spill_dir(f.spills());
  const std::string three_bytes = "\xe2\x82\xac";  // one character, three bytes
  // Exactly 16000 characters still stay inline, although they take 48000 bytes; a limit counted in
  // bytes would have spilled them.
  auto inline_result = spill_tool_output(f.spills(), "s1", "call_1", "read_file", repeat(three_bytes, 16000), false);
  EXPECT_FALSE(inline_result.spilled);
  EXPECT_EQ(inline_result.text.size(), 48000u);

  // One character more than fits. The distinct first and last letters show that the preview keeps
  // both ends.
  const std::string text = "A" + repeat(three_bytes, 15999) + "Z";  // 16001 characters
  auto spilled = spill_tool_output(f.spills(), "s1", "call_1", "read_file", text, false);
  ASSERT_TRUE(spilled.spilled);
  EXPECT_EQ(spilled.spill_id, "read_file-call_1");
  const std::string marker =
      "\n\n[... 4001 chars omitted; full output saved; call `read_spill` with spillId=\"read_file-call_1\" ...]\n\n";
  // The preview keeps 6000 characters from each end: 16001 - 12000 = 4001 are left out, and the
  // tail starts at character 6000 + 4001 = 10001. Cutting by characters also keeps the three-byte
  // ones whole.
  EXPECT_EQ(spilled.text, std::string(utf8_substr(text, 0, 6000)) + marker + std::string(utf8_substr(text, 10001)));

  const fs::path folder = harness_spill_dir();
  // Tool output can hold private text, so the folders and the file are open to their owner only.
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "s1"), 0700u);
  EXPECT_EQ(mode_of(folder / "s1" / "read_file-call_1.txt"), 0600u);
  EXPECT_EQ(testing::read_text(folder / "s1" / "read_file-call_1.txt"), text);
}

TEST(Spills, WhatIsSpilledIsRedactedFirst) {
  Fixture f;
  init_spill_dir(f.spills());
  const std::string line = "export DB_PASS=hunter2\n";
  // A line has 23 characters, so 1000 of them make 23000, well past the 16000 that stay inline.
  auto spilled = spill_tool_output(f.spills(), "s1", "c", "run_command", repeat(line, 1000), true);
  ASSERT_TRUE(spilled.spilled);
  EXPECT_EQ(spilled.text.find("hunter2"), std::string::npos);
  // The saved text is checked as well as the preview: redacting only the preview would leave the
  // password readable through the window.
  auto whole = read_spill_window(f.spills(), "s1", *spilled.spill_id, 0, 24000);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->find("hunter2"), std::string::npos);
  EXPECT_NE(whole->find("DB_PASS=[REDACTED]"), std::string::npos);
}

// Cleaned ids serve as file names, so they must be short, use a small set of characters and stay
// distinct when their originals differ.
TEST(Spills, IdsThatNeededNoChangeStayAndChangedOnesNeverCollide) {
  EXPECT_EQ(sanitize_id_component(""), "default");
  EXPECT_EQ(sanitize_id_component("run_command-call_1"), "run_command-call_1");
  const std::string exact80(80, 'a');
  EXPECT_EQ(sanitize_id_component(exact80), exact80);
  // The first two differ only in a character that is replaced, and the two long ones share their
  // first 80 characters. Replacing and cutting alone would make each pair collide.
  const std::vector<std::string> changed = {
      "call:1/2", "call_1/2", "../x", std::string(81, 'a'), std::string(80, 'a') + "b", "caf\xc3\xa9"};
  std::set<std::string> seen;
  for (const auto& id : changed) {
    SCOPED_TRACE(id);
    const std::string s = sanitize_id_component(id);
    EXPECT_LE(s.size(), 80u);
    EXPECT_EQ(s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
              std::string::npos);
    EXPECT_TRUE(seen.insert(s).second) << s;
    // Reading cleans the id it is given once more, so a cleaned id must come out unchanged or the
    // saved file would not be found.
    EXPECT_EQ(sanitize_id_component(s), s);  // the name found again as it is
  }
  // Each replaced character becomes one underscore, and a changed id gets a dash and a suffix that
  // keeps it apart from its neighbours. The two-byte letter in the next check counts as one
  // character.
  EXPECT_TRUE(sanitize_id_component("call:1/2").starts_with("call_1_2-"));
  EXPECT_TRUE(sanitize_id_component("caf\xc3\xa9").starts_with("caf_-"));
}

TEST(Spills, TwoCallIdsThatCleanAlikeKeepTwoFiles) {
  Fixture f;
  init_spill_dir(f.spills());
  const std::string a = repeat("a", 17000), b = repeat("b", 17000);
  auto first = spill_tool_output(f.spills(), "s1", "call:1/2", "grep", a, false);
  auto second = spill_tool_output(f.spills(), "s1", "call_1/2", "grep", b, false);
  ASSERT_TRUE(first.spilled && second.spilled);
  EXPECT_NE(*first.spill_id, *second.spill_id);
  // Each id must give back its own text; one shared file would return the second body for both. At
  // 17000 characters the whole text fits into a window of 24000.
  for (const auto& [id, body] : {std::pair{*first.spill_id, a}, std::pair{*second.spill_id, b}}) {
    auto head = f.read({{"sessionId", "s1"}, {"spillId", id}, {"offsetChars", 0}, {"limitChars", 24000}});
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->get<std::string>(), fmt::format("[spill {}: chars 0..17000 of 17000]\n{}", id, body));
  }
}

TEST(Spills, WindowsThroughTheCommandAndTheTool) {
  Fixture f;
  init_spill_dir(f.spills());
  const std::string text = repeat("0123456789", 3000);  // 30000 characters
  auto spilled = spill_tool_output(f.spills(), "s1", "c9", "list_dir", text, false);
  ASSERT_TRUE(spilled.spilled);
  const std::string id = *spilled.spill_id;
  auto header = [&](std::size_t from, std::size_t to) {
    return fmt::format("[spill {}: chars {}..{} of 30000]\n", id, from, to);
  };
  struct Case {
    json extra;
    std::size_t from, to;
  };
  // A missing or null limit means 12000 characters. Given limits are raised to at least 200 and
  // cut to at most 24000, and the end never passes the text: 29900 + 500 stops at 30000.
  const std::vector<Case> cases = {
      {json::object(), 0, 12000},
      {{{"offsetChars", nullptr}, {"limitChars", nullptr}}, 0, 12000},
      {{{"limitChars", 5}}, 0, 200},
      {{{"limitChars", 100000}}, 0, 24000},
      {{{"offsetChars", 29900}, {"limitChars", 500}}, 29900, 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    json args = c.extra;
    args["sessionId"] = "s1";
    args["spillId"] = id;
    auto window = f.read(args);
    ASSERT_TRUE(window) << window.error();
    EXPECT_EQ(window->get<std::string>(), header(c.from, c.to) + text.substr(c.from, c.to - c.from));
  }
  // An offset at the very end is a successful read with a note instead of text, so a reader going
  // window by window learns that it is done.
  auto past = f.read({{"sessionId", "s1"}, {"spillId", id}, {"offsetChars", 30000}});
  ASSERT_TRUE(past);
  EXPECT_EQ(past->get<std::string>(), fmt::format("[spill {}: offset 30000 >= total 30000 chars]", id));
  auto missing = f.read({{"sessionId", "s1"}, {"spillId", "nope"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "spill `nope` not found for session `s1`");
  EXPECT_FALSE(f.read({{"sessionId", "s1"}, {"spillId", id}, {"offsetChars", -1}}));

  // The tool: the first of two names decides; a limit of 50 still gives 200 characters.
  auto tool = f.tool({{"spill_id", id}, {"limit_chars", 50}});
  ASSERT_TRUE(tool.success) << tool.error.value_or("");
  EXPECT_EQ(tool.result.get<std::string>(), header(0, 200) + text.substr(0, 200));
  // `spillId` is looked at first, and its 7 is not text; the valid `spill_id` beside it does not
  // rescue the call.
  auto number = f.tool({{"spillId", 7}, {"spill_id", id}});
  EXPECT_FALSE(number.success);
  EXPECT_EQ(number.error, "read_spill requires `spillId`.");
  // A spill is found only under the session that made it, even with the right id.
  auto other_session = f.tool({{"spillId", id}}, "s2");
  EXPECT_EQ(other_session.error, fmt::format("spill `{}` not found for session `s2`", id));
}

TEST(Spills, AFolderThatCannotBeMadeKeepsSpillsInMemory) {
  Fixture f;
  // The data folder's path runs through a regular file: no spill folder can be made.
  testing::write_text(f.home.home() / "blocker", "a file, not a folder");
  // The variable has to be set before init_spill_dir runs, which is when the folder would be made.
  testing::ScopedEnv data("XDG_DATA_HOME", (f.home.home() / "blocker" / "data").string());
  init_spill_dir(f.spills());
  const std::string text = repeat("x", 16001);
  auto spilled = spill_tool_output(f.spills(), "", "c", "grep", text, false);
  ASSERT_TRUE(spilled.spilled);
  // The empty session name is stored as "default", and the read below with an empty name finds it
  // again.
  EXPECT_EQ(f.spills().texts.count({"default", *spilled.spill_id}), 1u);
  auto back = read_spill_window(f.spills(), "", *spilled.spill_id, 16000, 200);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, fmt::format("[spill {}: chars 16000..16001 of 16001]\nx", *spilled.spill_id));

  // Past 200 entries the map starts again (one entry is there already).
  for (int i = 0; i < 200; ++i) spill_tool_output(f.spills(), "s", std::to_string(i), "grep", text, false);
  // The map is emptied only when it already holds more than 200 entries before an insert. The last
  // call of the loop found 200 and made it 201; the next one finds 201, clears the map and leaves
  // just its own entry.
  EXPECT_EQ(f.spills().texts.size(), 201u);
  spill_tool_output(f.spills(), "s", "one-more", "grep", text, false);
  EXPECT_EQ(f.spills().texts.size(), 1u);
}

TEST(Spills, AFileOutlivesTheMemoryMapAndNamesStayInsideTheFolder) {
  Fixture f;
  init_spill_dir(f.spills());
  const std::string text = repeat("y", 20000);
  auto spilled = spill_tool_output(f.spills(), "../../etc", "c", "grep", text, false);
  ASSERT_TRUE(spilled.spilled);
  // With the memory map empty, the read below can only be served from the file.
  f.spills().texts.clear();
  auto back = read_spill_window(f.spills(), "../../etc", *spilled.spill_id, 0, 10);
  ASSERT_TRUE(back) << back.error();
  // The limit of 10 was raised to 200, so the window ends in 200 characters of text.
  EXPECT_TRUE(back->ends_with(repeat("y", 200)));
  // Every file made lies inside the spill folder.
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(f.home.home()))
    if (e.is_regular_file()) {
      ++files;
      EXPECT_TRUE(e.path().string().starts_with(harness_spill_dir().string())) << e.path();
    }
  // The count also shows that the loop above had a file to check.
  EXPECT_EQ(files, 1u);
  // Both dots and the slash become underscores before the lookup, so the id cannot lead out of the
  // session's folder; the error names the cleaned id.
  auto escape = read_spill_window(f.spills(), "s1", "../x", 0, 10);
  ASSERT_FALSE(escape);
  EXPECT_TRUE(escape.error().starts_with("spill `___x-")) << escape.error();
}

}  // namespace
}  // namespace torvanel::harness
