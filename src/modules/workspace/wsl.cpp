/*
 * Turns Linux paths of a WSL distribution into Windows host paths, and reads the installed
 * distributions out of registry query text. Path mapping tries the drive form first and falls back
 * to a share path, where the distribution name is checked before it is joined in. Listing makes
 * two queries through the given callback, one for the default key and one for the names, and the
 * parser matches the two by key name. The functions keep no state between calls, so a result
 * depends on the arguments and on what the callbacks answer.
 */
#include "modules/workspace/wsl.hpp"

#include <algorithm>

#include "core/json_record.hpp"
#include "core/text.hpp"

namespace torvanel::workspace {

namespace {

bool is_allowed_distro_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '.' || c == '_';
}

std::string replaced(std::string_view text, char from, char to) {
  std::string out(text);
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

constexpr std::string_view kKeyHeading = R"(HKEY_CURRENT_USER\)";

}  // namespace

bool is_safe_wsl_distro_name(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  if (name.starts_with('.') || name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), is_allowed_distro_char);
}

std::string wsl_unc_path(std::string_view distro, std::string_view path, const PathAnswers& answers) {
  if (!is_safe_wsl_distro_name(distro)) return std::string(kInvalidDistroPath);
  // Both separators become "/" first, so leading ones of either kind are stripped together:
  // "\home\me" and "//home/me" both end as "home\me". A path of separators alone leaves rel empty,
  // and the result ends in the backslash after the distribution name.
  std::string rel = replaced(path, '\\', '/');
  const auto first = rel.find_first_not_of('/');
  rel.erase(0, first == std::string::npos ? rel.size() : first);
  std::replace(rel.begin(), rel.end(), '/', '\\');
  std::string tail = std::string(distro) + "\\" + rel;
  std::string localhost = R"(\\wsl.localhost\)" + tail;
  if (answers && answers(localhost)) return localhost;
  return R"(\\wsl$\)" + tail;
}

std::string wsl_path_to_host(std::string_view path, std::string_view distro, const PathAnswers& answers) {
  const std::string n = replaced(path, '\\', '/');
  // For "/mnt/c" there is no further slash, so drive is "c", the remainder is empty and the result
  // is "C:\". For "/mnt/wsl/x" the drive part has three letters, so it drops through to the share
  // path.
  if (n.size() >= 5 && n.starts_with("/mnt/")) {
    std::string_view rest = std::string_view(n).substr(5);
    const auto slash = rest.find('/');
    std::string_view drive = rest.substr(0, slash);
    std::string_view remainder = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (drive.size() == 1 && ((drive[0] >= 'a' && drive[0] <= 'z') || (drive[0] >= 'A' && drive[0] <= 'Z'))) {
      // Clearing bit 0x20 upper-cases an ASCII letter, 'c' (0x63) to 'C' (0x43); this holds only
      // because the test above admits letters alone.
      std::string out(1, static_cast<char>(drive[0] & ~0x20));
      out += ":\\";
      out += replaced(remainder, '/', '\\');
      return out;
    }
  }
  return wsl_unc_path(distro, path, answers);
}

std::optional<std::string> parse_reg_sz_line(std::string_view line, std::string_view name) {
  std::string_view rest = trim_whitespace(line);
  // This is a case-sensitive prefix test; a longer value name sharing the prefix fails at the
  // REG_SZ test, since its leftover letters come first.
  if (!rest.starts_with(name)) return std::nullopt;
  rest = trim_start_whitespace(rest.substr(name.size()));
  if (!rest.starts_with("REG_SZ")) return std::nullopt;
  std::string_view value = trim_whitespace(rest.substr(6));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

constexpr auto json_fields(jsonrecord::Of<WslDistroEntry> r) {
  return r.table("WslDistroEntry", r.field("name", &WslDistroEntry::name),
                 r.field("default", &WslDistroEntry::is_default), r.field("running", &WslDistroEntry::running));
}

ordered_json to_json(const WslDistroEntry& entry) { return jsonrecord::write(entry); }

std::optional<std::string> parse_default_distribution(std::string_view output) {
  for (auto line : split_lines(output))
    if (auto value = parse_reg_sz_line(line, "DefaultDistribution")) return value;
  return std::nullopt;
}

std::vector<WslDistroEntry> parse_distribution_list(std::string_view output,
                                                    const std::optional<std::string>& default_key) {
  std::vector<WslDistroEntry> entries;
  std::optional<std::string> current_key;
  for (auto raw : split_lines(output)) {
    std::string_view line = trim_whitespace(raw);
    if (line.empty()) continue;
    if (line.size() >= kKeyHeading.size() && line.starts_with(kKeyHeading)) {
      // A heading line ends in the subkey's name, so "HKEY_CURRENT_USER\...\Lxss\{abc}" gives
      // "{abc}". The prefix just matched ends in a backslash, so rfind finds one. The key applies
      // to the value lines that follow, until the next heading.
      current_key = std::string(line.substr(line.rfind('\\') + 1));
      continue;
    }
    if (auto name = parse_reg_sz_line(line, "DistributionName")) {
      const bool is_default = current_key && default_key && current_key->size() == default_key->size() &&
                              ascii_iequals(*current_key, *default_key);
      entries.push_back(WslDistroEntry{std::move(*name), is_default, false});
    }
  }
  return entries;
}

std::optional<std::string> run_reg_query(const std::vector<std::string>&) { return std::nullopt; }

std::vector<WslDistroEntry> list_wsl_distributions(const RegQuery& query) {
  std::optional<std::string> default_key;
  if (auto out = query({std::string(kLxssKey), "/v", "DefaultDistribution"}))
    default_key = parse_default_distribution(*out);
  auto listing = query({std::string(kLxssKey), "/s", "/v", "DistributionName"});
  // Only a failed listing empties the result; a failed default query just leaves every entry
  // unmarked.
  if (!listing) return {};
  return parse_distribution_list(*listing, default_key);
}

std::optional<std::string> default_distro_name(const std::vector<WslDistroEntry>& entries) {
  for (const auto& entry : entries)
    if (entry.is_default) return entry.name;
  if (!entries.empty()) return entries.front().name;
  return std::nullopt;
}

}  // namespace torvanel::workspace
