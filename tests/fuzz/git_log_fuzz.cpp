// git log --shortstat in the record format the log command asks for: never fails, every
// entry kept has a commit id and valid UTF-8 texts, and the page writes as JSON.
#include "core/json.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"
#include "modules/git/log.hpp"

using namespace torvanel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = git::parse_git_log(text);
  for (const auto& entry : entries) {
    FUZZ_CHECK(git::is_hex_commit_id(entry.sha));
    FUZZ_CHECK(is_valid_utf8(entry.author) && is_valid_utf8(entry.author_email) && is_valid_utf8(entry.subject));
    for (const auto& parent : entry.parents) FUZZ_CHECK(is_valid_utf8(parent));
  }
  FUZZ_CHECK(parse_json_strict(dump_json(git::to_json(entries))).has_value());
  (void)git::is_hex_commit_id(text);
  return 0;
}
