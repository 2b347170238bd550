// The workspace snapshot (golden on a small tree, the tree's caps, the manifests' lines, the
// repository map once a background index build has finished) and the prompt matches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "modules/harness/context/instructions.hpp"
#include "modules/harness/context/workspace_snapshot.hpp"
#include "modules/harness/repo_index/repo_index.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

// Each call gets a new cache, so no earlier snapshot can be returned, and without an index cache
// the text has no repository map.
std::string snapshot(const fs::path& root) {
  ContextCache caches;
  return build_workspace_snapshot_text(caches, nullptr, root.string());
}

TEST(WorkspaceSnapshot, GoldenOfASmallTree) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "proj";
  std::string cargo;
  // Ten lines with CRLF endings, the third one blank. The expected manifest line keeps the first
  // six joined by ` | `, with the carriage returns gone and the blank line left as an empty slot.
  for (const char* line : {"[package]", "name = \"x\"", "", "version = \"0.1.0\"", "edition = \"2021\"",
                           "[dependencies]", "serde = \"1\"", "a = \"1\"", "b = \"1\"", "c = \"1\""})
    cargo += std::string(line) + "\r\n";
  dir.write("proj/Cargo.toml", cargo);
  dir.write("proj/package.json", R"({"version": "1.2.3", "scripts": {}})");
  // The excerpt stops at 1,500 characters: 7 for the heading with its line break, then 1,493 of
  // the 2,000 `x`.
  dir.write("proj/README.md", "# Demo\n" + std::string(2000, 'x'));
  dir.write("proj/src/App.tsx", "export const App = 1;\n");
  dir.write("proj/src/main.ts", "import './App';\n");
  // At depth two the tree shows `app/` and its `src/` but not this file, and it isn't taken for an
  // entry point either.
  dir.write("proj/app/src/main.ts", "deep\n");
  // `.github` is listed although its name starts with a dot, while `.git` and `node_modules` are
  // left out.
  dir.write("proj/.github/ci.yml", "on: push\n");
  dir.write("proj/.git/HEAD", "ref: refs/heads/main\n");
  dir.write("proj/node_modules/x/index.js", "x\n");
  // The link appears as a plain `link`, without a slash and without the files behind it. Names
  // sort by byte, so `README.md` comes before `app/`.
  fs::create_symlink(root / "src", root / "link");

  const std::string expected = "### Project identity\nRoot: " + root.string() +
                               "\n\n### Repository tree (depth 2)\n"
                               ".github/\n  ci.yml\nCargo.toml\nREADME.md\napp/\n  src/\nlink\npackage.json\n"
                               "src/\n  App.tsx\n  main.ts\n\n"
                               "### Manifests\npackage.json: version=1.2.3\n"
                               "Cargo.toml: [package] | name = \"x\" |  | version = \"0.1.0\" | edition = \"2021\" | "
                               "[dependencies]\n\n"
                               "### README.md excerpt\n# Demo\n" +
                               std::string(1493, 'x') + "\n\n### Entry points\nsrc/App.tsx, src/main.ts";
  // The trailing slash given here must not show in the `Root:` line.
  EXPECT_EQ(snapshot(root.string() + "/"), expected);
  // A missing directory gives an empty text, not headings with nothing under them.
  EXPECT_EQ(snapshot(dir.path() / "absent"), "");
}

TEST(WorkspaceSnapshot, PackageJsonLines) {
  std::string twenty;
  // Writes the keys from s19 down to s00, so the expected s00 to s11 proves both the sorting and
  // the limit of twelve names.
  for (int i = 19; i >= 0; --i) twenty += fmt::format("{}\"s{:02}\": \"x\"", i == 19 ? "" : ", ", i);
  const std::string scripts12 = "scripts: s00, s01, s02, s03, s04, s05, s06, s07, s08, s09, s10, s11";
  struct Case {
    const char* name;
    std::string package;
    std::string lines;  // the Manifests section's lines, "" for no section
  };
  // Fields appear as name, version, description whatever their order in the file, and unknown keys
  // are ignored. Values that aren't strings are skipped rather than converted. A file that is too
  // long or isn't JSON gives no line at all, so no part of it is read.
  const std::vector<Case> cases = {
      {"only a version", R"({"version": "2"})", "package.json: version=2"},
      {"all three, in order", R"({"description": "d", "version": "1", "name": "n", "x": "y"})",
       "package.json: name=n; version=1; description=d"},
      {"twenty scripts", "{\"scripts\": {" + twenty + "}}", scripts12},
      {"empty scripts", R"({"name": "n", "scripts": {}})", "package.json: name=n"},
      {"not strings", R"({"name": 3, "version": null})", ""},
      {"over 8000 characters", R"({"name": "n", "pad": ")" + std::string(8000, 'p') + "\"}", ""},
      {"not json", "{name", ""},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    dir.write("package.json", c.package);
    const std::string text = snapshot(dir.path());
    const auto at = text.find("### Manifests\n");
    // Skips the 14 characters of the heading and its line break and takes the rest of the text.
    // That works because the directory holds just package.json, so no later section follows.
    EXPECT_EQ(at == std::string::npos ? "" : text.substr(at + 14), c.lines) << c.name;
  }
}

