// Where tools may act: path arguments against the workspace root, the sandbox modes for reads,
// writes and shell folders on real folders with a real registry, and the read-path resolver.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "modules/harness/tools/path_gates.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

// Each row compares the whole result, so a success must match the path exactly and a failure must
// match its text.
TEST(ToolPathArg, JoinsRelativePathsToTheRoot) {
  struct Case {
    const char* path;
    std::optional<std::string> root;
    Result<fs::path> expected;
  };
  // The path is trimmed first, so three spaces count as no path. An absolute path needs no root,
  // while a relative one fails when the root is missing or only spaces. The join is purely
  // textual: "../x" under "/ws" stays "/ws/../x", and it is left to the sandbox gate to notice the
  // climb.
  const Case cases[] = {
      {"   ", "/ws", fail("path is required")},
      {"a.txt", "   ", fail("relative path `a.txt` requires an active workspace root")},
      {" a.txt ", std::nullopt, fail("relative path `a.txt` requires an active workspace root")},
      {" /abs/x ", std::nullopt, fs::path("/abs/x")},
      {"src/a.ts", "/ws", fs::path("/ws/src/a.ts")},
      {"../x", "/ws", fs::path("/ws/../x")},
      {"C:\\x", "/ws", fs::path("/ws/C:\\x")},  // no drive forms: a name like any other
      {"a", " /ws ", fs::path(" /ws /a")},      // the root is joined as given
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_tool_path_arg(c.path, c.root), c.expected) << c.path;
}

// Gives each test four real folders under one temporary directory, of which only "ws" and
// "allowed" are registered. "outside" and "other" exist on disk but are unknown to the registry,
// so a refusal there cannot be blamed on a missing folder.
class SandboxGates : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"ws/sub", "allowed", "outside", "other"}) fs::create_directories(dir.path() / d);
    registry = std::make_shared<workspace::WorkspaceRegistry>();
    ASSERT_TRUE(workspace::workspace_registry_register(*registry, dir.path() / "ws"));
    ASSERT_TRUE(workspace::workspace_registry_register(*registry, dir.path() / "allowed"));
    ASSERT_TRUE(app.states.manage(registry));
  }
  // The path as a caller would spell it, not canonicalised; it can differ from real() when the
  // temporary directory is itself reached through a link.
  std::string at(std::string_view rel) const { return (dir.path() / rel).string(); }
  // The canonical place in slash form, as the refusals name it.
  std::string real(std::string_view rel) const { return (fs::canonical(dir.path()) / rel).string(); }
  // The context borrows the fixture's app by pointer, so it must not outlive the test. Tests then
  // change single fields to reach the odd cases.
  ToolCallContext context(SandboxMode mode, std::optional<std::string> root, std::vector<std::string> allowed = {}) {
    ToolCallContext ctx;
    ctx.app = &app;
    ctx.sandbox_mode = mode;
    ctx.workspace_root = std::move(root);
    ctx.allowed_roots = std::move(allowed);
    return ctx;
  }

  testing::TempHome home;
  testing::TempDir dir;
  std::shared_ptr<workspace::WorkspaceRegistry> registry;
  host::AppContext app;
};

using Outcome = Result<std::optional<std::string>>;
Status allowed() { return ok(); }

