/*
 * Builds the application on a headless host inside the test process and gives tests ways to
 * observe it, its threads, the files being opened and other processes. A test begins with
 * start_app and passes the StartedApp on to start_peers or TurnInFlight, which work on the states
 * in its context, so it must outlive them. Daemon instead runs a program as a separate process,
 * with a reader thread collecting its output under a mutex. Waiting is done by polling through
 * eventually, so a wait gives up at its limit and says so in its result.
 */
#include "support/app_run.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <fstream>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "app/setup.hpp"
#include "core/app_dirs.hpp"
#include "core/log.hpp"
#include "modules/acp/acp_fixture.hpp"
#include "modules/acp/client/client.hpp"
#include "modules/acp/registry/registry.hpp"
#include "modules/audio/asr.hpp"
#include "modules/browser/browser_state.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/loop_driver/turn_entry.hpp"
#include "modules/lsp/session.hpp"
#include "modules/mcp/mcp_test_support.hpp"
#include "modules/mcp/registry/registry.hpp"
#include "support/run_program.hpp"

extern char** environ;

namespace torvanel::testing {

namespace fs = std::filesystem;

// The base class holds its own mutex around sink_it_, but that mutex is protected, so LogCapture
// could not lock it. Hence lines_mutex, which both the writer and the reader take.
struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::vector<std::string> lines;
  mutable std::mutex lines_mutex;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The views are copied by pointer and size because they need not end in a null character. The
    // raw payload is used, so no log pattern applies: "ready" logged at level info is stored as
    // "info ready".
    std::string line =
        std::string(spdlog::level::to_string_view(msg.level).data(), spdlog::level::to_string_view(msg.level).size()) +
        " " + std::string(msg.payload.data(), msg.payload.size());
    std::lock_guard lock(lines_mutex);
    lines.push_back(std::move(line));
  }
  void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { log::add_sink(sink_); }
LogCapture::~LogCapture() { log::remove_sink(sink_); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(sink_->lines_mutex);
  return sink_->lines;
}

// Searches a copy of the lines. Lines are only ever appended, so the index still fits a later call
// of lines().
int LogCapture::find(std::string_view text) const {
  auto all = lines();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

bool LogCapture::wait_for(std::string_view text, std::chrono::milliseconds limit) const {
  return eventually([&] { return find(text) >= 0; }, limit);
}

// Gives null when the application cannot be built. The host is constructed in its final place on
// the heap, so handing the pointer on does not move it, and set-up runs only once the application
// is stored beside it.
std::unique_ptr<StartedApp> start_app(const app::CommandLine& cl) {
  auto started = std::make_unique<StartedApp>();
  auto built = app::build_application(started->host, cl, app::LaunchFacts{});
  if (!built) return nullptr;
  started->app = std::move(*built);
  app::setup_app(started->host, started->app->ctx, cl);
  return started;
}

// Counts the sessions with an entry in the running-turns map, under its mutex; without a harness
// state the count is 0.
std::size_t running_turn_count(StartedApp& started) {
  auto harness_state = started.app->ctx.states.find<harness::HarnessState>();
  if (!harness_state) return 0;
  std::lock_guard lock(harness_state->running_turns->mutex);
  return harness_state->running_turns->by_session.size();
}

// The thread captures `this`, so the object must stay where it is until the thread ends. The
// strings are moved into the thread, and the null last argument means there is no responder.
TurnInFlight::TurnInFlight(StartedApp& started, std::string session_id, std::string provider_base) : started_(started) {
  thread_ = std::thread([this, session_id = std::move(session_id), provider_base = std::move(provider_base)] {
    host::Invocation inv("harness_start_turn",
                         json{{"request",
                               {{"sessionId", session_id},
                                {"modelId", "ollama:m1"},
                                {"messages", {{{"role", "user"}, {"content", "go on"}}}},
                                {"localSettings", {{"ollamaBaseURL", provider_base}}}}},
                              {"onEvent", host::channel_reference(7)}},
                         &started_.app->ctx, nullptr);
    (void)harness::harness_start_turn(inv);
    // Set whether the turn succeeded or failed, since its result is dropped: it means ended, not
    // succeeded.
    done_ = true;
  });
}

// Nothing here cancels the turn, so this blocks until it ends by itself; a provider that never
// answers would hold the test here.
TurnInFlight::~TurnInFlight() {
  if (thread_.joinable()) thread_.join();
}

// A multiset, so threads sharing a name are each counted. Linux keeps at most 15 characters of a
// thread name, so longer ones appear cut. A process that cannot be listed gives an empty set.
std::multiset<std::string> thread_names(pid_t pid) {
  const fs::path tasks = pid ? fs::path("/proc") / std::to_string(pid) / "task" : fs::path("/proc/self/task");
  std::multiset<std::string> names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

OpenWatch::OpenWatch(const fs::path& folder) {
  // Non-blocking, so that opened() can drain the queue and stop. The watch covers the folder's
  // direct entries, not those of its subfolders.
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0) (void)::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
}

OpenWatch::~OpenWatch() {
  if (fd_ >= 0) ::close(fd_);
}

std::set<std::string> OpenWatch::opened() {
  std::set<std::string> names;
  // The bytes are read in place as inotify_event records, which needs the buffer aligned for that
  // type.
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (char* p = buffer; p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      // A length of 0 means the event concerns the folder itself, which has no name to report.
      if (event->len > 0) names.insert(event->name);
      // Records vary in size: a 16-byte header, then `len` bytes of padded name. With len 16 for
      // "a.txt", the next record starts 32 bytes on.
      p += sizeof(inotify_event) + event->len;
    }
  }
  return names;
}

