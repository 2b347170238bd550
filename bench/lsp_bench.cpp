// Language servers, in process behind the headless host:
//   1. the stdout reader's throughput: a stand-in server streams 1 GiB in 64 KiB frames,
//      against the same bytes piped into dd;
//   2. 1,000 textDocument/hover round trips to clangd through a session (framed send, reader,
//      channel) against a raw stdio client of the same clangd, in the same run.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "bench_timing.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/lsp/framing.hpp"
#include "modules/lsp/session.hpp"

namespace fs = std::filesystem;
using namespace torvanel;
using bench::Clock;

namespace {

// Measures in two parts that share one host, one LspState and one Sink. Messages from a session
// reach the host's channel callback, which records them in the Sink under its mutex and wakes the
// main thread waiting on the condition variable. The first part only counts bytes until the exit
// signal; the second stores messages so that each hover can wait for its own reply. The raw client
// bypasses all of this and reads the pipe on the main thread, sharing only the framing code.
const std::string kFake = std::string(TORVANEL_SOURCE_DIR) + "/tests/modules/lsp/fake_server.py";

// Shared between the channel callback and the main thread, with the mutex guarding the fields.
// `exited` is set once and never cleared, so it can signal the end of the first session only.
struct Sink {
  std::mutex mutex;
  std::condition_variable cv;
  std::uint64_t bytes = 0;
  std::vector<std::string> messages;
  bool exited = false;
  bool keep = false;
};

std::shared_ptr<lsp::LspSession> start(host::HeadlessHost& host, const std::shared_ptr<lsp::LspState>& state,
                                       std::uint32_t id, std::string command, std::vector<std::string> args,
                                       const fs::path& cwd) {
  lsp::SpawnRequest request;
  request.command = std::move(command);
  request.args = std::move(args);
  request.cwd = cwd;
  // Two channel ids per session, so they never collide: session 1 uses 2 and 3, session 2 uses 4
  // and 5.
  request.on_message = host::Channel(&host, "main", id * 2);
  request.on_exit = host::Channel(&host, "main", id * 2 + 1);
  auto session = lsp::lsp_spawn_blocking(state, id, request);
  if (!session) {
    std::fprintf(stderr, "spawn failed: %s\n", session.error().c_str());
    std::exit(1);
  }
  return *session;
}

// Takes a copy, so the caller's samples keep their order. The rank is cut down to an index: with
// 1,000 samples, 0.5 gives 499 and 0.99 gives 989. The vector must not be empty.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

std::string hover(int id, const std::string& uri) {
  return dump_json(
      json{{"jsonrpc", "2.0"},
           {"id", id},
           {"method", "textDocument/hover"},
           {"params", {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 1}, {"character", 21}}}}}});
}

}  // namespace

