// git status through our command path against raw git on the same repositories in the same
// run, and the runner's overhead per call against a bare spawn of `git --version`.
//
//   build/bench/git_status_bench [--runs N] [--files N] [--kernel DIR]
//
// The repository with N untracked files is made once under build/bench-data. The kernel tree
// (default build/corpus/linux-source-6.1, the shared corpus of bench/corpus.sh) is copied as
// hard links into two repositories of its own: one committed once and timed clean, one with
// every file untracked (more output than the runner keeps). Without the corpus those rows
// are skipped.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "core/process.hpp"
#include "modules/git/availability.hpp"
#include "modules/git/repo_dir.hpp"
#include "modules/git/runner.hpp"
#include "modules/git/status.hpp"
#include "modules/workspace/registry.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace torvanel;
using namespace torvanel::bench;

fs::path untracked_repo(const fs::path& data, int files) {
  fs::path repo = data / fmt::format("untracked-{}", files);
  if (fs::exists(repo / ".ready")) return repo;
  fs::remove_all(repo);
  fs::create_directories(repo);
  setup("git -C " + quoted(repo) + " init -q");
  for (int i = 0; i < files; ++i) {
    fs::path dir = repo / fmt::format("d{:03}", i / 100);
    if (i % 100 == 0) fs::create_directories(dir);
    std::ofstream(dir / fmt::format("file-{:05}.txt", i)) << i << "\n";
  }
  std::ofstream(repo / ".ready");
  return repo;
}

// The same tree with nothing committed: every file untracked, more output than is kept.
fs::path kernel_untracked_repo(const fs::path& data, const fs::path& corpus) {
  fs::path repo = data / "kernel-untracked";
  if (fs::exists(repo / ".git" / "ready")) return repo;
  fs::remove_all(repo);
  fs::create_directories(data);
  setup("cp -al " + quoted(corpus) + " " + quoted(repo));
  // The packaged tree's top-level ignore file ignores everything at the top.
  fs::remove(repo / ".gitignore");
  setup("git -C " + quoted(repo) + " init -q");
  std::ofstream(repo / ".git" / "ready");
  return repo;
}

// Raw git: the same arguments, spawned with the same spawner, no parsing.
double raw_status_ms(const fs::path& repo) {
  ProcessSpec spec;
  spec.argv = {"git", "status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"};
  spec.cwd = repo;
  spec.stdout_cap = git::kGitOutputCap;
  auto start = Clock::now();
  auto run = run_process(spec);
  double ms = ms_since(start);
  if (!run || run->exit_code != 0) std::fprintf(stderr, "raw git status failed\n");
  return ms;
}

struct OurTimes {
  double op_ms = 0;      // repository check, availability check (cached), git run, parse
  double answer_ms = 0;  // the same, plus the answer built as JSON and written as text
};

// Our path as the command takes it.
OurTimes command_status_ms(workspace::WorkspaceRegistry& registry, const fs::path& repo, std::size_t& files,
                           bool& truncated) {
  auto start = Clock::now();
  auto dir = git::resolve_checked_repo(registry, repo.string(), workspace::WorkspaceEnv::local());
  auto status = dir ? git::git_op_status(*dir) : git::git_fail(dir.error());
  OurTimes times;
  times.op_ms = ms_since(start);
  std::string text = status ? dump_json(git::to_json(*status)) : std::string();
  times.answer_ms = ms_since(start);
  if (!status) std::fprintf(stderr, "git_status failed: %s\n", status.error().message().c_str());
  files = status ? status->changed_files.size() : 0;
  truncated = status && status->truncated;
  return times;
}

void compare_status(const std::string& name, const fs::path& repo, int runs) {
  workspace::WorkspaceRegistry registry;
  (void)workspace::workspace_registry_register(registry, repo);
  std::vector<double> op, answer, raw;
  std::size_t files = 0;
  bool truncated = false;
  raw_status_ms(repo);  // warm the file-system cache and git's index
  for (int i = 0; i < runs; ++i) {
    raw.push_back(raw_status_ms(repo));
    OurTimes t = command_status_ms(registry, repo, files, truncated);
    op.push_back(t.op_ms);
    answer.push_back(t.answer_ms);
  }
  double r = median(raw), o = median(op), a = median(answer);
  std::printf("%s (%zu entries%s)\n", name.c_str(), files, truncated ? ", truncated" : "");
  std::printf("  raw git status            %9.2f ms\n", r);
  std::printf("  git_status operation      %9.2f ms   ratio %.3f\n", o, o / r);
  std::printf("  ... with the JSON answer  %9.2f ms   ratio %.3f\n", a, a / r);
}

double bare_spawn_ms() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char arg0[] = "git", arg1[] = "--version";
  char* argv[] = {arg0, arg1, nullptr};
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "git", &actions, nullptr, argv, environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  double ms = ms_since(start);
  posix_spawn_file_actions_destroy(&actions);
  return ms;
}

void compare_runner(int runs) {
  std::vector<double> ours, bare;
  for (int i = 0; i < runs; ++i) {
    bare.push_back(bare_spawn_ms());
    auto start = Clock::now();
    auto run = git::run_git(std::nullopt, "", {"--version"});
    ours.push_back(ms_since(start));
    if (!run || !run->succeeded()) std::fprintf(stderr, "run_git failed\n");
  }
  double a = median(ours), b = median(bare);
  std::printf("git --version: run_git %.3f ms, bare posix_spawn %.3f ms, overhead %.3f ms per call\n", a, b, a - b);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  int files = 30000;
  fs::path build = TORVANEL_BUILD_DIR;
  fs::path corpus = build / "corpus" / "linux-source-6.1";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--runs") runs = std::atoi(argv[i + 1]);
    else if (flag == "--files") files = std::atoi(argv[i + 1]);
    else if (flag == "--kernel") corpus = argv[i + 1];
  }
  isolate_git_config();
  fs::path data = build / "bench-data" / "git";

  compare_runner(runs * 20);
  compare_status(fmt::format("{} untracked files", files), untracked_repo(data, files), runs);
  if (fs::is_directory(corpus)) {
    compare_status("kernel tree, committed and clean", committed_kernel_repo(data, corpus), runs);
    compare_status("kernel tree, all untracked", kernel_untracked_repo(data, corpus), runs);
  } else std::printf("kernel tree: %s not found, skipped\n", corpus.c_str());
  return 0;
}
