// The agent's file tools on their heavy paths, each beside an outside tool in the same run:
//   - find_by_name "*.rs" over the kernel corpus (a whole walk: fewer hits than the limit)
//     against `rg --files -g '*.rs'` (target ratio <= 2);
//   - the revision of a 10 MiB file against `sha256sum`;
//   - apply_patch of a 200-file change against `git apply` of the same change as a diff;
//   - the edit engine's line strategies on a 10 MiB file, in the worst case (no exact match,
//     every window compared).
//   bench/corpus.sh build && build/bench/file_tools_bench [BUILD_DIR]
// The corpus is the searches' shared copy (bench/search/linux under the build folder); without a
// build folder the find_by_name comparison is left out.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

#include "bench_timing.hpp"
#include "core/sha256.hpp"
#include "modules/harness/patch/edit_engine.hpp"
#include "modules/harness/tools/dispatcher.hpp"

namespace {

namespace fs = std::filesystem;
using namespace torvanel;
using torvanel::bench::Clock;

harness::ToolCallContext context(const fs::path& root) {
  harness::ToolCallContext ctx;
  ctx.workspace_root = root.string();
  ctx.sandbox_mode = harness::SandboxMode::DangerFullAccess;
  return ctx;
}

void find_by_name(const fs::path& build) {
  const fs::path corpus = bench::search_corpus_copy(build);
  auto ctx = context(corpus);
  std::vector<double> ours, rg;
  std::size_t hits = 0;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    auto r = harness::dispatch_tool("b", "find_by_name", {{"pattern", "*.rs"}, {"max_results", 300}}, ctx, start);
    ours.push_back(bench::ms_since(start));
    hits = r.success ? r.result["hits"].size() : 0;
    start = Clock::now();
    bench::setup("rg --files -g '*.rs' " + bench::quoted(corpus) + " > /dev/null");
    rg.push_back(bench::ms_since(start));
  }
  std::printf("find_by_name *.rs: %zu hits, median %.0f ms; rg --files -g %.0f ms; ratio %.2f\n", hits,
              bench::median(ours), bench::median(rg), bench::median(ours) / bench::median(rg));
}

void revision(const fs::path& dir) {
  const fs::path file = dir / "ten.bin";
  bench::setup("head -c 10485760 /dev/urandom > " + bench::quoted(file));
  std::string bytes(10485760, '\0');
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::exit(1);
  std::fclose(f);
  auto start = Clock::now();
  const std::string ours = sha256_hex(bytes);
  const double ms = bench::ms_since(start);
  start = Clock::now();
  bench::setup("sha256sum " + bench::quoted(file) + " > /dev/null");
  std::printf("revision of 10 MiB: %.1f ms; sha256sum %.1f ms (%s...)\n", ms, bench::ms_since(start),
              ours.substr(0, 8).c_str());
}

void patch(const fs::path& dir) {
  constexpr int kFiles = 200;
  const fs::path ours_dir = dir / "ours", git_dir = dir / "git";
  std::string patch = "*** Begin Patch\n", diff;
  for (const fs::path& root : {ours_dir, git_dir}) {
    fs::create_directories(root);
    for (int i = 0; i < kFiles; ++i) {
      std::string body;
      for (int line = 0; line < 200; ++line)
        body += "line " + std::to_string(line) + " of file " + std::to_string(i) + "\n";
      std::FILE* f = std::fopen((root / ("f" + std::to_string(i) + ".txt")).c_str(), "wb");
      std::fwrite(body.data(), 1, body.size(), f);
      std::fclose(f);
    }
  }
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt", n = std::to_string(i);
    patch += "*** Update File: " + name + "\n@@\n line 99 of file " + n + "\n-line 100 of file " + n +
             "\n+changed 100 of file " + n + "\n line 101 of file " + n + "\n";
    diff += "--- a/" + name + "\n+++ b/" + name + "\n@@ -100,3 +100,3 @@\n line 99 of file " + n +
            "\n-line 100 of file " + n + "\n+changed 100 of file " + n + "\n line 101 of file " + n + "\n";
  }
  patch += "*** End Patch\n";
  std::FILE* f = std::fopen((dir / "change.diff").c_str(), "wb");
  std::fwrite(diff.data(), 1, diff.size(), f);
  std::fclose(f);

  auto ctx = context(ours_dir);
  auto start = Clock::now();
  auto r = harness::dispatch_tool("b", "apply_patch", {{"patch", patch}}, ctx, start);
  const double ours = bench::ms_since(start);
  if (!r.success) {
    std::fprintf(stderr, "apply_patch: %s\n", r.error.value_or("").c_str());
    std::exit(1);
  }
  start = Clock::now();
  bench::setup("cd " + bench::quoted(git_dir) + " && git apply " + bench::quoted(dir / "change.diff"));
  const double git = bench::ms_since(start);
  std::printf("apply_patch of %d files: %.0f ms; git apply %.0f ms; ratio %.2f\n", kFiles, ours, git, ours / git);
}

void edit_engine() {
  // 10 MiB of "    same line\n" and, at the very end, the quoted block with other spacing.
  std::string text;
  while (text.size() < 10 * 1024 * 1024) text += "    same line\n";
  text += "    target one\n    target two\n";
  auto start = Clock::now();
  auto out = harness::apply_exact_edit(text, "target one  \ntarget two", "done", false);
  const double trimmed = bench::ms_since(start);
  start = Clock::now();
  auto missing = harness::apply_exact_edit(text, "no such\nblock", "x", false);
  const double none = bench::ms_since(start);
  std::printf("edit engine on 10 MiB: line_trimmed hit %.0f ms (%s); both line strategies, no hit %.0f ms (%s)\n",
              trimmed, std::holds_alternative<harness::EditResult>(out) ? "ok" : "failed", none,
              std::holds_alternative<harness::EditError>(missing) ? "NOT_FOUND" : "?");
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "torvanel-file-tools-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  if (argc > 1) find_by_name(fs::absolute(argv[1]));
  revision(dir);
  patch(dir);
  edit_engine();
  fs::remove_all(dir);
  return 0;
}
