#pragma once
// `torvanel --acp` behind pipes: lines written whole, lines read back one at a time, and the
// fake provider's openai-compatible route as the `_meta` of a session.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"
#include "support/fake_provider.hpp"
#include "support/line_reader.hpp"
#include "support/run_program.hpp"

namespace torvanel::acp::fixture {

using namespace std::chrono_literals;

// `_meta` naming the fake's openai-compatible route and model `model`.
inline json fake_meta(const testing::FakeProvider& fake, const std::string& model = "m1") {
  return json{{"modelId", "openai-compatible-custom"},
              {"localSettings", {{"openaiCompatibleBaseURL", fake.url("/v1")}, {"openaiCompatibleModelId", model}}}};
}

class AcpAgentPipe {
 public:
  explicit AcpAgentPipe(std::vector<std::string> argv = {testing::built_program("torvanel"), "--acp"}) {
    ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.env.remove("DISPLAY").remove("WAYLAND_DISPLAY").remove("DBUS_SESSION_BUS_ADDRESS");
    auto child = spawn_process(spec, ChildStdio{Stdio::Pipe, Stdio::Pipe, Stdio::Inherit});
    if (!child) throw std::runtime_error(child.error());
    child_.emplace(std::move(*child));
    reader_.emplace(std::move(child_->stdout_pipe()));
  }

  void write(const std::string& bytes) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      ssize_t n = ::write(child_->stdin_pipe().get(), rest.data(), rest.size());
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void send(const json& message) { write(message.dump() + "\n"); }
  void close_input() { child_->stdin_pipe().reset(); }

  std::optional<std::string> line(std::chrono::milliseconds limit = 20s) { return reader_->next(limit); }
  std::optional<json> next(std::chrono::milliseconds limit = 20s) {
    auto text = line(limit);
    if (!text) return std::nullopt;
    return json::parse(*text);
  }
  // The response with this id: one read earlier, or the next one; everything else read on the
  // way is kept in `seen`.
  std::optional<json> response(const json& id, std::chrono::milliseconds limit = 20s) {
    auto is_answer = [&](const json& m) { return m.contains("id") && m["id"] == id && !m.contains("method"); };
    for (auto it = seen.begin(); it != seen.end(); ++it)
      if (is_answer(*it)) {
        json found = std::move(*it);
        seen.erase(it);
        return found;
      }
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto message =
          next(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!message) return std::nullopt;
      if (is_answer(*message)) return message;
      seen.push_back(std::move(*message));
    }
    return std::nullopt;
  }
  // A request, and its response.
  std::optional<json> call(const json& id, const std::string& method, const json& params) {
    send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    return response(id);
  }
  // The text of every agent_message_chunk seen so far, joined.
  std::string chunk_text() const {
    std::string out;
    for (const auto& m : seen)
      if (m.value("method", "") == "session/update" &&
          m["params"]["update"].value("sessionUpdate", "") == "agent_message_chunk")
        out += m["params"]["update"]["content"]["text"].get<std::string>();
    return out;
  }
  std::optional<int> wait_exit() {
    auto status = child_->wait();
    return status ? status->exit_code : std::nullopt;
  }
  pid_t pid() const { return child_->pid(); }

  std::vector<json> seen;

 private:
  std::optional<ChildProcess> child_;
  std::optional<testing::LineReader> reader_;
};

}  // namespace torvanel::acp::fixture
