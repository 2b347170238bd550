#pragma once
// A stand-in for the tool gate in turn tests. It answers calls of any name (so the turn's
// read-only rule classes them by their real names) from their arguments, and records how
// the calls overlapped:
//   {"sleep_ms": N}       the call takes N ms
//   {"output": V}         the call succeeds with V (else with {"tool": name})
//   {"fail": "text"}      the call fails with that error
//   {"note": "text"}      the outcome carries that note (the gate's reminder)
//   {"image": "url"}      the call attaches one PNG image with that URL
// A test may also hook every call (to cancel the turn in the middle of a batch, say).
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/harness/loop_driver/tool_phase.hpp"

namespace torvanel::testing {

class FixtureGate {
 public:
  struct Record {
    std::string id;
    std::string name;
    std::chrono::steady_clock::time_point started, ended;
  };

  FixtureGate() : shared_(std::make_shared<Shared>()) {}

  // Runs before each call does its work, on the call's thread.
  void on_call(std::function<void(const harness::ToolCallSpec&)> hook) {
    std::lock_guard lock(shared_->mutex);
    shared_->hook = std::move(hook);
  }

  harness::ToolGate gate() const {
    return [shared = shared_](const harness::ToolCallSpec& call, harness::ToolCallContext& ctx) {
      std::function<void(const harness::ToolCallSpec&)> hook;
      Record record{call.id, call.name, std::chrono::steady_clock::now(), {}};
      {
        std::lock_guard lock(shared->mutex);
        hook = shared->hook;
        shared->max_running = std::max(shared->max_running, ++shared->running);
      }
      if (hook) hook(call);
      const json& args = call.arguments;
      auto text = [&](const char* key) -> std::optional<std::string> {
        if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
        return std::nullopt;
      };
      if (args.is_object() && args.contains("sleep_ms") && args["sleep_ms"].is_number_unsigned())
        std::this_thread::sleep_for(std::chrono::milliseconds(args["sleep_ms"].get<std::uint64_t>()));
      if (auto url = text("image")) {
        std::lock_guard lock(ctx.harness.tool_images->mutex);
        ctx.harness.tool_images->by_call[call.id].push_back(harness::ImageAttachment{"image/png", *url});
      }
      harness::ToolExecutionResult result;
      if (auto error = text("fail")) {
        result = harness::tool_failure(*error);
      } else {
        result = harness::tool_success(args.is_object() && args.contains("output") ? args["output"]
                                                                                   : json{{"tool", call.name}});
      }
      result.reminder = text("note");
      record.ended = std::chrono::steady_clock::now();
      std::lock_guard lock(shared->mutex);
      --shared->running;
      shared->records.push_back(std::move(record));
      return result;
    };
  }

  // The calls in the order they ended.
  std::vector<Record> records() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->records;
  }
  // The most calls that ran at one time.
  int max_running() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->max_running;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::function<void(const harness::ToolCallSpec&)> hook;
    int running = 0;
    int max_running = 0;
    std::vector<Record> records;
  };
  std::shared_ptr<Shared> shared_;
};

// Two records overlapped in time.
inline bool overlapped(const FixtureGate::Record& a, const FixtureGate::Record& b) {
  return a.started < b.ended && b.started < a.ended;
}

}  // namespace torvanel::testing
