#pragma once
// The outside `agent-browser` tool as a second browser engine. The tool keeps its browser in a
// daemon of its own (session "torvanel") and is started once per step: one short-lived process
// that takes a subcommand on its command line and writes one JSON envelope
// ({"success": bool, "data": ..., "error": ...}). Its output goes to files in a private
// per-step folder, polled every 20 ms, so a daemon that keeps the output open cannot hold a
// step up; only the step's own process is ever killed, never the daemon.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace torvanel::browser {

// Names the tool's executable (a regular file) instead of the PATH search.
inline constexpr std::string_view kAgentBrowserVar = "TORVANEL_AGENT_BROWSER";
// Names the tool's script, run with the node found on PATH, when nothing else is found.
inline constexpr std::string_view kAgentBrowserJsVar = "TORVANEL_AGENT_BROWSER_JS";
inline constexpr std::string_view kAgentBrowserMissing =
    "agent-browser is not installed: put it on PATH or set TORVANEL_AGENT_BROWSER";
inline constexpr std::string_view kAgentSession = "torvanel";
inline constexpr std::chrono::milliseconds kAgentStepTimeout{45'000};

// What is started for a step: the tool itself (prefix empty), or node with the script first.
struct AgentBrowserProgram {
  std::string program;
  std::vector<std::string> prefix;
};

// TORVANEL_AGENT_BROWSER when it names a regular file (links followed), else `agent-browser`
// on PATH, else node on PATH with TORVANEL_AGENT_BROWSER_JS when that names a regular file.
// A variable that names nothing usable is passed over.
std::optional<AgentBrowserProgram> resolve_agent_browser();

struct AgentBrowserClient {
  AgentBrowserProgram tool;
  std::string session{kAgentSession};
  std::chrono::milliseconds timeout = kAgentStepTimeout;
};

// The arguments after the program: the prefix, "--session" and the session, `args`, "--json".
std::vector<std::string> agent_step_arguments(const AgentBrowserClient& client, const std::vector<std::string>& args);

// One step: the `data` of the tool's success envelope (null when it has none) or an
// "agent-browser: ..." error. A success envelope is taken as soon as the output file holds
// one; the step then waits for the process only until the deadline, when it is killed and the
// data is still the answer.
Result<json> run_agent_browser(const AgentBrowserClient& client, const std::vector<std::string>& args);

// The data of the success envelope in `text`: the balanced object from its first "{" (braces
// inside strings not counted), parsed, an object whose `success` is the boolean true.
std::optional<json> success_envelope_data(std::string_view text);

// The last four lines of `text` trimmed of white space (a "\r" ending a line dropped); none
// when nothing is left.
std::optional<std::string> output_tail(std::string_view text);

// A fresh private folder (0700) for one step: under $XDG_RUNTIME_DIR when it is set, else the
// temporary folder; removed with its content at destruction.
class StepFolder {
 public:
  static Result<StepFolder> make();
  StepFolder(StepFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StepFolder& operator=(StepFolder&&) = delete;
  StepFolder(const StepFolder&) = delete;
  ~StepFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit StepFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// ---- The typed steps -------------------------------------------------------------------------

// A `file:` address (also behind `view-source:`) read as a browser reads the text: outer
// blanks and control characters, and tabs and line breaks anywhere, do not count; nor does
// the letters' case.
bool is_file_url(std::string_view url);
inline constexpr std::string_view kFileUrlRefusal =
    "browser: file URLs are not opened; serve the folder on a loopback port instead";

Result<json> agent_browser_open(const AgentBrowserClient& client, const std::string& url);
Result<json> agent_browser_click(const AgentBrowserClient& client, const std::string& selector);
Result<json> agent_browser_type(const AgentBrowserClient& client, const std::string& selector, const std::string& text,
                                bool clear);
Result<json> agent_browser_eval(const AgentBrowserClient& client, const std::string& js);
Result<json> agent_browser_get_text(const AgentBrowserClient& client, const std::string& selector);
Result<json> agent_browser_get_html(const AgentBrowserClient& client, const std::string& selector);
// Writes the PNG to `path` (inside a folder of the caller's) and reads it back as Base64.
Result<json> agent_browser_screenshot(const AgentBrowserClient& client, const std::string& path, bool full_page);
Result<json> agent_browser_close_all(const AgentBrowserClient& client);

// The status report: {available, program, prefix, session, daemon}; `daemon` is the session
// name the tool reports, null when its "session" step fails. Not installed: the error.
Result<ordered_json> agent_browser_status_report();

// One action of the browser_execute vocabulary carried out with the tool: a JSON object or an
// error text ("browser action '<name>' has no agent-browser equivalent; ..." for those it lacks).
Result<json> agent_browser_execute(const AgentBrowserClient& client, std::string_view action, const json& params);

// The engine's answer for an action the tool cannot perform.
std::string no_agent_equivalent(std::string_view action);

}  // namespace torvanel::browser
