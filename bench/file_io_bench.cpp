// Saving and reading files the way the editor does, next to the outside tools doing the same
// work on the same files: a 10 MiB save (write, fsync, rename) against `cp` + `sync <file>`,
// and a 50 MiB read (with the text checks) against `cat`. The outside tools pay a process
// start each run, shown on its own by BM_ProcessStart. The files live in the build folder
// (a real disk), or in $TORVANEL_BENCH_DIR.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/atomic_file.hpp"
#include "core/process.hpp"
#include "modules/fs/file.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace torvanel;

constexpr std::size_t kSaveSize = 10 * 1024 * 1024;
constexpr std::size_t kReadSize = 50 * 1024 * 1024;

const stdfs::path& bench_dir() {
  static const stdfs::path dir = [] {
    const char* env = std::getenv("TORVANEL_BENCH_DIR");
    stdfs::path d = env && *env ? stdfs::path(env) : stdfs::path(TORVANEL_BUILD_DIR) / "bench" / "file_io";
    stdfs::create_directories(d);
    return d;
  }();
  return dir;
}

// Text that passes the UTF-8 check: lines of ASCII with some multi-byte characters.
std::string text_of_size(std::size_t size) {
  const std::string line = "int main() { return caf\xC3\xA9_count + \xE2\x82\xAC; } // line of source\n";
  std::string out;
  out.reserve(size);
  while (out.size() + line.size() <= size) out += line;
  out.append(size - out.size(), 'x');
  return out;
}

const stdfs::path& file_of_size(const char* name, std::size_t size) {
  static std::map<std::string, stdfs::path> made;
  auto [it, fresh] = made.try_emplace(name, bench_dir() / name);
  if (fresh) {
    std::ofstream out(it->second, std::ios::binary);
    const std::string text = text_of_size(size);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  return it->second;
}

void run_shell(benchmark::State& state, const std::string& script) {
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", script};
  auto out = run_process(spec);
  if (!out || out->exit_code != 0) state.SkipWithError("the outside tool failed");
}

void BM_SaveFile10MiB(benchmark::State& state) {
  const std::string content = text_of_size(kSaveSize);
  const stdfs::path target = bench_dir() / "save-ours.txt";
  for (auto _ : state) {
    auto mtime = fs::save_file(target, content);
    if (!mtime) state.SkipWithError(mtime.error().c_str());
    benchmark::DoNotOptimize(mtime);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSaveSize));
}

void BM_CpAndSync10MiB(benchmark::State& state) {
  const stdfs::path source = file_of_size("save-source.txt", kSaveSize);
  const stdfs::path target = bench_dir() / "save-cp.txt";
  const std::string script = "cp '" + source.string() + "' '" + target.string() + "' && sync '" + target.string() + "'";
  for (auto _ : state) run_shell(state, script);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSaveSize));
}

void BM_ReadText50MiB(benchmark::State& state) {
  const stdfs::path source = file_of_size("read-source.txt", kReadSize);
  for (auto _ : state) {
    auto read = fs::read_file_as_text(source, fs::kForcedReadLimit);
    if (!read || (*read)["kind"] != "text") state.SkipWithError("not read as text");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReadSize));
}

// The read alone, without the zero-byte and UTF-8 checks and the JSON value.
void BM_ReadBytes50MiB(benchmark::State& state) {
  const stdfs::path source = file_of_size("read-source.txt", kReadSize);
  for (auto _ : state) {
    auto read = read_file_capped(source, fs::kForcedReadLimit);
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReadSize));
}

void BM_Cat50MiB(benchmark::State& state) {
  const stdfs::path source = file_of_size("read-source.txt", kReadSize);
  const std::string script = "cat '" + source.string() + "' > /dev/null";
  for (auto _ : state) run_shell(state, script);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReadSize));
}

void BM_ProcessStart(benchmark::State& state) {
  for (auto _ : state) run_shell(state, "true");
}

}  // namespace

BENCHMARK(BM_SaveFile10MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpAndSync10MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadText50MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBytes50MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cat50MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessStart)->Unit(benchmark::kMillisecond)->UseRealTime();
