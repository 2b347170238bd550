#pragma once
// WSL distributions and the mapping of their Linux paths to host paths, as the Windows build
// of the program does it. On Linux there are no distributions: the registry queries give
// nothing, so the list is empty and there is no default; every rule below is kept as a pure
// function so the front end's choices and the other services' launchers behave the same.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace torvanel::workspace {

// The Lxss key that lists the user's distributions.
inline constexpr std::string_view kLxssKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Lxss)";
// A share path that does not exist, for a distribution name that may not enter a path.
inline constexpr std::string_view kInvalidDistroPath = R"(\\wsl.localhost\__torvanel_invalid_distro__)";

// 1 to 255 bytes of ASCII letters, digits, space, "-", "." and "_", not beginning with "."
// and without ".." anywhere.
bool is_safe_wsl_distro_name(std::string_view name);

// True when the status of a host path can be read (links followed).
using PathAnswers = std::function<bool(const std::string& host_path)>;

// The share path of a Linux path inside `distro`: "\\wsl.localhost\<distro>\<rel>" when that
// answers, else "\\wsl$\<distro>\<rel>" (rel: the path without leading separators, in
// backslash form).
std::string wsl_unc_path(std::string_view distro, std::string_view path, const PathAnswers& answers);

// The host path of a Linux path of `distro`: "/mnt/<letter>/rest" is the drive path
// "<LETTER>:\rest"; anything else goes through wsl_unc_path with the path as given.
std::string wsl_path_to_host(std::string_view path, std::string_view distro, const PathAnswers& answers);

// One "<name>    REG_SZ    <value>" line of a registry query: the value, or nothing when the
// line does not carry `name` or the value is empty.
std::optional<std::string> parse_reg_sz_line(std::string_view line, std::string_view name);

struct WslDistroEntry {
  std::string name;
  bool is_default = false;
  bool running = false;  // never known without starting WSL
};
ordered_json to_json(const WslDistroEntry& entry);

// The name of the default distribution's key, from the output of the DefaultDistribution query.
std::optional<std::string> parse_default_distribution(std::string_view output);
// The entries of the DistributionName query's output, in its order.
std::vector<WslDistroEntry> parse_distribution_list(std::string_view output,
                                                    const std::optional<std::string>& default_key);

// "reg.exe query <args...>": its decoded standard output, or nothing. There is no reg.exe on
// Linux, so this always gives nothing.
using RegQuery = std::function<std::optional<std::string>(const std::vector<std::string>& args)>;
std::optional<std::string> run_reg_query(const std::vector<std::string>& args);

// The installed distributions (possibly none; never an error).
std::vector<WslDistroEntry> list_wsl_distributions(const RegQuery& query = run_reg_query);
// The first entry marked default, else the first entry, else nothing.
std::optional<std::string> default_distro_name(const std::vector<WslDistroEntry>& entries);

}  // namespace torvanel::workspace
