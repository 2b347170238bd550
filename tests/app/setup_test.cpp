// The set-up hook, one row per start-up fault: each row's step logs its line and the rest of
// the hook still runs (the schedule runner's thread, the headless window step).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <mutex>
#include <regex>

#include "core/app_dirs.hpp"
#include "core/fd.hpp"
#include "modules/bots/commands.hpp"
#include "modules/control/control_commands.hpp"
#include "modules/control/control_files.hpp"
#include "modules/control/control_server.hpp"
#include "modules/control/dock.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/jobs/job_store.hpp"
#include "modules/snapshot/cache_layout.hpp"
#include "modules/snapshot/upkeep.hpp"
#include "support/app_run.hpp"
#include "support/command_call.hpp"
#include "support/fake_cloud.hpp"
#include "support/fake_program.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::write_text;

// Starts the application on stores prepared on disk and judges the start-up hook by its log lines,
// thread names, files and command answers. Fixtures and environment have to be in place before the
// start, because the hook reads them then. The table test runs its rows in this process, giving
// each a fresh home and waiting for the schedule thread to go before the next row. The other tests
// watch which files are opened, hold back git through a wrapper on PATH, and run a separate daemon
// against a fake cloud to compare the order of its output.
constexpr std::string_view kHeadlessLine = "Torvanel running in headless daemon mode";

// Worked out anew on each call and never kept, because the rows of the table each run under their
// own temporary home.
fs::path store_dir() { return app_dirs::local_data_dir() / "torvanel"; }

