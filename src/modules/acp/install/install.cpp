/*
 * Installs a catalogue agent into its own version folder and registers it. acp_catalog_add checks
 * the entry, takes a lock for that agent and version, builds everything in a staging folder, and
 * swaps it into place only once it is complete. Binary builds are downloaded, checked against
 * their checksum and unpacked first; npm and uv packages are fetched by those tools within
 * install_agent_files. Because the installers return paths inside staging, moved() rewrites them
 * before the agent is saved. Failures up to the swap remove the staging folder.
 */
#include "modules/acp/install/install.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "core/async.hpp"
#include "core/atomic_file.hpp"
#include "core/fd.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/sha256.hpp"
#include "core/sys_call.hpp"
#include "core/text.hpp"
#include "modules/acp/install/unpack.hpp"
#include "modules/acp/registry/commands.hpp"
#include "modules/acp/registry/registry.hpp"
#include "modules/mcp/transport/stdio_peer.hpp"
#include "modules/net/guarded_send.hpp"

namespace torvanel::acp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrivatePackageJson = "{\"private\":true}\n";
// npm and uv are given a long time (a slow mirror), never forever.
constexpr auto kInstallerLimit = std::chrono::minutes(20);

// Compares whole path components, so "/a/bc" is not inside "/a/b". The test is on the text alone:
// links and ".." must be resolved beforehand where they matter. A folder lies within itself.
bool lies_within(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin(), p = path.begin();
  for (; f != folder.end(); ++f, ++p)
    if (p == path.end() || *f != *p) return false;
  return true;
}

// True for the empty name as well, since all_of holds for an empty range.
bool only_dots(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; });
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Removes the staging folders (".tmp-<version>-<pid>") of installs whose process has gone: a
// killed install leaves its folder behind, and only a live process may still be using one.
void clear_abandoned_staging(const fs::path& agent_dir) {
  std::error_code ec;
  // On an error the iterator equals the end, so a folder that cannot be opened means no work.
  for (const auto& item : fs::directory_iterator(agent_dir, ec)) {
    const std::string name = item.path().filename().string();
    const auto dash = name.rfind('-');
    // The prefix has a dash of its own at index 4, so a last dash below 5 means there is no pid
    // part. In ".tmp-1.2.0-4312" the last dash is at 10 and the pid is 4312; searching from the
    // end lets versions contain dashes.
    if (!name.starts_with(".tmp-") || dash == std::string::npos || dash < 5) continue;
    pid_t pid = 0;
    const char* digits = name.data() + dash + 1;
    auto [end, err] = std::from_chars(digits, name.data() + name.size(), pid);
    // The whole tail must be a positive number. Folders with our own pid are left alone: another
    // thread may be installing a different version of this agent, under a different lock, in the
    // same agent folder.
    if (err != std::errc() || end != name.data() + name.size() || pid <= 0 || pid == ::getpid()) continue;
    // ESRCH only: a process we may not signal (EPERM) is alive.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    remove_quietly(item.path());
  }
}

// Both resolve, the real file lies inside the real folder, and the joined path is a regular file.
bool regular_file_inside(const fs::path& folder, const fs::path& joined) {
  std::error_code ec;
  // canonical follows links and fails on missing paths, so a link inside the folder that leads out
  // of it is refused.
  auto real_folder = fs::canonical(folder, ec);
  if (ec) return false;
  auto real_file = fs::canonical(joined, ec);
  if (ec || !lies_within(real_folder, real_file)) return false;
  return fs::is_regular_file(joined, ec);
}

// Joins the end of a program's output into one line: with a count of 3, "a\nb\nc\nd\n" is trimmed,
// split into four lines and returned as "b c d". Empty text gives an empty string.
std::string last_lines(std::string_view text, std::size_t count) {
  const std::string lossy = utf8_lossy(text);
  std::string clean(trim_whitespace(lossy));
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= clean.size();) {
    auto end = clean.find('\n', start);
    if (end == std::string::npos) end = clean.size();
    std::string line = clean.substr(start, end - start);
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += lines[i];
  }
  return out;
}

