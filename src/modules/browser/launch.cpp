/*
 * Finds an installed Chromium-family browser, starts it on a fixed profile and connects to its
 * DevTools port. launch_from_config gathers the options and hands them to launch_browser, which
 * readies the profile folder, starts the process, polls DevToolsActivePort until it names a port,
 * and then connects. Files left by an earlier run must go before the start, or the old port could
 * be taken for the new one. Process, connection and log move into the returned BrowserSession; a
 * failure after the start kills the process group and reaps the browser first.
 */
#include "modules/browser/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/fd.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace torvanel::browser {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLaunchLog = "torvanel_lib::modules::browser::launch";
// Bytes are limited first and lines second, so a few very long lines can leave fewer than 30.
constexpr std::size_t kTailBytes = 32768;
constexpr std::size_t kTailLines = 30;
constexpr auto kPortPoll = std::chrono::milliseconds(100);
constexpr auto kVersionTimeout = std::chrono::seconds(40);
constexpr auto kLogDrainLimit = std::chrono::seconds(2);

struct Candidate {
  std::string_view program;
  std::string_view display_name;
};
// The order is the order of preference: the first name found in PATH wins. display_name_of uses
// the same rows to name an executable given by path.
constexpr std::array<Candidate, 6> kCandidates{{
    {"google-chrome", "Google Chrome"},
    {"google-chrome-stable", "Google Chrome"},
    {"microsoft-edge", "Microsoft Edge"},
    {"microsoft-edge-stable", "Microsoft Edge"},
    {"chromium", "Chromium"},
    {"chromium-browser", "Chromium"},
}};

// The regular file test is needed because a folder that may be searched also passes access with
// X_OK. stat follows links, so a symbolic link to a browser counts.
bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A named executable is shown by the family its file name says, Chromium otherwise.
std::string display_name_of(const fs::path& path) {
  // Only the last path component is compared, and exactly: /opt/x/microsoft-edge is shown as
  // "Microsoft Edge", while /opt/x/edge falls back to "Chromium".
  const std::string name = path.filename().string();
  for (const auto& c : kCandidates)
    if (c.program == name) return std::string(c.display_name);
  return "Chromium";
}

// An empty result leaves the caller's default in place; zero counts as a given value. Negative
// numbers, fractions and strings give nothing, and larger numbers keep their low 32 bits, so
// 4294967297 becomes 1.
std::optional<std::uint32_t> viewport_dimension(const json& viewport, const char* key) {
  auto it = viewport.find(key);
  if (it == viewport.end()) return std::nullopt;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// "exit code N" or "killed by signal N".
std::string status_text(const ExitStatus& status) {
  // A signal is looked at first, since a killed process has no exit code of its own; -1 stands in
  // when neither is known.
  if (status.signal) return fmt::format("killed by signal {}", *status.signal);
  return fmt::format("exit code {}", status.exit_code.value_or(-1));
}

// A file that cannot be read gives nothing, which the polling loop takes as "not there yet".
std::optional<std::string> read_port_file(const fs::path& path) {
  auto read = read_file_capped(path, 4096);
  if (!read) return std::nullopt;
  return std::move(read->bytes);
}

// Kills what a failed launch started and says why, once.
void abandon(ChildProcess& process, const std::string& browser, const std::string& error) {
  kill_group_and_wait(process.pgid());
  (void)process.wait();
  log::get(kLaunchLog)->error("browser \"{}\" failed to attach: {}", browser, error);
}

}  // namespace

std::optional<FoundBrowser> detect_chromium_browser() {
  // An empty setting counts as unset. One that names no executable regular file is passed over
  // without an error, and the PATH search goes on.
  if (const char* setting = std::getenv(std::string(kBrowserPathVar).c_str()); setting && *setting) {
    fs::path path(setting);
    if (is_executable_file(path)) return FoundBrowser{path, display_name_of(path)};
  }
  for (const auto& c : kCandidates)
    if (auto path = find_program(c.program)) return FoundBrowser{*path, std::string(c.display_name)};
  return std::nullopt;
}

// Changes only what the config validly gives and leaves the rest of options as it was. It can
// switch headless off but never on.
void read_launch_config(const json& config, BrowserLaunchOptions& options) {
  if (!config.is_object()) return;
  if (auto it = config.find("headless"); it != config.end() && it->is_boolean() && !it->get<bool>())
    options.headless = false;
  auto viewport = config.find("viewport");
  if (viewport == config.end() || !viewport->is_object()) return;
  // Width and height are taken separately: {"width": 1024} alone gives 1024 by the default 800.
  if (auto w = viewport_dimension(*viewport, "width")) options.width = *w;
  if (auto h = viewport_dimension(*viewport, "height")) options.height = *h;
}

fs::path browser_profile_dir() { return app_dirs::data_dir() / "browser" / "profile"; }