// A peer that fails to start adds a text to `failures` and the rest are still tried; only a
// missing LSP, MCP or ACP state ends the run early. `scratch` must not already hold a
// whisper-server, because copy_file throws when its target exists.
PeerStart start_peers(StartedApp& started, const std::string& marker_name, const std::string& marker,
                      const fs::path& scratch) {
  PeerStart out;
  auto failed = [&](std::string why) { out.failures.push_back(std::move(why)); };
  auto& states = started.app->ctx.states;
  auto lsp_state = states.find<lsp::LspState>();
  auto mcp_registry = states.find<mcp::McpRegistry>();
  auto acp_registry = states.find<acp::AcpRegistry>();
  if (!lsp_state || !mcp_registry || !acp_registry) {
    failed("a state is not registered");
    return out;
  }

  for (std::uint32_t id : {1u, 2u}) {
    lsp::SpawnRequest request;
    request.command = "clangd";
    request.args = {"--log=error"};
    request.cwd = scratch;
    request.env = {{marker_name, marker}};
    // Ten apart, so the sessions share no channel: id 1 uses 10 and 11, id 2 uses 20 and 21.
    request.on_message = host::Channel(&started.host, "main", 10 * id);
    request.on_exit = host::Channel(&started.host, "main", 10 * id + 1);
    auto session = lsp::lsp_spawn_blocking(lsp_state, id, request);
    if (!session) {
      failed("clangd: " + session.error());
      continue;
    }
    std::unique_lock lock(lsp_state->sessions_mutex);
    lsp_state->sessions[id] = *session;
    ++out.started;
  }

  auto client = mcp::mcp_stdio_connect("node", {mcp::testing::kEverything, "stdio"}, {{marker_name, marker}},
                                       std::nullopt, mcp::testing::short_limits());
  if (!client) failed("MCP: " + client.error());
  if (client) {
    // Only a client whose handshake succeeded is registered and counted.
    auto handshake = mcp::mcp_client_start(**client);
    if (!handshake) failed("MCP handshake: " + handshake.error());
    if (handshake) {
      (void)mcp::register_client(*mcp_registry, "everything", *client, std::move(*handshake));
      ++out.started;
    }
  }

  auto entry = acp::fixture::sdk_agent("a", json::object(), scratch / "agent.log");
  // Must be set before connecting, since a process receives its environment when it starts.
  entry.env[marker_name] = marker;
  acp::AcpLimits limits;
  limits.initialize_timeout_secs = 60;
  auto agent = acp::acp_client_connect(entry, std::nullopt, limits);
  if (!agent) failed("ACP: " + agent.error());
  if (agent) {
    acp_registry->put_acp_client("s::a", agent->client);
    ++out.started;
  }

  const fs::path server = scratch / "whisper-server";
  fs::copy_file(fs::path(TORVANEL_SOURCE_DIR) / "tests/modules/audio/fake_whisper_server.py", server);
  // Replaces the copied permission bits with 0700, so the script can be executed.
  fs::permissions(server, fs::perms::owner_all);
  testing::write_text(app_dirs::data_dir() / "stt-models/a.gguf", "model a");
  auto port = audio::ensure_local_asr_server(server, app_dirs::data_dir() / "stt-models/a.gguf", "a.gguf");
  if (!port) failed("speech server: " + port.error());
  if (port) ++out.started;

  // The automated browser (headless Chromium), launched as the first browser command would.
  if (auto browser_state = states.find<browser::BrowserState>()) {
    // The pid is only there to give the callback a result; what matters is that a session was
    // obtained, and a failure arrives as the error.
    auto launched = browser::with_browser_session(
        *browser_state, json(nullptr), [](browser::BrowserSession& s) -> Result<pid_t> { return s.process.pid(); });
    if (!launched) failed("browser: " + launched.error());
    else ++out.started;
  } else {
    failed("the browser state is not registered");
  }
  return out;
}

