// The branch listing: `branch --format=%(refname:short)%00%(HEAD)` lines and `worktree list
// --porcelain` blocks (the first byte picks which, and whether HEAD is detached), then the
// merge of both. The merged list is sorted, locals first, each name once.
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "fuzz_support.hpp"
#include "modules/git/branches.hpp"

using namespace torvanel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const auto mode = in.byte();
  std::vector<std::string> locals, worktrees;
  auto* target = &locals;
  while (!in.empty()) {
    auto line = in.until('\n');
    // A line "\x02" switches to the worktree listing.
    if (line == "\x02") {
      target = &worktrees;
      continue;
    }
    target->emplace_back(line);
  }
  auto entries = git::parse_local_branches(locals, mode & 1);
  auto listed = git::parse_worktree_list(worktrees);
  for (const auto& entry : listed) FUZZ_CHECK(entry.kind == "worktree");
  for (const auto& entry : entries) FUZZ_CHECK(entry.kind == "local");
  entries.insert(entries.end(), listed.begin(), listed.end());
  auto merged = git::merge_branch_entries(entries);
  std::set<std::string> names;
  for (const auto& entry : merged) FUZZ_CHECK(names.insert(entry.name).second);
  for (std::size_t i = 1; i < merged.size(); ++i) {
    const auto &a = merged[i - 1], &b = merged[i];
    const bool a_local = a.kind == "local", b_local = b.kind == "local";
    FUZZ_CHECK(a_local >= b_local);
    if (a_local == b_local) FUZZ_CHECK(a.name <= b.name);
  }
  FUZZ_CHECK(parse_json_strict(dump_json(git::to_json(merged))).has_value());
  return 0;
}
