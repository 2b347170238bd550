// git status --porcelain=v2 --branch -z as git (or a hostile repository's file names) writes
// it: never fails, and every record it keeps is valid UTF-8 and writes as JSON.
#include "core/json.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"
#include "modules/git/status.hpp"

using namespace torvanel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto status = git::parse_porcelain_v2_status(text);
  for (const auto& file : status.changed_files) {
    FUZZ_CHECK(is_valid_utf8(file.path));
    if (file.original_path) FUZZ_CHECK(is_valid_utf8(*file.original_path));
    // X and Y are one character each (a byte that is no UTF-8 reads as U+FFFD); an untracked
    // file is neither staged nor in a rename.
    FUZZ_CHECK(utf8_scalar_count(file.index_status) == 1 && utf8_scalar_count(file.worktree_status) == 1);
    if (file.untracked) FUZZ_CHECK(!file.staged && !file.original_path);
  }
  FUZZ_CHECK(is_valid_utf8(status.branch));
  auto written = dump_json(git::to_json(status));
  FUZZ_CHECK(parse_json_strict(written).has_value());
  return 0;
}