Result<InstallResult> install_binary(const fs::path& staging, const BinaryTarget& target, const fs::path& cmd,
                                     std::string_view name) {
  // If cmd were absolute, this join would drop staging altogether; the check below would then
  // refuse the file.
  fs::path joined = staging / cmd;
  if (!regular_file_inside(staging, joined))
    return fail(fmt::format("{}'s download has no {} in it", name, cmd.string()));
  // Archive modes are not applied, so the command is made runnable here.
  TRY_STATUS(sys::chmod(joined, 0755));
  return InstallResult{joined, target.args, target.env};
}

Result<InstallResult> install_npm(const fs::path& staging, const Package& package) {
  auto spec = parse_npm_package_spec(package.package);
  if (!spec) return fail(fmt::format("{} is not pinned to an exact version", package.package));
  auto npm = find_program_on_path("npm");
  if (!npm) return fail("Node.js (npm) is not installed");
  fs::path prefix = staging / "npm";
  // Shared by every npm install: acp-agents/.npm-cache, two levels above the staging folder.
  fs::path above = staging.parent_path().parent_path();
  // For staging "acp-agents/x/.tmp-1.0-77" this gives "acp-agents/.npm-cache", which outlives the
  // removal of staging. When there is no folder two levels up, the cache goes into staging itself.
  fs::path cache = (above.empty() || above == staging.parent_path() ? staging : above) / ".npm-cache";
  for (const auto& folder : {prefix, cache}) TRY_STATUS(create_folders(folder, 0755));
  // npm looks upwards for a project folder when the current one has no package.json; this file
  // keeps the install in prefix.
  TRY_STATUS(write_file_atomic(prefix / "package.json", kPrivatePackageJson));
  // --ignore-scripts keeps the packages' own install scripts from running, and --include=optional
  // asks for optional dependencies even if the user's npm settings leave them out.
  TRY_STATUS(run_install_command(*npm,
                                 {"install", "--no-audit", "--no-fund", "--no-progress", "--loglevel=error",
                                  "--include=optional", "--ignore-scripts", "--cache", cache.string(), package.package},
                                 prefix, {}));
  auto script = find_npm_bin_script(prefix, spec->first);
  if (!script) return fail(fmt::format("{} has nothing to run", package.package));
  auto node = find_program_on_path("node");
  if (!node) return fail("Node.js is not installed");
  // The script must stay the first argument: acp_catalog_add rewrites args[0] from staging to the
  // version folder.
  std::vector<std::string> args{utf8_lossy(script->string())};
  args.insert(args.end(), package.args.begin(), package.args.end());
  return InstallResult{*node, std::move(args), package.env};
}

Result<InstallResult> install_uv(const fs::path& staging, const Package& package) {
  auto spec = parse_python_package_spec(package.package);
  if (!spec) return fail(fmt::format("{} is not pinned to an exact version", package.package));
  auto uv = find_program_on_path("uv");
  if (!uv) return fail("uv is not installed");
  fs::path tools = staging / "tools", bin = staging / "bin";
  for (const auto& folder : {tools, bin}) TRY_STATUS(create_folders(folder, 0755));
  // The two variables point uv at staging instead of the user's own tool folders.
  TRY_STATUS(run_install_command(*uv, {"tool", "install", "--force", "--quiet", package.package}, std::nullopt,
                                 {{"UV_TOOL_DIR", tools.string()}, {"UV_TOOL_BIN_DIR", bin.string()}}));
  fs::path command = bin / spec->first;
  std::error_code ec;
  // The command is expected under the package's name. Failing that, a lone file in bin is taken;
  // with none or several there is no telling which to run.
  if (!fs::is_regular_file(command, ec)) {
    auto files = TRY(list_regular_files(bin));
    if (files.size() != 1) return fail(fmt::format("{} installed no single command to run", package.package));
    command = files.front();
  }
  return InstallResult{command, package.args, package.env};
}

// A path in the staging folder, moved with it to the version folder.
fs::path moved(const fs::path& path, const fs::path& staging, const fs::path& version) {
  if (!lies_within(staging, path)) return path;
  fs::path out = version;
  auto it = path.begin();
  for (auto s = staging.begin(); s != staging.end(); ++s) ++it;
  for (; it != path.end(); ++it) out /= *it;
  return out;
}

// Installs of one agent and version, one at a time in this process: they share a staging folder.
KeyedSemaphore& install_locks() {
  static KeyedSemaphore locks;
  return locks;
}

