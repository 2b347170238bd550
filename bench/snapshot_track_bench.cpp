// git_snapshot_track on a generated tree against raw git doing the same job by hand, in the
// same run: "git add -A && git commit" into a bare repository of its own that borrows the
// same work tree. Both start from nothing (the first snapshot) and then record a tree where
// a few files changed (the incremental snapshot, once per chat message).
//
//   build/bench/snapshot_track_bench [--runs N] [--files N] [--changed N]
//
// The tree is made once under build/bench-data/snapshot-<N>; the snapshot cache lives in a
// private HOME beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "core/process.hpp"
#include "modules/snapshot/cache_layout.hpp"
#include "modules/snapshot/track.hpp"

namespace {

namespace fs = std::filesystem;
using namespace torvanel;
using namespace torvanel::bench;

fs::path generated_tree(const fs::path& data, int files) {
  fs::path tree = data / fmt::format("snapshot-{}", files) / "work";
  if (fs::exists(tree / ".ready")) return tree;
  fs::remove_all(tree);
  for (int i = 0; i < files; ++i) {
    fs::path dir = tree / fmt::format("pkg{:02}", i / 5000) / fmt::format("mod{:03}", i / 100 % 50);
    if (i % 100 == 0) fs::create_directories(dir);
    std::ofstream(dir / fmt::format("file-{:05}.ts", i)) << "export const value" << i << " = " << i << ";\n";
  }
  std::ofstream(tree / ".ready");
  return tree;
}

// Rewrites `count` files spread over the tree; `round` makes each round's content new.
void touch_files(const fs::path& tree, int files, int count, int round) {
  for (int k = 0; k < count; ++k) {
    const int i = static_cast<int>((static_cast<long long>(k) * files) / count);
    fs::path file = tree / fmt::format("pkg{:02}", i / 5000) / fmt::format("mod{:03}", i / 100 % 50) /
                    fmt::format("file-{:05}.ts", i);
    std::ofstream(file, std::ios::trunc) << "export const value" << i << " = " << round << ";\n";
  }
}

bool raw_git(const fs::path& repo, const fs::path& tree, std::vector<std::string> args) {
  ProcessSpec spec;
  spec.argv = {"git",       "-c",          "user.name=bench", "-c",         "user.email=bench@example.invalid",
               "--git-dir", repo.string(), "--work-tree",     tree.string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = tree;
  spec.env.remove_git_location();
  auto run = run_process(spec);
  if (!run || run->exit_code != 0) {
    std::fprintf(stderr, "raw git %s failed: %s\n", args.front().c_str(), run ? run->err.c_str() : run.error().c_str());
    return false;
  }
  return true;
}

double raw_snapshot_ms(const fs::path& repo, const fs::path& tree) {
  auto start = Clock::now();
  raw_git(repo, tree, {"add", "-A"});
  raw_git(repo, tree, {"commit", "-q", "--allow-empty", "--no-gpg-sign", "-m", "bench"});
  return ms_since(start);
}

double our_snapshot_ms(const fs::path& tree) {
  auto start = Clock::now();
  auto id = snapshot::track_snapshot(tree.string());
  double ms = ms_since(start);
  if (!id) std::fprintf(stderr, "git_snapshot_track failed: %s\n", id.error().c_str());
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  int files = 50000;
  int changed = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--runs") runs = std::atoi(argv[i + 1]);
    else if (flag == "--files") files = std::atoi(argv[i + 1]);
    else if (flag == "--changed") changed = std::atoi(argv[i + 1]);
  }
  const fs::path data = fs::path(TORVANEL_BUILD_DIR) / "bench-data";
  const fs::path tree = generated_tree(data, files);
  const fs::path home = data / fmt::format("snapshot-{}", files) / "home";
  const fs::path raw_repo = data / fmt::format("snapshot-{}", files) / "raw.git";
  std::error_code ec;
  fs::remove_all(home, ec);
  fs::remove_all(raw_repo, ec);
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  isolate_git_config();
  // Warm the file-system cache for both sides.
  for (const auto& entry : fs::recursive_directory_iterator(tree)) (void)entry.status();

  if (std::system(("git init -q --bare '" + raw_repo.string() + "'").c_str()) != 0) return 1;
  const double raw_first = raw_snapshot_ms(raw_repo, tree);
  const double our_first = our_snapshot_ms(tree);

  std::vector<double> raw_next, our_next, raw_same, our_same;
  for (int round = 0; round < runs; ++round) {
    touch_files(tree, files, changed, round);
    raw_next.push_back(raw_snapshot_ms(raw_repo, tree));
    our_next.push_back(our_snapshot_ms(tree));
    raw_same.push_back(raw_snapshot_ms(raw_repo, tree));
    our_same.push_back(our_snapshot_ms(tree));
  }
  const double rn = median(raw_next), on = median(our_next), rs = median(raw_same), os = median(our_same);
  std::printf("%d files, %d changed per incremental snapshot, %d runs\n", files, changed, runs);
  std::printf("  first snapshot       raw %9.1f ms   git_snapshot_track %9.1f ms   ratio %.2f\n", raw_first, our_first,
              our_first / raw_first);
  std::printf("  incremental          raw %9.1f ms   git_snapshot_track %9.1f ms   ratio %.2f\n", rn, on, on / rn);
  std::printf("  nothing changed      raw %9.1f ms   git_snapshot_track %9.1f ms   ratio %.2f\n", rs, os, os / rs);
  // A background "gc --auto" that a commit started may still be writing here.
  fs::remove_all(home, ec);
  fs::remove_all(raw_repo, ec);
  return 0;
}
