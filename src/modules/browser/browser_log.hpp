#pragma once
// The browser's own log: what it and its helper processes write to their standard error,
// copied into the profile's chrome.log by a reader thread of ours. The file is kept under a
// size cap: when the next piece would pass it, chrome.log becomes chrome.log.1 (replacing an
// older one) and a new chrome.log is begun, so the two together never hold more than twice
// the cap, however long the browser runs or however many launches share the file.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "core/fd.hpp"
#include "core/result.hpp"

namespace torvanel::browser {

inline constexpr std::uint64_t kBrowserLogCap = std::uint64_t{10} << 20;

class BrowserLog {
 public:
  // Opens `path` for appending (created 0600) with a pipe whose write end the browser gets as
  // its standard error, and starts reading the pipe.
  static Result<std::unique_ptr<BrowserLog>> open(std::filesystem::path path, std::uint64_t cap = kBrowserLogCap);
  BrowserLog(const BrowserLog&) = delete;
  BrowserLog& operator=(const BrowserLog&) = delete;
  // Stops reading at once (what the browser writes later is lost) and joins the reader.
  ~BrowserLog();

  // The descriptor to hand the browser as its standard error, until close_write_end().
  int write_end() const { return write_end_.get(); }
  // Our copy of the write end goes once the browser holds its own, so that the reader sees the
  // end of the pipe when the last browser process has gone.
  void close_write_end() { write_end_.reset(); }
  // Waits up to `limit` until every writer has gone and all they wrote is in the file; false
  // when the limit passed first.
  bool drain(std::chrono::milliseconds limit);

 private:
  BrowserLog(std::filesystem::path path, std::uint64_t cap) : path_(std::move(path)), cap_(cap) {}
  void read_pipe();
  void append(const char* bytes, std::size_t size);
  void rotate();

  std::filesystem::path path_;
  std::uint64_t cap_;
  UniqueFd file_;
  std::uint64_t size_ = 0;  // of the current file, as far as we wrote it
  UniqueFd read_end_, write_end_, wake_;
  std::mutex mutex_;
  std::condition_variable drained_cv_;
  bool drained_ = false;
  std::jthread reader_;  // last: joined first
};

}  // namespace torvanel::browser