// Port 0 lets the browser choose a free port, which it writes to DevToolsActivePort in the
// profile; launch_browser learns it from there. Root is passed in rather than asked for, so the
// list depends on the arguments alone.
std::vector<std::string> browser_arguments(const BrowserLaunchOptions& options, bool as_root) {
  std::vector<std::string> args{
      // The DevTools port has no authentication: it listens on loopback only, and the 0700
      // profile keeps DevToolsActivePort from other users.
      "--remote-debugging-port=0",
      "--remote-debugging-address=127.0.0.1",
      "--user-data-dir=" + options.profile_dir.string(),
  };
  if (options.headless) args.emplace_back("--headless=new");
  for (const char* flag : {"--no-first-run", "--no-default-browser-check", "--disable-extensions", "--disable-sync",
                           "--disable-background-networking"})
    args.emplace_back(flag);
  args.push_back(fmt::format("--window-size={},{}", options.width, options.height));
  // Nothing the browser does on its own reaches out: no component downloads, no reports, no
  // phishing model; the profile's passwords stay out of the desktop keyring.
  for (const char* flag : {"--disable-component-update", "--disable-domain-reliability",
                           "--disable-client-side-phishing-detection", "--disable-breakpad", "--password-store=basic"})
    args.emplace_back(flag);
  // Chromium refuses to start as root with its sandbox.
  if (as_root) args.emplace_back("--no-sandbox");
  // The page to open, a positional argument and not a flag: a blank page, so no site is loaded at
  // the start.
  args.emplace_back("about:blank");
  return args;
}

// Called on each poll, possibly while the browser is still writing, so anything malformed means
// "not yet" and not an error. "41523\n/devtools/browser/ab" gives 41523 and
// "/devtools/browser/ab".
std::optional<std::pair<std::uint16_t, std::string>> parse_devtools_active_port(std::string_view content) {
  auto lines = split_lines(content);
  if (lines.size() < 2) return std::nullopt;
  std::string_view port_text = lines[0];
  if (port_text.starts_with('+')) port_text.remove_prefix(1);
  if (port_text.empty() || port_text.front() < '0' || port_text.front() > '9') return std::nullopt;
  std::uint16_t port = 0;
  // The target is 16 bits wide, so from_chars itself reports 70000 as out of range; the end test
  // refuses a number with anything after it.
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size()) return std::nullopt;
  if (!lines[1].starts_with('/')) return std::nullopt;
  return std::pair{port, std::string(lines[1])};
}

