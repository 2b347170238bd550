/*
 * Drives the agent-browser command-line program, one process per step, and turns its JSON output
 * into answers. The typed steps build argument lists and call run_agent_browser, which starts the
 * program with its output going to files in a temporary folder and polls them for a success
 * envelope until the deadline. success_envelope_data decides what counts as an answer, and
 * output_tail shortens the output for error texts. Steps share nothing in this process but the
 * client's settings; what lasts between them lives with the program's named session.
 */
#include "modules/browser/agent_client.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/base64.hpp"
#include "core/fd.hpp"
#include "core/process.hpp"
#include "core/sys_call.hpp"
#include "core/text.hpp"

namespace torvanel::browser {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kOutputPoll{20};
// Once the envelope is in, the process is usually a moment from exiting: looked at more often.
constexpr milliseconds kExitPoll{2};
constexpr std::size_t kOutputCap = 16 * 1024 * 1024;
constexpr std::size_t kScreenshotCap = 256 * 1024 * 1024;

// A null or empty path is refused, which lets callers pass getenv's result directly. stat follows
// links, so a link to a regular file counts.
bool is_regular_file(const char* path) {
  struct stat st {};
  return path && *path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The file's text, empty when it cannot be read.
std::string read_output(const fs::path& path) {
  auto read = read_file_capped(path, kOutputCap);
  return read ? std::move(read->bytes) : std::string();
}

// The files may hold page content, so they are readable by the owner only. Close-on-exec keeps
// these descriptors from leaking into other programs that are started meanwhile.
Result<UniqueFd> create_output(const fs::path& path) {
  auto fd = sys::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (!fd) return fail("agent-browser: temp file: " + fd.error());
  return fd;
}

// The text of member `key` of `data` when it is text.
std::optional<std::string> text_member(const json& data, std::string_view key) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Member `key` of `data` unchanged, null when absent.
json member_value(const json& data, std::string_view key) {
  if (!data.is_object()) return nullptr;
  auto it = data.find(key);
  return it == data.end() ? json(nullptr) : *it;
}

// Waits for the process that answered until the deadline; past it, the process alone is
// killed (the daemon it may have started lives on).
void finish_after_answer(ChildProcess& child, steady_clock::time_point deadline) {
  while (steady_clock::now() < deadline) {
    auto ended = child.try_wait();
    if (!ended || ended->has_value()) return;
    std::this_thread::sleep_for(kExitPoll);
  }
  (void)child.signal(SIGKILL);
  (void)child.wait();
}

// Standard error is preferred, then the end of standard output, so the message has some detail
// even when the program wrote nothing to one of them.
std::string failure_detail(const fs::path& folder, const std::string& out_text) {
  if (auto tail = output_tail(read_output(folder / "stderr.log"))) return *tail;
  if (auto tail = output_tail(out_text)) return *tail;
  return "no output";
}

}  // namespace

std::optional<AgentBrowserProgram> resolve_agent_browser() {
  // A variable that does not name a regular file is passed over silently and the search goes on:
  // the named program, then agent-browser as find_program finds it, then a script run by node. In
  // the last case the script's path is the prefix, so it becomes node's first argument.
  if (const char* named = std::getenv(kAgentBrowserVar.data()); is_regular_file(named))
    return AgentBrowserProgram{named, {}};
  if (auto found = find_program("agent-browser")) return AgentBrowserProgram{found->string(), {}};
  if (const char* script = std::getenv(kAgentBrowserJsVar.data()); is_regular_file(script))
    if (auto node = find_program("node")) return AgentBrowserProgram{node->string(), {script}};
  return std::nullopt;
}

std::vector<std::string> agent_step_arguments(const AgentBrowserClient& client, const std::vector<std::string>& args) {
  // With prefix cli.js, session s and the step open URL, the arguments are: cli.js --session s
  // open URL --json. The prefix must stay first, or node would take --session as its own option.
  std::vector<std::string> out = client.tool.prefix;
  out.emplace_back("--session");
  out.push_back(client.session);
  out.insert(out.end(), args.begin(), args.end());
  out.emplace_back("--json");
  return out;
}

Result<StepFolder> StepFolder::make() {
  // An empty variable counts as unset. mkdtemp replaces the six X with a unique ending, so steps
  // running at once do not share output files.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const fs::path base = runtime && *runtime ? fs::path(runtime) : app_dirs::temp_dir();
  return StepFolder(TRY(sys::mkdtemp((base / "torvanel-agent-browser-XXXXXX").string())));
}

StepFolder::~StepFolder() {
  if (path_.empty()) return;
  // The error_code form is used so that a failed removal does not throw out of a destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Result<json> run_agent_browser(const AgentBrowserClient& client, const std::vector<std::string>& args) {
  // The folder is deleted when this function returns, on the error paths too, so everything needed
  // from the files must be read before then.
  auto folder = StepFolder::make();
  if (!folder) return fail("agent-browser: temp dir: " + folder.error());
  const fs::path out_path = folder->path() / "stdout.json";
  UniqueFd out = TRY(create_output(out_path));
  UniqueFd err = TRY(create_output(folder->path() / "stderr.log"));

  ProcessSpec spec = build_program_command(client.tool.program, agent_step_arguments(client, args));
  // Output goes to files, not pipes: a daemon that inherited a pipe could hold it open after the
  // program ends, and a reader would wait for an end that does not come.
  ChildStdio stdio{.in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Null, .err_to = err.get(), .out_to = out.get()};
  auto child = spawn_process(spec, stdio);
  if (!child) return fail("agent-browser: cannot start CLI: " + child.error());
  // The child has its own copies by now, and the output is read back through the path.
  out.reset();
  err.reset();
  const auto deadline = steady_clock::now() + client.timeout;

  while (true) {
    // A half-written envelope gives nothing and is looked at again on the next round. A complete
    // one is the answer even while the process is still running.
    if (auto data = success_envelope_data(read_output(out_path))) {
      finish_after_answer(*child, deadline);
      return std::move(*data);
    }
    auto ended = child->try_wait();
    if (!ended) return fail("agent-browser: process error: " + ended.error());
    if (ended->has_value()) {
      // Read once more, since the process may have written its answer between the read above and
      // its exit. The envelope decides, not the exit status: a success envelope is accepted
      // whatever the code.
      const std::string text = read_output(out_path);
      if (auto data = success_envelope_data(text)) return std::move(*data);
      return fail("agent-browser: " + failure_detail(folder->path(), text));
    }
    // Checked last, so the output and the process are looked at least once even with a very short
    // timeout. After the kill, the wait collects the process so that it does not stay behind as a
    // zombie.
    if (steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kOutputPoll);
  }
  (void)child->signal(SIGKILL);
  (void)child->wait();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(client.timeout).count();
  return fail(fmt::format("agent-browser: timed out after {}s (the browser daemon did not answer)", seconds));
}

std::optional<json> success_envelope_data(std::string_view text) {
  // Only the object that starts at the first brace is considered; text before and after it is
  // ignored. In: note {"success":true,"data":{"a":"}"}} done, the depth goes 1, 2, 1, 0, because
  // the brace inside the string is not counted.
  const auto start = text.find('{');
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  std::optional<std::size_t> end;
  for (std::size_t i = start; i < text.size() && !end; ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is passed over, so an escaped quote does not end the
      // string.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      // The scan starts on an opening brace, so the depth is at least 1 when a closing one is met
      // and the unsigned count cannot wrap.
      ++depth;
    } else if (c == '}' && --depth == 0) {
      end = i;
    }
  }
  if (!end) return std::nullopt;
  auto parsed = parse_json(text.substr(start, *end - start + 1));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto success = parsed->find("success");
  if (success == parsed->end() || !success->is_boolean() || !success->get<bool>()) return std::nullopt;
  // Success without data gives a JSON null inside the optional, which callers can tell from
  // nullopt, meaning no success envelope.
  return member_value(*parsed, "data");
}

