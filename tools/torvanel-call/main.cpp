// torvanel-call: runs back-end commands through the real dispatcher and states, behind the
// headless host. For tests, benchmarks and bug reports.
//
//   torvanel-call [--idle-ms N] COMMAND [JSON-ARGS]
//   torvanel-call [--idle-ms N] --stdio
//   torvanel-call --acp          (the program's ACP agent mode, without the host)
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/application.hpp"
#include "app/command_table.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/acp/server/server.hpp"
#include "modules/harness/jobs/store_loading.hpp"

namespace {

using namespace torvanel;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUsage =
    "usage: torvanel-call [--idle-ms N] COMMAND [JSON-ARGS]\n"
    "       torvanel-call [--idle-ms N] --stdio\n"
    "       torvanel-call --acp\n";

// Held for a whole line and its newline, so that lines printed from different threads don't mix on
// standard output.
std::mutex g_out_mutex;

// The text is built before the lock is taken, which keeps the locked part short. The flush lets a
// reader on a pipe see each line at once.
void print_line(const ordered_json& line) {
  std::string text = dump_json(line);
  std::lock_guard lock(g_out_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// JSON can't carry raw bytes, so a byte payload becomes {"bytes": base64 text}; a JSON payload
// passes through unchanged.
ordered_json channel_message_json(const host::ChannelPayload& payload) {
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&payload))
    return ordered_json{{"bytes", base64_encode(*bytes)}};
  return std::get<ordered_json>(payload);
}

// Channels the tool opened on behalf of callers: id -> (request id, argument key).
struct ChannelBook {
  std::mutex mutex;
  // Ids are shared by all requests of the process, so one id never points at two callers. Change
  // it only under the mutex.
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::pair<std::optional<std::int64_t>, std::string>> open;
  // In steady_ms() time. It stays 0 until the first message, and is atomic so that wait_idle() can
  // read it without the mutex.
  std::atomic<std::int64_t> last_message_ms{0};

  // Fills each channel argument the command declares and the caller left out.
  void supply(const std::string& command, json& args, std::optional<std::int64_t> request_id) {
    // With declared channels "a,b" and args {"a": 1}, "a" is kept as the caller gave it and "b"
    // gets the next free id. The entry is in the book before the command is invoked, so even its
    // first message finds its request. Args that aren't an object are left alone.
    const auto* row = app::find_command(app::command_table(), command);
    if (!row || row->channels.empty() || !args.is_object()) return;
    std::string_view list = row->channels;
    while (!list.empty()) {
      auto comma = list.find(',');
      std::string key(list.substr(0, comma));
      // The last key has no comma after it: substr took the whole rest, and the emptied list ends
      // the loop.
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      if (key.empty() || args.contains(key)) continue;
      std::lock_guard lock(mutex);
      auto id = next++;
      open[id] = {request_id, key};
      args[key] = host::channel_reference(id);
    }
  }
};

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// The host is declared before the application, which is built on it and so is destroyed first. The
// sinks capture this, so a Tool must stay where it was constructed.
struct Tool {
  host::HeadlessHost host;
  std::unique_ptr<app::Application> app;
  ChannelBook channels;
  bool print_events = false;

  Tool() {
    app::CommandLine cl;
    auto built = app::build_application(host, cl, app::LaunchFacts{});
    if (!built) {
      std::fprintf(stderr, "fatal: %s\n", built.error().c_str());
      std::exit(101);
    }
    app = std::move(*built);
    // The stores read back as the program's start-up does, without the schedule runner.
    harness::load_job_and_schedule_stores(app->ctx, {});
    host.set_channel_sink([this](const std::string&, std::uint64_t id, const host::ChannelPayload& payload) {
      std::optional<std::int64_t> request;
      // Used for an id that isn't in the book: id 7 prints as "channel-7" and the line has no
      // "id".
      std::string key = fmt::format("channel-{}", id);
      {
        // Released before printing, so the book's lock is never held together with the output
        // lock.
        std::lock_guard lock(channels.mutex);
        if (auto it = channels.open.find(id); it != channels.open.end()) {
          request = it->second.first;
          key = it->second.second;
        }
      }
      ordered_json line;
      if (request) line["id"] = *request;
      line["channel"] = key;
      line["message"] = channel_message_json(payload);
      channels.last_message_ms = steady_ms();
      print_line(line);
    });
    host.set_event_sink([this](std::string_view event, const ordered_json& payload) {
      if (print_events) print_line(ordered_json{{"event", event}, {"payload", payload}});
    });
  }

  // Returns once idle_ms have passed since the last message. With 500 and a message 200 ms ago it
  // sleeps 300 ms, then looks again, as a newer message may have moved the mark.
  void wait_idle(int idle_ms) {
    for (;;) {
      auto quiet = steady_ms() - channels.last_message_ms.load();
      if (quiet >= idle_ms) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms - quiet));
    }
  }
};

