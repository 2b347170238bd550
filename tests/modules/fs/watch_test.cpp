/*
 * Runs the folder watch commands against a real temporary workspace, and the batching loop by
 * itself on hand-fed messages. Changes made on disk travel through the watcher and the batching
 * loop to the host's event sink, which appends their paths to a list guarded by a mutex. Tests
 * wait on a condition variable until a wanted path shows up, then look at the batches that came up
 * to that point. To prove that something was not reported, they change a second, watched folder
 * afterwards and check what arrived before that marker.
 */
#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "core/log.hpp"
#include "core/threads.hpp"
#include "fs_fixture.hpp"
#include "modules/fs/watch.hpp"
#include "modules/fs/watch_batch.hpp"
#include "modules/workspace/registry.hpp"
#include "support/command_call.hpp"

namespace torvanel::fs::testing {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Debug lines of every logger while it lives.
class LogCapture {
 public:
  // The ring keeps the newest 512 messages, so a line has to be looked up before that many others
  // follow it. The level is lowered as well, or debug messages would not reach the sink.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
    log::add_sink(sink_);
    log::set_level(spdlog::level::debug);
  }
  // Sets the level to info whatever it was before, so two captures must not overlap: the end of
  // one would cut off the other's debug lines.
  ~LogCapture() {
    log::set_level(spdlog::level::info);
    log::remove_sink(sink_);
  }
  // Looks for the text as a substring, since the formatted lines carry more than the message
  // itself.
  bool contains(const std::string& text) const {
    const auto lines = sink_->last_formatted();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

class FsWatchTest : public FsCommandTest {
 protected:
  // Only the ws folder is registered as a workspace. Its siblings below dir() stay unauthorized,
  // which lets a test produce a refused path by creating one beside it.
  FsWatchTest() {
    registry_ = std::make_shared<workspace::WorkspaceRegistry>();
    stdfs::create_directories(dir() / "ws");
    EXPECT_TRUE(workspace::workspace_registry_register(*registry_, dir() / "ws"));
    state_ = std::make_shared<FsWatchState>();
    EXPECT_TRUE(ctx_.states.manage(registry_));
    EXPECT_TRUE(ctx_.states.manage(state_));
    // Each fs-changed event becomes one element of batches_, in order of arrival. Events come in
    // while the test thread waits, hence the lock; other event names are ignored.
    host_.set_event_sink([this](std::string_view name, const json& payload) {
      if (name != kFsChangedEvent) return;
      std::lock_guard lock(mutex_);
      batches_.push_back(payload.at("paths").get<std::vector<std::string>>());
      cv_.notify_all();
    });
  }

  Result<json> watch_call(std::string_view name, std::vector<std::string> paths) {
    return torvanel::testing::call_command(kWatchCommands, name, json{{"paths", paths}}, ctx_);
  }
  // A failed assertion leaves only this helper, so the calling test goes on after it.
  void add(std::vector<std::string> paths) { ASSERT_EQ(watch_call("fs_watch_add", std::move(paths)), json(nullptr)); }
  void remove(std::vector<std::string> paths) {
    ASSERT_EQ(watch_call("fs_watch_remove", std::move(paths)), json(nullptr));
  }
  stdfs::path folder(const std::string& rel) {
    stdfs::create_directories(dir() / "ws" / rel);
    return dir() / "ws" / rel;
  }
  // Gives 0 both when no watcher is active and when the folder has no entry. The lookup uses the
  // path's exact text, so a different spelling of the same folder would also count as 0.
  std::size_t count_of(const stdfs::path& p) {
    std::lock_guard lock(state_->mutex);
    if (!state_->active) return 0;
    auto it = state_->active->watch_counts.find(p.string());
    return it == state_->active->watch_counts.end() ? 0 : it->second;
  }
  // The batches received until (and including) the first one naming `path`.
  std::vector<std::vector<std::string>> batches_until(const stdfs::path& path) {
    // The batches are never cleared, so each call starts again from the first one of the test.
    // With batches {a}, {b}, {a, c}, waiting for b returns the first two.
    std::unique_lock lock(mutex_);
    const std::string want = path.string();
    auto names_it = [&] {
      return std::find_if(batches_.begin(), batches_.end(),
                          [&](const auto& b) { return std::find(b.begin(), b.end(), want) != b.end(); });
    };
    // A timeout is recorded as a failure but does not stop the test; the caller then gets all
    // batches received so far.
    EXPECT_TRUE(cv_.wait_for(lock, 20s, [&] { return names_it() != batches_.end(); })) << "no event for " << want;
    return {batches_.begin(), names_it() == batches_.end() ? batches_.end() : names_it() + 1};
  }
  // Counts batches, not mentions: a path listed twice in one batch adds 1.
  static std::size_t batches_naming(const std::vector<std::vector<std::string>>& batches, const stdfs::path& p) {
    return std::count_if(batches.begin(), batches.end(),
                         [&](const auto& b) { return std::find(b.begin(), b.end(), p.string()) != b.end(); });
  }

  std::shared_ptr<workspace::WorkspaceRegistry> registry_;
  std::shared_ptr<FsWatchState> state_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::vector<std::string>> batches_;
};

// The batching thread names itself once it runs; give it the time to start.
bool watch_thread_starts() {
  // Polls 1000 times with 10 ms between, so it gives up after roughly ten seconds.
  for (int i = 0; i < 1000; ++i) {
    const auto names = threads::live_names();
    if (std::find(names.begin(), names.end(), "torvanel-fs-watch") != names.end()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Each path is dropped for a reason of its own, yet the call still answers null: bad paths are
// logged, not returned as errors.
TEST_F(FsWatchTest, DroppedPathsStartNothing) {
  LogCapture logs;
  folder("node_modules");
  spit(dir() / "ws/file.txt", "x");
  stdfs::create_directories(dir() / "outside");
  add({});
  add({at("outside"), at("ws/file.txt"), at("ws/missing"), at("ws/node_modules")});
  // With no path left to watch, the watcher itself is not created.
  EXPECT_FALSE(state_->active.has_value());
  EXPECT_TRUE(logs.contains("fs_watch prepare_add " + at("outside") + " not authorized in workspace registry"));
  EXPECT_TRUE(logs.contains("fs_watch prepare_add " + at("ws/file.txt") + " is not a dir"));
  EXPECT_TRUE(logs.contains("fs_watch prepare_add canonicalize(" + at("ws/missing") +
                            ") failed: No such file or directory (os error 2)"));
  // A folder with an ignored name is dropped without a log line, unlike the other three.
  EXPECT_FALSE(logs.contains(at("ws/node_modules")));
  remove({at("ws"), at("ws/missing")});  // nothing watched: harmless
  auto wsl = torvanel::testing::call_command(
      kWatchCommands, "fs_watch_add", json{{"paths", {at("ws")}}, {"workspace", {{"kind", "wsl"}, {"distro", "U"}}}},
      ctx_);
  EXPECT_EQ(wsl, Result<json>(fail("WSL workspaces are not available on Linux")));
}

// The name of the folder itself decides, at any depth: a/dist is dropped because of its last part,
// while Node_modules differs from the ignored name in case and is watched.
TEST_F(FsWatchTest, IgnoredNamesAreExactAndCaseSensitive) {
  const auto ignored = folder("node_modules");
  const auto watched = folder("Node_modules");
  const auto dist = folder("a/dist");
  add({ignored.string(), watched.string(), dist.string()});
  EXPECT_EQ(count_of(ignored), 0u);
  EXPECT_EQ(count_of(dist), 0u);
  EXPECT_EQ(count_of(watched), 1u);
  // The ignored folder is written first, so an event from it would have come no later than the one
  // waited for.
  spit(ignored / "x", "1");
  spit(watched / "y", "1");
  const auto seen = batches_until(watched / "y");
  EXPECT_EQ(batches_naming(seen, ignored / "x"), 0u);
}

TEST_F(FsWatchTest, ReferenceCountsKeepAFolderWatchedUntilTheLastRemove) {
  const auto d = folder("counted");
  const auto marker = folder("marker");
  // The same folder twice in one call counts twice, so it takes two removes to release it.
  add({d.string(), d.string()});
  add({marker.string()});
  EXPECT_EQ(count_of(d), 2u);
  EXPECT_TRUE(watch_thread_starts());

  remove({d.string()});
  EXPECT_EQ(count_of(d), 1u);
  spit(d / "still", "1");
  // The list ends with the first batch that names the file, so the count is 1 if the event arrived
  // and 0 after a timeout.
  EXPECT_EQ(batches_naming(batches_until(d / "still"), d / "still"), 1u);

  remove({d.string()});
  EXPECT_EQ(count_of(d), 0u);
  // Events of one watcher arrive in order: had the folder still been watched, its change
  // would show up no later than the marker's.
  spit(d / "silent", "1");
  spit(marker / "after", "1");
  EXPECT_EQ(batches_naming(batches_until(marker / "after"), d / "silent"), 0u);
  remove({d.string()});  // a third remove is harmless
  // Delivery after this single add shows that the surplus remove left no debt that a further add
  // would have to make up for.
  add({d.string()});
  spit(d / "again", "1");
  EXPECT_EQ(batches_naming(batches_until(d / "again"), d / "again"), 1u);
}

TEST_F(FsWatchTest, ReadingIsNotAChange) {
  const auto d = folder("reads");
  // Written before the folder is watched, so that its creation cannot be mistaken for an event
  // caused by the read.
  spit(d / "existing", "content");
  add({d.string()});
  EXPECT_EQ(slurp(d / "existing"), "content");
  spit(d / "written", "1");
  EXPECT_EQ(batches_naming(batches_until(d / "written"), d / "existing"), 0u);
}

TEST_F(FsWatchTest, QuickChangesOfOneEntryComeAsOneBatch) {
  const auto d = folder("quick");
  const auto marker = folder("quick-marker");
  add({d.string(), marker.string()});
  const auto f = d / "f";
  spit(f, "1");
  stdfs::remove(f);
  spit(f, "2");
  const auto first = batches_until(f);
  // The last returned batch is the one naming the file. Create, remove and create again have to
  // fold into a single mention there.
  EXPECT_EQ(std::count(first.back().begin(), first.back().end(), f.string()), 1);
  spit(marker / "later", "1");
  // This call looks at all batches from the start again, so 1 means that the three changes did not
  // spill into a second batch.
  EXPECT_EQ(batches_naming(batches_until(marker / "later"), f), 1u);
}

TEST_F(FsWatchTest, SteadyWritesAreBatchedAboutOncePerSecond) {
  const auto d = folder("steady");
  const auto marker = folder("steady-marker");
  add({d.string(), marker.string()});
  const auto f = d / "log";
  for (int i = 0; i < 60; ++i) {  // a write every 50 ms for 3 s
    // The temporary stream is closed at the end of the statement, so each pass opens, appends to
    // and closes the file.
    std::ofstream(f, std::ios::app) << i << "\n";
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(300ms);  // let the last batch close before the marker
  spit(marker / "done", "1");
  const auto seen = batches_until(marker / "done");
  const auto n = batches_naming(seen, f);
  // About one per second. One batch per write would be ~60, one for the whole stream 1; the
  // upper bound leaves room for a loaded machine oversleeping between writes.
  EXPECT_GE(n, 2u);
  EXPECT_LE(n, 15u);
}

TEST_F(FsWatchTest, WatchLimitDegradesWithAWarning) {
  LogCapture logs;
  // Has to be set before the first add, while no watcher is active. With a limit of 1 the first
  // folder takes the only slot and the second one fails with error 28, but the call as a whole
  // still succeeds.
  state_->watcher_options.watch_limit = 1;
  const auto first = folder("one");
  const auto second = folder("two");
  add({first.string(), second.string()});
  EXPECT_EQ(count_of(first), 1u);
  EXPECT_EQ(count_of(second), 0u);
  EXPECT_TRUE(logs.contains("fs.inotify.max_user_watches"));
  EXPECT_TRUE(logs.contains("fs_watch add " + second.string() + " failed: No space left on device (os error 28)"));
  // The folder that did get its slot must go on delivering after the failure of the other.
  spit(first / "x", "1");
  EXPECT_EQ(batches_naming(batches_until(first / "x"), first / "x"), 1u);
}

// The batching loop alone, fed by hand.
TEST(FsWatchBatch, ErrorsAndAccessEventsAddNothing) {
  // All four messages are queued before the loop starts, so they fall into its first batch. The
  // error has no paths and the access is skipped; Modify brings /w/a and /w/b, and Create names
  // /w/a again without listing it twice.
  auto queue = std::make_shared<RawMessageQueue>();
  auto sender = std::make_unique<RawMessageQueue::Sender>(queue);
  host::HeadlessHost host;
  std::mutex m;
  std::condition_variable cv;
  std::vector<json> events;
  host.set_event_sink([&](std::string_view name, const json& payload) {
    std::lock_guard lock(m);
    if (name == kFsChangedEvent) events.push_back(payload);
    cv.notify_all();
  });
  sender->send(RawWatchMessage{.error = "queue overflow"});
  sender->send(RawWatchMessage{.kind = WatchEventKind::Access, .paths = {"/w/read"}});
  sender->send(RawWatchMessage{.kind = WatchEventKind::Modify, .paths = {"/w/a", "/w/b"}});
  sender->send(RawWatchMessage{.kind = WatchEventKind::Create, .paths = {"/w/a"}});
  std::thread loop([&] { fs_watch_debounce_loop(queue, &host); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return !events.empty(); }));
    EXPECT_EQ(events.front(), (json{{"paths", {"/w/a", "/w/b"}}}));
  }
  // Dropping the only sender closes the queue, which ends the loop; without it the join would wait
  // forever. The lock is already released here, because the sink needs the same mutex.
  sender.reset();
  loop.join();
}

TEST(FsWatchBatch, AClosedQueueDropsTheOpenBatchAndEndsTheLoop) {
  auto queue = std::make_shared<RawMessageQueue>();
  auto sender = std::make_unique<RawMessageQueue::Sender>(queue);
  host::HeadlessHost host;
  int emitted = 0;
  // The loop runs on the test's own thread here, so the counter needs no lock.
  host.set_event_sink([&](std::string_view, const json&) { ++emitted; });
  sender->send(RawWatchMessage{.kind = WatchEventKind::Create, .paths = {"/w/x"}});
  sender.reset();
  fs_watch_debounce_loop(queue, &host);  // returns: the queue is closed
  EXPECT_EQ(emitted, 0);
}

}  // namespace
}  // namespace torvanel::fs::testing