// Compares against the environment each process was started with, as /proc shows it. One whose
// environment cannot be read gives an empty text and is not matched.
std::vector<pid_t> processes_with_env(const std::string& name, const std::string& value) {
  const std::string entry = name + "=" + value;
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& dir : fs::directory_iterator("/proc", ec)) {
    const std::string pid_text = dir.path().filename().string();
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(pid_text);
    if (pid == ::getpid()) continue;
    std::ifstream in(dir.path() / "environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ifstream stat(dir.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The name in the stat line is in parentheses and may itself hold spaces or ")", so the last
    // ")" is the one that ends it. In "42 (a) b) Z 1" the state is two characters after that.
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') continue;  // a zombie
    // Entries end in null characters and are compared whole, so "A=1" matches neither "A=12" nor
    // "BA=1".
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\0', at);
      if (text.compare(at, (end == std::string::npos ? text.size() : end) - at, entry) == 0) {
        found.push_back(pid);
        break;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return found;
}

// If the pipe cannot be made, pid_ stays -1 and no reader starts; the other methods then see a
// program that never ran. The program must be a path, as posix_spawn does not search PATH.
Daemon::Daemon(const std::vector<std::string>& args, std::string program) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv{program.empty() ? built_program("torvanel") : std::move(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers lead into the strings of argv, which must not change until the spawn is done.
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (::posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // With the parent's write end closed, a read reports the end once the last process holding the
  // pipe is gone.
  out_ = fds[0];
  reader_ = std::thread([this] {
    char buffer[8192];
    while (!stop_reading_) {
      pollfd pfd{out_, POLLIN, 0};
      // The 100 ms limit lets the loop look at stop_reading_ again even when no output comes.
      if (::poll(&pfd, 1, 100) <= 0) continue;
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      text_.append(buffer, static_cast<std::size_t>(n));
    }
  });
}

Daemon::~Daemon() {
  // A collected status means the pid was reaped and may belong to another process by now, so it is
  // no longer signalled.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Children the program left may still hold the pipe: the reader is told to stop.
  stop_reading_ = true;
  if (reader_.joinable()) reader_.join();
  // Closed only after the join, because the reader uses the descriptor until then.
  if (out_ >= 0) ::close(out_);
}

std::string Daemon::output() const {
  std::lock_guard lock(mutex_);
  return text_;
}

// Searches the whole text each time, so a match split over two reads is still found.
bool Daemon::wait_for(std::string_view text, std::chrono::milliseconds limit) const {
  return eventually([&] { return output().find(text) != std::string::npos; }, limit);
}

void Daemon::signal(int sig) const {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

// A process can be reaped only once, so the status is kept and later calls return it at once.
std::optional<int> Daemon::wait_exit(std::chrono::milliseconds limit) {
  if (status_ || pid_ <= 0) return status_;
  eventually(
      [&] {
        int status = 0;
        // With WNOHANG this is 0 while the program runs, which keeps the polling going.
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // A program ended by SIGKILL (9) gives 137; one that returned 3 gives 3.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit);
  return status_;
}

}  // namespace torvanel::testing
