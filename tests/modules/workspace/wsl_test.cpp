/*
 * Covers the WSL side of workspaces without needing Windows: reading the environment argument,
 * mapping paths inside a distribution to Windows paths, checking distribution names, and parsing
 * `reg.exe` output. The outside world is replaced by two callbacks, one saying which host paths
 * answer and one returning canned text for a registry query. Parsing runs in steps: the raw bytes
 * are decoded, the default key is read from one text, and the list from the other is matched
 * against that key. On Linux itself, path conversion for WSL gives an error and the list of
 * distributions is empty.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/text.hpp"
#include "host/invocation.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/wsl.hpp"

namespace torvanel::workspace {
namespace {

using namespace std::literals;

TEST(WorkspaceEnvArgument, LocalWslOrTheInvalidArgumentError) {
  struct Case {
    json value;
    std::optional<std::string> distro;  // nullopt: local
    std::string error;                  // set: the reader fails
  };
  // Fields that the variant does not use are ignored, even `distro` on a local workspace. The
  // variant name must match in letter case, so `WSL` is unknown.
  const Case cases[] = {
      {{{"kind", "local"}}, std::nullopt, ""},
      {{{"kind", "local"}, {"distro", "ignored"}, {"extra", 1}}, std::nullopt, ""},
      {{{"kind", "wsl"}, {"distro", "Ubuntu"}}, "Ubuntu", ""},
      {{{"kind", "wsl"}, {"distro", ".bad name"}}, ".bad name", ""},  // checked only where it enters a path
      {json::object(), std::nullopt, "missing field `kind`"},
      {{{"kind", "mac"}}, std::nullopt, "unknown variant `mac`, expected `local` or `wsl`"},
      {{{"kind", "WSL"}, {"distro", "x"}}, std::nullopt, "unknown variant `WSL`, expected `local` or `wsl`"},
      {{{"kind", "wsl"}}, std::nullopt, "missing field `distro`"},
      {{{"kind", "wsl"}, {"distro", 5}}, std::nullopt, "invalid type: integer `5`, expected a string"},
      {"local", std::nullopt, R"(invalid type: string "local", expected internally tagged enum WorkspaceEnv)"},
  };
  for (const auto& c : cases) {
    auto env = jsonread::read<WorkspaceEnv>(c.value);
    // An empty `error` marks a case that must succeed, so a failure with an empty text cannot be
    // expressed in this table.
    if (!c.error.empty()) {
      ASSERT_FALSE(env) << c.value;
      EXPECT_EQ(env.error(), c.error);
      continue;
    }
    ASSERT_TRUE(env) << c.value << ": " << env.error();
    // `!c.distro` turns the optional into a bool: no expected name means the environment must be
    // local.
    EXPECT_EQ(env->is_local(), !c.distro) << c.value;
    if (c.distro) {
      EXPECT_EQ(env->distro, *c.distro);
    }
  }

  // Wraps the arguments in an invocation of `fs_stat`; that name is used because the error text
  // has to quote the calling command.
  const auto arg = [](json args) {
    return workspace_env_arg(host::Invocation("fs_stat", std::move(args), nullptr, nullptr));
  };
  // A missing key and an explicit null both mean the local workspace; only a value that is present
  // but malformed is an error.
  EXPECT_TRUE(arg(json::object())->is_local());
  EXPECT_TRUE(arg({{"workspace", nullptr}})->is_local());
  auto bad = arg({{"workspace", {{"kind", "wsl"}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `workspace` for command `fs_stat`: missing field `distro`");
}

TEST(HostPaths, LocalPathsStayAndWslAnswersOneError) {
  EXPECT_EQ(to_host_path("/mnt/c/x", WorkspaceEnv::local()), std::filesystem::path("/mnt/c/x"));
  // On Linux a drive path is just a file name with a backslash in it, so it passes through
  // unchanged.
  EXPECT_EQ(to_host_path(R"(C:\x)", WorkspaceEnv::local()), std::filesystem::path(R"(C:\x)"));
  auto wsl = to_host_path("/home/me", WorkspaceEnv{WorkspaceEnv::Kind::Wsl, "Ubuntu"});
  ASSERT_FALSE(wsl);
  EXPECT_EQ(wsl.error(), "WSL workspaces are not available on Linux");
}

TEST(WslPathRules, DrivePathsShareFallbackAndThePlaceholder) {
  // The only host paths that the fake probe reports as reachable; all others make the mapping fall
  // back to the `\\wsl$` share.
  std::set<std::string> answering{R"(\\wsl.localhost\Ubuntu\home\me)", R"(\\wsl.localhost\Ubuntu\)"};
  const PathAnswers answers = [&](const std::string& path) { return answering.contains(path); };
  struct Case {
    std::string_view path;
    std::string_view distro;
    std::string_view host;
  };
  // The drive branch needs exactly one letter after `/mnt/`, followed by a separator or the end:
  // `/mnt/c` gives `C:\`, while `/mnt/cd/x` and `/mnt/1/x` go to the share. The letter comes out
  // in upper case. On the share, leading slashes are dropped but inner ones stay doubled, so
  // `//home//me` ends in `home\\me`. A bad distribution name yields the placeholder path and not
  // an error.
  const Case cases[] = {
      {"/mnt/c/Users/me", "Ubuntu", R"(C:\Users\me)"},
      {R"(\mnt\d\work)", "Ubuntu", R"(D:\work)"},
      {"/mnt/c", "Ubuntu", R"(C:\)"},
      {"/mnt/c/", "Ubuntu", R"(C:\)"},
      {"/mnt/Z/a/b", "Ubuntu", R"(Z:\a\b)"},
      {"/mnt/c/x", "bad/name", R"(C:\x)"},  // the drive branch never looks at the name
      {"/mnt/cd/x", "Ubuntu", R"(\\wsl$\Ubuntu\mnt\cd\x)"},
      {"/mnt/", "Ubuntu", R"(\\wsl$\Ubuntu\mnt\)"},
      {"/mnt/1/x", "Ubuntu", R"(\\wsl$\Ubuntu\mnt\1\x)"},
      {"/home/me", "Ubuntu", R"(\\wsl.localhost\Ubuntu\home\me)"},
      {"/home/other", "Ubuntu", R"(\\wsl$\Ubuntu\home\other)"},
      {"/", "Ubuntu", R"(\\wsl.localhost\Ubuntu\)"},
      {"//home//me", "Ubuntu", R"(\\wsl$\Ubuntu\home\\me)"},
      {R"(C:\x)", "Ubuntu", R"(\\wsl$\Ubuntu\C:\x)"},
      {"/home/me", ".hidden", kInvalidDistroPath},
      {"/home/me", "a..b", kInvalidDistroPath},
      {"/home/me", "my/distro", kInvalidDistroPath},
      {"/home/me", "", kInvalidDistroPath},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wsl_path_to_host(c.path, c.distro, answers), c.host) << c.path << " in " << c.distro;
}

TEST(WslPathRules, DistributionNames) {
  for (std::string_view name : {"Ubuntu", "Ubuntu-22.04", "My Distro_1", "a.b", "x"})
    EXPECT_TRUE(is_safe_wsl_distro_name(name)) << name;
  // One character over the limit; the last check of this test shows that 255 is still accepted.
  const std::string long_name(256, 'a');
  // The literals carry `sv` because the last item is a `string_view`, and a braced list of mixed
  // types would not deduce one element type.
  for (std::string_view name : {""sv, ".hidden"sv, "a..b"sv, "my/distro"sv, "back\\slash"sv, "semi;colon"sv,
                                "caf\xC3\xA9"sv, std::string_view(long_name)})
    EXPECT_FALSE(is_safe_wsl_distro_name(name)) << name;
  EXPECT_TRUE(is_safe_wsl_distro_name(std::string(255, 'a')));
}

TEST(RegistryOutput, ReadsRegSzLines) {
  struct Case {
    std::string_view line;
    std::optional<std::string> value;
  };
  // Spaces inside the value belong to the name, while trailing spaces and the carriage return are
  // cut. A value that is empty after that counts as no value at all.
  const Case cases[] = {
      {"    DistributionName    REG_SZ    Ubuntu", "Ubuntu"},
      {"DistributionName REG_SZ Ubuntu 22.04  \r", "Ubuntu 22.04"},
      {"DistributionNameREG_SZUbuntu", "Ubuntu"},  // no separator needed
      {"    DistributionName    REG_SZ    ", std::nullopt},
      {"    DistributionName    REG_DWORD    0x1", std::nullopt},
      {"    Other    REG_SZ    Ubuntu", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_reg_sz_line(c.line, "DistributionName"), c.value) << c.line;
}

// What reg.exe prints for the two queries, in its own line layout.
constexpr std::string_view kDefaultOutput =
    "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Lxss\r\n"
    "    DefaultDistribution    REG_SZ    {bbb-222}\r\n\r\n";
// Each name belongs to the key heading above it. `Orphan` has none, `{BBB-222}` differs from the
// default key only in letter case, and the closing summary line must not become an entry.
constexpr std::string_view kListOutput =
    "    DistributionName    REG_SZ    Orphan\r\n"
    "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Lxss\\{aaa-111}\r\n"
    "    DistributionName    REG_SZ    Ubuntu\r\n"
    "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Lxss\\{BBB-222}\r\n"
    "    DistributionName    REG_SZ    Debian\r\n"
    "\r\nEnd of search: 3 match(es) found.\r\n";

// The same text as reg.exe writes it when it answers in UTF-16LE with a byte-order mark.
std::string utf16le_with_mark(std::string_view ascii) {
  // The mark FF FE announces little-endian order, so the low byte of each unit comes first: `U` is
  // written as 55 00.
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    // Has to be a char: appending the literal `"\0"` would add nothing, as it reads as an empty C
    // string. A zero high byte is right only for ASCII input.
    out += '\0';
  }
  return out;
}

TEST(RegistryOutput, BothEncodingsGiveTheSameList) {
  for (bool utf16 : {false, true}) {
    const auto encode = [&](std::string_view text) { return utf16 ? utf16le_with_mark(text) : std::string(text); };
    const std::string default_text = decode_process_output(encode(kDefaultOutput));
    const std::string list_text = decode_process_output(encode(kListOutput));
    const auto default_key = parse_default_distribution(default_text);
    // The braces stay part of the key, as they are also there in the headings it is compared with.
    ASSERT_EQ(default_key, "{bbb-222}") << utf16;
    const auto entries = parse_distribution_list(list_text, default_key);
    ASSERT_EQ(entries.size(), 3u);
    // The heading's key matches the default without regard to letter case; a name listed
    // before any heading is never the default.
    EXPECT_EQ(json(to_json(entries[0])), (json{{"name", "Orphan"}, {"default", false}, {"running", false}}));
    EXPECT_EQ(json(to_json(entries[1])), (json{{"name", "Ubuntu"}, {"default", false}, {"running", false}}));
    EXPECT_EQ(json(to_json(entries[2])), (json{{"name", "Debian"}, {"default", true}, {"running", false}}));
    // Comparing the dumped text also pins the order of the fields, which the comparisons above do
    // not see.
    EXPECT_EQ(dump_json(to_json(entries[2])), R"({"name":"Debian","default":true,"running":false})");
  }
}

TEST(RegistryOutput, ListingAndDefaultThroughTheQueries) {
  std::map<std::vector<std::string>, std::string> outputs;
  // Answers only when the argument list matches a stored one exactly; any other query looks like
  // one that failed. `outputs` is captured by reference, so text stored later in the test takes
  // effect on the next call.
  const RegQuery query = [&](const std::vector<std::string>& args) -> std::optional<std::string> {
    if (auto it = outputs.find(args); it != outputs.end()) return it->second;
    return std::nullopt;
  };
  const std::vector<std::string> default_args{std::string(kLxssKey), "/v", "DefaultDistribution"};
  const std::vector<std::string> list_args{std::string(kLxssKey), "/s", "/v", "DistributionName"};

  // With neither query answering, the result is an empty list and no default, not an error.
  EXPECT_TRUE(list_wsl_distributions(query).empty());
  EXPECT_EQ(default_distro_name(list_wsl_distributions(query)), std::nullopt);

  outputs[list_args] = kListOutput;  // no default value: the first listed is the default
  auto entries = list_wsl_distributions(query);
  ASSERT_EQ(entries.size(), 3u);
  // Without a default key no entry is marked, not even Debian. The fallback to the first name
  // happens in `default_distro_name` and leaves the entries as they are.
  EXPECT_FALSE(entries[2].is_default);
  EXPECT_EQ(default_distro_name(entries), "Orphan");

  // Both queries answer now, so the marked entry wins over the first one listed.
  outputs[default_args] = kDefaultOutput;
  EXPECT_EQ(default_distro_name(list_wsl_distributions(query)), "Debian");

  // On Linux there is no reg.exe: nothing is installed.
  EXPECT_TRUE(list_wsl_distributions().empty());
}

}  // namespace
}  // namespace torvanel::workspace
