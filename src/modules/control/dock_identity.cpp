// The runner identity, the cloud's addresses and the dock's messages of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/ip/address.hpp>

#include "core/app_dirs.hpp"
#include "core/fd.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/control/dock.hpp"

namespace torvanel::control {

namespace {

constexpr std::size_t kRunnerFileLimit = 1 << 20;

struct RunnerFile {
  std::string text;
  bool shared = false;  // readable by group or others
};

Result<RunnerFile> read_runner_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  RunnerFile out;
  out.shared = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    out.text.append(buffer, static_cast<std::size_t>(n));
    if (out.text.size() > kRunnerFileLimit) return fail(fmt::format("file is larger than {} bytes", kRunnerFileLimit));
  }
  return out;
}

std::string_view trim_base(std::string_view text) {
  text = trim_whitespace(text);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The host of an absolute URL ("[::1]" without its brackets), or "".
std::string url_host(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    return std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace

Result<RunnerConfig> parse_runner_config(std::string_view text) { return jsonrecord::parse<RunnerConfig>(text); }

std::string resolve_api_base(std::optional<std::string_view> variable, std::optional<std::string_view> api_url,
                             std::string_view built_in) {
  for (auto candidate : {variable, api_url}) {
    if (!candidate) continue;
    if (auto base = trim_base(*candidate); !base.empty()) return std::string(base);
  }
  return std::string(trim_base(built_in));
}

std::string websocket_base(std::string_view api_base) {
  if (api_base.starts_with("https://")) return "wss://" + std::string(api_base.substr(8));
  if (api_base.starts_with("http://")) return "ws://" + std::string(api_base.substr(7));
  return std::string(api_base);
}

std::optional<std::string> insecure_base_reason(std::string_view api_base) {
  if (!starts_with_ignore_ascii_case(api_base, "http://")) return std::nullopt;
  std::string host = ascii_lower(url_host(api_base));
  if (host == "localhost") return std::nullopt;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(host, ec);
  if (!ec && address.is_loopback()) return std::nullopt;
  return fmt::format("the cloud API base {} is plain http to a host that is not loopback; https is required", api_base);
}

std::string session_path_segment(std::string_view session_id) {
  if (session_id == ".") return "%2E";
  if (session_id == "..") return "%2E%2E";
  return percent_encode(session_id);
}

bool sleep_unless_stopped(std::chrono::milliseconds wait, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  return !cv.wait_for(lock, stop, wait, [] { return false; }) && !stop.stop_requested();
}

std::string machine_arch() {
  struct utsname name {};
  if (::uname(&name) != 0) return "unknown";
  return name.machine;
}

std::string dock_hello(std::string_view runner_id) {
  json hello = {{"type", "runner.hello"}, {"runnerId", runner_id}, {"platform", "linux"}, {"arch", machine_arch()}};
  return hello.dump();
}

std::string heartbeat_body() {
  json body = {{"platform", "linux"}, {"arch", machine_arch()}, {"pid", static_cast<std::uint64_t>(::getpid())}};
  return body.dump();
}

Result<DockPlan> load_dock_plan(const DockOptions& options) {
  std::filesystem::path path = options.runner_file;
  if (path.empty()) {
    auto home = app_dirs::home();
    if (home.empty()) return fail("Unable to locate home directory");
    path = app_dirs::profile_dir() / "runner.json";
  }
  auto file = read_runner_file(path);
  if (!file) return fail(fmt::format("Failed to read {}: {}", path.string(), file.error()));
  auto config = parse_runner_config(file->text);
  if (!config) return fail(fmt::format("Failed to parse {}: {}", path.string(), config.error()));
  if (file->shared)
    log::get(kDockLogTarget)
        ->warn("[dock] {} is readable by other users; it holds the runner's secret token (chmod 600 it)",
               path.string());
  DockPlan plan;
  const char* variable = std::getenv(std::string(kApiUrlVariable).c_str());
  plan.api_base = resolve_api_base(variable ? std::optional<std::string_view>(variable) : std::nullopt,
                                   config->api_url ? std::optional<std::string_view>(*config->api_url) : std::nullopt,
                                   options.built_in_api);
  if (auto reason = insecure_base_reason(plan.api_base)) return fail(*reason);
  plan.dock_url = websocket_base(plan.api_base) + "/v1/runners/" + config->runner_id + "/dock";
  plan.heartbeat_url = plan.api_base + "/v1/runners/" + config->runner_id + "/heartbeat";
  plan.config = std::move(*config);
  return plan;
}

std::optional<DockPlan> dock_identity_step(const DockOptions& options) {
  auto plan = load_dock_plan(options);
  if (!plan) {
    log::get(kDockLogTarget)->warn("[dock] skipping dock startup: {}", plan.error());
    return std::nullopt;
  }
  log::get(kDockLogTarget)
      ->info("[dock] starting outbound dock client for runner {} -> {}", plan->config.runner_id, plan->dock_url);
  return std::move(*plan);
}

}  // namespace torvanel::control