int main() {
  host::HeadlessHost host;
  Sink sink;
  host.set_channel_sink([&](const std::string&, std::uint64_t, const host::ChannelPayload& payload) {
    std::lock_guard lock(sink.mutex);
    // A byte vector is a message; a payload of any other kind is taken as the exit signal.
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&payload)) {
      sink.bytes += bytes->size();
      // Copying is off during the throughput part, so the 1 GiB stream is counted without being
      // held in memory.
      if (sink.keep) sink.messages.emplace_back(bytes->begin(), bytes->end());
    } else {
      sink.exited = true;
    }
    sink.cv.notify_all();
  });
  auto state = std::make_shared<lsp::LspState>();

  // 1. Reader throughput.
  const auto started = Clock::now();
  start(host, state, 1, kFake, {"stream", "1024", "64"}, "/");
  {
    std::unique_lock lock(sink.mutex);
    // The predicate is tested before sleeping, so an exit that arrives ahead of this wait is not
    // missed.
    sink.cv.wait(lock, [&] { return sink.exited; });
  }
  const double ours_ms = bench::ms_since(started);
  const auto dd_started = Clock::now();
  // The same script with the same arguments feeds dd, so both timings include starting Python and
  // producing the stream.
  bench::setup("python3 " + bench::quoted(kFake) + " stream 1024 64 | dd of=/dev/null bs=64k status=none");
  const double dd_ms = bench::ms_since(dd_started);
  const double mib = static_cast<double>(sink.bytes) / (1 << 20);
  std::printf("reader: %.0f MiB in %.0f ms = %.0f MiB/s; dd through a pipe %.0f ms = %.0f MiB/s; ratio %.2fx\n", mib,
              ours_ms, mib / (ours_ms / 1000), dd_ms, 1024 / (dd_ms / 1000), ours_ms / dd_ms);

  // 2. Hover round trips.
  const fs::path dir = fs::temp_directory_path() / ("torvanel-lsp-bench-" + std::to_string(::getpid()));
  // The process id in the name keeps runs at the same time out of each other's folder.
  fs::create_directories(dir);
  const std::string source = "int add(int a, int b) { return a + b; }\nint main() { return add(1, 2); }\n";
  std::ofstream(dir / "main.cpp") << source;
  std::ofstream(dir / "compile_commands.json")
      << dump_json(json::array({{{"directory", dir.string()}, {"command", "c++ -c main.cpp"}, {"file", "main.cpp"}}}));
  const std::string uri = "file://" + (dir / "main.cpp").string();
  const json init{
      {"jsonrpc", "2.0"},
      {"id", 0},
      {"method", "initialize"},
      {"params", {{"processId", nullptr}, {"rootUri", "file://" + dir.string()}, {"capabilities", json::object()}}}};
  const std::string opened = dump_json(
      json{{"jsonrpc", "2.0"},
           {"method", "textDocument/didOpen"},
           {"params", {{"textDocument", {{"uri", uri}, {"languageId", "cpp"}, {"version", 1}, {"text", source}}}}}});
  const std::string initialized = R"({"jsonrpc":"2.0","method":"initialized","params":{}})";
  constexpr int kRounds = 1000;

  // Through a session.
  {
    std::lock_guard lock(sink.mutex);
    // Must be on before the session starts, or the reply to `initialize` would be dropped and the
    // first round would wait forever.
    sink.keep = true;
  }
  auto session = start(host, state, 2, "clangd", {}, dir);
  // Sends one request and blocks until its reply is in the Sink. Old messages are cleared before
  // the send, so a quick reply cannot be wiped, and the lock is released during the send so that
  // the callback can go on delivering.
  auto round = [&](const std::string& message, int id) {
    // The trailing comma ends the number, so id 1 does not match a reply with id 10. It relies on
    // compact JSON in which another member follows the id.
    const std::string needle = "\"id\":" + std::to_string(id) + ",";
    std::unique_lock lock(sink.mutex);
    sink.messages.clear();
    lock.unlock();
    (void)lsp::lsp_send_blocking(*session, message);
    lock.lock();
    sink.cv.wait(lock, [&] {
      for (const auto& m : sink.messages)
        if (m.find(needle) != std::string::npos) return true;
      return false;
    });
  };
  // The protocol wants the reply to `initialize` before `initialized`, and the document open
  // before any hover. Id 0 stays clear of the hover ids, which run from 1 to 1000.
  round(dump_json(init), 0);
  (void)lsp::lsp_send_blocking(*session, initialized);
  (void)lsp::lsp_send_blocking(*session, opened);
  std::vector<double> ours;
  for (int i = 1; i <= kRounds; ++i) {
    const auto t = Clock::now();
    round(hover(i, uri), i);
    ours.push_back(bench::ms_since(t));
  }
  lsp::lsp_kill_all(*state);
  lsp::lsp_session_kill(*session);

  // A raw client of the same server.
  ProcessSpec spec;
  spec.argv = {"clangd"};
  spec.cwd = dir;
  auto child = spawn_process(spec, {Stdio::Pipe, Stdio::Pipe, Stdio::Null});
  if (!child) return 1;
  lsp::FrameReader reader;
  std::string buffer(lsp::FrameReader::kReadSize, '\0');
  // Same exchange as `round`, on one thread: write the frame, then read until a body carries the
  // id. One read may hold part of a frame or several, so the reader lives outside the lambda and
  // keeps its state between calls. End of stream, a read error or a framing error ends the bench.
  auto raw_round = [&](const std::string& message, int id) {
    const std::string frame = lsp::frame_message(message);
    (void)!::write(child->stdin_pipe().get(), frame.data(), frame.size());
    const std::string needle = "\"id\":" + std::to_string(id) + ",";
    for (;;) {
      std::vector<lsp::Body> batch;
      const ssize_t n = ::read(child->stdout_pipe().get(), buffer.data(), buffer.size());
      if (n <= 0 || !reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), batch)) std::exit(1);
      for (const auto& b : batch)
        if (std::string_view(reinterpret_cast<const char*>(b.data()), b.size()).find(needle) != std::string_view::npos)
          return;
    }
  };
  // For notifications, which get no reply to wait for.
  auto raw_send = [&](const std::string& message) {
    const std::string frame = lsp::frame_message(message);
    (void)!::write(child->stdin_pipe().get(), frame.data(), frame.size());
  };
  raw_round(dump_json(init), 0);
  raw_send(initialized);
  raw_send(opened);
  std::vector<double> raw;
  for (int i = 1; i <= kRounds; ++i) {
    const auto t = Clock::now();
    raw_round(hover(i, uri), i);
    raw.push_back(bench::ms_since(t));
  }
  std::printf("hover x%d: session p50 %.3f ms p99 %.3f ms; raw client p50 %.3f ms p99 %.3f ms; p50 ratio %.2fx\n",
              kRounds, percentile(ours, 0.5), percentile(ours, 0.99), percentile(raw, 0.5), percentile(raw, 0.99),
              percentile(ours, 0.5) / percentile(raw, 0.5));
  fs::remove_all(dir);
  return 0;
}
