/*
 * Talks to a child process over two pipes, one JSON object per line. The constructor forks and
 * starts the program, call_with_channels writes a request and reads lines until its answer comes,
 * and the destructor ends the child's input and waits for it.
 */
#include "support/stdio_call.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "support/run_program.hpp"

namespace torvanel::testing {

StdioCall::StdioCall(const std::optional<std::filesystem::path>& cwd) {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  // Built before the fork, so the child need not allocate memory between fork and exec.
  const std::string program = built_program("torvanel-call");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    if (cwd && ::chdir(cwd->c_str()) != 0) ::_exit(127);
    ::execl(program.c_str(), program.c_str(), "--stdio", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  to_ = UniqueFd(in[1]);
  from_.emplace(UniqueFd(out[0]));
}

StdioCall::~StdioCall() {
  // Closing the pipe must come before waitpid, which would otherwise wait for a child still
  // reading its input.
  to_ = UniqueFd();
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

StdioCall::Answer StdioCall::call_with_channels(const std::string& command, const json& args) {
  const int id = ++id_;
  const std::string text = json{{"id", id}, {"command", command}, {"args", args}}.dump() + "\n";
  EXPECT_EQ(::write(to_.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  Answer answer;
  while (auto line = from_->next(std::chrono::seconds(60))) {
    json parsed = json::parse(*line, nullptr, false);
    // A line that is not JSON parses to a discarded value, which is no object.
    if (!parsed.is_object() || !parsed.contains("id") || parsed["id"] != id) continue;
    if (parsed.contains("channel")) {
      answer.channel.push_back(parsed["message"]);
      continue;
    }
    answer.line = std::move(parsed);
    return answer;
  }
  ADD_FAILURE() << command << " did not answer";
  return answer;
}

}  // namespace torvanel::testing