// A missing file gives -1, which cannot be mistaken for a fixture's time. Nanoseconds fit the
// type: 1,600,000,000 seconds become 1.6e18, below the limit of about 9.2e18.
std::int64_t mtime_ns(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Both port and address go into network byte order; INADDR_LOOPBACK is defined in host order, so
// it needs the conversion as well.
sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A listener on 127.0.0.1:<port>; nothing when the port is already taken.
UniqueFd hold_port(std::uint16_t port) {
  // Close-on-exec keeps a program started meanwhile from inheriting the socket and holding the
  // port after this descriptor is closed.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Connections of an earlier row left in TIME_WAIT must not keep this listener out.
  const int one = 1;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in addr = loopback_address(port);
  // On Linux SO_REUSEADDR does not let a second socket bind a port that another one is listening
  // on, so bind still fails while the port is truly held. On failure the local descriptor closes
  // itself and the caller gets an empty one.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 4) != 0)
    return UniqueFd();
  return fd;
}

// GET <path> on 127.0.0.1:<port>; the whole answer ("" when nothing answers).
std::string loopback_get(std::uint16_t port, const std::string& path) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in addr = loopback_address(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return "";
  // "Connection: close" asks the server to end the connection after its answer. The read loop
  // below depends on that: it stops at end of stream, and on a connection kept open it would
  // block.
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::write(fd.get(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) return "";
  std::string answer;
  char buffer[4096];
  // End of stream and a read error both end the loop, so an answer broken off midway is returned
  // as far as it came.
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  return answer;
}

// Finds a file whose whole name is the given one plus ".corrupt-" and digits:
// "jobs.json.corrupt-17" counts, "jobs.json" itself does not. A folder that cannot be opened gives
// an empty iteration and so no result, not an exception.
std::optional<fs::path> corrupt_copy(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (std::regex_match(entry.path().filename().string(), std::regex(name + R"(\.corrupt-\d+)"))) return entry.path();
  return std::nullopt;
}

// What control_status answers for `dockRunning`, or null when the call failed.
json dock_running_reported(host::AppContext& ctx) {
  auto status = testing::call_command(control::kControlCommands, "control_status", json::object(), ctx);
  EXPECT_TRUE(status) << status.error();
  // A null equals neither true nor false, so a failed call also fails the comparison in the row
  // that asked.
  return status ? (*status)["dockRunning"] : json();
}

// One start-up fault and what must follow from it. Rows are written with designated initialisers,
// which have to keep the order of declaration here. The defaults of the two functions do nothing,
// so a row names just the parts it needs.
struct Row {
  std::string name;
  bool dock = false;
  // Before the start (fixture files); may keep something alive through `keep`.
  std::function<void(std::shared_ptr<void>& keep)> arrange = [](std::shared_ptr<void>&) {};
  std::vector<std::string> lines;  // each logged once the hook has returned
  std::function<void(testing::StartedApp&, const testing::LogCapture&)> check = [](testing::StartedApp&,
                                                                                   const testing::LogCapture&) {};
};

// Valid JSON of the wrong shape: the other job fixtures hold an array at the top. It is a named
// constant because the row compares the file with it byte for byte.
const char* const kJobsObject = R"({"jobs":[{"id":"job-1"}]})";
const char* const kFinishedJobs =
    R"([{"id":"job-2","sessionId":"s","kind":"shell","status":"succeeded","startedAt":1,"finishedAt":2,"spec":{}}])";

TEST(SetupHook, EachStartupFaultLogsItsLineAndTheRestOfTheHookRuns) {
  // The variables are cleared so that settings of the machine running the tests cannot decide the
  // bind address or the token file.
  testing::ScopedEnv bind(std::string(control::kBindVariable), std::nullopt);
  testing::ScopedEnv token(std::string(control::kTokenFileVariable), std::nullopt);
  // The dock rows need a cloud that refuses connections, and a loopback address keeps them off the
  // network.
  testing::ScopedEnv api(std::string(control::kApiUrlVariable), "http://127.0.0.1:9");

  const std::vector<Row> rows = {
      {.name = "--dock without runner.json",
       .dock = true,
       .lines = {"warning [dock] skipping dock startup: Failed to read "},
       .check =
           [](testing::StartedApp& started, const testing::LogCapture& logs) {
             const auto runner = app_dirs::profile_dir() / "runner.json";
             // The row's own line stops before the path, since the home differs on each run. The
             // full path can be checked here, while that home is alive.
             EXPECT_GE(logs.find("skipping dock startup: Failed to read " + runner.string() + ": "), 0);
             EXPECT_EQ(testing::thread_names().count("torvanel-dock"), 0u);
             EXPECT_EQ(dock_running_reported(started.app->ctx), false);
           }},
      {.name = "--dock with runner.json and a cloud that refuses connections",
       .dock = true,
       .arrange =
           [](std::shared_ptr<void>&) {
             const auto runner = app_dirs::profile_dir() / "runner.json";
             write_text(runner, R"({"runnerId":"r-setup","token":"t-setup"})");
             fs::permissions(runner, fs::perms::owner_read | fs::perms::owner_write);
           },
       .lines = {"[dock] starting outbound dock client for runner r-setup -> "},
       .check =
           [](testing::StartedApp& started, const testing::LogCapture&) {
             // Still trying counts as running: the page's own client must stay off meanwhile.
             EXPECT_EQ(dock_running_reported(started.app->ctx), true);
           }},
      {.name = "control.json with enabled false",
       .arrange = [](std::shared_ptr<void>&) { write_text(store_dir() / "control.json", R"({"enabled":false})"); },
       .lines = {"info [control] control plane disabled by preference"},
       .check =
           [](testing::StartedApp& started, const testing::LogCapture&) {
             auto& ctx = started.app->ctx;
             auto status = testing::call_command(control::kControlCommands, "control_status", json::object(), ctx);
             // An ASSERT inside these functions returns from the function alone: the loop over the
             // rows goes on, prints the log and stops the application as usual.
             ASSERT_TRUE(status) << status.error();
             EXPECT_EQ((*status)["enabled"], false) << status->dump();
             EXPECT_EQ((*status)["dockRunning"], false) << status->dump();
             // The plane is switched on in the running application. The status is then asked
             // again, so that the change is seen by a later call and not just in the answer to
             // this one; a string in "url" shows there is now an address to reach.
             auto configured = testing::call_command(control::kControlCommands, "control_configure",
                                                     {{"enabled", true}, {"bindLan", false}}, ctx);
             ASSERT_TRUE(configured) << configured.error();
             EXPECT_EQ((*configured)["enabled"], true) << configured->dump();
             status = testing::call_command(control::kControlCommands, "control_status", json::object(), ctx);
             ASSERT_TRUE(status) << status.error();
             EXPECT_EQ((*status)["enabled"], true) << status->dump();
             EXPECT_TRUE((*status)["url"].is_string()) << status->dump();
           }},
      {.name = "the default port held by another listener",
       .arrange =
           [](std::shared_ptr<void>& keep) {
             // Another test's app may hold the port for a moment and let it go just before ours
             // starts (then ours would take it): wait until the listener is this test's own.
             auto held = std::make_shared<UniqueFd>();
             ASSERT_TRUE(testing::eventually(
                 [&] {
                   *held = hold_port(control::kDefaultControlPort);
                   return static_cast<bool>(*held);
                 },
                 60s))
                 << "the port could not be held";
             // Sharing the descriptor with the row keeps the port held through the start and the
             // check. Were it left to this function, it would close on return and the application
             // could take the default port.
             keep = held;
           },
       .lines = {"info [control] harness control plane at http://127.0.0.1:"},
       .check =
           [](testing::StartedApp&, const testing::LogCapture& logs) {
             const auto line = logs.lines()[logs.find("harness control plane at")];
             std::smatch m;
             ASSERT_TRUE(
                 std::regex_search(line, m, std::regex(R"(at http://127\.0\.0\.1:(\d+) \(bind 127\.0\.0\.1:(\d+)\))")))
                 << line;
             EXPECT_NE(m[1].str(), std::to_string(control::kDefaultControlPort)) << line;
             EXPECT_EQ(m[1].str(), m[2].str()) << line;
           }},
      {.name = "a folder where the token file goes",
       .arrange = [](std::shared_ptr<void>&) { fs::create_directories(store_dir() / "control-token"); },
       .lines = {"warning [control] control plane unavailable: "}},
      {.name = "jobs.json holding an object",
       .arrange = [](std::shared_ptr<void>&) { write_text(store_dir() / "jobs.json", kJobsObject); },
       .lines = {"[jobs] ignoring unreadable registry: "},
       .check =
           [](testing::StartedApp& started, const testing::LogCapture&) {
             auto harness = started.app->ctx.states.find<harness::HarnessState>();
             ASSERT_TRUE(harness);
             // The store starts empty instead of taking in job-1, and the checks below show that
             // the start neither changed the file nor set a copy aside.
             EXPECT_TRUE(harness::list_jobs(*harness->jobs).empty());
             EXPECT_EQ(read_text(store_dir() / "jobs.json"), kJobsObject);
             EXPECT_FALSE(corrupt_copy(store_dir(), "jobs.json"));
             // The next save sets the damaged bytes aside before it writes.
             (void)harness::new_job_record(*harness->jobs, "s", harness::JobKind::Shell, {});
             // The search is repeated after the save: the same call found nothing a moment ago, so
             // the copy can only come from that save.
             auto aside = corrupt_copy(store_dir(), "jobs.json");
             ASSERT_TRUE(aside);
             EXPECT_EQ(read_text(*aside), kJobsObject);
             EXPECT_NE(read_text(store_dir() / "jobs.json"), kJobsObject);
           }},
      {.name = "only finished jobs",
       .arrange =
           [](std::shared_ptr<void>& keep) {
             write_text(store_dir() / "jobs.json", kFinishedJobs);
             // Access and modification times are both set far in the past, so that any write
             // during the start would move the time to the present and show, even if the bytes
             // came out the same.
             const timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
             ::utimensat(AT_FDCWD, (store_dir() / "jobs.json").c_str(), old, 0);
             keep = std::make_shared<std::int64_t>(mtime_ns(store_dir() / "jobs.json"));
           },
       .check =
           [](testing::StartedApp&, const testing::LogCapture& logs) {
             EXPECT_EQ(mtime_ns(store_dir() / "jobs.json"), 1'600'000'000LL * 1'000'000'000);
             EXPECT_EQ(read_text(store_dir() / "jobs.json"), kFinishedJobs);
             // A negative index means that no line matched: with nothing but finished jobs there
             // is nothing to mark.
             EXPECT_LT(logs.find("job(s) interrupted"), 0);
           }},
      {.name = "a broken schedules.json",
       .arrange = [](std::shared_ptr<void>&) { write_text(store_dir() / "schedules.json", "{oops"); },
       .lines = {"[schedule] ignoring unreadable registry: "},
       .check = [](testing::StartedApp&,
                   const testing::LogCapture&) { EXPECT_EQ(read_text(store_dir() / "schedules.json"), "{oops"); }},
      {.name = "a file where the store folder goes",
       .arrange =
           [](std::shared_ptr<void>&) {
             // Just the parent is made, so that a plain file can take the store folder's own name
             // and block its creation.
             fs::create_directories(store_dir().parent_path());
             write_text(store_dir(), "not a folder");
           },
       .lines = {"warning [bots] could not create "},
       .check =
           [](testing::StartedApp& started, const testing::LogCapture& logs) {
             EXPECT_GE(logs.find("[bots] could not create " + store_dir().string() + ": "), 0);
             auto loaded = testing::call_command(bots::kBotCommands, "bots_load", json::object(), started.app->ctx);
             ASSERT_TRUE(loaded) << loaded.error();
             ASSERT_TRUE((*loaded)["bots"].is_array()) << loaded->dump();
             // An empty list has to stop the check here, because the loop below would pass over it
             // without testing anything.
             ASSERT_FALSE((*loaded)["bots"].empty());
             for (const auto& bot : (*loaded)["bots"])
               EXPECT_TRUE(bot["id"].get<std::string>().starts_with("builtin:")) << bot.dump();
           }},
  };

  // The home comes first in each round, since the fixtures go into it, and the log capture opens
  // before the start so that it hears the hook's first lines. The application is reset by hand at
  // the end, while the home and whatever the row keeps alive still exist.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempHome home;
    std::shared_ptr<void> keep;
    row.arrange(keep);
    testing::LogCapture logs;
    CommandLine cl;
    cl.headless = true;
    cl.dock = row.dock;
    auto started = testing::start_app(cl);
    ASSERT_TRUE(started);
    for (const auto& line : row.lines) EXPECT_GE(logs.find(line), 0) << line;
    EXPECT_GE(logs.find(kHeadlessLine), 0);
    // The runner's thread names itself once it runs.
    EXPECT_TRUE(testing::eventually([] { return testing::thread_names().count("torvanel-schedu") == 1; }));
    row.check(*started, logs);
    // HasFailure covers the whole test so far, so after one failing row the later rows print their
    // logs too.
    if (::testing::Test::HasFailure()) {
      for (const auto& line : logs.lines()) std::cerr << "  | " << line << "\n";
    }
    // The thread has to be gone before the next row, which expects to count exactly one of that
    // name.
    started.reset();
    // A stopped thread can stay listed for a moment after the app has gone.
    EXPECT_TRUE(testing::eventually([] { return testing::thread_names().count("torvanel-schedu") == 0; }));
  }
}

// Neither runner.json (without --dock) nor bots.json (before the first bots_load) is opened
// by the hook.
TEST(SetupHook, IdentityAndBotRegistryAreNotReadAtStart) {
  testing::TempHome home;
  testing::ScopedEnv bind(std::string(control::kBindVariable), std::nullopt);
  // The file is complete, so its absence from the opened files below is due to the missing dock
  // option and not to a missing file.
  write_text(app_dirs::profile_dir() / "runner.json", R"({"runnerId":"r","token":"t"})");
  write_text(store_dir() / "bots.json", R"({"bots":[]})");
  write_text(store_dir() / "control.json", R"({"enabled":true,"bindLan":false})");
  // The watches begin after the fixtures are written; otherwise the test's own writes would count
  // as opens.
  testing::OpenWatch profile(app_dirs::profile_dir());
  testing::OpenWatch store(store_dir());
  CommandLine cl;
  cl.headless = true;
  auto started = testing::start_app(cl);
  ASSERT_TRUE(started);
  EXPECT_EQ(profile.opened().count("runner.json"), 0u);
  EXPECT_EQ(testing::thread_names().count("torvanel-dock"), 0u);
  // Taken before bots_load is called, so that its opening of bots.json cannot mix with those of
  // the start.
  const auto opened_at_start = store.opened();
  EXPECT_EQ(opened_at_start.count("bots.json"), 0u);
  EXPECT_EQ(opened_at_start.count("control.json"), 1u);  // the hook did reach the store folder
  auto loaded = testing::call_command(bots::kBotCommands, "bots_load", json::object(), started->app->ctx);
  ASSERT_TRUE(loaded) << loaded.error();
  // This also shows that the watch does notice bots.json, which gives the zero above its meaning.
  EXPECT_EQ(store.opened().count("bots.json"), 1u);
}

// A cache of 31 snapshots is pruned to the newest 20 in the background: the hook has returned
// while the pruning is held back, and the pruning ends on its own once let go.
TEST(SetupHook, SnapshotPruningRunsAfterTheHookReturns) {
  testing::TempHome home;
  testing::ScopedEnv bind(std::string(control::kBindVariable), std::nullopt);
  testing::TempDir bin;
  // The real git is looked up before the wrapper goes on PATH. Afterwards the lookup would find
  // the wrapper, which would then start itself without end.
  const std::string git = testing::run_program({"/bin/sh", "-c", "command -v git"}).out;
  ASSERT_FALSE(git.empty());
  const std::string real_git = git.substr(0, git.find('\n'));
  const fs::path repository = snapshot::workspace_cache_dir("/work/nowhere/ws") / ".snapshots";
  fs::create_directories(repository);
  // Arguments: $1 is git, $2 the repository. Each round stores a blob, a tree and a commit without
  // parent, then tags it. Dates and messages step by one second, so the age order is clear: round
  // 1 is snapshot-1700000001000, round 31 snapshot-1700000031000. The "${@:3}" form needs bash,
  // not plain sh.
  const char* make = R"SH(
set -e
export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@t
g() { "$1" --git-dir="$2" "${@:3}"; }
"$1" init -q --bare "$2"
for i in $(seq 1 31); do
  blob=$(printf 'v%d' $i | g "$1" "$2" hash-object -w --stdin)
  tree=$(printf '100644 blob %s\tf\n' "$blob" | g "$1" "$2" mktree)
  export GIT_AUTHOR_DATE="$((1700000000 + i)) +0000" GIT_COMMITTER_DATE="$((1700000000 + i)) +0000"
  c=$(g "$1" "$2" commit-tree "$tree" -m "snapshot-$((1700000000000 + i * 1000))")
  g "$1" "$2" tag "snapshot-$c" "$c"
done
)SH";
  auto made = testing::run_program({"/bin/bash", "-c", make, "make", real_git, repository.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // A failed listing gives -1, which can be confused neither with 31 nor with 20.
  auto tag_count = [&] {
    auto listed = snapshot::list_snapshot_tags(repository);
    return listed ? static_cast<int>(listed->size()) : -1;
  };
  ASSERT_EQ(tag_count(), 31);

  // git on PATH holds back `tag -d` (the pruning) until the gate file exists.
  const fs::path gate = bin.path() / "gate";
  // The arguments are padded with spaces so that "tag -d" matches as whole words wherever it
  // stands, for example after --git-dir. Other git calls go straight to the real program, so
  // listing tags works while the deletion waits.
  write_text(bin.path() / "git", "#!/bin/sh\ncase \" $* \" in *\" tag -d \"*) while [ ! -e '" + gate.string() +
                                     "' ]; do sleep 0.05; done;; esac\nexec '" + real_git + "' \"$@\"\n");
  fs::permissions(bin.path() / "git", fs::perms::owner_all);
  testing::ScopedPathPrefix path(bin.path());

  testing::LogCapture logs;
  CommandLine cl;
  cl.headless = true;
  auto started = testing::start_app(cl);
  ASSERT_TRUE(started);
  EXPECT_GE(logs.find(kHeadlessLine), 0);
  EXPECT_EQ(tag_count(), 31);  // held back: the hook did not wait for it
  write_text(gate, "");
  // The log line is awaited before counting, because the tags go away in the background and an
  // early count could fall between 31 and 20.
  EXPECT_TRUE(testing::eventually([&] { return logs.find("snapshot.cleanup") >= 0; }, 120s));
  // The 11 oldest of the 31 are gone.
  EXPECT_EQ(tag_count(), 20);
}

// One docked headless start with fixture stores: the services come up in order, the cloud
// hears nothing before the job store is loaded (its cut-off job already saved as
// interrupted), the schedule runner and the dock have their threads, and /health answers.
TEST(SetupHook, DockedDaemonStartsItsServicesInOrder) {
  testing::TempHome home;
  testing::ScopedEnv display("DISPLAY", std::nullopt);
  testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  testing::ScopedEnv bind(std::string(control::kBindVariable), std::nullopt);
  testing::ScopedEnv token(std::string(control::kTokenFileVariable), std::nullopt);
  // One job is still running and one has finished, which is why the log line expected below says
  // "marked 1 job(s)".
  write_text(
      store_dir() / "jobs.json",
      R"([{"id":"job-1","sessionId":"s","kind":"shell","status":"running","startedAt":1,"spec":{}},)"
      R"({"id":"job-2","sessionId":"s","kind":"shell","status":"succeeded","startedAt":1,"finishedAt":2,"spec":{}}])");
  write_text(store_dir() / "schedules.json",
             R"([{"id":"a","sessionId":"s","prompt":"p","runAt":4102444800000,"enabled":true}])");
  write_text(store_dir() / "bots.json", R"({"bots":[]})");
  write_text(store_dir() / "control.json", R"({"enabled":true,"bindLan":false})");
  const fs::path runner = app_dirs::profile_dir() / "runner.json";
  write_text(runner, R"({"runnerId":"order","token":"order-secret"})");
  fs::permissions(runner, fs::perms::owner_read | fs::perms::owner_write);

  // What the job file said when each request reached the cloud.
  std::mutex seen_mutex;
  // Filled by the cloud's callback and read by the test, hence the lock. It is declared before the
  // cloud, so it is destroyed after it and a late request still finds it alive.
  std::vector<std::string> jobs_at_request;
  const fs::path jobs_file = store_dir() / "jobs.json";
  testing::FakeCloud cloud([&](const auto&) {
    std::lock_guard lock(seen_mutex);
    jobs_at_request.push_back(read_text(jobs_file));
  });
  // The port is known once the cloud is up, and the variable must be set before the daemon starts,
  // as the child inherits the environment at that moment.
  testing::ScopedEnv api(std::string(control::kApiUrlVariable), "http://127.0.0.1:" + std::to_string(cloud.port()));

  testing::Daemon daemon({"--headless", "--dock"});
  // This is the last of the compared lines, so once it is there the output holds the earlier ones
  // as well.
  ASSERT_TRUE(daemon.wait_for("[dock] connected to")) << daemon.output();
  const std::string out = daemon.output();
  const auto control = out.find("[control] harness control plane at http://127.0.0.1:");
  const auto starting = out.find("[dock] starting outbound dock client for runner order -> ws://127.0.0.1:");
  const auto jobs = out.find("[jobs] marked 1 job(s) interrupted after restart");
  const auto headless = out.find(kHeadlessLine);
  const auto connected = out.find("[dock] connected to");
  // A line that is not found has the largest possible position and would pass as the right side of
  // a less-than, so each position is asserted before the comparisons.
  ASSERT_NE(control, std::string::npos) << out;
  ASSERT_NE(starting, std::string::npos) << out;
  ASSERT_NE(jobs, std::string::npos) << out;
  ASSERT_NE(headless, std::string::npos) << out;
  EXPECT_LT(control, starting) << out;
  // The dock announces itself before the jobs are marked, yet connects after the headless line:
  // announcing is not yet talking to the cloud.
  EXPECT_LT(starting, jobs) << out;
  EXPECT_LT(jobs, headless) << out;
  EXPECT_LT(headless, connected) << out;
  EXPECT_EQ(out.find("order-secret"), std::string::npos);
  {
    std::lock_guard lock(seen_mutex);
    ASSERT_FALSE(jobs_at_request.empty());
    // The first request is the one that counts: the job file had to say "interrupted" by then, and
    // later requests could not prove that.
    EXPECT_NE(jobs_at_request.front().find("\"interrupted\""), std::string::npos) << jobs_at_request.front();
  }
  // Linux keeps 15 characters of a thread name, so the name is looked up in its cut form.
  EXPECT_TRUE(testing::eventually([&] { return testing::thread_names(daemon.pid()).count("torvanel-schedu") == 1; }));
  // Threads it starts inherit the name.
  EXPECT_TRUE(testing::eventually([&] { return testing::thread_names(daemon.pid()).count("torvanel-dock") >= 1; }));

  std::smatch port;
  ASSERT_TRUE(std::regex_search(out, port, std::regex(R"(control plane at http://127\.0\.0\.1:(\d+))")));
  // The port is taken from the log line, as the plane may not have got its default one.
  const std::string health = loopback_get(static_cast<std::uint16_t>(std::stoi(port[1].str())), "/health");
  EXPECT_TRUE(health.starts_with("HTTP/1.1 200")) << health;

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait_exit(), 0) << daemon.output();
  // The output is read again after the exit, since the copy taken earlier ends before the signal.
  // Signal 15 is SIGTERM, and the exit code 0 above shows that the program ended by itself and was
  // not killed by it.
  EXPECT_NE(daemon.output().find("stopping on signal 15"), std::string::npos);
}

}  // namespace
}  // namespace torvanel::app
