/*
 * Runs the built command caller as a child process in both of its forms: one command given as
 * arguments, and a stream of JSON request lines on standard input. The first form is judged by
 * exit code and printed text, the second by the answer lines, matched to their requests by id.
 * Every test gets its own temporary home.
 */
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel {
namespace {

using testing::built_program;
using testing::run_program;

TEST(TorvanelCall, OneCommandPrintsItsResultOrError) {
  testing::TempHome home;
  auto ok = run_program({built_program("torvanel-call"), "is_headless_mode"});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "false\n");

  auto files = run_program({built_program("torvanel-call"), "get_launch_files", "{}"});
  EXPECT_EQ(files.exit_code, 0);
  EXPECT_EQ(files.out, "[]\n");

  // The name is not trimmed, so its trailing space shows up in the answer. A command's error is
  // printed as JSON on standard output with exit code 1.
  auto unknown = run_program({built_program("torvanel-call"), "pty_open "});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "\"Command pty_open  not found\"\n");

  // Exit code 2 means the call itself was malformed: no command, arguments that are not JSON, or
  // an option without its value.
  EXPECT_EQ(run_program({built_program("torvanel-call")}).exit_code, 2);
  EXPECT_EQ(run_program({built_program("torvanel-call"), "x", "{not json"}).exit_code, 2);
  EXPECT_EQ(run_program({built_program("torvanel-call"), "--idle-ms"}).exit_code, 2);
}

TEST(TorvanelCall, StdioAnswersEveryRequestById) {
  testing::TempHome home;
  std::string input =
      "{\"id\":1,\"command\":\"get_launch_dir\"}\n"
      "{\"id\":2,\"command\":\"missing_command\",\"args\":{}}\n"
      "not json\n"
      "{\"id\":3,\"command\":\"is_headless_mode\",\"body\":\"AAE=\",\"headers\":{\"X-Pty-Id\":\"1\"}}\n";
  auto run = run_program({built_program("torvanel-call"), "--idle-ms", "50", "--stdio"}, input);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Keyed by id, so the checks do not depend on the order of the answers. The line that is not
  // JSON has no id to echo and is counted apart.
  std::map<std::int64_t, json> by_id;
  int bad_lines = 0;
  std::size_t start = 0;
  while (start < run.out.size()) {
    auto end = run.out.find('\n', start);
    auto line = parse_json(run.out.substr(start, end - start)).value();
    start = end + 1;
    if (line.contains("id") && line["id"].is_number()) by_id[line["id"]] = line;
    else ++bad_lines;
  }
  EXPECT_EQ(bad_lines, 1);
  // A command with nothing to return still answers, with an explicit null.
  EXPECT_EQ(by_id[1], (json{{"id", 1}, {"result", nullptr}}));
  EXPECT_EQ(by_id[2], (json{{"id", 2}, {"error", "Command missing_command not found"}}));
  // is_headless_mode reads no arguments, so a raw body does not disturb it.
  EXPECT_EQ(by_id[3], (json{{"id", 3}, {"result", false}}));
}

TEST(TorvanelCall, RefusesDeepNestingAndAnswersTheNextRequest) {
  testing::TempHome home;
  // nested(2) gives {"a":{"a":null}}.
  auto nested = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "null" + std::string(depth, '}');
  };
  std::string deep = nested(100000);

  // One command: the arguments are refused before any command sees them. One argument may
  // hold at most 128 KiB, so this one nests less deep.
  auto once = run_program({built_program("torvanel-call"), "missing_command", nested(20000)});
  EXPECT_EQ(once.exit_code, 2) << once.err;
  EXPECT_NE(once.err.find("JSON nests deeper than 512 levels"), std::string::npos) << once.err;

  std::string input = "{\"id\":1,\"command\":\"missing_command\",\"args\":" + deep + "}\n" +
                      "{\"id\":2,\"command\":\"is_headless_mode\"}\n";
  auto run = run_program({built_program("torvanel-call"), "--idle-ms", "50", "--stdio"}, input);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto newline = run.out.find('\n');
  ASSERT_NE(newline, std::string::npos) << run.out;
  // The request's own object is level 1, so the 512th nested brace is level 513. The text before
  // "args" takes 43 columns and each level 5: 43 + 511 * 5 + 1 = 2599. The answer carries no id,
  // since the line was never parsed.
  EXPECT_EQ(parse_json(run.out.substr(0, newline)).value(),
            (json{{"error", "bad request line: JSON nests deeper than 512 levels at line 1, column 2599"}}));
  EXPECT_EQ(run.out.substr(newline + 1), "{\"id\":2,\"result\":false}\n");
}

}  // namespace
}  // namespace torvanel
