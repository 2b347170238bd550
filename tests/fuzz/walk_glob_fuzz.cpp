// The walker's glob compiler: a glob list (comma-separated, as the search options give it),
// then the paths asked about (NUL-separated). Properties:
//  - every glob that translates builds (RE2 refusing our translation is our fault);
//  - a set of globs matches a path exactly when one of its globs does;
//  - a simple glob (no "**", classes or braces) over ASCII matches as fnmatch(3) without
//    FNM_PATHNAME does (both "*" and "?" cross "/").
#include <fnmatch.h>

#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "modules/walk/glob_set.hpp"

using namespace torvanel::walk;

namespace {

bool ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c == 0 || c >= 0x80) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  torvanel::fuzz::Input in(data, size);
  const auto list = in.until('\0');
  std::vector<std::string_view> paths;
  while (!in.empty()) paths.push_back(in.until('\0'));

  std::vector<std::string> globs = split_glob_list(list);
  std::vector<std::string> regexes;
  std::vector<std::string> kept;
  std::vector<GlobSet> singles;
  for (const auto& glob : globs) {
    auto regex = glob_to_regex(glob);
    if (!regex) continue;
    auto single = GlobSet::build({*regex});
    FUZZ_CHECK(single.has_value());
    regexes.push_back(*regex);
    kept.push_back(glob);
    singles.push_back(std::move(*single));
  }
  // The list read as one glob too: any text, braces and all.
  if (auto regex = glob_to_regex(list)) FUZZ_CHECK(GlobSet::build({*regex}).has_value());
  if (regexes.empty()) return 0;
  auto set = GlobSet::build(regexes);
  FUZZ_CHECK(set.has_value());

  for (auto path : paths) {
    bool any = false;
    for (std::size_t i = 0; i < singles.size(); ++i) {
      const bool hit = singles[i].matches(path);
      any = any || hit;
      if (torvanel::fuzz::simple_glob(kept[i]) && ascii(path))
        FUZZ_CHECK(hit == (fnmatch(kept[i].c_str(), std::string(path).c_str(), 0) == 0));
    }
    FUZZ_CHECK(set->matches(path) == any);
  }
  return 0;
}
