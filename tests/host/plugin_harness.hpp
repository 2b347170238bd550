#pragma once
// Calls shell-plugin operations and commands the way a page would, on the headless host, and
// records what reaches the pages' channels.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "host/headless/headless_host.hpp"
#include "host/plugins/plugins.hpp"

namespace torvanel::testing {

struct ChannelMessage {
  std::string window;
  std::uint64_t channel;
  host::ChannelPayload payload;
};

class PluginHarness {
 public:
  PluginHarness() {
    host.set_channel_sink([this](const std::string& w, std::uint64_t id, const host::ChannelPayload& p) {
      std::lock_guard lock(mutex);
      messages.push_back({w, id, p});
      cv.notify_all();
    });
    plugins = host::plugins::install_plugins(host, {{"torvanel"}});
    app = app::build_application(host, app::CommandLine{}, app::LaunchFacts{}).value();
  }

  // The answer of one call from the page of `window`.
  Result<json> call(const std::string& command, json args = json::object(), const std::string& window = "main") {
    auto promise = std::make_shared<std::promise<Result<json>>>();
    auto future = promise->get_future();
    auto responder = std::make_shared<host::Responder>([promise](host::Answer a) {
      if (a) promise->set_value(json(*a));
      else promise->set_value(fail(a.error()));
    });
    host.invoke(host::Invocation(command, std::move(args), &app->ctx, responder, window));
    responder.reset();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return fail("no answer");
    return future.get();
  }

  // JSON messages that reached channel `id` of `window` so far.
  std::vector<json> on_channel(const std::string& window, std::uint64_t id) {
    std::lock_guard lock(mutex);
    std::vector<json> out;
    for (const auto& m : messages)
      if (m.window == window && m.channel == id)
        if (const auto* j = std::get_if<ordered_json>(&m.payload)) out.push_back(json(*j));
    return out;
  }

  // The same messages with their keys in the order they were sent.
  std::vector<ordered_json> on_channel_ordered(const std::string& window, std::uint64_t id) {
    std::lock_guard lock(mutex);
    std::vector<ordered_json> out;
    for (const auto& m : messages)
      if (m.window == window && m.channel == id)
        if (const auto* j = std::get_if<ordered_json>(&m.payload)) out.push_back(*j);
    return out;
  }

  // Waits (bounded) until channel `id` of `window` holds `count` messages.
  std::vector<json> wait_channel(const std::string& window, std::uint64_t id, std::size_t count) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(10), [&] {
      std::size_t n = 0;
      for (const auto& m : messages) n += m.window == window && m.channel == id;
      return n >= count;
    });
    lock.unlock();
    return on_channel(window, id);
  }

  host::HeadlessHost host;
  std::shared_ptr<host::plugins::PluginContext> plugins;
  std::unique_ptr<app::Application> app;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<ChannelMessage> messages;
};

inline std::string channel_ref(std::uint64_t id) { return host::channel_reference(id); }

}  // namespace torvanel::testing
