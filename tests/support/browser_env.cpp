/*
 * Answers loopback requests from a table of page handlers and reads facts about processes and
 * files from /proc and lstat. Handlers may be added while the server runs, since the table is
 * guarded by a mutex. The process search builds on process_arguments, and what cannot be read
 * shows as empty or 0.
 */
#include "support/browser_env.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/process.hpp"
#include "support/temp_home.hpp"

namespace torvanel::testing {

bool inside_browser_env() {
  const char* v = std::getenv("TORVANEL_BROWSER_ENV");
  return v && std::string(v) == "inside";
}

// The handler uses mutex_ and pages_, so server_ is declared after them: it starts last and is
// destroyed first.
FixturePages::FixturePages()
    : server_([this](const HttpRequest& request) {
        // Drops the query: "/a?x=1" looks up "/a".
        std::string path = request.target.substr(0, request.target.find('?'));
        Page page;
        {
          // The handler is copied under the lock and called after it, so a page may itself call
          // add.
          std::lock_guard lock(mutex_);
          auto it = pages_.find(path);
          if (it != pages_.end()) page = it->second;
        }
        if (!page) return HttpResponse{404, {{"content-type", "text/plain"}}, "not found"};
        return page(request);
      }) {}

void FixturePages::add(const std::string& path, Page page) {
  std::lock_guard lock(mutex_);
  pages_[path] = std::move(page);
}

void FixturePages::add_html(const std::string& path, std::string html) {
  add(path, [html = std::move(html)](const HttpRequest&) {
    return HttpResponse{200, {{"content-type", "text/html; charset=utf-8"}}, html};
  });
}

std::vector<std::string> process_arguments(pid_t pid) {
  // A process that ends while its command line is read gives what was read.
  const std::string raw = read_text("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  std::string arg;
  for (char c : raw) {
    if (c == '\0') {
      args.push_back(std::move(arg));
      arg.clear();
    } else {
      arg += c;
    }
  }
  // Keeps a last argument that has no closing null; empty arguments in between are kept too.
  if (!arg.empty()) args.push_back(std::move(arg));
  return args;
}

std::vector<pid_t> processes_mentioning(const std::string& needle) {
  std::vector<pid_t> out;
  for (const auto& p : list_processes()) {
    // The test's own command line may hold the needle, so it is left out.
    if (!is_alive(p) || p.pid == ::getpid()) continue;
    for (const auto& arg : process_arguments(p.pid))
      if (arg.find(needle) != std::string::npos) {
        out.push_back(p.pid);
        break;
      }
  }
  return out;
}

mode_t file_mode(const std::string& path) {
  struct stat st {};
  // Drops the file type: 0100644 becomes 0644.
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    // One last check, so a condition met during the final sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace torvanel::testing
