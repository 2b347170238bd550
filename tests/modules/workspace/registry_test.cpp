/*
 * Checks the registry of authorised roots: how a path becomes a root, which paths count as inside
 * one, and how canonical paths are cached and turned into text. Registration resolves a path on
 * disk before storing it, while containment compares path components against the stored roots.
 * Cache tests replace the registry's clock with one they move by hand, so expiry and eviction
 * happen at exact moments without sleeping. Most of the folders used are real temporary ones,
 * because resolving links needs the file system.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "core/path_text.hpp"
#include "modules/workspace/registry.hpp"
#include "support/temp_home.hpp"

namespace torvanel::workspace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using torvanel::testing::TempDir;
using torvanel::testing::TempHome;

// Changes the process's current folder for one test and restores it.
class ScopedCwd {
 public:
  // `previous_` is read in the initialiser list, before the body changes the folder. The current
  // folder belongs to the whole process, so nothing running in parallel may rely on it meanwhile.
  explicit ScopedCwd(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// A registry whose cache clock the test moves by hand.
struct ClockedRegistry {
  WorkspaceRegistry registry;
  // Stands still unless a test adds to it, so the age of a cache entry is exactly the sum of the
  // steps taken.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000h;
  ClockedRegistry() {
    // The lambda holds `this`, so the struct has to stay where it was built: the clock of a copy
    // would still read `now` of the first one.
    registry.monotonic_clock = [this] { return now; };
  }
};

TEST(RegistryContainment, WholeComponentsOfCanonicalPaths) {
  WorkspaceRegistry registry;
  EXPECT_FALSE(registry_contains_path(registry, "/tmp/w"));  // no roots: nothing is inside
  registry.roots.insert("/tmp/w");
  registry.roots.insert("/srv/other");
  // A shared text prefix is not enough: `/tmp/w2` begins with `/tmp/w`, but its second component
  // is `w2`, not `w`.
  const std::pair<const char*, bool> cases[] = {
      {"/tmp/w", true},
      {"/tmp/w/src/a.rs", true},
      {"/tmp/w/", true},
      {"/srv/other/x", true},
      {"/tmp/w2", false},
      {"/tmp/W", false},  // letter case matters
      {"/tmp/W/src", false},
      {"/tmp", false},
      {"/", false},
      {"tmp/w/a", false},           // relative text never matches an absolute root
      {"/tmp/w/../../etc", false},  // not canonical: never inside
  };
  for (const auto& [path, inside] : cases) EXPECT_EQ(registry_contains_path(registry, path), inside) << path;
}

TEST(RegistryRegistration, CanonicalRootsCollapseAndTheFileSystemRootIsRefused) {
  TempDir dir;
  fs::create_directories(dir.path() / "proj/src");
  fs::create_directory_symlink(dir.path() / "proj", dir.path() / "link");
  const fs::path canonical = fs::canonical(dir.path() / "proj");
  WorkspaceRegistry registry;

  ASSERT_EQ(workspace_registry_register(registry, dir.path() / "proj"), canonical);
  ASSERT_EQ(workspace_registry_register(registry, dir.path() / "link"), canonical);
  // Three spellings, one through a link and one through `..`, resolve to one folder, so the set
  // keeps a single entry.
  ASSERT_EQ(workspace_registry_register(registry, dir.path() / "proj/src/.."), canonical);
  EXPECT_EQ(registry.roots, std::set<fs::path>{canonical});
  EXPECT_TRUE(registry_contains_path(registry, canonical / "src"));

  // Registration only canonicalises: a file may be a root.
  const fs::path file = dir.write("notes.txt", "x");
  EXPECT_TRUE(workspace_registry_register(registry, file));

  auto missing = workspace_registry_register(registry, dir.path() / "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // The refusal looks at the resolved path: `/tmp/..` does not read as the root but resolves to
  // it. Were it accepted, every absolute path would be inside the registry.
  for (const char* root : {"/", "//", "/tmp/..", "/."}) {
    auto refused = workspace_registry_register(registry, root);
    ASSERT_FALSE(refused) << root;
    EXPECT_EQ(refused.error(), kRootNotAuthorized);
  }
  // The two are `proj` and `notes.txt`; the missing path and the four refused spellings added
  // nothing.
  EXPECT_EQ(registry.roots.size(), 2u);
  EXPECT_FALSE(registry_contains_path(registry, "/etc/passwd"));
}

TEST(RegistrySeeding, CurrentFolderAndHomeButNeverTheRoot) {
  TempHome home;
  TempDir project;
  {
    // Lives in an inner scope, so the process leaves the project folder before `project` is
    // destroyed.
    ScopedCwd cwd(project.path());
    WorkspaceRegistry registry;
    workspace_registry_seed(registry);
    EXPECT_EQ(registry.roots, (std::set<fs::path>{fs::canonical(project.path()), fs::canonical(home.home())}));
  }
  {
    // Seeding from `/` skips the current folder quietly and still adds the home folder.
    ScopedCwd cwd("/");
    WorkspaceRegistry registry;
    workspace_registry_seed(registry);
    EXPECT_EQ(registry.roots, std::set<fs::path>{fs::canonical(home.home())});
    EXPECT_FALSE(registry_contains_path(registry, "/etc"));
  }
}

TEST(CanonicalCache, AnswersStaleForUnderASecondAndNeverCachesFailures) {
  TempDir dir;
  fs::create_directory(dir.path() / "proj");
  const fs::path canonical = fs::canonical(dir.path() / "proj");
  ClockedRegistry clocked;
  auto& registry = clocked.registry;

  ASSERT_EQ(canonicalize_cached(registry, dir.path() / "proj"), canonical);
  // From here the path no longer exists on disk, so a successful answer can only come from the
  // cache.
  fs::rename(dir.path() / "proj", dir.path() / "moved");
  clocked.now += 999ms;
  // Other spellings of the same path are the same key.
  EXPECT_EQ(canonicalize_cached(registry, dir.path() / "proj"), canonical);
  // The key is the path after `.`, doubled slashes and a trailing slash are tidied away, so these
  // lookups hit the entry made above.
  EXPECT_EQ(canonicalize_cached(registry, dir.path().string() + "/./proj"), canonical);
  EXPECT_EQ(canonicalize_cached(registry, dir.path().string() + "//proj/"), canonical);
  // A different letter case is a different key, so the OS is asked.
  EXPECT_FALSE(canonicalize_cached(registry, dir.path() / "PROJ"));

  clocked.now += 1ms;  // one whole second: the entry no longer counts
  auto gone = canonicalize_cached(registry, dir.path() / "proj");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");

  // The failure was not remembered: the folder is found as soon as it is back.
  fs::rename(dir.path() / "moved", dir.path() / "proj");
  // The clock has not moved since the error, so a remembered failure would still be fresh and
  // would show here.
  EXPECT_EQ(canonicalize_cached(registry, dir.path() / "proj"), canonical);
}

TEST(CanonicalCache, StaysBoundedByEvictingOldEntriesThenEverything) {
  TempDir dir;
  // The files must exist, since a failed lookup is not cached and would not fill anything.
  for (int i = 0; i < 300; ++i) dir.write("f" + std::to_string(i), "");
  const auto file = [&](int i) { return dir.path() / ("f" + std::to_string(i)); };
  ClockedRegistry clocked;
  auto& registry = clocked.registry;

  // Entries `f0` to `f255` fill the cache to 256, and none of them has aged, as the clock stands
  // still.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(canonicalize_cached(registry, file(i)));
  EXPECT_EQ(registry.cache.size(), 256u);
  // 256 fresh entries and a miss: nothing is old enough, so everything goes but the new one.
  ASSERT_TRUE(canonicalize_cached(registry, file(256)));
  EXPECT_EQ(registry.cache.size(), 1u);

  // With `f256` left over from above, these 127 make 128 entries that will be one second old after
  // the step below.
  for (int i = 0; i < 127; ++i) ASSERT_TRUE(canonicalize_cached(registry, file(i)));
  clocked.now += 1s;
  // `f127` to `f254` are 128 fresh entries, which brings the total back to 256.
  for (int i = 127; i < 255; ++i) ASSERT_TRUE(canonicalize_cached(registry, file(i)));
  EXPECT_EQ(registry.cache.size(), 256u);
  // Only the 128 entries of a second ago are evicted.
  ASSERT_TRUE(canonicalize_cached(registry, file(299)));
  // 256 minus the 128 expired entries, plus `f299`, gives 129. Clearing everything would have
  // given 1.
  EXPECT_EQ(registry.cache.size(), 129u);
}

TEST(ResolveWorkspaceDir, CanonicalFolderOrTheGitTexts) {
  TempDir dir;
  fs::create_directory(dir.path() / "repo");
  fs::create_directory_symlink(dir.path() / "repo", dir.path() / "via-link");
  dir.write("file.txt", "x");
  WorkspaceRegistry registry;

  auto resolved = resolve_workspace_dir(registry, (dir.path() / "via-link").string(), WorkspaceEnv::local());
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->host_path, fs::canonical(dir.path() / "repo"));
  EXPECT_EQ(resolved->slash_path, fs::canonical(dir.path() / "repo").string());
  EXPECT_FALSE(resolved->distro);

  // A file and a missing path get the same text, and it quotes the path as the caller wrote it.
  for (const std::string& path : {(dir.path() / "file.txt").string(), (dir.path() / "missing").string()}) {
    auto refused = resolve_workspace_dir(registry, path, WorkspaceEnv::local());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "not a directory: " + path);
  }

  WorkspaceEnv wsl{WorkspaceEnv::Kind::Wsl, "Ubuntu"};
  auto in_wsl = resolve_workspace_dir(registry, "/home/me", wsl);
  ASSERT_FALSE(in_wsl);
  EXPECT_EQ(in_wsl.error(), kWslUnavailable);
}

TEST(SlashText, PosixPathsKeepTheirBytesAndWindowsTextIsNormalised) {
  // A backslash names a different file on Linux: it is kept.
  EXPECT_EQ(path_to_slash_string("/tmp/a\\b"), "/tmp/a\\b");
  EXPECT_EQ(path_to_slash_string("/tmp/caf\xC3\xA9"), "/tmp/caf\xC3\xA9");
  // The byte FF cannot occur in UTF-8, so it becomes U+FFFD, written EF BF BD. Such text no longer
  // names the file on disk.
  EXPECT_EQ(path_to_slash_string("/tmp/bad\xFF"
                                 "name"),
            "/tmp/bad\xEF\xBF\xBD"
            "name");
  EXPECT_EQ(path_to_slash_string("rel/x"), "rel/x");

  // The `\\?\` prefix goes before the slashes are turned, and `\\?\UNC\` becomes `//`. `\\?` lacks
  // the last backslash, so it is not a prefix and merely turns into `//?`.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(\\?\C:\Users\me\proj)", "C:/Users/me/proj"},
      {R"(\\?\UNC\wsl.localhost\Ubuntu\home\me)", "//wsl.localhost/Ubuntu/home/me"},
      {R"(C:\a\b)", "C:/a/b"},
      {R"(\\?\)", ""},
      {R"(\\?)", "//?"},
      {R"(\\)", "//"},
      {R"(a\)", "a/"},
      {"/x/y", "/x/y"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_slashes(text), expected) << text;
}

}  // namespace
}  // namespace torvanel::workspace
