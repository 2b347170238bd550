/*
 * Registers a spdlog sink for the object's lifetime and turns each message into one text line. The
 * sink appends under lines_mutex, and lines() copies under the same mutex, so callers search a
 * snapshot while logging goes on.
 */
#pragma once
// Collects the warning and error lines every logger writes while it lives.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "core/log.hpp"

namespace torvanel::testing {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { log::add_sink(sink_); }
  ~LogCapture() { log::remove_sink(sink_); }

  // "<level> <message>" lines, e.g. "warning [send_safe_request] ...".
  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }
  std::vector<std::string> containing(const std::string& needle) const {
    std::vector<std::string> out;
    // The loop walks the copy from lines(), so no lock is held during the search.
    for (auto& l : lines())
      if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(lines_mutex);
      // The payload is not NUL-terminated, so its size is passed along.
      lines.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + " " +
                      std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace torvanel::testing
