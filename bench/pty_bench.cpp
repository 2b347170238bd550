// Terminal output throughput and keystroke echo latency through our terminal path, against
// outside yardsticks in the same run:
//   throughput: `cat` of a text file through pty_open -> onData, against
//               `script -qfc 'cat FILE' /dev/null > /dev/null`;
//   echo:       pty_write of one key -> its echo on onData, against a bare pseudo-terminal
//               loop (write one byte to the controlling side, read its echo back);
//   echo while searching: the same keys while `fs_search` calls walk a large tree back to
//               back, both delivered on one dispatching thread as the window host does.
//
//   build/bench/pty_bench [--mib N] [--runs N] [--keys N] [--tree DIR]
//
// The file (N MiB of 100-byte text lines, default 256) is made once under build/bench-data.
// The searched tree is DIR (the kernel corpus of bench/corpus.sh; outside this repository, or
// the repository's ignore rules hide it from the search), else a generated tree of 50,000
// files under the temporary folder.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "host/gtk/ipc_thread.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/pty/pty_state.hpp"
#include "modules/workspace/registry.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace torvanel;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

fs::path data_file(int mib) {
  const fs::path dir = fs::path(TORVANEL_BUILD_DIR) / "bench-data";
  fs::create_directories(dir);
  const fs::path file = dir / fmt::format("pty-{}m.txt", mib);
  const std::uintmax_t size = std::uintmax_t(mib) << 20;
  std::error_code ec;
  if (fs::file_size(file, ec) == size) return file;
  std::ofstream out(file, std::ios::binary);
  std::string line;
  std::uint64_t seed = 88172645463325252ull;
  for (std::uintmax_t written = 0; written < size; written += line.size()) {
    line.clear();
    for (int i = 0; i < 99; ++i) {
      seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
      line += static_cast<char>(' ' + seed % 95);
    }
    line += '\n';
    if (written + line.size() > size) line.resize(size - written);
    out << line;
  }
  return file;
}

fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Our terminal path behind the headless host, as the front end drives it.
class Terminals {
 public:
  Terminals() : dispatcher_(app::command_table()) {
    ctx_.host = &host_;
    ctx_.runtime = &Runtime::shared();
    (void)ctx_.states.manage(state_);
    (void)ctx_.states.manage(std::make_shared<workspace::WorkspaceRegistry>());
    host_.set_channel_sink([this](const std::string&, std::uint64_t, const host::ChannelPayload& payload) {
      std::lock_guard lock(mutex_);
      if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&payload)) received_ += bytes->size();
      else exited_ = true;
      changed_.notify_all();
    });
  }

  // Opens a terminal whose shell is `shell` (through $SHELL); answers its id.
  std::uint32_t open(const fs::path& shell) {
    ::setenv("SHELL", shell.c_str(), 1);
    {
      std::lock_guard lock(mutex_);
      received_ = 0;
      exited_ = false;
    }
    json args{
        {"cols", 120}, {"rows", 40}, {"onData", host::channel_reference(1)}, {"onExit", host::channel_reference(2)}};
    return call("pty_open", std::move(args)).get<std::uint32_t>();
  }
  void type(std::uint32_t id, std::string_view bytes) {
    host::Invocation inv;
    inv.command = "pty_write";
    inv.ctx = &ctx_;
    inv.payload =
        host::RawBody{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), {{"x-pty-id", std::to_string(id)}}};
    run(std::move(inv));
  }
  void close(std::uint32_t id) { call("pty_close", {{"id", id}}); }
  // One call by name with JSON arguments; exits the bench on an error answer.
  json call(std::string_view command, json args) {
    return run(host::Invocation(std::string(command), std::move(args), &ctx_, nullptr));
  }
  std::uint64_t wait_received(std::uint64_t at_least) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return received_ >= at_least || exited_; });
    return received_;
  }
  std::uint64_t wait_exit() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return exited_; });
    return received_;
  }

 private:
  json run(host::Invocation inv) {
    const std::string command = inv.command;
    auto promise = std::make_shared<std::promise<host::Answer>>();
    auto future = promise->get_future();
    inv.responder = std::make_shared<host::Responder>([promise](host::Answer a) { promise->set_value(std::move(a)); });
    ipc_.post([this, inv = std::move(inv)]() mutable {
      if (!dispatcher_.dispatch(inv)) inv.respond(fail("not found"));
    });
    auto answer = future.get();
    if (!answer) {
      fmt::print(stderr, "pty_bench: {} failed: {}\n", command, answer.error());
      std::exit(1);
    }
    return json(*answer);
  }

  host::HeadlessHost host_;
  host::AppContext ctx_;
  app::Dispatcher dispatcher_;
  std::shared_ptr<pty::PtyState> state_ = std::make_shared<pty::PtyState>();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t received_ = 0;
  bool exited_ = false;
  // The window host's IPC thread: every call dispatched on one thread, in arrival order.
  host::gtk::IpcThread ipc_;
};