// What the last finished install of each agent and version stored, and how many have finished:
// an install that waited for another of the same version takes its result instead of
// downloading and unpacking the same build again.
struct Finished {
  std::uint64_t count = 0;
  AcpAgentEntry entry;
};
// Guards finished_installs. It is held only for lookups and updates, never during an install or a
// registry call.
std::mutex finished_mutex;
std::map<std::string, Finished> finished_installs;

// Uses find, so asking about an unknown key gives 0 without adding it.
std::uint64_t finished_count(const std::string& key) {
  std::lock_guard lock(finished_mutex);
  auto it = finished_installs.find(key);
  return it == finished_installs.end() ? 0 : it->second.count;
}

}  // namespace

// Streams the archive to the file while hashing and counting it. On failure a partial or
// mismatched file may remain, so the caller must discard the staging folder.
Status download_build(std::string_view name, const BinaryTarget& target, const fs::path& file) {
  auto unfinished = [&](std::string_view why) {
    return fail(fmt::format("{}'s download did not finish: {}", name, why));
  };
  if (!target.sha256) return fail(fmt::format("{}'s download has no checksum in the registry", name));
  if (!is_https_url(target.archive)) return unfinished("it is not an https address");
  auto response = https_get(target.archive, std::chrono::seconds(30), std::chrono::seconds(600));
  if (!response) return unfinished(response.error().text);
  int status = (*response)->status();
  // Anything from 300 up is a failure, including a redirect that is still the answer at this
  // point.
  if (status >= 300) return unfinished(fmt::format("HTTP status {} {}", status, http::reason_phrase(status)));
  if (auto length = (*response)->header("content-length")) {
    std::uint64_t declared = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
    // An early refusal only. A number too big for 64 bits counts as too large, while a header that
    // does not parse is ignored; the count in the loop below holds either way.
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && declared > kMaxDownloadBytes))
      return unfinished("it is larger than Torvanel takes");
  }
  // O_NOFOLLOW makes the open fail if the file's name is already a link, so nothing is written
  // through it.
  auto opened = sys::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!opened) return unfinished(opened.error());
  UniqueFd fd = std::move(*opened);
  Sha256Stream digest;
  std::uint64_t received = 0;
  for (;;) {
    auto chunk = (*response)->next_chunk();
    if (!chunk) return unfinished(net::transport_error_text(chunk.error()));
    // An empty chunk value marks the end of the body.
    if (!*chunk) break;
    received += (*chunk)->size();
    // Checked before the chunk is written, so the file never grows past the limit.
    if (received > kMaxDownloadBytes) return unfinished("it is larger than Torvanel takes");
    digest.update(**chunk);
    std::string_view rest = **chunk;
    // write may take only part of the data: if it accepts 4 bytes of 10, the other 6 go round
    // again.
    while (!rest.empty()) {
      ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return unfinished(call_error("write", file.native()));
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Closing can report a write error that came late, so its result counts too.
  if (auto closed = fd.close(); !closed) return unfinished(closed.error());
  std::string got = digest.finish_hex();
  // Only the registry's value is lowered, so a checksum listed in capitals still matches the
  // computed one.
  if (ascii_lower(*target.sha256) != got)
    return fail(fmt::format("{}'s download does not match the registry's checksum (expected {}, got {})", name,
                            *target.sha256, got));
  return ok();
}

Status run_install_command(const fs::path& program, const std::vector<std::string>& args,
                           const std::optional<fs::path>& cwd,
                           const std::vector<std::pair<std::string, std::string>>& extra) {
  ProcessSpec spec;
  spec.argv.push_back(program.string());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = cwd;
  // Building the map keeps the first value of a name given twice.
  std::map<std::string, std::string> env(extra.begin(), extra.end());
  spec.env = mcp::peer_environment(env);
  spec.stdout_cap = 1 << 20;
  spec.stderr_cap = 1 << 20;
  spec.timeout = kInstallerLimit;
  auto run = run_process(spec);
  if (!run) return fail(fmt::format("{} could not be started: {}", program.string(), run.error()));
  if (run->exit_code == 0) return ok();
  // A time-out is named as such; otherwise the last three lines of the error output serve as the
  // reason.
  std::string why = run->timed_out ? "it ran out of time" : last_lines(run->err, 3);
  return fail(fmt::format("{} failed: {}", program.string(), why.empty() ? "no reason given" : why));
}

std::optional<fs::path> find_npm_bin_script(const fs::path& prefix, std::string_view package) {
  fs::path folder = prefix / "node_modules";
  // Adds the name piece by piece, so "@scope/tool" leads to node_modules/@scope/tool and a plain
  // name to a single folder.
  for (std::size_t start = 0; start <= package.size();) {
    auto slash = std::min(package.find('/', start), package.size());
    folder /= std::string(package.substr(start, slash - start));
    start = slash + 1;
  }
  // Read up to 4 MiB. A file that is missing, larger or not a JSON object ends in "no script", not
  // in an error of its own.
  auto text = read_file_limited(folder / "package.json", 4 << 20);
  if (!text) return std::nullopt;
  auto doc = parse_json(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto bin = doc->find("bin");
  if (bin == doc->end()) return std::nullopt;
  std::string relative;
  if (bin->is_string()) {
    relative = bin->get<std::string>();
  } else if (bin->is_object() && !bin->empty()) {
    // A "bin" object is searched for the name without its scope, "tool" for "@scope/tool". If that
    // is missing, the smallest key is taken: from the keys "b" and "a" it picks "a", whatever
    // order they are stored in.
    auto slash = package.rfind('/');
    std::string last(slash == std::string_view::npos ? package : package.substr(slash + 1));
    auto member = bin->find(last);
    if (member == bin->end()) {  // the smallest key
      member = bin->begin();
      for (auto it = bin->begin(); it != bin->end(); ++it)
        if (it.key() < member.key()) member = it;
    }
    if (!member->is_string()) return std::nullopt;
    relative = member->get<std::string>();
  } else {
    return std::nullopt;
  }
  fs::path joined = folder / relative;
  // The path comes from the package's own file and could climb out with "..", so the resolved
  // script must still lie in the package folder.
  if (!regular_file_inside(folder, joined)) return std::nullopt;
  return joined;
}

Result<std::vector<fs::path>> list_regular_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  std::vector<fs::path> out;
  for (const auto& entry : it) {
    std::error_code type_ec;
    if (entry.is_regular_file(type_ec) && !type_ec) out.push_back(entry.path());
  }
  // Folder order depends on the file system; sorting makes the result the same each time.
  std::sort(out.begin(), out.end());
  return out;
}

Result<InstallResult> install_agent_files(const fs::path& staging, const DistributionChoice& choice,
                                          const fs::path& cmd, std::string_view name) {
  if (auto* b = std::get_if<BinaryChoice>(&choice)) return install_binary(staging, *b->target, cmd, name);
  if (auto* n = std::get_if<NpxChoice>(&choice)) return install_npm(staging, *n->package);
  if (auto* u = std::get_if<UvxChoice>(&choice)) return install_uv(staging, *u->package);
  return fail(fmt::format("{} has no build for this device", name));
}

// Checks that need no download come first, so an unusable entry fails before any folder is made.
// From the staging folder on, each failing step up to the swap cleans up after itself.
Result<ordered_json> acp_catalog_add(const host::Invocation& inv) {
  auto id = TRY(inv.arg<std::string>("agentId"));
  auto registry = TRY(agent_list(inv));
  const CatalogEntry entry = TRY(find_catalog_entry(id));
  const std::string& name = entry.name;
  if (!validate_entry(entry)) return fail(fmt::format("{}'s registry entry is not usable", name));
  auto choice = select_distribution(entry);
  if (std::holds_alternative<std::monostate>(choice)) return fail(fmt::format("{} has no build for this device", name));
  fs::path cmd;
  const auto* binary = std::get_if<BinaryChoice>(&choice);
  // Only binary builds carry a command path of their own; for npm and uv cmd stays empty and
  // unused.
  if (binary) {
    auto safe = safe_relative_cmd(binary->target->cmd);
    if (!safe) return fail(fmt::format("{}'s command leaves its archive", name));
    cmd = *safe;
    // Refused before anything is created or fetched: a build we cannot verify never runs.
    if (!binary->target->sha256) return fail(fmt::format("{}'s download has no checksum in the registry", name));
  }
  auto root = agent_install_root();
  if (!root) return fail("Torvanel has no data directory for agents");
  const std::string id_folder = agent_folder_name(entry.id), version_folder = agent_folder_name(entry.version);
  // "." would name the parent folder itself and ".." the one above it, and later steps remove and
  // replace these folders.
  if (only_dots(id_folder) || only_dots(version_folder))
    return fail(fmt::format("{}'s id or version names no folder Torvanel can install into", name));

  const std::string key = id_folder + "/" + version_folder;
  // Must be read before waiting for the permit. If it is 0 here and 1 once the permit is held,
  // another install finished in between and its result can be reused; read afterwards, the two
  // would match and the work would be repeated.
  const std::uint64_t seen = finished_count(key);
  auto permit = install_locks().acquire(key);
  const fs::path agent_dir = *root / id_folder;
  const fs::path version_dir = agent_dir / version_folder;
  // The marker is checked as well, since the folder may have been removed after that install
  // finished. A request that did not overlap another sees equal counts and installs afresh.
  if (finished_count(key) != seen &&
      read_file_limited(version_dir / kInstallMarker, 4096).value_or("") == entry.version) {
    AcpAgentEntry same;
    {
      std::lock_guard lock(finished_mutex);
      // The changed count proves the key exists, so the subscript adds nothing. The entry is
      // copied under the lock and saved outside it.
      same = finished_installs[key].entry;
    }
    auto saved = TRY(registry->save_acp_agent(std::move(same)));
    return to_json(TRY(registry->set_acp_agent_enabled(saved.id, true)));
  }
  // Placed beside the version folder. The pid keeps processes apart, and the permit keeps threads
  // of this one apart.
  const fs::path staging = agent_dir / fmt::format(".tmp-{}-{}", version_folder, ::getpid());
  TRY_STATUS(create_folders(agent_dir, 0755));
  clear_abandoned_staging(agent_dir);
  remove_quietly(staging);  // left over from an earlier attempt of this process
  TRY_STATUS(create_folders(staging, 0755));

  if (binary) {
    const fs::path download = staging / ".download";
    if (auto fetched = download_build(name, *binary->target, download); !fetched) {
      remove_quietly(staging);
      return fail(fetched.error());
    }
    if (auto unpacked = unpack_agent_download(binary->target->archive, download, staging, cmd); !unpacked) {
      remove_quietly(staging);
      return fail(unpacked.error());
    }
    // The archive is no longer needed after unpacking and should not travel into the version
    // folder; failing to delete it does not fail the install.
    std::error_code ec;
    fs::remove(download, ec);
  }
  auto installed = install_agent_files(staging, choice, cmd, name);
  if (!installed) {
    remove_quietly(staging);
    return fail(installed.error());
  }
  // Written after the installer succeeded, so a folder with this marker holds a finished install.
  // The reuse check above compares its text with the version.
  if (auto marked = write_file_atomic(staging / kInstallMarker, entry.version); !marked) {
    remove_quietly(staging);
    return fail(marked.error());
  }
  // Up to here a version folder from an earlier install has not been touched.
  if (auto swapped = swap_into_place(agent_dir, staging, version_dir); !swapped) {
    remove_quietly(staging);
    return fail(fmt::format("could not move {}'s install into place: {}", name, swapped.error().text));
  }

  AcpAgentEntry agent;
  agent.id = entry.id;
  agent.name = entry.name;
  agent.description = entry.description;
  agent.command = moved(installed->command, staging, version_dir).string();
  if (!is_valid_utf8(agent.command)) return fail(fmt::format("{} installed to a path Torvanel cannot use", name));
  agent.args = installed->args;
  // Only the npm form has a path among its arguments, the script in args[0]; the others carry the
  // catalogue's arguments alone.
  if (std::holds_alternative<NpxChoice>(choice) && !agent.args.empty())
    agent.args[0] = utf8_lossy(moved(agent.args[0], staging, version_dir).string());
  agent.env = installed->env;
  agent.builtin = false;
  agent.catalog_id = entry.id;
  agent.version = entry.version;
  // Passes a copy, because the entry is still needed for the record below. Saving first means that
  // only installs the registry accepted are counted.
  auto saved = TRY(registry->save_acp_agent(agent));
  {
    // Still under the permit, which is released on return, so the next waiter finds the raised
    // count.
    std::lock_guard lock(finished_mutex);
    auto& done = finished_installs[key];
    ++done.count;
    done.entry = std::move(agent);
  }
  return to_json(TRY(registry->set_acp_agent_enabled(saved.id, true)));
}

}  // namespace torvanel::acp