// An empty log gives an empty string, which is different from the text for an unreadable one;
// launch_browser tests for it when it builds its message.
std::string browser_log_tail(const fs::path& log) {
  constexpr std::string_view kNone = "<no stderr captured>";
  UniqueFd fd(::open(log.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return std::string(kNone);
  const auto size = static_cast<std::size_t>(st.st_size);
  // A log of 40000 bytes is read from offset 7232; one of 32768 bytes or less is read from its
  // start.
  const std::size_t start = size > kTailBytes ? size - kTailBytes : 0;
  std::string bytes(size - start, '\0');
  std::size_t got = 0;
  // pread may return fewer bytes than asked, so it is repeated from where it stopped, and again
  // after a signal. Zero means the file has shrunk since fstat; the resize below then cuts off the
  // unread zero bytes.
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string(kNone);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  // A cut inside a multi-byte character drops that character's remains, not the whole tail;
  // anything else that is not UTF-8 is shown replaced.
  std::string_view view = bytes;
  // Bytes 0x80 to 0xBF continue a character and cannot begin one. When reading began at offset 0
  // nothing was cut, so nothing is skipped.
  if (start > 0)
    while (!view.empty() && (static_cast<unsigned char>(view.front()) & 0xC0) == 0x80) view.remove_prefix(1);
  const std::string text = utf8_lossy(view);
  // These are views into text, which must stay alive and unchanged until out is built.
  std::vector<std::string_view> kept;
  for (auto line : split_lines(text))
    if (!trim_whitespace(line).empty()) kept.push_back(line);
  // Blank lines are already gone, so they do not use up the limit: of 45 kept lines the first 15
  // are dropped.
  if (kept.size() > kTailLines) kept.erase(kept.begin(), kept.end() - kTailLines);
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '\n';
    out += kept[i];
  }
  return out;
}

// Whole seconds return at once, so the three decimals below hold a digit other than zero and the
// trimming stops before the point: 1500 ms becomes "1.500", then "1.5s".
std::string format_wait(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return fmt::format("{}s", wait.count() / 1000);
  std::string text = fmt::format("{:.3f}", std::chrono::duration<double>(wait).count());
  while (text.back() == '0') text.pop_back();
  return text + "s";
}

// The steps depend on their order: the profile must exist before the log inside it is opened, and
// the log before the process that writes to it. Until the spawn a failure can simply return; after
// it each failure path must also end the browser.
Result<BrowserSession> launch_browser(const BrowserLaunchOptions& options, const LaunchLimits& limits) {
  const fs::path& profile = options.profile_dir;
  if (auto made = create_folders(profile, 0700); !made)
    return fail(fmt::format("browser: cannot create profile dir {}: {}", profile.string(), made.error()));
  // The profile holds cookies and logins: its folder and the one above are ours alone.
  for (const fs::path& folder : {profile.parent_path(), profile})
    if (::chmod(folder.c_str(), 0700) != 0)
      return fail(fmt::format("browser: cannot create profile dir {}: {}", profile.string(), last_os_error()));

  // A stale port file is never read, and a lock left by a browser that died does not block
  // the start. (SingletonLock is a symbolic link to a name that may not exist: remove, never
  // test.)
  for (const char* name : {"DevToolsActivePort", "SingletonLock", "SingletonCookie", "SingletonSocket"})
    ::unlink((profile / name).c_str());

  const fs::path log_path = profile / "chrome.log";
  auto opened = BrowserLog::open(log_path);
  if (!opened) return fail(fmt::format("browser: cannot open chrome log {}: {}", log_path.string(), opened.error()));
  std::unique_ptr<BrowserLog> log = std::move(*opened);

  ProcessSpec spec;
  spec.argv.push_back(options.executable.string());
  for (auto& arg : browser_arguments(options, ::geteuid() == 0)) spec.argv.push_back(std::move(arg));
  spec.die_with_parent = true;
  auto spawned = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Null, Stdio::Null, log->write_end()});
  if (!spawned)
    return fail(fmt::format("browser: failed to launch {}: {}", options.executable.string(), spawned.error()));
  ChildProcess process = std::move(*spawned);
  // As long as this process holds a write end the pipe never reports its end, even after the
  // browser is gone, so our copy is closed right after the spawn.
  log->close_write_end();

  const fs::path port_file = profile / "DevToolsActivePort";
  // The steady clock keeps the deadline right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + limits.port_wait;
  std::optional<std::pair<std::uint16_t, std::string>> endpoint;
  std::string last_content;
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = peek_exit(process);
    // The exit is checked at the start of each round, so a browser that dies early is reported at
    // the next poll and not after the whole wait. A failed peek is handled like an exit, with its
    // error as the reason.
    if (!status || *status) {
      const std::string how = status ? status_text(**status) : status.error();
      // The kill comes before the wait: an unreaped process still holds its id, so the group
      // number cannot have passed to another process.
      kill_group_and_wait(process.pgid());  // what it started in its group goes with it
      (void)process.wait();
      (void)log->drain(kLogDrainLimit);  // its last words may still be in the pipe
      // The tail is read after the drain, or the lines that explain the exit could be missing from
      // it.
      const std::string tail = browser_log_tail(log_path);
      std::string error =
          fmt::format("browser exited during startup ({}); last log lines:{}", how, tail.empty() ? "" : "\n" + tail);
      log::get(kLaunchLog)->error("browser \"{}\" failed to attach: {}", options.browser_name, error);
      return fail(std::move(error));
    }
    if (auto content = read_port_file(port_file)) {
      // Kept even when it does not parse, so the timeout message can show what was there.
      last_content = std::move(*content);
      if ((endpoint = parse_devtools_active_port(last_content))) break;
    }
    std::this_thread::sleep_for(kPortPoll);
  }
  // An empty last_content covers both a file that never appeared and one that stayed empty; any
  // other content is quoted as incomplete.
  if (!endpoint) {
    std::string error =
        last_content.empty()
            ? fmt::format("browser did not create DevToolsActivePort within {}", format_wait(limits.port_wait))
            : fmt::format("browser produced an incomplete DevToolsActivePort within {}: {}",
                          format_wait(limits.port_wait), last_content);
    abandon(process, options.browser_name, error);
    return fail(std::move(error));
  }

  // From here on the browser is running, so a refused connection has to go through abandon before
  // the error is returned.
  auto cdp = CdpClient::connect(endpoint->first, endpoint->second, CdpOptions{limits.cdp_clamp});
  if (!cdp) {
    abandon(process, options.browser_name, cdp.error());
    return fail(std::move(cdp).error());
  }
  // The version is optional: a failed call or an unexpected answer leaves it empty and the launch
  // still succeeds.
  std::optional<std::string> version;
  if (auto answer = (*cdp)->call("Browser.getVersion", json::object(), std::nullopt, kVersionTimeout))
    if (answer->is_object())
      if (auto product = answer->find("product"); product != answer->end() && product->is_string())
        version = product->get<std::string>();

  // The values are matched to the session's members by position, so a change to the order there
  // must be repeated here.
  BrowserSession session{std::move(process), std::move(*cdp), options.browser_name, {},
                         std::move(version), options.width,   options.height,       0,
                         options.headless,   std::move(log)};
  return session;
}

Result<BrowserSession> launch_from_config(const json& config, const LaunchLimits& limits) {
  BrowserLaunchOptions options;
  read_launch_config(config, options);
  options.profile_dir = browser_profile_dir();
  auto found = detect_chromium_browser();
  // Detection comes before launch_browser, so without a browser no profile folder is created and
  // no old file removed.
  if (!found) return fail(std::string(kNoBrowserError));
  options.executable = std::move(found->path);
  options.browser_name = std::move(found->display_name);
  return launch_browser(options, limits);
}

}  // namespace torvanel::browser