TEST_F(SandboxGates, ModesTimesAccessTimesPlace) {
  // Builds the expected refusal from canonical paths. It names the active workspace even when
  // allowed roots were searched too, as in the "outside" row.
  auto escape = [&](std::string_view access, std::string_view target) {
    return fail(
        fmt::format("Refused: {} target `{}` escapes active workspace `{}`.", access, real(target), real("ws")));
  };
  const Status needs_root = fail(std::string(kSandboxNeedsRoot));
  // Kept as the bare failure rather than a Status, because the table needs it both as a Status and
  // as an Outcome.
  const auto unregistered = fail(std::string(kOutsideRegistry));

  // One location with the answers expected for it in the three modes. Answers that do not depend
  // on the place, such as the read-only write refusal, are written in the loop instead.
  struct Place {
    const char* what;
    std::optional<std::string> root;
    std::vector<std::string> allowed_roots;
    std::string target;
    json shell_args;
    Status restricted_read;  // read-only and workspace-write
    Status workspace_write;
    Outcome workspace_shell;
    // A success may hold no folder at all: with neither a root nor a cwd, full access yields an
    // empty optional, not an error.
    Outcome danger_shell;
  };
  // In the second row a blank and a nonexistent allowed root come before the good one, so unusable
  // entries must not end the search. A shell folder outside is refused as a write target, since a
  // shell can change files. With a root of spaces and a blank cwd, full access hands the root back
  // untrimmed.
  const Place places[] = {
      {"inside the root",
       at("ws"),
       {},
       at("ws/a.txt"),
       {{"cwd", "sub"}},
       allowed(),
       allowed(),
       Outcome(at("ws/sub")),
       Outcome(at("ws/sub"))},
      {"inside an allowed root",
       at("ws"),
       {"  ", at("missing"), at("allowed")},
       at("allowed/b.txt"),
       {{"cwd", at("allowed")}},
       allowed(),
       allowed(),
       Outcome(at("allowed")),
       Outcome(at("allowed"))},
      {"outside",
       at("ws"),
       {at("allowed")},
       at("outside/c.txt"),
       {{"cwd", at("outside")}},
       escape("read", "outside/c.txt"),
       escape("write", "outside/c.txt"),
       Outcome(escape("write", "outside")),
       Outcome(at("outside"))},
      {"no root",
       std::nullopt,
       {},
       at("ws/a.txt"),
       json::object(),
       needs_root,
       needs_root,
       fail(std::string(kShellNeedsRoot)),
       Outcome(std::nullopt)},
      {"a root of spaces",
       "   ",
       {},
       at("ws/a.txt"),
       {{"cwd", "  "}},
       needs_root,
       needs_root,
       fail(std::string(kShellNeedsRoot)),
       Outcome("   ")},
      {"a root the registry does not hold",
       at("other"),
       {},
       at("other/x.txt"),
       json::object(),
       unregistered,
       unregistered,
       Outcome(unregistered),
       Outcome(at("other"))},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.what);
    auto read_only = context(SandboxMode::ReadOnly, p.root, p.allowed_roots);
    auto workspace_write = context(SandboxMode::WorkspaceWrite, p.root, p.allowed_roots);
    auto danger = context(SandboxMode::DangerFullAccess, p.root, p.allowed_roots);

    EXPECT_EQ(enforce_sandbox_path(p.target, read_only, SandboxAccess::Read), p.restricted_read);
    // Expected for every row, including those without a usable root, so the mode has to be judged
    // before the root.
    EXPECT_EQ(enforce_sandbox_path(p.target, read_only, SandboxAccess::Write),
              fail(std::string(kReadOnlyWriteRefusal)));
    EXPECT_EQ(resolve_shell_cwd(p.shell_args, read_only), Outcome(fail(std::string(kReadOnlyShellRefusal))));

    EXPECT_EQ(enforce_sandbox_path(p.target, workspace_write, SandboxAccess::Read), p.restricted_read);
    EXPECT_EQ(enforce_sandbox_path(p.target, workspace_write, SandboxAccess::Write), p.workspace_write);
    EXPECT_EQ(resolve_shell_cwd(p.shell_args, workspace_write), p.workspace_shell);

    // Full access ignores root and registry alike: even the rows with no root or an unregistered
    // one pass.
    EXPECT_EQ(enforce_sandbox_path(p.target, danger, SandboxAccess::Read), allowed());
    EXPECT_EQ(enforce_sandbox_path(p.target, danger, SandboxAccess::Write), allowed());
    EXPECT_EQ(resolve_shell_cwd(p.shell_args, danger), p.danger_shell);
  }
}