// A tree of 50,000 small files in 500 folders, made once outside any repository (a tree
// under our own build folder is ignored by the search's gitignore rules).
fs::path generated_tree() {
  const fs::path root = fs::temp_directory_path() / "torvanel-bench-tree-50k";
  const fs::path done = root / ".complete";
  if (fs::exists(done)) return root;
  fs::remove_all(root);
  for (int d = 0; d < 500; ++d) {
    const fs::path dir = root / fmt::format("dir{:03}", d) / "src";
    fs::create_directories(dir);
    for (int f = 0; f < 100; ++f) std::ofstream(dir / fmt::format("file_{:03}_{:03}.c", d, f)) << "x\n";
  }
  std::ofstream(done) << "";
  return root;
}

// Runs `fs_search` over `tree` back to back on the terminals' dispatching thread until
// stopped; counts the searches that answered.
class SearchLoad {
 public:
  SearchLoad(Terminals& terminals, fs::path tree)
      : thread_([this, &terminals, tree = std::move(tree)] {
          while (!stop_.load()) {
            terminals.call("fs_search", {{"root", tree.string()}, {"query", "main"}, {"limit", 200}});
            done_.fetch_add(1);
          }
        }) {}
  ~SearchLoad() {
    stop_ = true;
    thread_.join();
  }
  int done() const { return done_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> done_{0};
  std::thread thread_;
};

double script_seconds(const fs::path& file) {
  ProcessSpec spec;
  spec.argv = {"sh", "-c", fmt::format("script -qfc 'cat {}' /dev/null > /dev/null", file.string())};
  const auto start = Clock::now();
  auto run = run_process(spec);
  if (!run || run->exit_code != 0) {
    fmt::print(stderr, "pty_bench: script failed\n");
    std::exit(1);
  }
  return seconds_since(start);
}

double ours_seconds(Terminals& terminals, const fs::path& cat_script, std::uint64_t expected_min) {
  const auto start = Clock::now();
  terminals.open(cat_script);
  const std::uint64_t received = terminals.wait_exit();
  const double elapsed = seconds_since(start);
  if (received < expected_min) fmt::print(stderr, "pty_bench: only {} of {} bytes arrived\n", received, expected_min);
  return elapsed;
}

struct Percentiles {
  double p50_us, p99_us;
};

Percentiles percentiles(std::vector<double> samples_us) {
  std::sort(samples_us.begin(), samples_us.end());
  auto at = [&](double q) { return samples_us[std::min(samples_us.size() - 1, std::size_t(q * samples_us.size()))]; };
  return {at(0.50), at(0.99)};
}

Percentiles ours_echo(Terminals& terminals, const fs::path& sink_script, int keys) {
  const std::uint32_t id = terminals.open(sink_script);
  std::uint64_t seen = 0;
  std::vector<double> samples;
  // Wait until cat reads the terminal (the first key may arrive before it).
  terminals.type(id, "x");
  seen = terminals.wait_received(1);
  for (int i = 0; i < keys; ++i) {
    const bool line_end = i % 64 == 63;
    const auto start = Clock::now();
    terminals.type(id, line_end ? "\n" : "a");
    seen = terminals.wait_received(seen + (line_end ? 2 : 1));
    if (!line_end) samples.push_back(seconds_since(start) * 1e6);
  }
  terminals.close(id);
  terminals.wait_exit();
  return percentiles(samples);
}

Percentiles bare_echo(int keys) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ::grantpt(master);
  ::unlockpt(master);
  char name[128];
  ::ptsname_r(master, name, sizeof name);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, name, O_RDWR, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>("cat"), nullptr};
  ::posix_spawnp(&pid, "cat", &actions, &attr, argv, environ);
  char buf[256];
  auto echo = [&](char key, std::size_t expect) {
    ssize_t w = ::write(master, &key, 1);
    (void)w;
    std::size_t got = 0;
    while (got < expect) {
      pollfd p{master, POLLIN, 0};
      ::poll(&p, 1, -1);
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  };
  std::vector<double> samples;
  echo('x', 1);
  for (int i = 0; i < keys; ++i) {
    const bool line_end = i % 64 == 63;
    const auto start = Clock::now();
    echo(line_end ? '\n' : 'a', line_end ? 2 : 1);
    if (!line_end) samples.push_back(seconds_since(start) * 1e6);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  return percentiles(samples);
}

}  // namespace

