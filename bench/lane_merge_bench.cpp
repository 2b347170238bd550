// A lane's merge-back through merge_lane_back against a shell script running the same four
// git steps (add -A, diff --cached --binary BASE, apply --check -, apply -) on an identical
// lane, in the same run.
//
//   build/bench/lane_merge_bench [--runs N] [--files N] [--kernel DIR]
//
// The kernel corpus (default build/corpus/linux-source-6.1, bench/corpus.sh) is committed
// once into build/bench-data/kernel-repo. Each run makes two lanes of it, changes the same N
// files (default 2000) in both, merges one each way (which goes first alternates), and puts
// the checkout back after each.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "modules/harness/subagents/merge_back.hpp"

namespace {

namespace fs = std::filesystem;
using namespace torvanel;
using namespace torvanel::bench;

// The first `count` C files of the tree, in path order.
std::vector<fs::path> pick_files(const fs::path& repo, std::size_t count) {
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(repo); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && it->path().extension() == ".c") files.push_back(fs::relative(it->path(), repo));
  }
  std::sort(files.begin(), files.end());
  if (files.size() > count) files.resize(count);
  return files;
}

void change(const fs::path& lane, const std::vector<fs::path>& files) {
  for (const auto& file : files) std::ofstream(lane / file, std::ios::app) << "/* changed in the lane */\n";
}

void restore(const fs::path& repo) { setup("git -C " + quoted(repo) + " checkout -q -- ."); }

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::size_t count = 2000;
  fs::path build = fs::path(argv[0]).parent_path().parent_path();
  fs::path kernel = build / "corpus" / "linux-source-6.1";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--runs") runs = std::atoi(argv[i + 1]);
    else if (flag == "--files") count = static_cast<std::size_t>(std::atoll(argv[i + 1]));
    else if (flag == "--kernel") kernel = argv[i + 1];
  }
  if (!fs::is_directory(kernel)) {
    std::fprintf(stderr, "no corpus at %s: run bench/corpus.sh first\n", kernel.c_str());
    return 1;
  }
  isolate_git_config();
  const fs::path data = fs::absolute(build / "bench-data");
  ::setenv("XDG_CACHE_HOME", (data / "cache").c_str(), 1);
  const fs::path repo = committed_kernel_repo(data, kernel);
  const std::vector<fs::path> files = pick_files(repo, count);
  const fs::path patch = data / "lane-merge.patch";

  std::vector<double> ours, script;
  for (int run = 0; run < runs; ++run) {
    auto a = harness::create_lane_worktree(repo, "bench-ours");
    auto b = harness::create_lane_worktree(repo, "bench-script");
    if (!a || !b) {
      std::fprintf(stderr, "could not make the lanes\n");
      return 1;
    }
    change(a->path, files);
    change(b->path, files);

    // Which side goes first alternates, so neither always meets the colder caches.
    Result<std::uint64_t> merged = 0;
    auto time_ours = [&] {
      auto start = Clock::now();
      merged = harness::merge_lane_back(*a);
      ours.push_back(ms_since(start));
      restore(repo);
    };
    auto time_script = [&] {
      script.push_back(time_shell("set -e; cd " + quoted(b->path) + " && git add -A && git diff --cached --binary " +
                                  b->base_commit + " > " + quoted(patch) + " && cd " + quoted(repo) +
                                  " && git apply --check --whitespace=nowarn - < " + quoted(patch) +
                                  " && git apply --whitespace=nowarn - < " + quoted(patch)));
      restore(repo);
    };
    if (run % 2 == 0) {
      time_ours();
      time_script();
    } else {
      time_script();
      time_ours();
    }
    if (!merged) {
      std::fprintf(stderr, "merge-back failed: %s\n", merged.error().c_str());
      return 1;
    }
    harness::remove_lane_worktree(std::move(*a));
    harness::remove_lane_worktree(std::move(*b));
    std::printf("run %d: merge_lane_back %.1f ms (%llu lines), script %.1f ms\n", run + 1, ours.back(),
                static_cast<unsigned long long>(*merged), script.back());
  }
  fs::remove(patch);
  const double m_ours = median(ours), m_script = median(script);
  std::printf("lane merge-back of %zu files: median %.1f ms vs %.1f ms for the script: %.2fx\n", files.size(), m_ours,
              m_script, m_script > 0 ? m_ours / m_script : 0.0);
  return 0;
}
