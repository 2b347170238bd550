// A bot's system prompt and run settings.
#include "modules/bots/prompt.hpp"

#include <gtest/gtest.h>

#include "modules/bots/editing.hpp"
#include "modules/bots/tool_selection.hpp"

namespace torvanel::bots {
namespace {

// Creates the bot and builds its prompt in one step. The expectations record a failure without
// leaving the function, which an ASSERT could not do here because it needs a void return type;
// value_or then gives the caller an empty string to compare.
std::string prompt_of(BotStore& store, BotPatch patch, std::string_view thread = "t1") {
  auto bot = create_bot(store, patch);
  EXPECT_TRUE(bot) << bot.error();
  auto prompt = build_bot_system_prompt(store, bot->id, thread);
  EXPECT_TRUE(prompt) << prompt.error();
  return prompt.value_or("");
}

TEST(BotPrompt, PiecesAndTheirJoins) {
  // The rows below take the rules from the constant itself, so they would follow an accidental
  // edit of it. The fixed length is what notices one.
  EXPECT_EQ(kWorkingRules.size(), 216u);
  struct Case {
    std::string name;
    BotPatch patch;
    std::string thread;
    std::string expected;
  };
  const std::string rules = std::string(kWorkingRules);
  // Sets the name before calling set, so each row states just the pieces it is about and its first
  // line is known.
  auto with = [](auto set) {
    BotPatch p;
    p.name = "Ada";
    set(p);
    return p;
  };
  // The role goes in parentheses before the full stop and the description follows after a space; a
  // blank one vanishes with its punctuation. Blank instructions or memory take their heading or
  // tags with them, so no empty block remains. An empty thread id still gets its line. The last
  // row fixes the id because it appears in the memory tag.
  const std::vector<Case> cases = {
      {"role and description", with([](BotPatch& p) { p.role = "Reviewer", p.description = "Reads diffs."; }), "t1",
       "# You are Ada\nYou are **Ada**, a persistent AI teammate (Reviewer). Reads diffs.\nYour permanent thread id is "
       "`t1`.\n\n" +
           rules},
      {"blank role and description", with([](BotPatch& p) { p.role = "  ", p.description = " "; }), "t1",
       "# You are Ada\nYou are **Ada**, a persistent AI teammate.\nYour permanent thread id is `t1`.\n\n" + rules},
      {"description only", with([](BotPatch& p) { p.description = "Reads diffs."; }), "",
       "# You are Ada\nYou are **Ada**, a persistent AI teammate. Reads diffs.\nYour permanent thread id is ``.\n\n" +
           rules},
      {"blank pieces are gone with their headings",
       with([](BotPatch& p) { p.system_prompt = " \n ", p.memory = "\t"; }), "t1",
       "# You are Ada\nYou are **Ada**, a persistent AI teammate.\nYour permanent thread id is `t1`.\n\n" + rules},
      {"every piece",
       with([](BotPatch& p) { p.id = "custom:1-1", p.system_prompt = "  Be brief.  ", p.memory = " m "; }), "t1",
       "# You are Ada\nYou are **Ada**, a persistent AI teammate.\nYour permanent thread id is `t1`.\n\n" + rules +
           "\n\n## Standing Instructions\nBe brief.\n\n<memory scope=\"bot:custom:1-1\">\nm\n</memory>\n\n"
           "<shared-memory>\nshared\n</shared-memory>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A store with no folder, new for each row, so the shared memory set for one row cannot show
    // up in the prompt of another.
    BotStore store;
    // The row is picked by its name, so renaming it in the table without changing this line would
    // leave the shared-memory block out of the result.
    if (c.name == "every piece") {
      // Stored with its blanks, then trimmed in the prompt: the expected text holds "shared" alone
      // between the tags.
      ASSERT_TRUE(set_shared_memory(store, "  shared \n"));
    }
    EXPECT_EQ(prompt_of(store, c.patch, c.thread), c.expected);
  }
  BotStore store;
  EXPECT_EQ(build_bot_system_prompt(store, "custom:none-1", "t").error(), "This bot no longer exists.");
}

TEST(BotPrompt, RunSettingsFromTheApprovalMode) {
  struct Case {
    std::optional<BotApprovalMode> mode;
    std::string approval, permission;
  };
  // The approval mode goes out unchanged, while the permission mode folds the five modes into
  // three: Ask and Custom give ask, Edits and Auto give approveSafe, Full stays full. A bot
  // created without a mode behaves as Ask.
  const std::vector<Case> cases = {{std::nullopt, "ask", "ask"},
                                   {BotApprovalMode::Ask, "ask", "ask"},
                                   {BotApprovalMode::Custom, "custom", "ask"},
                                   {BotApprovalMode::Edits, "edits", "approveSafe"},
                                   {BotApprovalMode::Auto, "auto", "approveSafe"},
                                   {BotApprovalMode::Full, "full", "full"}};
  for (const auto& c : cases) {
    BotStore store;
    BotPatch p;
    p.approval_mode = c.mode;
    auto bot = create_bot(store, p);
    auto settings = load_bot_run_settings(store, bot->id);
    ASSERT_TRUE(settings);
    // ordered_json keeps members in the order they were written, so comparing the dumped text
    // fixes the order of the members as well as their values.
    const ordered_json command = jsonrecord::write(*settings);
    EXPECT_EQ(command.dump(),
              fmt::format(R"({{"botId":"{}","approvalMode":"{}","permissionMode":"{}","modelId":null,)"
                          R"("fallbackModels":[],"toolScope":null,"alwaysAllow":[],"workingDir":null}})",
                          bot->id, c.approval, c.permission));
  }
  BotStore store;
  BotPatch p;
  p.model_id = {true, "m"};
  p.tool_scope = {true, ToolScope{std::nullopt, std::vector<std::string>{"native:bash_run"}}};
  auto bot = create_bot(store, p);
  auto settings = load_bot_run_settings(store, bot->id);
  // The other writer gives the same settings with the members sorted by name. An unset workingDir
  // is still written as null, whereas the absent allow list inside toolScope is left out.
  EXPECT_EQ(write_bot_settings_json(*settings).dump(),
            fmt::format(R"({{"alwaysAllow":[],"approvalMode":"ask","botId":"{}","fallbackModels":[],"modelId":"m",)"
                        R"("permissionMode":"ask","toolScope":{{"deny":["native:bash_run"]}},"workingDir":null}})",
                        bot->id));
  EXPECT_EQ(load_bot_run_settings(store, "custom:none-1").error(), "This bot no longer exists.");
}

}  // namespace
}  // namespace torvanel::bots
