// The version probe of one tool: `<tool> --version`, its first output line, a time limit.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "core/process.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "modules/doctor/doctor.hpp"
#include "modules/doctor/tool_lookup.hpp"

namespace torvanel::doctor {

namespace {

constexpr auto kExitPoll = std::chrono::milliseconds(10);

DoctorCheck probe_failed(std::string_view name, const std::string& path) {
  return {true, path, std::nullopt, fmt::format("{} found but version probe failed or timed out", name)};
}

// Reads the pipe to its end on a thread of its own and hands everything over at once; the
// probe never joins it, so a pipe held open elsewhere cannot hold the probe.
std::future<std::string> read_to_end(UniqueFd pipe) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  try {
    threads::spawn("torvanel-doctor-probe", [promise, fd = std::move(pipe)] {
      std::string out;
      char buffer[4096];
      while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
      }
      promise->set_value(std::move(out));
    }).detach();
  } catch (const std::system_error&) {
    // The promise dies unfulfilled: the probe sees the channel close without output.
  }
  return future;
}

// Waits for the child to end until `deadline`, then kills its process group.
void reap_by(ChildProcess& child, std::chrono::steady_clock::time_point deadline) {
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = child.try_wait();
    if (!status || *status) return;
    std::this_thread::sleep_for(kExitPoll);
  }
  (void)child.kill_group(SIGKILL);
  (void)child.wait();
}

std::optional<std::string> version_line(const std::string& output) {
  std::string text = utf8_lossy(output);
  std::string_view line = std::string_view(text).substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = trim_whitespace(line);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

}  // namespace

DoctorCheck doctor_probe_version(std::string_view name, ProbeOptions options) {
  auto resolved = resolve_tool(name);
  if (!resolved) return {false, std::nullopt, std::nullopt, fmt::format("{} not found on PATH", name)};
  const std::string path = resolved->string();

  ProcessSpec spec;
  spec.argv = {path, "--version"};
  auto child = spawn_process(spec, ChildStdio{Stdio::null, Stdio::pipe, Stdio::null});
  if (!child) return probe_failed(name, path);

  auto output = read_to_end(std::move(child->stdout_pipe()));
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  std::optional<std::string> text;
  if (output.wait_until(deadline) == std::future_status::ready) {
    try {
      text = output.get();
    } catch (const std::future_error&) {
    }
  }
  if (!text) {
    (void)child->kill_group(SIGKILL);
    (void)child->wait();
    return probe_failed(name, path);
  }
  // The output is complete; a tool that closed it but keeps running is not waited for forever.
  reap_by(*child, deadline);
  auto version = version_line(*text);
  if (!version) return probe_failed(name, path);
  return {true, path, *version, *version};
}

}  // namespace torvanel::doctor