// Returns 0 for a result, 1 for an error answer and 2 for unreadable arguments. The answer is
// printed last, after the channel lines that arrived before the quiet period ended.
int run_one(Tool& tool, const std::string& command, const std::string& args_text, int idle_ms) {
  json args = json::object();
  std::map<std::string, std::string, std::less<>> doubled;
  if (!args_text.empty()) {
    auto parsed = parse_json_arguments(args_text);
    if (!parsed) {
      fmt::print(stderr, "torvanel-call: JSON-ARGS is not valid JSON: {}\n", parsed.error());
      return 2;
    }
    args = std::move(parsed->value);
    doubled = std::move(parsed->doubled);
  }
  tool.channels.supply(command, args, std::nullopt);
  // True only for channels supply() opened; a call without them prints its answer with no idle
  // wait.
  bool opened_channels = !tool.channels.open.empty();

  std::mutex m;
  std::condition_variable cv;
  std::optional<host::Answer> answer;
  // Captures locals by reference, which works because the function waits for the answer. Notifying
  // under the lock keeps cv alive: the waiter can't go on and leave before the lock is released.
  auto responder = std::make_shared<host::Responder>([&](host::Answer r) {
    std::lock_guard lock(m);
    answer = std::move(r);
    cv.notify_all();
  });
  host::Invocation inv(command, std::move(args), &tool.app->ctx, std::move(responder));
  inv.doubled = std::move(doubled);
  tool.host.invoke(std::move(inv));
  {
    std::unique_lock lock(m);
    // The predicate also covers an answer given before the wait began, even inside invoke().
    cv.wait(lock, [&] { return answer.has_value(); });
  }
  if (opened_channels) {
    // Starts the quiet period at the answer at the earliest. If no message has come, the mark
    // would still be 0 and wait_idle() could return at once. max keeps a later stamp from a
    // message.
    tool.channels.last_message_ms = std::max(tool.channels.last_message_ms.load(), steady_ms());
    tool.wait_idle(idle_ms);
  }
  if (*answer) {
    print_line(**answer);
    return 0;
  }
  print_line(ordered_json(answer->error()));
  return 1;
}

// Requests aren't awaited one by one, so answers may come in another order than the input; callers
// match them by "id". A bad line gets an error line and reading goes on.
int run_stdio(Tool& tool, int idle_ms) {
  tool.print_events = true;
  std::atomic<int> outstanding{0};
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto request = parse_json(line);
    if (!request || !request->is_object()) {
      print_line(json{{"error", fmt::format("bad request line: {}", request ? "not an object" : request.error())}});
      continue;
    }
    // A missing id becomes null and is echoed that way in the error below. 1.5 or "1" is refused
    // too, since the channel book stores integers.
    json id = request->value("id", json(nullptr));
    if (!id.is_number_integer() || !request->contains("command") || !(*request)["command"].is_string()) {
      print_line(json{{"id", id}, {"error", "a request needs an integer \"id\" and a string \"command\""}});
      continue;
    }
    std::string command = (*request)["command"];
    // The id is copied because the loop variable is gone by the time a late answer comes. Printing
    // precedes the decrement, so a count of zero means every counted answer is already written.
    auto responder = std::make_shared<host::Responder>([id, &outstanding](host::Answer r) {
      ordered_json line;
      line["id"] = id;
      if (r) line["result"] = std::move(*r);
      else line["error"] = r.error();
      print_line(line);
      outstanding.fetch_sub(1);
    });
    host::Invocation inv(command, json::object(), &tool.app->ctx, std::move(responder));
    if (request->contains("body")) {
      const json& body = (*request)["body"];
      // A body that isn't a string and one that doesn't decode both end as nullopt, and share one
      // error.
      auto bytes = body.is_string() ? base64_decode(body.get<std::string>()) : std::nullopt;
      if (!bytes) {
        print_line(json{{"id", id}, {"error", "\"body\" must be base64 text"}});
        continue;
      }
      host::RawBody raw{std::move(*bytes), {}};
      if (auto h = request->find("headers"); h != request->end() && h->is_object())
        for (auto it = h->begin(); it != h->end(); ++it) {
          std::string name = it.key();
          // The cast to unsigned char is needed: tolower is undefined for negative char values.
          // Names that differ only in case fall together, and the last one wins.
          for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          // Values that aren't strings are kept as their JSON text, so 5 becomes "5".
          raw.headers[name] = it->is_string() ? it->get<std::string>() : it->dump();
        }
      inv.payload = std::move(raw);
    } else {
      json args = request->value("args", json::object());
      tool.channels.supply(command, args, id.get<std::int64_t>());
      inv.payload = std::move(args);
    }
    // Counted before the call, because the responder may run inside invoke() and its decrement
    // must find the request already counted.
    outstanding.fetch_add(1);
    tool.host.invoke(std::move(inv));
  }
  // End of input: let the outstanding calls answer and their channels fall quiet.
  while (outstanding.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Channels can still send after their call has answered, so the quiet wait comes after the count
  // reaches zero.
  tool.wait_idle(idle_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // The agent mode serves on its own: no host and no states are built for it.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--acp") return acp::run_acp_server();
  int idle_ms = 500;
  bool stdio = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--idle-ms") {
      if (i + 1 >= argc) {
        fmt::print(stderr, "{}", kUsage);
        return 2;
      }
      try {
        // stoi throws both for text without a leading number and for a value outside int; either
        // ends with the usage text and code 2.
        idle_ms = std::stoi(argv[++i]);
      } catch (...) {
        fmt::print(stderr, "torvanel-call: --idle-ms needs a number\n{}", kUsage);
        return 2;
      }
    } else if (a == "--stdio") {
      stdio = true;
    } else if (a == "--help" || a == "-h") {
      fmt::print("{}", kUsage);
      return 0;
    } else {
      positional.push_back(a);
    }
  }
  // With --stdio the commands come from the input, so no positional is accepted; otherwise one or
  // two are.
  if (stdio ? !positional.empty() : (positional.empty() || positional.size() > 2)) {
    fmt::print(stderr, "{}", kUsage);
    return 2;
  }
  // Built only after the arguments pass, so a usage error or --help never starts the application.
  Tool tool;
  int code = stdio ? run_stdio(tool, idle_ms)
                   : run_one(tool, positional[0], positional.size() > 1 ? positional[1] : "", idle_ms);
  // _Exit neither flushes streams nor runs destructors, so output still buffered would be lost
  // without this.
  std::fflush(stdout);
  // Detached tasks and long-lived sessions may still hold threads: leave without unwinding them.
  std::_Exit(code);
}
