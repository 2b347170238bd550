#pragma once
// Fixtures of the speech tests: a loopback HTTPS server (python3 http.server + ssl) whose
// certificate comes from a CA made for the test, the speech settings file, and small runs.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/process.hpp"
#include "modules/audio/settings.hpp"
#include "support/temp_home.hpp"
#include "support/test_tls.hpp"

namespace torvanel::audio::test {

inline bool run_ok(std::vector<std::string> argv, std::string* out = nullptr) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = std::chrono::seconds(60);
  auto r = run_process(spec);
  EXPECT_TRUE(r && r->exit_code == 0) << spec.argv[0] << ": " << (r ? r->err : r.error());
  if (r && out) *out = r->out;
  return r && r->exit_code == 0;
}

// Writes the speech settings file with these keys (merged over what is there).
inline void write_settings(const json& values) {
  json doc = json::object();
  auto old = testing::read_text(speech_settings_path());
  if (!old.empty()) doc = json::parse(old);
  doc.update(values);
  testing::write_text(speech_settings_path(), doc.dump());
}

// tests/modules/audio/https_peer.py: routes from <folder>/routes.json, requests logged.
struct HttpsPeer : testing::LoopbackTlsPeer {
  HttpsPeer() : LoopbackTlsPeer({"python3", std::string(TORVANEL_SOURCE_DIR) + "/tests/modules/audio/https_peer.py"}) {
    routes(json::object());
  }
  void routes(const json& table) const { testing::write_text(dir.path() / "routes.json", table.dump()); }
  std::string url(std::string_view path = "/") const { return LoopbackTlsPeer::url(path); }
  // The paths requested so far, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::string text = testing::read_text(dir.path() / "requests.log");
    std::size_t at = 0;
    while (at < text.size()) {
      auto end = text.find('\n', at);
      out.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  }
  void clear_requests() const { testing::write_text(dir.path() / "requests.log", ""); }
};

}  // namespace torvanel::audio::test
