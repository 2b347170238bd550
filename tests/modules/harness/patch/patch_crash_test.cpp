// A process applying a 200-file patch is killed with SIGKILL at random moments; after every kill
// each file holds its old content or its new one, byte for byte (an added file is absent or
// whole, a deleted one whole or absent).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/process.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

constexpr int kFiles = 200;

// Files of a few sizes, so that some writes take a while.
std::string old_body(int i) {
  std::string body;
  const int lines = 20 + (i % 7) * 300;
  for (int line = 0; line < lines; ++line) body += fmt::format("line {} of file {}\n", line, i);
  return body;
}
std::string new_body(int i) {
  const std::string old = old_body(i);
  return "changed first line of " + std::to_string(i) + "\n" + old.substr(old.find('\n') + 1);
}

enum class Change { Update, Add, Remove };
Change change_of(int i) { return i % 20 == 7 ? Change::Add : i % 20 == 13 ? Change::Remove : Change::Update; }
std::string name_of(int i) { return fmt::format("d{}/f{}.txt", i % 5, i); }

void seed(const fs::path& ws) {
  fs::remove_all(ws);
  fs::create_directories(ws);
  for (int i = 0; i < kFiles; ++i)
    if (change_of(i) != Change::Add) write_text(ws / name_of(i), old_body(i));
}

std::string patch_text() {
  std::string patch = "*** Begin Patch\n";
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = name_of(i);
    switch (change_of(i)) {
      case Change::Update:
        patch += fmt::format("*** Update File: {}\n@@\n-line 0 of file {}\n+changed first line of {}\n", name, i, i);
        break;
      case Change::Add: {
        patch += "*** Add File: " + name + "\n";
        const std::string body = new_body(i);
        for (std::size_t at = 0; at < body.size();) {
          const auto nl = body.find('\n', at);
          patch += "+" + body.substr(at, nl - at) + "\n";
          at = nl + 1;
        }
        break;
      }
      case Change::Remove: patch += "*** Delete File: " + name + "\n"; break;
    }
  }
  return patch + "*** End Patch\n";
}

struct Tally {
  int changed = 0, unchanged = 0;
};

// Every file whole, old or new; the counts of each.
Tally check(const fs::path& ws) {
  Tally tally;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path path = ws / name_of(i);
    const bool present = fs::exists(path);
    const std::string content = present ? read_text(path) : std::string();
    bool is_old = false, is_new = false;
    switch (change_of(i)) {
      case Change::Update:
        is_old = present && content == old_body(i);
        is_new = present && content == new_body(i);
        break;
      case Change::Add:
        is_old = !present;
        is_new = present && content == new_body(i);
        break;
      case Change::Remove:
        is_old = present && content == old_body(i);
        is_new = !present;
        break;
    }
    EXPECT_TRUE(is_old || is_new) << name_of(i) << " is neither old nor new (" << content.size() << " bytes)";
    (is_new ? tally.changed : tally.unchanged)++;
  }
  return tally;
}

// The patch program on `ws`, killed with SIGKILL after `life` unless it ended before.
ProcessOutput apply_in_child(const fs::path& ws, const fs::path& patch, std::chrono::milliseconds life) {
  ProcessSpec spec;
  spec.argv = {APPLY_PATCH_PROGRAM, ws.string(), patch.string()};
  spec.timeout = life;
  auto ended = run_process(spec);
  EXPECT_TRUE(ended) << ended.error();
  return ended ? std::move(*ended) : ProcessOutput{};
}

TEST(ApplyPatchCrash, AKilledPatchLeavesEveryFileOldOrNew) {
  testing::TempDir dir;
  const fs::path ws = dir.path() / "ws", patch = dir.path() / "change.patch";
  write_text(patch, patch_text());

  // Uncrashed first: the whole patch applies, and its time bounds the kill points.
  seed(ws);
  const auto started = std::chrono::steady_clock::now();
  const ProcessOutput whole = apply_in_child(ws, patch, std::chrono::seconds(60));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_EQ(check(ws).changed, kFiles);

  const unsigned seed_value = std::random_device{}();
  std::mt19937 rng(seed_value);
  std::uniform_int_distribution<std::int64_t> life(0, std::max<std::int64_t>(2, took.count() * 5 / 4));
  int part_way = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(fmt::format("round {}, seed {}", round, seed_value));
    seed(ws);
    const ProcessOutput run = apply_in_child(ws, patch, std::chrono::milliseconds(life(rng)));
    EXPECT_TRUE(run.timed_out || run.exit_code == 0) << run.err;
    const Tally tally = check(ws);
    if (tally.changed != 0 && tally.unchanged != 0) ++part_way;
  }
  std::cout << "whole patch " << took.count() << " ms; " << part_way << " of 20 kills landed part-way\n";
}

}  // namespace
}  // namespace torvanel::harness
