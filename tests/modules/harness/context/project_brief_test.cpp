// The project brief: when a prompt asks for one, the golden text, the write-once rule and
// the authorised-root rule, through the commands the page calls.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "modules/harness/area.hpp"
#include "modules/harness/context/project_brief.hpp"
#include "modules/workspace/registry.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

// The count includes `first`, so words("/plan", 30) is `/plan` followed by 29 times `build`. Such
// a prompt is long and full of a trigger word, which leaves its opening `/` or `#` as the ground
// for turning it down.
std::string words(std::string_view first, int count) {
  std::string out(first);
  for (int i = 1; i < count; ++i) out += " build";
  return out;
}

TEST(ProjectBrief, WhichPromptsAskForAProject) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"please build a small dashboard for our sales team", true},
      {"Fix the build system for this app now", false},        // first word fix
      {"can you build an api for the app?", false},            // a question
      {"build me an app", false},                              // short
      {"make a happy little thing for everyone today", true},  // "app" inside "happy"
      {words("/plan", 30), false},
      {words("# Notes", 30), false},
      {"  please   build\ta small\n dashboard for our sales team  ", true},
      {"a b c d e fffffffffffffffffffff", false},  // no trigger word
  };
  // A plain EXPECT lets the remaining rows run after a mismatch, and the streamed prompt tells
  // which row failed.
  for (const auto& [prompt, asks] : cases) EXPECT_EQ(prompt_asks_for_project(prompt), asks) << prompt;
}

// Members are built in declaration order, so the temporary home is in place before the context and
// the two states, and it is torn down after them. Each test drives the commands by name against
// `root`, with `outside` as the place that must stay empty.
struct BriefCommands : ::testing::Test {
  testing::TempHome home;
  testing::TempDir work;     // the authorised workspace
  testing::TempDir outside;  // never authorised
  host::AppContext ctx;
  std::shared_ptr<HarnessState> state = std::make_shared<HarnessState>();
  std::shared_ptr<workspace::WorkspaceRegistry> registry = std::make_shared<workspace::WorkspaceRegistry>();
  static constexpr auto kRows = commands();
  fs::path root;

  BriefCommands() {
    // Registration is checked here so that a state missing from the context fails at its cause and
    // not later as an odd command error.
    EXPECT_TRUE(ctx.states.manage(state));
    EXPECT_TRUE(ctx.states.manage(registry));
    // Only `work` is registered, while `root` lies five levels below it, so the tests also rely on
    // authorisation reaching down to subdirectories. The path comes from the registry's own
    // answer, and its last part, `app`, becomes the title `# app`.
    root = *workspace::workspace_registry_register(*registry, work.path()) / "a/b/c/d/app";
    fs::create_directories(root);
  }
  // Returns the raw result, for the tests that expect a refusal.
  Result<json> call(std::string_view name, json args) {
    return testing::call_command(kRows, name, std::move(args), ctx);
  }
  // For calls that must succeed. A failure is recorded with the command's name and error, and the
  // caller goes on with a null value; the error is read only on failure, since gtest evaluates the
  // streamed part only then.
  json ok(std::string_view name, json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : json();
  }
};

// Compared byte for byte with the end of the built brief, so a change to the product's wording has
// to be made here as well.
constexpr std::string_view kClosing =
    "## Working in this repo\n"
    "- Every command and path above was read from the workspace itself; if one is wrong, fix this file instead of "
    "working around it.\n"
    "- Put durable project rules under a `## Rules` heading here — the agent reads this whole file at the start of "
    "every turn.\n"
    "- Do not invent scripts: when a command is missing, read the manifest (`package.json`, `Cargo.toml`, "
    "`Makefile`) before adding one.\n";

