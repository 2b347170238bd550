// Gitignore rules: a list of rule lines, then the paths asked about (NUL-separated; a
// trailing "/" marks a folder). Properties:
//  - the whole list decides as its lines do one at a time, the last rule that speaks
//    deciding (so the index of long lists changes no verdict);
//  - a simple pattern (no "**", classes or escapes) matches as fnmatch(3) does, path mode
//    with FNM_PATHNAME and name mode without it.
#include <fnmatch.h>

#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "modules/ignore/glob.hpp"
#include "modules/ignore/rule_list.hpp"

using namespace torvanel::ignore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  torvanel::fuzz::Input in(data, size);
  const auto rules_text = in.until('\0');
  std::vector<std::string_view> paths;
  while (!in.empty()) paths.push_back(in.until('\0'));

  const auto all = RuleList::parse(rules_text);
  std::vector<RuleList> singles;
  std::vector<std::string_view> lines;
  for (torvanel::fuzz::Input rest(reinterpret_cast<const std::uint8_t*>(rules_text.data()), rules_text.size());
       !rest.empty();) {
    lines.push_back(rest.until('\n'));
    // A byte-order mark counts only at the start of the file: after the first line, keep it
    // where it is by putting an empty line first.
    singles.push_back(
        RuleList::parse(lines.size() == 1 ? std::string(lines.back()) : "\n" + std::string(lines.back())));
  }

  for (auto raw : paths) {
    const bool is_dir = raw.size() > 1 && raw.back() == '/';
    const std::string_view path = is_dir ? raw.substr(0, raw.size() - 1) : raw;
    const auto slash = path.rfind('/');
    const Candidate candidate{path, slash == std::string_view::npos ? path : path.substr(slash + 1), is_dir};
    Verdict expected = Verdict::None;
    for (const auto& single : singles)
      if (auto v = single.match(candidate); v != Verdict::None) expected = v;
    if (all.match(candidate) != expected)
      std::fprintf(stderr, "path %s (dir %d): the list says %d, its lines one at a time %d\n",
                   torvanel::fuzz::escaped(path).c_str(), is_dir, static_cast<int>(all.match(candidate)),
                   static_cast<int>(expected));
    FUZZ_CHECK(all.match(candidate) == expected);

    if (!lines.empty() && torvanel::fuzz::simple_glob(lines.front())) {
      const std::string pattern(lines.front());
      const std::string path_text(path), name_text(candidate.name);
      FUZZ_CHECK(Glob::compile(pattern, GlobMode::Path).matches(path) ==
                 (fnmatch(pattern.c_str(), path_text.c_str(), FNM_PATHNAME) == 0));
      if (path_text.find('\0') == std::string::npos)
        FUZZ_CHECK(Glob::compile(pattern, GlobMode::Name).matches(candidate.name) ==
                   (fnmatch(pattern.c_str(), name_text.c_str(), 0) == 0));
    }
  }
  (void)literal_prefix_length(rules_text);
  return 0;
}
