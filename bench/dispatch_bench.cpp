// Command lookup and argument reading, on a table of the program's full size (306 names).
// Lookup must allocate nothing; the bench counts allocations to show it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <condition_variable>
#include <mutex>

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "core/runtime.hpp"
#include "host/invocation.hpp"
#include "modules/fs/file.hpp"
#include "support/planned_commands.hpp"

namespace {

// Atomic because pool threads allocate too; relaxed order is enough for a plain count. It is
// initialised at compile time, so allocations made by static constructors before main can already
// use it.
std::atomic<std::size_t> g_allocations{0};

}  // namespace

// Replaces the global operator new for the whole program, and the default array form forwards to
// it. Direct malloc calls are not counted. A size of 0 becomes 1 because malloc(0) may return
// null, which operator new must not do.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the operator above came from malloc, so both the plain and the sized form have to
// give it back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace torvanel;

void noop(host::Invocation&&) {}

// Every row has the same placement and an empty handler, so only the names matter to the lookups.
// The table is built at compile time, and a duplicate name stops the build at the assertion below.
constexpr auto make_full_table() {
  std::array<host::CommandRow, planned::kCommandNames.size()> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i] = host::CommandRow{planned::kCommandNames[i], host::Placement::Inline, noop};
  return app::join_command_tables(rows);
}
constexpr auto kFullTable = make_full_table();
static_assert(!app::has_duplicate_names(kFullTable));

void BM_LookupEveryName(benchmark::State& state) {
  std::size_t found = 0;
  auto before = g_allocations.load();
  for (auto _ : state) {
    for (const auto& name : planned::kCommandNames) {
      const auto* row = app::find_command(kFullTable, name);
      benchmark::DoNotOptimize(row);
      found += row != nullptr;
    }
  }
  // The right side is evaluated before the left, so whatever the counter map allocates for its new
  // entry is not included. The figure is the total over all iterations.
  state.counters["allocations"] = static_cast<double>(g_allocations.load() - before);
  // found grows by one for each name that was found, and kIsRate divides it by the elapsed time,
  // so a missed name would lower the rate.
  state.counters["lookups/s"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LookupEveryName);

void BM_LookupUnknownName(benchmark::State& state) {
  auto before = g_allocations.load();
  // One lookup per iteration, whereas BM_LookupEveryName does one for each name in the table, so
  // the two times per iteration are not directly comparable.
  for (auto _ : state) benchmark::DoNotOptimize(app::find_command(kFullTable, "git_snapshot_restore_fil"));
  state.counters["allocations"] = static_cast<double>(g_allocations.load() - before);
}
BENCHMARK(BM_LookupUnknownName);

void BM_ReadArguments(benchmark::State& state) {
  // Built once outside the loop, so the time covers reading the arguments and not parsing or
  // building them.
  host::Invocation inv("pty_resize", json{{"id", 7}, {"cols", 120}, {"rows", 40}, {"path", "/work/src/main.cpp"}},
                       nullptr, nullptr);
  for (auto _ : state) {
    auto id = inv.arg<std::uint32_t>("id");
    auto cols = inv.arg<std::uint16_t>("cols");
    auto rows = inv.arg<std::uint16_t>("rows");
    auto path = inv.arg<std::string>("path");
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(cols);
    benchmark::DoNotOptimize(rows);
    benchmark::DoNotOptimize(path);
  }
}
BENCHMARK(BM_ReadArguments);

void BM_ReadArgumentError(benchmark::State& state) {
  // 70000 is above 65535, the largest uint16_t, so the value cannot be returned as asked.
  host::Invocation inv("pty_resize", json{{"id", 7}, {"cols", 70000}}, nullptr, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(inv.arg<std::uint16_t>("cols"));
}
BENCHMARK(BM_ReadArgumentError);

// One invoke of a row whose work runs on the blocking pool (`fs_stat` of "/"), from the
// dispatching thread to its answer, through the program's own table. Each hand-off between
// threads shows in the latency.
void BM_InvokePoolRow(benchmark::State& state) {
  app::Dispatcher dispatcher(app::command_table());
  host::AppContext ctx;
  ctx.runtime = &Runtime::shared();
  std::mutex m;
  std::condition_variable cv;
  bool answered = false;
  for (auto _ : state) {
    {
      std::lock_guard lock(m);
      answered = false;
    }
    // Notifying under the lock keeps the waiting thread from going on, and from destroying the
    // condition variable at the end, until notify_one has returned.
    auto responder = std::make_shared<host::Responder>([&](host::Answer a) {
      benchmark::DoNotOptimize(a);
      std::lock_guard lock(m);
      answered = true;
      cv.notify_one();
    });
    host::Invocation inv("fs_stat", json{{"path", "/"}}, &ctx, std::move(responder));
    dispatcher.dispatch(inv);
    std::unique_lock lock(m);
    // The predicate covers an answer that arrived before the wait began as well as a spurious
    // wake-up.
    cv.wait(lock, [&] { return answered; });
  }
}
// The work happens on another thread while this one sleeps, so its own CPU time would leave out
// most of the latency.
BENCHMARK(BM_InvokePoolRow)->UseRealTime();

// The same work called in place: what BM_InvokePoolRow adds on top is the hand-offs.
void BM_StatInPlace(benchmark::State& state) {
  host::Invocation inv("fs_stat", json{{"path", "/"}}, nullptr, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(fs::fs_stat(inv));
}
BENCHMARK(BM_StatInPlace);

}  // namespace
