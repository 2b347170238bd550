#include "modules/agent/hooks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "host/invocation.hpp"

namespace torvanel::agent {

namespace {

namespace fs = std::filesystem;

constexpr std::array<AgentHookSpec, 3> kSpecs{{
    {"claude",
     ".claude",
     "settings.json",
     {{{"UserPromptSubmit", "working"}, {"Notification", "attention"}, {"Stop", "finished"}}},
     HookCommandForm::ShellOneLiner,
     false},
    {"codex",
     ".codex",
     "hooks.json",
     {{{"UserPromptSubmit", "working"}, {"PermissionRequest", "attention"}, {"Stop", "finished"}}},
     HookCommandForm::NotifyHelper,
     false},
    {"gemini",
     ".gemini",
     "settings.json",
     {{{"BeforeAgent", "working"}, {"Notification", "attention"}, {"AfterAgent", "finished"}}},
     HookCommandForm::NotifyHelper,
     true},
}};

constexpr std::string_view kPiFolder = ".pi/agent/extensions";
constexpr std::string_view kPiFile = "torvanel-notifications.ts";
constexpr std::string_view kPiVersionMarker = "torvanel-pi-notifications-v1";

constexpr std::array<std::string_view, 6> kOwnMarkers{"notify;Torvanel;", "torvanel;notify", "__torvanel_notify",
                                                      "notify;Kavri;",    "kavri;notify",    "__kavri_notify"};

std::mutex g_exe_mutex;
std::string g_exe_override;

std::string os_error(int err) { return os_error_text(err); }

// A file's text; nullopt with errno-style code when it cannot be read.
struct ReadOutcome {
  std::optional<std::string> text;
  int error = 0;
};
ReadOutcome read_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, errno};
  std::string bytes;
  char block[8192];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return {std::nullopt, err};
    }
    if (n == 0) break;
    bytes.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {std::move(bytes), 0};
}

Status create_parent(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("create " + path.parent_path().string() + ": " + os_error(ec.value()));
  return ok();
}

// POSIX single quotes: the path reaches the program as one word, whatever it holds.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace

Result<const AgentHookSpec*> find_agent_hook_spec(std::string_view agent) {
  for (const auto& spec : kSpecs)
    if (spec.agent == agent) return &spec;
  return fail("unknown agent " + std::string(agent));
}

Result<fs::path> home_config_path(std::string_view folder, std::string_view file) {
  const fs::path home = app_dirs::home();
  if (home.empty()) return fail("could not resolve home dir");
  return home / fs::path(folder) / fs::path(file);
}

bool keep_hook_group(const json& group) {
  if (!group.is_object()) return false;
  auto hooks = group.find("hooks");
  if (hooks == group.end() || !hooks->is_array()) return false;
  for (const auto& hook : *hooks) {
    if (!hook.is_object()) continue;
    auto command = hook.find("command");
    if (command == hook.end() || !command->is_string()) continue;
    const auto& text = command->get_ref<const std::string&>();
    for (auto marker : kOwnMarkers)
      if (text.find(marker) != std::string::npos) return false;
  }
  return !hooks->empty();
}

// Hook files are the user's own configuration, readable by them alone, replaced in one step.
Status write_hook_file(const fs::path& path, std::string_view bytes) {
  if (auto st = write_file_atomic(path, bytes, {.mode = 0600}); !st)
    return fail("write " + path.string() + ": " + st.error());
  return ok();
}

std::string notify_executable() {
  {
    std::lock_guard lock(g_exe_mutex);
    if (!g_exe_override.empty()) return g_exe_override;
  }
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec || exe.empty() ? std::string("torvanel") : exe.string();
}

void set_notify_executable(std::string path) {
  std::lock_guard lock(g_exe_mutex);
  g_exe_override = std::move(path);
}

std::string hook_command(const AgentHookSpec& spec, std::string_view state) {
  if (spec.form == HookCommandForm::ShellOneLiner) {
    return std::string(
               R"([ -n "$TORVANEL_TERMINAL" ] || [ -n "$KAVRI_TERMINAL" ] && printf '{"terminalSequence":"\\u001b]777;notify;)") +
           "Torvanel;" + std::string(state) + R"(\\u0007"}' || true)";
  }
  return shell_quote(notify_executable()) + " __torvanel_notify " + std::string(spec.agent) + " " + std::string(state);
}

