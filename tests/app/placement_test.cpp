// Keystrokes never queue behind a tree walk: calls arrive on one dispatching thread (the
// window host's IPC thread), and while `fs_search` walks a tree of 50,000 files a terminal
// on the same thread keeps echoing what is typed. The test asserts on order only: echoes
// arrive before the search answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/application.hpp"
#include "host/gtk/ipc_thread.hpp"
#include "host/headless/headless_host.hpp"
#include "support/temp_home.hpp"

namespace torvanel::app {
namespace {

namespace fs = std::filesystem;

class OneDispatchThread : public ::testing::Test {
 protected:
  OneDispatchThread() {
    host_.set_channel_sink([this](const std::string&, std::uint64_t channel, const host::ChannelPayload& payload) {
      std::lock_guard lock(mutex_);
      if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&payload); bytes && channel == kData) {
        echoed_ += bytes->size();
        log_.push_back("echo");
      }
      cv_.notify_all();
    });
    app_ = build_application(host_, CommandLine{}, LaunchFacts{}).value();
  }
  ~OneDispatchThread() override { ipc_.reset(); }

  // Hands a call to the dispatching thread; `answered` runs with its answer.
  void post(host::Invocation inv, std::function<void(host::Answer)> answered) {
    inv.ctx = &app_->ctx;
    inv.responder = std::make_shared<host::Responder>(std::move(answered));
    ipc_->post([this, inv = std::move(inv)]() mutable { host_.invoke(std::move(inv)); });
  }

  json call(const std::string& command, json args) {
    std::promise<host::Answer> promise;
    auto future = promise.get_future();
    post(host::Invocation(command, std::move(args), nullptr, nullptr),
         [&promise](host::Answer a) { promise.set_value(std::move(a)); });
    auto answer = future.get();
    EXPECT_TRUE(answer) << command << ": " << answer.error();
    return answer ? json(*answer) : json();
  }

  void type(std::uint32_t id, char key) {
    host::Invocation inv;
    inv.command = "pty_write";
    inv.payload = host::RawBody{{static_cast<std::uint8_t>(key)}, {{"x-pty-id", std::to_string(id)}}};
    post(std::move(inv), [](host::Answer) {});
  }

  // Waits until more than `seen` echoed bytes arrived; answers the new count.
  std::size_t wait_echo(std::size_t seen) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return echoed_ > seen; });
    return echoed_;
  }

  static constexpr std::uint64_t kData = 1, kExit = 2;
  testing::TempHome home_;
  host::HeadlessHost host_;
  std::unique_ptr<Application> app_;
  std::unique_ptr<host::gtk::IpcThread> ipc_ = std::make_unique<host::gtk::IpcThread>();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t echoed_ = 0;
  bool search_answered_ = false;
  std::vector<std::string> log_;  // "echo" and "search", in arrival order
};

TEST_F(OneDispatchThread, EchoesKeepArrivingWhileASearchWalksALargeTree) {
  testing::TempDir tree;
  for (int d = 0; d < 500; ++d) {
    const fs::path dir = tree.path() / fmt::format("dir{:03}", d);
    fs::create_directories(dir);
    for (int f = 0; f < 100; ++f) std::ofstream(dir / fmt::format("file_{:03}.txt", f)) << "x";
  }
  // The terminal's program only reads; what comes back is the terminal's own echo.
  const fs::path shell = home_.home() / "reader.sh";
  std::ofstream(shell) << "#!/bin/sh\nexec cat > /dev/null\n";
  fs::permissions(shell, fs::perms::owner_all);
  testing::ScopedEnv shell_env("SHELL", shell.string());
  const auto id = call("pty_open", {{"cols", 80},
                                    {"rows", 24},
                                    {"onData", host::channel_reference(kData)},
                                    {"onExit", host::channel_reference(kExit)}})
                      .get<std::uint32_t>();
  // The first key may arrive before the program reads: wait for its echo.
  type(id, 'x');
  std::size_t seen = wait_echo(0);

  std::optional<host::Answer> search;
  post(host::Invocation("fs_search", json{{"root", tree.path().string()}, {"query", "file_042"}}, nullptr, nullptr),
       [this, &search](host::Answer a) {
         std::lock_guard lock(mutex_);
         search = std::move(a);
         search_answered_ = true;
         log_.push_back("search");
         cv_.notify_all();
       });
  // Type one key at a time, each after the echo of the one before, until the search answers.
  for (int keys = 0; keys < 100'000; ++keys) {
    {
      std::lock_guard lock(mutex_);
      if (search_answered_) break;
    }
    type(id, 'a');
    seen = wait_echo(seen);
  }
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return search_answered_; });
  ASSERT_TRUE(*search) << search->error();
  EXPECT_FALSE((*search)->at("hits").empty());
  const auto answered_at = std::find(log_.begin(), log_.end(), "search") - log_.begin();
  // Echoes of the keys typed after the search was handed over arrived before its answer (the
  // first entry is the echo of "x", from before the search).
  EXPECT_GE(answered_at, 3) << "the echoes waited for the search";
  lock.unlock();
  call("pty_close", {{"id", id}});
}

}  // namespace
}  // namespace torvanel::app
