#pragma once
// torvanel-call --stdio as a child process, one request at a time, so a test can change
// files between requests or read a command's channel messages with its answer.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/fd.hpp"
#include "core/json.hpp"
#include "support/line_reader.hpp"

namespace torvanel::testing {

class StdioCall {
 public:
  // Runs in `cwd` when given, else in the test's own folder.
  explicit StdioCall(const std::optional<std::filesystem::path>& cwd = std::nullopt);
  ~StdioCall();
  StdioCall(const StdioCall&) = delete;
  StdioCall& operator=(const StdioCall&) = delete;

  struct Answer {
    std::vector<json> channel;  // the messages of the call's channels, in order
    json line;                  // {"id", "result"} or {"id", "error"}
  };
  // The request's channel messages and its answer line; other lines (events, logs) are skipped.
  Answer call_with_channels(const std::string& command, const json& args);
  // The answer line alone.
  json call(const std::string& command, const json& args) { return call_with_channels(command, args).line; }

 private:
  pid_t pid_ = -1;
  int id_ = 0;
  UniqueFd to_;
  std::optional<LineReader> from_;
};

}  // namespace torvanel::testing