TEST(WorkspaceSnapshot, TheTreeStopsAtOneHundredTwentyEntries) {
  // 120 files fill the limit exactly and must not bring the note; 300 go over it.
  for (const int files : {120, 300}) {
    testing::TempDir dir;
    for (int i = 0; i < files; ++i) dir.write(fmt::format("f{:03}.txt", i), "");
    const std::string text = snapshot(dir.path());
    const auto lines = split_lines(text);
    // File names are the lines that start with `f`; the headings, the `Root:` line and the
    // truncation note don't.
    const std::size_t entries = static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [](std::string_view l) { return l.starts_with("f"); }));
    EXPECT_EQ(entries, 120u) << files;
    // Comparing with `files == 300` checks both sides in one line: the note is there for 300 files
    // and absent for 120. It also fixes which entries survive, f000 to f119.
    EXPECT_EQ(text.ends_with("f119.txt\n... (truncated at 120 entries)"), files == 300)
        << text.substr(text.size() - 60);
    EXPECT_EQ(text.ends_with("f119.txt"), files == 120);
  }
}

// Counts the index scans and holds each one until released.
struct HeldScans {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool released = false;
  // The hook keeps a pointer to this object, so it has to be removed before the object is gone.
  HeldScans() {
    set_repo_scan_hook_for_tests([this](std::string_view) {
      std::unique_lock lock(mutex);
      ++started;
      changed.notify_all();
      // Waiting gives up the mutex, so `release()` and `count()` can still take it while a scan is
      // held. `released` never goes back to false, so scans that start after the release pass
      // straight through.
      changed.wait(lock, [this] { return released; });
    });
  }
  // Releases first, so a scan isn't left hanging when a test ends early at a failed ASSERT.
  ~HeldScans() {
    release();
    set_repo_scan_hook_for_tests(nullptr);
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  // Gives up after ten seconds and returns false, so a build that never starts fails the test
  // instead of blocking it.
  bool wait_started(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return started >= count; });
  }
  int count() {
    std::lock_guard lock(mutex);
    return started;
  }
};

