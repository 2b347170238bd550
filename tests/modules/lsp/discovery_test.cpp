/*
 * Places small executable files in toolchain and PATH folders under temporary directories, then
 * checks which file a command name resolves to, what PATH a child process is given and which
 * project root is found for a path. Lookup tries the toolchain folders before PATH and reads the
 * environment at each call, so the tests switch variables between checks. The remembered app
 * folder is state of the whole process and outranks the environment, so the fixture clears it on
 * both sides of a test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "lsp_harness.hpp"
#include "modules/lsp/discovery.hpp"

namespace torvanel::testing {
namespace {

namespace fs = std::filesystem;

// Returns the path so a test can keep it as the expected answer. The inner block closes the stream
// before the mode is set, and chmod ignores the umask, so the file gets exactly `mode`; 0644 makes
// one that lookup must pass over.
fs::path executable(const fs::path& path, mode_t mode = 0755) {
  fs::create_directories(path.parent_path());
  { std::ofstream(path) << "#!/bin/sh\n"; }
  ::chmod(path.c_str(), mode);
  return path;
}

// The remembered folder is forgotten in the constructor and again in the destructor. Without the
// second call, a later test in the same process could be sent to a home that has been deleted.
class LspDiscovery : public ::testing::Test {
 protected:
  LspDiscovery() {
    lsp::lsp_forget_app_dir();
    // Has to equal the place the lookup derives from the data home, or the files made below it
    // would not be found.
    presets = home.data_home() / "app.torvanel" / "toolchains" / "lsp";
  }
  ~LspDiscovery() override { lsp::lsp_forget_app_dir(); }
  // Turns the path into a string so that answers compare directly with literals and with nullopt.
  std::optional<std::string> detect(std::string_view command) {
    auto found = lsp::lsp_resolve_executable(command);
    return found ? std::optional(found->string()) : std::nullopt;
  }
  TempHome home;
  TempDir path_a, path_b;
  fs::path presets;
};

TEST_F(LspDiscovery, ToolchainFoldersComeBeforePath) {
  // The two layouts searched under a preset are npm/node_modules/.bin, as here, and bin, as on the
  // next line.
  const auto installed = executable(presets / "demo" / "npm" / "node_modules" / ".bin" / "demo-ls");
  const auto from_bin = executable(presets / "other" / "bin" / "other-ls");
  // Same name on PATH; it has to lose to the installed one.
  executable(path_a.path() / "demo-ls");
  { std::ofstream(presets / "a-file") << "not a preset"; }
  // Comes first on PATH but cannot be executed, so the search must go on to the next folder
  // instead of giving up at the first match by name.
  executable(path_a.path() / "plain", 0644);
  const auto plain = executable(path_b.path() / "plain");
  ScopedEnv path("PATH", path_a.path().string() + ":" + path_b.path().string());

  EXPECT_EQ(detect("demo-ls"), installed.string());
  EXPECT_EQ(detect("  demo-ls \t"), installed.string());
  EXPECT_EQ(detect("other-ls"), from_bin.string());
  EXPECT_EQ(detect("plain"), plain.string()) << "no execute bit: skipped";
  EXPECT_EQ(detect(""), std::nullopt);
  EXPECT_EQ(detect("   "), std::nullopt);
  EXPECT_EQ(detect("missing"), std::nullopt);
  // An absolute path is answered as it is, without a search.
  EXPECT_EQ(detect(installed.string()), installed.string());

  auto dirs = lsp::lsp_toolchain_dirs();
  // Sorted because the order in which the preset folders are listed is not fixed.
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, (std::vector<fs::path>{installed.parent_path(), from_bin.parent_path()}));
  auto child_path = lsp::lsp_child_path_env();
  ASSERT_TRUE(child_path);
  // Checks just the tail, since the two toolchain folders in front may come in either order. They
  // and the two PATH folders make the four entries counted next.
  EXPECT_TRUE(child_path->ends_with(":" + path_a.path().string() + ":" + path_b.path().string())) << *child_path;
  EXPECT_EQ(lsp::split_path_list(*child_path).size(), 4u);

  // Without PATH: no override for a child, and the toolchain folders are still searched.
  ScopedEnv no_path("PATH", std::nullopt);
  EXPECT_EQ(lsp::lsp_child_path_env(), std::nullopt);
  EXPECT_EQ(detect("demo-ls"), installed.string());
  EXPECT_EQ(detect("plain"), std::nullopt);
}

// A name with a slash is resolved against the current folder, a bare name through PATH, and `~` in
// a PATH entry stands for the home folder.
TEST_F(LspDiscovery, RelativeNamesAndHomeEntries) {
  const auto in_folder = executable(path_a.path() / "dir" / "server");
  const auto in_home = executable(home.home() / "bin" / "tool");
  ScopedEnv path("PATH", "~/bin:" + path_b.path().string());
  const auto before = fs::current_path();
  // The current folder belongs to the whole process. The checks until it is restored use EXPECT,
  // which carries on after a failure; an ASSERT would return early and leave later tests in the
  // wrong place.
  fs::current_path(path_a.path());
  // The expected path is built from current_path() because the system may report the folder with
  // its links resolved. Both spellings must give this same path, so `./` is dropped.
  EXPECT_EQ(detect("dir/server"), (fs::current_path() / "dir" / "server").string());
  EXPECT_EQ(detect("./dir/server"), (fs::current_path() / "dir" / "server").string());
  EXPECT_EQ(detect("server"), std::nullopt) << "a bare name is not taken from the current folder";
  fs::current_path(before);
  EXPECT_EQ(detect("tool"), in_home.string());
}

TEST_F(LspDiscovery, NoDataFolderSearchesPathOnly) {
  // Installed where the fixture expects it, yet out of reach while neither HOME nor XDG_DATA_HOME
  // tells where the data folder is.
  executable(presets / "demo" / "bin" / "demo-ls");
  const auto on_path = executable(path_a.path() / "demo-ls");
  ScopedEnv path("PATH", path_a.path().string());
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(lsp::lsp_toolchain_base(), std::nullopt);
  EXPECT_TRUE(lsp::lsp_toolchain_dirs().empty());
  EXPECT_EQ(lsp::lsp_child_path_env(), std::nullopt);
  EXPECT_EQ(detect("demo-ls"), on_path.string());

  // The remembered folder wins, and only the first one is kept.
  lsp::lsp_remember_app_dir(home.data_home() / "app.torvanel");
  lsp::lsp_remember_app_dir(path_b.path());
  EXPECT_EQ(lsp::lsp_toolchain_base(), home.data_home() / "app.torvanel");
  // With a base folder known again, the installed copy outranks the one on PATH even though both
  // variables are still unset.
  EXPECT_EQ(detect("demo-ls"), (presets / "demo" / "bin" / "demo-ls").string());
}

// PATH has no way to escape its separator, so a toolchain folder with a colon in its name makes
// the whole joined list fail. The child gets no override, the reason is logged, and a bare name is
// not found even though `tool` is on PATH.
TEST_F(LspDiscovery, AnEntryHoldingAColonCannotBeJoined) {
  const fs::path odd = path_a.path() / "odd:home";
  ScopedEnv data("XDG_DATA_HOME", odd.string());
  executable(odd / "app.torvanel" / "toolchains" / "lsp" / "demo" / "bin" / "demo-ls");
  executable(path_b.path() / "tool");
  ScopedEnv path("PATH", path_b.path().string());
  // Has to exist before the call whose message it should catch.
  LogCapture logs;
  EXPECT_EQ(lsp::lsp_child_path_env(), std::nullopt);
  EXPECT_TRUE(logs.contains("lsp: join_paths failed building augmented PATH: path segment contains separator `:`"));
  // No search list at all: bare names are not found, paths still are.
  EXPECT_EQ(detect("tool"), std::nullopt);
  EXPECT_EQ(detect((path_b.path() / "tool").string()), (path_b.path() / "tool").string());
  EXPECT_FALSE(lsp::join_path_list({"a", "b:c"}));
  // An empty entry is kept as an empty place between two colons; just an entry that holds the
  // separator is refused.
  EXPECT_EQ(lsp::join_path_list({"a", "", "b"}), "a::b");
}

// The search climbs from the given path to the nearest folder holding one of the markers. From
// proj/src/main.ts it passes src and stops at proj because of .git.
TEST_F(LspDiscovery, ProjectRoots) {
  const fs::path proj = home.home() / "proj";
  fs::create_directories(proj / "src");
  fs::create_directories(proj / ".git");
  { std::ofstream(home.home() / "package.json") << "{}"; }
  fs::create_directories(home.home() / "loose");
  fs::create_directories(path_a.path() / "linked" / "deep");
  { std::ofstream(path_a.path() / "target") << ""; }
  // A marker may be a link as long as its target exists; the dangling one on the next line does
  // not count.
  fs::create_symlink(path_a.path() / "target", path_a.path() / "linked" / "marker");
  fs::create_symlink(path_a.path() / "nowhere", path_a.path() / "linked" / "deep" / "dangling");
  // `root` without a value means that no root may be found, as with an empty marker list or an
  // empty path.
  struct Case {
    fs::path path;
    std::vector<std::string> markers;
    std::optional<fs::path> root;
  };
  const Case cases[] = {
      {proj / "src" / "main.ts", {"package.json", ".git"}, proj},  // the file need not exist
      {proj / "src", {"package.json", ".git"}, proj},
      {proj, {".git"}, proj},
      {home.home() / "loose" / "a.ts", {"package.json"}, std::nullopt},  // home is never examined
      {proj / "src" / "main.ts", {}, std::nullopt},
      {path_a.path() / "linked" / "deep" / "x.c", {"marker"}, path_a.path() / "linked"},
      {path_a.path() / "linked" / "deep" / "x.c", {"dangling"}, std::nullopt},
      {"", {".git"}, std::nullopt},
      {"/", {".git"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lsp::lsp_resolve_root(c.path.string(), c.markers), c.root) << c.path;
  }
}

}  // namespace
}  // namespace torvanel::testing