TEST_F(SandboxGates, ClimbingOutOfTheRootAndOddShellFolders) {
  auto ctx = context(SandboxMode::WorkspaceWrite, at("ws"));
  const auto climbed = resolve_tool_path_arg("../x", ctx.workspace_root);
  ASSERT_TRUE(climbed);
  // "x" is never created, so the gate has to name a target that does not exist yet.
  EXPECT_EQ(enforce_sandbox_path(*climbed, ctx, SandboxAccess::Write),
            fail(fmt::format("Refused: write target `{}` escapes active workspace `{}`.", real("x"), real("ws"))));

  // A cwd that is not a text is ignored: the shell runs in the (trimmed) root.
  ctx.workspace_root = " " + at("ws") + " ";
  EXPECT_EQ(resolve_shell_cwd({{"cwd", 5}}, ctx), Outcome(at("ws")));
  EXPECT_EQ(resolve_shell_cwd({{"cwd", json::object()}}, ctx), Outcome(at("ws")));
  EXPECT_EQ(resolve_shell_cwd(json::array({"sub"}), ctx), Outcome(at("ws")));
  // From "ws/sub" two steps up lead to the temporary directory itself, one level above the root,
  // and that is the target named.
  EXPECT_EQ(resolve_shell_cwd({{"cwd", "sub/../.."}}, ctx),
            Outcome(fail(fmt::format("Refused: write target `{}` escapes active workspace `{}`.",
                                     fs::canonical(dir.path()).string(), real("ws")))));

  // Anything goes in danger-full-access, but a relative folder is still one below the root.
  auto danger = context(SandboxMode::DangerFullAccess, " " + at("ws"));
  EXPECT_EQ(resolve_shell_cwd({{"cwd", " sub "}}, danger), Outcome(at("ws/sub")));
  // The folder is returned as given, though the test never creates it.
  EXPECT_EQ(resolve_shell_cwd({{"cwd", "/elsewhere"}}, danger), Outcome("/elsewhere"));
  danger.workspace_root.reset();
  // Full access does not excuse a relative cwd from needing a root to be joined to.
  EXPECT_EQ(resolve_shell_cwd({{"cwd", "sub"}}, danger),
            Outcome(fail("relative path `sub` requires an active workspace root")));
}

TEST_F(SandboxGates, WithoutARegistryOnlyTheRootsDecide) {
  // "other" is the folder refused as unregistered in the table above; with no app there is no
  // registry to ask, and lying below the root is enough.
  auto ctx = context(SandboxMode::WorkspaceWrite, at("other"));
  ctx.app = nullptr;
  EXPECT_EQ(enforce_sandbox_path(at("other/x.txt"), ctx, SandboxAccess::Write), allowed());
  EXPECT_EQ(context_registry(ctx), nullptr);
}

TEST_F(SandboxGates, ReadableToolPath) {
  fs::create_directories(home.home() / ".ssh");
  std::ofstream(home.home() / ".ssh/id_ed25519") << "key";
  // The link has a harmless name inside the workspace, but the refusal names the file it points
  // to, so the pattern is matched after following the link. The target also lies outside the root,
  // yet the sensitive-file text is the one reported.
  fs::create_symlink(home.home() / ".ssh/id_ed25519", dir.path() / "ws/notes.txt");
  auto ctx = context(SandboxMode::ReadOnly, at("ws"));
  auto* r = context_registry(ctx);
  // The answer is the canonical path, unlike resolve_shell_cwd, which returns the folder as
  // joined.
  EXPECT_EQ(resolve_readable_tool_path("sub", ctx, r), Result<std::string>(real("ws/sub")));
  EXPECT_EQ(resolve_readable_tool_path("notes.txt", ctx, r),
            Result<std::string>(fail("Refused: \"id_ed25519\" matches a sensitive-file pattern.")));
  EXPECT_EQ(resolve_readable_tool_path(at("outside"), ctx, r),
            Result<std::string>(fail(
                fmt::format("Refused: read target `{}` escapes active workspace `{}`.", real("outside"), real("ws")))));
  ctx.workspace_root.reset();
  // Still read-only here: joining the path comes before the sandbox check, so the missing root is
  // reported in the join's words.
  EXPECT_EQ(resolve_readable_tool_path("sub", ctx, r),
            Result<std::string>(fail("relative path `sub` requires an active workspace root")));
  ctx.sandbox_mode = SandboxMode::DangerFullAccess;
  EXPECT_EQ(resolve_readable_tool_path(at("outside"), ctx, r), Result<std::string>(real("outside")));
}

}  // namespace
}  // namespace torvanel::harness
