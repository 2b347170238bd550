#pragma once
// What browser tests share: fixture pages served on loopback, a look at the processes a
// browser left behind, and the check that the test runs inside browser_env (its own network
// namespace, where nothing a browser tries leaves loopback).
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.hpp"

namespace torvanel::testing {

// True inside tests/support/browser_env.
bool inside_browser_env();

// Pages by path on a LoopbackHttpServer; unknown paths answer 404. A page's handler may look
// at the request (its cookies, say) and set headers.
class FixturePages {
 public:
  using Page = std::function<HttpResponse(const HttpRequest&)>;
  FixturePages();
  void add(const std::string& path, Page page);
  void add_html(const std::string& path, std::string html);
  std::string url(const std::string& path) const { return server_.url(path); }
  std::vector<HttpRequest> requests() const { return server_.requests(); }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;
  LoopbackHttpServer server_;
};

// Live (not zombie) processes whose command line holds `needle` as one of its arguments or
// inside one.
std::vector<pid_t> processes_mentioning(const std::string& needle);
// The arguments of a process (its /proc/<pid>/cmdline), empty once it is gone.
std::vector<std::string> process_arguments(pid_t pid);

// The permission bits of a file or folder (not following a last symbolic link); 0 when it
// cannot be read.
mode_t file_mode(const std::string& path);

// Polls `done` every 20 ms until it holds or `limit` passes; its last answer.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace torvanel::testing