TEST_F(BriefCommands, GoldenBrief) {
  // Packages come from both dependency lists, and `vite` stands before `react` here while the
  // expected stack names React first: the order is the brief's own, not the manifest's.
  testing::write_text(root / "package.json",
                      R"({"dependencies": {"vite": "5", "react": "18"}, "devDependencies": {"typescript": "5"},)"
                      R"( "scripts": {"lint": "eslint .", "test": "vitest"}})");
  // An empty lock file is enough, because its presence alone turns the commands into `pnpm run
  // ...`.
  testing::write_text(root / "pnpm-lock.yaml", "");
  testing::write_text(root / "Cargo.toml", "[package]\n");
  // Created from d19 down to d00, so the ascending list in the brief can't come from creation
  // order.
  for (int i = 19; i >= 0; --i) fs::create_directories(root / fmt::format("d{:02}", i));
  for (const char* skipped : {".github", "node_modules", "out", ".torvanel"}) fs::create_directories(root / skipped);
  // A link to a directory is left out of the layout. `alink` sorts before `d00`, so listing it
  // would show at the top and push `d15` out.
  fs::create_symlink(root / "d00", root / "alink");

  // The heading, bullet and quote marks, the line breaks and the runs of spaces all go, leaving
  // the single line `Goal ship a CLI tool now`.
  const json text = ok("harness_build_project_brief",
                       {{"workspaceRoot", root.string()}, {"intent", "## Goal\n- ship a  CLI   tool\n> now\n"}});
  std::string layout;
  // Sixteen of the twenty directories are listed; d16 to d19 are dropped without a note.
  for (int i = 0; i < 16; ++i) layout += fmt::format("\n- `d{:02}/`", i);
  const std::string expected =
      "# app\n\n## What we're building\n\n> Stated by the user when this project started.\n\n"
      "Goal ship a CLI tool now\n\n## Stack\n- React\n- Vite\n- TypeScript\n- Rust "
      "(`Cargo.toml`)\n\n## Commands\n- **Lint**: `pnpm run lint`\n- **Tests**: `pnpm run test -- --run`"
      "\n\n## Repository layout" +
      layout + "\n\n" + std::string(kClosing);
  EXPECT_EQ(text, expected);
  EXPECT_FALSE(fs::exists(root / "TORVANEL.md")) << "building writes nothing";

  const json redacted =
      ok("harness_build_project_brief", {{"workspaceRoot", root.string()}, {"intent", "use Bearer QWERTY123secret"}});
  // The words around the token stay readable, and the next check makes sure that the token isn't
  // left elsewhere in the text.
  EXPECT_NE(redacted.get<std::string>().find("use Bearer [REDACTED]"), std::string::npos) << redacted;
  EXPECT_EQ(redacted.get<std::string>().find("QWERTY123secret"), std::string::npos);

  // The byte E9 on its own is not valid UTF-8, so the name can't serve as a title and `# Project`
  // takes its place. With an empty directory and no intent, the other sections vanish, headings
  // included.
  const fs::path latin = root / "caf\xE9";
  fs::create_directories(latin);
  EXPECT_EQ(ok("harness_build_project_brief", {{"workspaceRoot", latin.string()}}),
            "# Project\n\n" + std::string(kClosing));
  // The error repeats the path as the caller gave it, trailing slash included.
  auto missing = call("harness_build_project_brief", {{"workspaceRoot", (root / "none/").string()}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "workspace root is not a directory: " + (root / "none/").string());
}

TEST_F(BriefCommands, WrittenOnceAndSeenByTheInstructionsAtOnce) {
  // Loads once before a brief exists, so an empty answer kept from here would show up as stale in
  // the load after the write.
  EXPECT_EQ(ok("harness_load_instructions", {{"workspaceRoot", root.string()}}), json::array());
  // A file holding only whitespace counts as no brief, so the write below may replace it.
  testing::write_text(root / "TORVANEL.md", " \n\t\n");
  auto written = testing::call_command_ordered(kRows, "harness_write_project_brief",
                                               {{"workspaceRoot", root.string()}, {"intent", "a tool"}}, ctx);
  ASSERT_TRUE(written) << written.error();
  const std::string markdown = testing::read_text(root / "TORVANEL.md");
  EXPECT_TRUE(markdown.starts_with("# app\n\n## What we're building")) << markdown;
  // Compares dumped text because the order of the members matters here. The markdown in the reply
  // must equal what was read back from disk, and `path` is relative to the root.
  EXPECT_EQ(ordered_json(*written).dump(),
            ordered_json({{"ok", true}, {"path", "TORVANEL.md"}, {"markdown", markdown}}).dump());

  const json files = ok("harness_load_instructions", {{"workspaceRoot", root.string()}});
  ASSERT_EQ(files.size(), 1u) << files;
  EXPECT_EQ(files[0]["path"], (root / "TORVANEL.md").string());

  // Refusing to overwrite is a normal answer with `ok` false and a reason, not a command error,
  // which is why `ok()` accepts it.
  const json again = ok("harness_write_project_brief", {{"workspaceRoot", root.string()}});
  EXPECT_EQ(again,
            json({{"ok", false},
                  {"reason", "TORVANEL.md already exists — edit it directly, or delete it and run /init again."}}));
  EXPECT_EQ(testing::read_text(root / "TORVANEL.md"), markdown);
  // This prompt does ask for a project, yet the existing brief makes the answer null.
  EXPECT_EQ(ok("harness_maybe_create_project_brief",
               {{"workspaceRoot", root.string()}, {"prompt", "please build a small dashboard for our sales team"}}),
            nullptr);
}

TEST_F(BriefCommands, MaybeCreateWritesOnlyForARequestToBuild) {
  EXPECT_EQ(ok("harness_maybe_create_project_brief",
               {{"workspaceRoot", root.string()}, {"prompt", "can you build an api for the app?"}}),
            nullptr);
  EXPECT_FALSE(fs::exists(root / "TORVANEL.md"));
  // The run of three spaces shows that the prompt, used as the intent, is flattened to single
  // spaces.
  const std::string prompt = "please build a small   dashboard for our sales team";
  const json written = ok("harness_maybe_create_project_brief", {{"workspaceRoot", root.string()}, {"prompt", prompt}});
  EXPECT_EQ(written["ok"], true) << written;
  EXPECT_NE(testing::read_text(root / "TORVANEL.md").find("\n\nplease build a small dashboard for our sales team\n\n"),
            std::string::npos);
}

TEST_F(BriefCommands, NothingIsWrittenOutsideTheAuthorisedRoots) {
  // The link's own path lies inside the authorised root but leads out of it, so a check on the
  // spelling of the path alone would let it pass.
  const fs::path link = root / "escape";
  fs::create_symlink(outside.path(), link);
  for (const fs::path& target : {outside.path(), link}) {
    for (const char* command : {"harness_write_project_brief", "harness_maybe_create_project_brief"}) {
      auto r = call(command, {{"workspaceRoot", target.string()},
                              {"prompt", "please build a small dashboard for our sales team"}});
      ASSERT_FALSE(r) << command;
      // The message names the path that was passed in, not the place the link resolves to.
      EXPECT_EQ(r.error(), "workspace root is not authorized: " + target.string());
    }
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // A TORVANEL.md that is a link is not written through.
  fs::create_symlink(outside.path() / "brief.md", root / "TORVANEL.md");
  // The link's target doesn't exist, so a check that follows links would report the name as free,
  // and writing through it would create `brief.md` outside the workspace.
  EXPECT_FALSE(call("harness_write_project_brief", {{"workspaceRoot", root.string()}}));
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

// Not a brief, but the same authorised fixture: a rollback drops every cached view at once.
TEST_F(BriefCommands, ARollbackDropsTheCachedInstructions) {
  const fs::path agents = root / "AGENTS.md";
  testing::write_text(agents, "before");
  const std::string turn = ok("harness_begin_mutation_turn", {{"sessionId", "s"}}).get<std::string>();
  // Must come before the file is changed: the rollback below restores `before`, the content the
  // file has at this moment.
  ok("harness_record_mutation", {{"sessionId", "s"}, {"turnId", turn}, {"path", agents.string()}, {"kind", "modify"}});
  testing::write_text(agents, "after");
  auto content = [&] { return ok("harness_load_instructions", {{"workspaceRoot", root.string()}})[0]["content"]; };
  // This load also leaves `after` as the latest view, so the last check fails if the rollback
  // restores the file but keeps what was loaded here.
  EXPECT_EQ(content(), "after");
  ok("harness_rollback_last_turn", {{"sessionId", "s"}});
  EXPECT_EQ(testing::read_text(agents), "before");
  EXPECT_EQ(content(), "before");
}

}  // namespace
}  // namespace torvanel::harness
