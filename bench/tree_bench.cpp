// The file tree's listing of a large folder of the kernel corpus, with and without git
// decorations, next to the outside tools doing the same: `ls -la` for the listing, and
// `ls -la` + `git check-ignore --stdin` for the decorated one. The outside tools pay a process
// start each run (BM_ProcessStart); BM_TorvanelCall pays ours, through the real dispatcher.
//
// The corpus (bench/corpus.sh) is copied once as hard links into build/bench/tree/linux and
// made a git repository there (no commit: the ignore rules alone decide). Folders:
//   dts    arch/arm/boot/dts, 2,545 entries, three .gitignore files above it
//   bpf    tools/testing/selftests/bpf, 120 entries, a long .gitignore of its own
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/process.hpp"
#include "modules/fs/tree.hpp"
#include "modules/ignore/ignore.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace torvanel;

std::string quoted(const stdfs::path& p) { return "'" + p.string() + "'"; }

bool shell(const std::string& script) {
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", script};
  auto out = run_process(spec);
  return out && out->exit_code == 0;
}

// The git copy of the corpus, made on first use; empty when the corpus is missing.
const stdfs::path& kernel_repo() {
  static const stdfs::path repo = []() -> stdfs::path {
    const char* env = std::getenv("TORVANEL_CORPUS");
    const stdfs::path corpus =
        env && *env ? stdfs::path(env) : stdfs::path(TORVANEL_BUILD_DIR) / "corpus/linux-source-6.1";
    const stdfs::path copy = stdfs::path(TORVANEL_BUILD_DIR) / "bench/tree/linux";
    if (stdfs::exists(copy / ".git")) return copy;
    if (!stdfs::is_directory(corpus)) return {};
    stdfs::remove_all(copy);
    stdfs::create_directories(copy.parent_path());
    // Debian's packaging adds "/*" to the top .gitignore, which would make every entry
    // ignored by way of its top folder; the copy drops it so that the rules are really
    // evaluated (sed replaces the file, so the corpus keeps its own).
    if (!shell("cp -al " + quoted(corpus) + " " + quoted(copy) + " && git -C " + quoted(copy) + " init -q && sed -i " +
               "'/^\\/\\*$/d; /^!\\/debian\\/$/d' " + quoted(copy / ".gitignore")))
      return {};
    return copy;
  }();
  return repo;
}

stdfs::path folder(benchmark::State& state, const char* relative) {
  const auto& repo = kernel_repo();
  if (repo.empty()) {
    state.SkipWithError("no corpus: run bench/corpus.sh first");
    return {};
  }
  return repo / relative;
}

void read_dir(benchmark::State& state, const char* relative, bool decorations) {
  const auto dir = folder(state, relative);
  if (dir.empty()) return;
  std::size_t ignored = 0, entries = 0;
  for (auto _ : state) {
    auto listing = fs::read_tree_dir(dir, true, decorations);
    if (!listing) {
      state.SkipWithError(listing.error().c_str());
      return;
    }
    entries = listing->size();
    ignored = 0;
    for (const auto& e : *listing) ignored += e.gitignored;
    benchmark::DoNotOptimize(listing);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["ignored"] = static_cast<double>(ignored);
}
void BM_ReadDirGitDecorations(benchmark::State& state, const char* relative) { read_dir(state, relative, true); }
void BM_ReadDirPlain(benchmark::State& state, const char* relative) { read_dir(state, relative, false); }

void BM_ListSubdirs(benchmark::State& state, const char* relative) {
  const auto dir = folder(state, relative);
  if (dir.empty()) return;
  for (auto _ : state) benchmark::DoNotOptimize(fs::read_subdir_names(dir, true));
}

// The ignore engine alone: the rules of the folder loaded once, then a verdict per entry.
void BM_IgnoreVerdicts(benchmark::State& state, const char* relative) {
  const auto dir = folder(state, relative);
  if (dir.empty()) return;
  std::vector<std::pair<std::string, bool>> entries;
  for (const auto& e : stdfs::directory_iterator(dir)) entries.emplace_back(e.path().filename(), e.is_directory());
  ignore::IgnoreOptions options;
  options.excluded_root_hides_all = true;
  const auto rules = ignore::DirRules::for_root(dir, options);
  for (auto _ : state)
    for (const auto& [name, is_dir] : entries) benchmark::DoNotOptimize(rules->verdict(name, is_dir));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries.size()));
}

// Finding the repository and loading every ignore file and setting that applies to the folder.
void BM_IgnoreSetup(benchmark::State& state, const char* relative) {
  const auto dir = folder(state, relative);
  if (dir.empty()) return;
  ignore::IgnoreOptions options;
  options.excluded_root_hides_all = true;
  for (auto _ : state) benchmark::DoNotOptimize(ignore::DirRules::for_root(dir, options));
}

void run_shell(benchmark::State& state, const std::string& script) {
  for (auto _ : state)
    if (!shell(script)) state.SkipWithError("the outside tool failed");
}

void BM_LsLa(benchmark::State& state, const char* relative) {
  const auto dir = folder(state, relative);
  if (!dir.empty()) run_shell(state, "ls -la " + quoted(dir) + " > /dev/null");
}

void BM_LsLaAndGitCheckIgnore(benchmark::State& state, const char* relative) {
  const auto dir = folder(state, relative);
  if (dir.empty()) return;
  run_shell(state, "cd " + quoted(dir) +
                       " && ls -la > /dev/null && ls -A | git check-ignore --no-index --stdin > /dev/null; true");
}

void BM_TorvanelCall(benchmark::State& state, const char* relative) {
  const auto dir = folder(state, relative);
  if (dir.empty()) return;
  const std::string args = R"({"path":")" + dir.string() + R"(","showHidden":true,"gitDecorations":true})";
  run_shell(state,
            quoted(stdfs::path(TORVANEL_BUILD_DIR) / "torvanel-call") + " fs_read_dir '" + args + "' > /dev/null");
}

void BM_ProcessStart(benchmark::State& state) { run_shell(state, "true"); }

}  // namespace

#define TREE_BENCH(fn)                                                                           \
  BENCHMARK_CAPTURE(fn, dts, "arch/arm/boot/dts")->Unit(benchmark::kMicrosecond)->UseRealTime(); \
  BENCHMARK_CAPTURE(fn, bpf, "tools/testing/selftests/bpf")->Unit(benchmark::kMicrosecond)->UseRealTime()
TREE_BENCH(BM_ReadDirGitDecorations);
TREE_BENCH(BM_ReadDirPlain);
TREE_BENCH(BM_ListSubdirs);
TREE_BENCH(BM_IgnoreVerdicts);
TREE_BENCH(BM_IgnoreSetup);
TREE_BENCH(BM_LsLa);
TREE_BENCH(BM_LsLaAndGitCheckIgnore);
TREE_BENCH(BM_TorvanelCall);
BENCHMARK(BM_ProcessStart)->Unit(benchmark::kMicrosecond)->UseRealTime();