TEST(WorkspaceSnapshot, TheRepoMapComesFromOneBackgroundBuildNeverWaitedFor) {
  testing::TempDir dir;
  dir.write("src/main.ts", "import { util } from './util';\nexport function main() { util(); }\n");
  dir.write("src/util.ts", "export function util() {}\n");
  const std::string root = dir.path().string();
  ContextCache caches;
  auto index_cache = std::make_shared<RepoIndexCache>();
  // Declared last and so destroyed first, which frees a held scan before the caches go away.
  HeldScans scans;

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(build_workspace_snapshot_text(caches, index_cache, root).find("### Repo map"), std::string::npos);
  // From here on a scan is known to be held, so the ten rounds below really run during an
  // unfinished build.
  ASSERT_TRUE(scans.wait_started(1));
  for (int i = 0; i < 10; ++i) {
    // Without this the cached snapshot would be returned and the code that could start another
    // build wouldn't be reached.
    invalidate_context_cache(caches, root);
    EXPECT_EQ(build_workspace_snapshot_text(caches, index_cache, root).find("### Repo map"), std::string::npos);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "a held scan delayed a snapshot";
  // Gives a wrongly started second scan time to reach the hook and be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(scans.count(), 1) << "a second build started while the first ran";

  scans.release();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The release only lets the scan continue, and the index turns up some time later. The loop also
  // ends at the deadline, so the ASSERT after it tells the two outcomes apart.
  while (!peek_repo_index(*index_cache, root) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(peek_repo_index(*index_cache, root));
  // A finished index doesn't refresh a snapshot on its own; the map appears after the next
  // invalidation.
  EXPECT_EQ(build_workspace_snapshot_text(caches, index_cache, root).find("### Repo map"), std::string::npos)
      << "the cached snapshot is answered until it is invalidated";
  invalidate_context_cache(caches, root);
  const std::string text = build_workspace_snapshot_text(caches, index_cache, root);
  const auto at = text.find("\n\n### Repo map\n");
  ASSERT_NE(at, std::string::npos) << text;
  // Searches from the map's heading, because `src/main.ts` can already stand among the entry
  // points.
  EXPECT_NE(text.find("src/main.ts", at), std::string::npos);
}

TEST(PromptMatches, TermsInOrderAndNothingForStopWordsAlone) {
  testing::TempDir dir;
  dir.write("src/parser.rs", "struct ParserState {}\n// refactor later\nfn errors() {}\n");
  const std::string text =
      build_prompt_matches_section(dir.path().string(), "refactor the ParserState struct and fix parser errors");
  // Cut before the first hit line, so only the heading, the file and its terms are compared. The
  // terms aren't in prompt order: ParserState has 11 letters, refactor 8, and the three with 6
  // follow alphabetically. `the`, `and` and `fix` are dropped.
  EXPECT_EQ(text.substr(0, text.find("\n    L")),
            "### Prompt matches\nFiles in this workspace that mention terms from the user's prompt:\n"
            "- src/parser.rs (matches: ParserState, refactor, errors, parser, struct)");
  // With no usable term the section is empty, heading included.
  for (const char* prompt : {"the and fix 12345 to be a 42", "   ", "é ü ñ"})
    EXPECT_EQ(build_prompt_matches_section(dir.path().string(), prompt), "") << prompt;
  EXPECT_EQ(build_prompt_matches_section((dir.path() / "absent").string(), "ParserState"), "");
}

TEST(PromptMatches, CapsOnFilesHitsAndBytes) {
  {
    testing::TempDir dir;
    for (int i = 0; i < 10; ++i) dir.write(fmt::format("f{}.txt", i), "zebrafish\n");
    const std::string text = build_prompt_matches_section(dir.path().string(), "zebrafish");
    const auto lines = split_lines(text);
    // Of the grep's 5 hits (one per file, whichever files it met first) 3 files are listed,
    // in path order, each with its one hit.
    ASSERT_EQ(lines.size(), 8u) << text;
    // Two heading lines come first, then pairs of a file line and its hit, so the files stand at
    // 2, 4 and 6.
    for (std::size_t i : {2u, 4u, 6u}) {
      EXPECT_TRUE(lines[i].starts_with("- f") && lines[i].ends_with(".txt (matches: zebrafish)")) << lines[i];
      EXPECT_EQ(lines[i + 1], "    L1: zebrafish");
    }
    // Which files the search meets first isn't fixed, so the test checks their order and not their
    // names.
    EXPECT_LT(lines[2], lines[4]);
    EXPECT_LT(lines[4], lines[6]);
  }
  {
    testing::TempDir dir;
    // The first line is 410 bytes long. Its hit shows 200 of them, 10 for `zebrafish ` and 190
    // `q`, with no mark at the cut.
    dir.write("a.txt", "zebrafish " + std::string(400, 'q') + "\nzebrafish\nzebrafish\nzebrafish\nzebrafish\n");
    const std::string text = build_prompt_matches_section(dir.path().string(), "zebrafish");
    const auto lines = split_lines(text);
    ASSERT_EQ(lines.size(), 7u) << "one file, 4 of its 5 hits";
    EXPECT_EQ(lines[3], "    L1: zebrafish " + std::string(190, 'q'));
  }
  {
    // Four terms in three files, every hit line 208 bytes: the tenth crosses 1,999 and ends all.
    testing::TempDir dir;
    const std::vector<std::string> terms = {"alphaterm", "bravoterm", "charlieterm", "deltaterm"};
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      std::string body;
      // Pads each line to 300 bytes, past the cut at 200. With the 8 bytes of `    L1: ` in front,
      // a hit line comes to 208.
      for (const auto& t : terms) body += t + std::string(300 - t.size(), '.') + "\n";
      dir.write(name, body);
    }
    const std::string text =
        build_prompt_matches_section(dir.path().string(), "alphaterm bravoterm charlieterm deltaterm");
    const auto lines = split_lines(text);
    const std::size_t hit_lines = static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [](std::string_view l) { return l.starts_with("    L"); }));
    // Twelve hits were possible. Counting the hit lines alone, nine make 1,872 bytes and ten make
    // 2,080.
    EXPECT_EQ(hit_lines, 10u);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("    L")) << lines.back();
    // The line that crosses the limit is kept whole, not cut in the middle.
    EXPECT_EQ(lines.back().size(), 208u);
  }
}

}  // namespace
}  // namespace torvanel::harness