int main(int argc, char** argv) {
  int mib = 256, runs = 3, keys = 1000;
  fs::path tree;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--mib") mib = std::atoi(argv[i + 1]);
    else if (flag == "--runs") runs = std::atoi(argv[i + 1]);
    else if (flag == "--keys") keys = std::atoi(argv[i + 1]);
    else if (flag == "--tree") tree = argv[i + 1];
  }
  if (tree.empty()) tree = generated_tree();
  const fs::path file = data_file(mib);
  const double mb = double(fs::file_size(file)) / 1e6;
  const fs::path scripts = fs::path(TORVANEL_BUILD_DIR) / "bench-data";
  const fs::path cat_script = write_script(scripts, "pty-cat.sh", "exec cat '" + file.string() + "'");
  const fs::path sink_script = write_script(scripts, "pty-sink.sh", "exec cat > /dev/null");
  ::setenv("HOME", scripts.c_str(), 1);

  Terminals terminals;
  // The file's lines end in LF; the terminal writes CR LF, as for script.
  const std::uint64_t expected = fs::file_size(file);
  double best_ours = 1e9, best_script = 1e9;
  for (int r = 0; r < runs; ++r) {
    best_script = std::min(best_script, script_seconds(file));
    best_ours = std::min(best_ours, ours_seconds(terminals, cat_script, expected));
  }
  fmt::print("throughput, cat of {:.0f} MB (best of {}):\n", mb, runs);
  fmt::print("  pty_open -> onData   {:8.1f} MB/s\n", mb / best_ours);
  fmt::print("  script -qfc          {:8.1f} MB/s\n", mb / best_script);
  fmt::print("  ratio ours/script    {:8.2f}\n", best_script / best_ours);

  const Percentiles ours = ours_echo(terminals, sink_script, keys);
  const Percentiles bare = bare_echo(keys);
  fmt::print("keystroke echo latency ({} keys):\n", keys);
  fmt::print("  pty_write -> onData  p50 {:8.1f} us   p99 {:8.1f} us\n", ours.p50_us, ours.p99_us);
  fmt::print("  bare pty loop        p50 {:8.1f} us   p99 {:8.1f} us\n", bare.p50_us, bare.p99_us);

  Percentiles searching{};
  int searches = 0;
  {
    SearchLoad load(terminals, tree);
    searching = ours_echo(terminals, sink_script, keys);
    searches = load.done();
  }
  fmt::print("keystroke echo latency while fs_search walks {} ({} searches answered meanwhile):\n", tree.string(),
             searches);
  fmt::print("  pty_write -> onData  p50 {:8.1f} us   p99 {:8.1f} us\n", searching.p50_us, searching.p99_us);
  fmt::print("  p99 ratio searching/idle {:6.2f}\n", searching.p99_us / ours.p99_us);
  return 0;
}
