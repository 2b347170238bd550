#pragma once
// What the benches share (the library torvanel_bench_support, linked into every bench):
// wall-clock timing, the median of a series, and the steps of their one-time set-up.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace torvanel::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The middle value (the upper one of an even count); 0 for no values.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The median wall-clock milliseconds of `runs` calls of `step`.
template <class F>
double median_ms(int runs, F&& step) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    step();
    times.push_back(ms_since(start));
  }
  return median(times);
}

// Runs a shell step of the set-up, or stops the bench.
inline void setup(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "set-up failed: %s\n", command.c_str());
    std::exit(1);
  }
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The shared corpus copied as hard links into data/kernel-repo and committed once (every
// bench that needs a kernel repository shares it).
inline std::filesystem::path committed_kernel_repo(const std::filesystem::path& data,
                                                   const std::filesystem::path& corpus) {
  std::filesystem::path repo = data / "kernel-repo";
  if (std::filesystem::exists(repo / ".git" / "ready")) return repo;
  std::filesystem::remove_all(repo);
  std::filesystem::create_directories(data);
  setup("cp -al " + quoted(corpus) + " " + quoted(repo));
  setup("cd " + quoted(repo) +
        " && git init -q && git add -A -f . && git -c user.name=b -c user.email=b@b commit -q -m corpus");
  std::ofstream(repo / ".git" / "ready");
  return repo;
}

// Wall time of a shell pipeline, output discarded.
inline double time_shell(const std::string& pipeline) {
  const std::string script = pipeline + " > /dev/null";
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) std::exit(1);
  int status = 0;
  waitpid(pid, &status, 0);
  return ms_since(start);
}

// The corpus copied once as hard links into bench/search/linux under the build folder and made
// a git repository there, so that its .gitignore files count as in a checkout (the searches'
// benches share it). Debian's packaging adds "/*" to the top .gitignore, which would ignore
// every entry by way of its top folder; the copy drops it (sed replaces the file; the corpus
// keeps its own).
inline std::filesystem::path search_corpus_copy(const std::filesystem::path& build) {
  const std::filesystem::path copy = build / "bench/search/linux";
  if (std::filesystem::exists(copy / ".git/ready")) return copy;
  const std::filesystem::path corpus = build / "corpus/linux-source-6.1";
  if (!std::filesystem::is_directory(corpus)) {
    std::fprintf(stderr, "no corpus at %s: run bench/corpus.sh %s first\n", corpus.c_str(), build.c_str());
    std::exit(1);
  }
  std::filesystem::remove_all(copy);
  std::filesystem::create_directories(copy.parent_path());
  setup("cp -al " + quoted(corpus) + " " + quoted(copy) + " && git -C " + quoted(copy) + " init -q && sed -i " +
        "'/^\\/\\*$/d; /^!\\/debian\\/$/d' " + quoted(copy / ".gitignore") + " && touch " +
        quoted(copy / ".git/ready"));
  return copy;
}

// The bench's repositories use no one's git configuration: no system file, no global one.
inline void isolate_git_config() {
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
}

}  // namespace torvanel::bench