Result<std::string> merge_hook_file(const AgentHookSpec& spec, const fs::path& path, std::string_view text) {
  json doc = json::object();
  if (!trim_whitespace(text).empty()) {
    auto parsed = parse_json(text);
    if (!parsed) return fail(path.string() + " is not valid JSON (" + parsed.error() + "); refusing to overwrite");
    doc = std::move(*parsed);
  }
  // Files of another shape are the user's business; we never guess how to merge into them.
  const auto refuse_shape = [&] {
    return fail(path.string() + " does not hold hooks in the expected shape; refusing to overwrite");
  };
  if (!doc.is_object()) return refuse_shape();
  json& hooks = doc["hooks"];
  if (hooks.is_null()) hooks = json::object();
  if (!hooks.is_object()) return refuse_shape();
  for (const auto& ev : spec.events) {
    json& groups = hooks[std::string(ev.event)];
    if (groups.is_null()) groups = json::array();
    if (!groups.is_array()) return refuse_shape();
    json kept = json::array();
    for (auto& group : groups)
      if (keep_hook_group(group)) kept.push_back(std::move(group));
    json group = {{"hooks", json::array({{{"type", "command"}, {"command", hook_command(spec, ev.state)}}})}};
    if (spec.matcher) group["matcher"] = "*";
    kept.push_back(std::move(group));
    groups = std::move(kept);
  }
  return dump_json_pretty(doc);
}

namespace {

Status enable_pi() {
  auto path = TRY(home_config_path(kPiFolder, kPiFile));
  TRY_STATUS(create_parent(path));
  auto read = read_text(path);
  if (!read.text && read.error != ENOENT) return fail("read " + path.string() + ": " + os_error(read.error));
  if (read.text) {
    if (*read.text == kPiExtensionText) return ok();
    if (!trim_whitespace(*read.text).empty() && read.text->find(kPiVersionMarker) == std::string::npos)
      return fail(path.string() + " is not managed by Torvanel; refusing to overwrite");
  }
  fs::path target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail("inspect " + path.string() + ": " + os_error(errno));
  } else if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    target = fs::canonical(path, ec);
    if (ec) return fail("resolve " + path.string() + ": " + os_error(ec.value()));
  }
  return write_hook_file(target, kPiExtensionText);
}

}  // namespace

Status enable_agent_hooks(std::string_view agent) {
  if (agent == "pi") return enable_pi();
  const AgentHookSpec* spec = TRY(find_agent_hook_spec(agent));
  auto path = TRY(home_config_path(spec->folder, spec->file));
  TRY_STATUS(create_parent(path));
  auto read = read_text(path);
  if (!read.text && read.error != ENOENT) return fail("read " + path.string() + ": " + os_error(read.error));
  auto merged = TRY(merge_hook_file(*spec, path, read.text.value_or("")));
  return write_hook_file(path, merged);
}

bool agent_hooks_installed(std::string_view agent) {
  if (agent == "pi") {
    auto path = home_config_path(kPiFolder, kPiFile);
    if (!path) return false;
    auto read = read_text(*path);
    if (!read.text) return false;
    for (auto marker : kPiMarkers)
      if (read.text->find(marker) == std::string::npos) return false;
    return true;
  }
  auto spec = find_agent_hook_spec(agent);
  if (!spec) return false;
  auto path = home_config_path((*spec)->folder, (*spec)->file);
  if (!path) return false;
  auto read = read_text(*path);
  if (!read.text) return false;
  for (const auto& ev : (*spec)->events) {
    const std::string probe = (*spec)->form == HookCommandForm::ShellOneLiner
                                  ? "notify;Torvanel;" + std::string(ev.state)
                                  : "__torvanel_notify " + std::string(agent) + " " + std::string(ev.state);
    if (read.text->find(probe) == std::string::npos) return false;
  }
  return true;
}

Result<json> agent_enable_hooks(const host::Invocation& inv) {
  auto agent = TRY(inv.arg<std::string>("agent"));
  TRY_STATUS(enable_agent_hooks(agent));
  return json(nullptr);
}

Result<json> agent_hooks_status(const host::Invocation& inv) {
  auto agent = TRY(inv.arg<std::string>("agent"));
  return json(agent_hooks_installed(agent));
}

}  // namespace torvanel::agent
