// Bad input at the command boundary, through the real dispatcher: every routed command gets,
// one request at a time over `torvanel-call --stdio`, arguments that are missing, of the wrong
// type, a 10 MB string, JSON nested 100,000 deep, a path with a NUL byte or invalid UTF-8,
// and a FIFO or /dev/zero where a file is expected. Each request is answered (an error, or a
// result where the input happens to be acceptable) within a time limit, the process stays
// under 1 GiB of memory, and afterwards it still answers a valid request.
//
// The required arguments of each command are learnt from its own errors ("missing required
// key K", "invalid args `K` ...: invalid type: ..., expected T"), filling each with a plain
// value of the expected type; the bad values then replace those arguments one at a time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "core/fd.hpp"
#include "core/json.hpp"
#include "support/line_reader.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace torvanel {
namespace {

using namespace std::chrono_literals;

// A bad request must be answered within this; generous, for sanitizer builds on a busy machine.
constexpr auto kAnswerLimit = 30s;
// While the required arguments are being learnt, a call that takes longer simply runs long.
constexpr auto kLearnLimit = 5s;

class CallTool {
 public:
  explicit CallTool(const std::filesystem::path& cwd) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const std::string program = testing::built_program("torvanel-call");
    std::vector<std::string> args{program, "--idle-ms", "0", "--stdio"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = UniqueFd(in[1]);
    reader_.emplace(UniqueFd(out[0]));
  }
  ~CallTool() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Sends one request line and waits for its answer: the line with its id, or (for a line the
  // tool cannot read as a request) the error line without one. nullopt: no answer in time.
  std::optional<json> call(const std::string& line, std::int64_t id, std::chrono::milliseconds limit) {
    // Written from a thread of its own: a 10 MB line does not fit the pipe, and the tool may
    // be writing at the same time.
    std::jthread writer([&] {
      std::string_view rest = line;
      while (!rest.empty()) {
        ssize_t n = ::write(stdin_.get(), rest.data(), rest.size());
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      [[maybe_unused]] auto nl = ::write(stdin_.get(), "\n", 1);
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto got = reader_->next(left);
      if (!got) return std::nullopt;
      // An answer of megabytes (an error quoting a 10 MB argument) is told by its head: the tool
      // writes "id" first, then "result" or "error".
      if (got->size() > (1u << 20)) {
        const std::string head = "{\"id\":" + std::to_string(id) + ",\"";
        if (!got->starts_with(head)) continue;
        const bool error = got->compare(head.size(), 6, "error\"") == 0;
        return json{{"id", id}, {error ? "error" : "result", "(" + std::to_string(got->size()) + " bytes)"}};
      }
      auto value = parse_json(*got);
      if (!value || !value->is_object()) continue;
      // Channel messages and events carry the call's id too; the answer is the other line.
      if (value->contains("channel") || value->contains("event")) continue;
      auto it = value->find("id");
      if (it == value->end() && value->contains("error")) return *value;
      if (it != value->end() && *it == id) return *value;
    }
  }

  // The peak resident memory of the tool so far, in KiB.
  long peak_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string word;
    while (status >> word)
      if (word == "VmHWM:") {
        long kib = 0;
        status >> kib;
        return kib;
      }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  UniqueFd stdin_;
  std::optional<testing::LineReader> reader_;
};

std::string request(std::int64_t id, std::string_view command, const json& args) {
  return dump_json(json{{"id", id}, {"command", command}, {"args", args}});
}

// The key a "missing required key" or "invalid args" error names, and what it expected.
struct ArgumentError {
  std::string key;
  std::string expected;  // empty for a missing key
};

std::optional<ArgumentError> argument_error(const std::string& text) {
  static constexpr std::string_view kMissing = "missing required key ";
  if (auto at = text.find(kMissing); at != std::string::npos)
    return ArgumentError{text.substr(at + kMissing.size()), ""};
  if (text.starts_with("invalid args `")) {
    auto end = text.find('`', 14);
    auto expected = text.rfind("expected ");
    if (end == std::string::npos) return std::nullopt;
    return ArgumentError{text.substr(14, end - 14), expected == std::string::npos ? "" : text.substr(expected + 9)};
  }
  return std::nullopt;
}

// A plain value of the type an error said it expected.
json filler(const std::string& expected) {
  if (expected.empty() || expected.starts_with("a string")) return "x";
  if (expected.starts_with("u") || expected.starts_with("i") || expected.starts_with("f")) return 1;
  if (expected.starts_with("a boolean")) return false;
  if (expected.starts_with("a sequence")) return json::array();
  return json::object();
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The commands are dealt round-robin to this many shards, each its own test with its own tool
// process, so that a parallel test run takes a fraction of the time of one long table and
// each shard stays well inside its time limit under the sanitizers on a busy machine.
constexpr int kShards = 8;

class BadInput : public ::testing::TestWithParam<int> {};

TEST_P(BadInput, EveryRoutedCommandAnswersBadArgumentsAndTheToolKeepsAnswering) {
  const int shard = GetParam();
  testing::TempHome home;
  testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  testing::TempDir work;
  const auto fifo = work.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A link to /dev/zero, never the device itself: every command gets it, the ones that
  // delete, rename or create at a path too, and the suite may run as root.
  const auto zero = work.path() / "zero";
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  CallTool tool(work.path());

  const std::string big(10u << 20, 'a');
  std::int64_t next_id = 1;
  std::vector<std::string> unanswered;
  std::string over_limit;

  int index = 0;
  for (const auto& row : app::command_table()) {
    if (index++ % kShards != shard) continue;
    const std::string command(row.name);
    // TORVANEL_BAD_INPUT_ONLY=<text> limits a run to the commands whose name holds the text.
    if (const char* only = std::getenv("TORVANEL_BAD_INPUT_ONLY"); only && command.find(only) == std::string::npos)
      continue;
    // Learn the required arguments, each filled with a plain value of its type.
    json args = json::object();
    std::vector<std::string> keys;
    for (int step = 0; step < 8; ++step) {
      auto answer = tool.call(request(next_id, command, args), next_id, kLearnLimit);
      ++next_id;
      if (!answer || !answer->contains("error") || !(*answer)["error"].is_string()) break;
      auto fault = argument_error((*answer)["error"].get<std::string>());
      if (!fault || (args.contains(fault->key) && fault->expected.empty())) break;
      if (!args.contains(fault->key)) keys.push_back(fault->key);
      else if (args[fault->key] == filler(fault->expected)) break;
      args[fault->key] = filler(fault->expected);
    }

    // The whole argument value of the wrong type, and nothing at all.
    std::vector<std::pair<std::string, std::string>> cases{
        {"args not an object", dump_json(json{{"id", 0}, {"command", command}, {"args", json::array({1, 2})}})},
        {"no arguments", request(0, command, json::object())},
    };
    for (std::size_t k = 0; k < keys.size() && k < 2; ++k) {
      const auto& key = keys[k];
      auto with = [&](json value) {
        json a = args;
        a[key] = std::move(value);
        return request(0, command, a);
      };
      cases.emplace_back(key + " of the wrong type", with(args[key].is_string() ? json(12345) : json("x")));
      cases.emplace_back(key + " with a NUL byte", with(std::string("a\0b", 3)));
      cases.emplace_back(key + " a FIFO", with(fifo.string()));
      cases.emplace_back(key + " a link to /dev/zero", with(zero.string()));
      if (k == 0) {
        // Spliced in as text: no need to write 10 MB through the JSON writer each time.
        json a = args;
        a[key] = "@big@";
        auto line = request(0, command, a);
        line.replace(line.find("\"@big@\""), 7, "\"" + big + "\"");
        cases.emplace_back(key + " a 10 MB string", std::move(line));
        // Spliced in as text too: the tool refuses these lines before any command sees them.
        a[key] = "@nested@";
        line = request(0, command, a);
        line.replace(line.find("\"@nested@\""), 10, nested(100000));
        cases.emplace_back(key + " nested 100000 deep", line);
        a[key] = "@bad@";
        line = request(0, command, a);
        line.replace(line.find("@bad@"), 5,
                     "a\xff\xfe"
                     "b");
        cases.emplace_back(key + " invalid UTF-8", line);
      }
    }
    for (auto& [name, line] : cases) {
      const auto id = next_id++;
      // Every case line carries id 0 until here ("id" is the last key written).
      line.replace(line.rfind("\"id\":0"), 6, "\"id\":" + std::to_string(id));
      auto answer = tool.call(line, id, kAnswerLimit);
      if (!answer) {
        unanswered.push_back(command + ": " + name);
        continue;
      }
      EXPECT_TRUE(answer->contains("error") || answer->contains("result"))
          << command << ": " << name << ": " << dump_json(*answer).substr(0, 300);
      // The first case after which the tool has held more than 1 GiB names the culprit.
      if (over_limit.empty() && tool.peak_kib() >= (1L << 20)) over_limit = command + ": " + name;
    }
  }
  EXPECT_TRUE(unanswered.empty()) << ::testing::PrintToString(unanswered);
  EXPECT_LT(tool.peak_kib(), 1L << 20) << "peak resident memory in KiB, first over 1 GiB after " << over_limit;
  // What the link points at is still the device: no command wrote a file in its place.
  struct stat device;
  EXPECT_TRUE(::stat("/dev/zero", &device) == 0 && S_ISCHR(device.st_mode)) << "/dev/zero was replaced";

  // And a valid request is answered with a result.
  auto answer = tool.call(request(next_id, "get_launch_dir", json::object()), next_id, kAnswerLimit);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->contains("result")) << dump_json(*answer);
}

INSTANTIATE_TEST_SUITE_P(Shards, BadInput, ::testing::Range(0, kShards));

}  // namespace
}  // namespace torvanel