std::optional<std::string> output_tail(std::string_view text) {
  text = trim_whitespace(text);
  if (text.empty()) return std::nullopt;
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= text.size();) {
    auto nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(at, nl - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = nl + 1;
  }
  // At most the last four lines are kept: five lines a to e give b to e.
  const std::size_t first = lines.size() > 4 ? lines.size() - 4 : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

bool is_file_url(std::string_view url) {
  // As a browser's URL reader: C0 controls and spaces at either end, and every tab and line
  // break inside, are dropped before the scheme is read.
  std::string text;
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  auto outer = [](std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
    return s;
  };
  std::string lower = ascii_lower(outer(text));
  std::string_view rest = lower;
  while (rest.starts_with("view-source:")) rest = outer(rest.substr(12));
  return rest.starts_with("file:");
}

// ---- Typed steps ------------------------------------------------------------------------------

Result<json> agent_browser_open(const AgentBrowserClient& client, const std::string& url) {
  // Checked before any process is started, so a refused address never reaches the browser.
  if (is_file_url(url)) return fail(std::string(kFileUrlRefusal));
  const json data = TRY(run_agent_browser(client, {"open", url}));
  return json{{"url", text_member(data, "url").value_or(url)}, {"title", text_member(data, "title").value_or("")}};
}

Result<json> agent_browser_click(const AgentBrowserClient& client, const std::string& selector) {
  const json data = TRY(run_agent_browser(client, {"click", selector}));
  return json{{"selector", selector}, {"url", member_value(data, "url")}};
}

Result<json> agent_browser_type(const AgentBrowserClient& client, const std::string& selector, const std::string& text,
                                bool clear) {
  // `clear` chooses the program's command, fill or type; the answer repeats the arguments and uses
  // nothing from the program's data.
  TRY(run_agent_browser(client, {clear ? "fill" : "type", selector, text}));
  return json{{"selector", selector}, {"text", text}, {"clear", clear}};
}

Result<json> agent_browser_eval(const AgentBrowserClient& client, const std::string& js) {
  const json data = TRY(run_agent_browser(client, {"eval", js}));
  // For this step the program's data gives the address under `origin`, and it is passed on as
  // `url`.
  return json{{"result", member_value(data, "result")}, {"url", member_value(data, "origin")}};
}

Result<json> agent_browser_get_text(const AgentBrowserClient& client, const std::string& selector) {
  const json data = TRY(run_agent_browser(client, {"get", "text", selector}));
  return json{{"selector", selector}, {"text", member_value(data, "text")}};
}

Result<json> agent_browser_get_html(const AgentBrowserClient& client, const std::string& selector) {
  const json data = TRY(run_agent_browser(client, {"get", "html", selector}));
  return json{{"selector", selector}, {"html", member_value(data, "html")}};
}

Result<json> agent_browser_screenshot(const AgentBrowserClient& client, const std::string& path, bool full_page) {
  std::vector<std::string> args{"screenshot"};
  if (full_page) args.emplace_back("--full");
  args.push_back(path);
  TRY(run_agent_browser(client, args));
  // The program writes the image to `path` and it is read back only after the step has succeeded.
  // The file is left there, and `bytes` is the size of the image, not of its base64 text.
  auto bytes = read_file_limited(path, kScreenshotCap);
  if (!bytes) return fail("agent-browser: screenshot unreadable: " + bytes.error());
  return json{{"base64", base64_encode(std::string_view(*bytes))},
              {"mime", "image/png"},
              {"bytes", bytes->size()},
              {"path", path},
              {"fullPage", full_page}};
}

Result<json> agent_browser_close_all(const AgentBrowserClient& client) {
  TRY(run_agent_browser(client, {"close", "--all"}));
  return json{{"closed", true}};
}

Result<ordered_json> agent_browser_status_report() {
  auto tool = resolve_agent_browser();
  if (!tool) return fail(std::string(kAgentBrowserMissing));
  const AgentBrowserClient client{*tool};
  ordered_json daemon = nullptr;
  // A failing session step is not an error here: the tool is still reported as available, with a
  // null daemon.
  if (auto data = run_agent_browser(client, {"session"})) {
    json named = member_value(*data, "name");
    // `session` is used only when `name` is absent; a name that is present but not a string leaves
    // the daemon null.
    if (!data->is_object() || !data->contains("name")) named = member_value(*data, "session");
    if (named.is_string()) daemon = named.get<std::string>();
  }
  return ordered_json{{"available", true},
                      {"program", tool->program},
                      {"prefix", tool->prefix},
                      {"session", client.session},
                      {"daemon", daemon}};
}

}  // namespace torvanel::browser
