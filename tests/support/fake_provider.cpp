#include "support/fake_provider.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "core/json.hpp"

namespace torvanel::testing {

namespace {

std::string with_crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// One chunk per event: each piece ends with the blank line that closes its event.
std::vector<std::string> event_chunks(const std::string& text) {
  std::vector<std::string> chunks;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find("\n\n", start);
    std::size_t next = end == std::string::npos ? text.size() : end + 2;
    chunks.push_back(text.substr(start, next - start));
    start = next;
  }
  return chunks;
}

std::vector<std::string> sized_chunks(const std::string& text, std::size_t size) {
  std::vector<std::string> chunks;
  for (std::size_t i = 0; i < text.size(); i += size) chunks.push_back(text.substr(i, size));
  return chunks;
}

bool ends_with(const std::string& s, std::string_view suffix) { return s.ends_with(suffix); }

ProviderReply error_reply(int status, std::string body, std::string content_type = "application/json") {
  ProviderReply r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

// A streamed chat completion told as one answer, for a client that asked for no stream: the
// text of every delta joined, and the usage of the last event that has one.
std::string completion_from_stream(const std::string& stream) {
  std::string text;
  json usage = nullptr;
  for (const auto& chunk : event_chunks(stream)) {
    const auto at = chunk.find("data: ");
    if (at == std::string::npos) continue;
    auto event = parse_json(chunk.substr(at + 6));
    if (!event || !event->is_object()) continue;
    if (event->contains("usage") && (*event)["usage"].is_object()) usage = (*event)["usage"];
    const auto& choices = event->value("choices", json::array());
    if (choices.empty()) continue;
    const auto& delta = choices[0].value("delta", json::object());
    if (delta.contains("content") && delta["content"].is_string()) text += delta["content"].get<std::string>();
  }
  json answer = {
      {"id", "chatcmpl-fake"},
      {"object", "chat.completion"},
      {"created", 1767225600},
      {"model", "fake"},
      {"choices",
       json::array(
           {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}})}};
  if (!usage.is_null()) answer["usage"] = usage;
  return answer.dump();
}

}  // namespace

std::string provider_fixture(const std::string& name) {
  std::string path = std::string(TORVANEL_SOURCE_DIR) + "/tests/support/provider_fixtures/" + name + ".sse";
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing provider fixture " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ProviderReply fixture_reply(const std::string& fixture_name) {
  ProviderReply r;
  r.body = provider_fixture(fixture_name);
  return r;
}

ProviderReply unauthorized_reply() {
  return error_reply(
      401,
      R"({"error":{"message":"Incorrect API key provided: sk-test-***********abcd. You can find your API key at your provider's dashboard.","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})");
}

ProviderReply rate_limited_reply() {
  return error_reply(
      429,
      R"({"error":{"message":"Rate limit reached for requests per min (RPM): Limit 3, Used 3, Requested 1. Please try again in 20s.","type":"requests","param":null,"code":"rate_limit_exceeded"}})");
}

ProviderReply server_error_reply(std::size_t body_bytes) {
  std::string body = "upstream failure; Authorization: Bearer sk-proj-abcdefghijklmnopqrstuvwx leaked into this log\n";
  while (body.size() < body_bytes) body += "trace line: the upstream model server returned an internal error.\n";
  body.resize(body_bytes);
  return error_reply(500, std::move(body), "text/plain");
}

namespace {

std::string sse(const json& data, std::string_view event = {}) {
  std::string out;
  if (!event.empty()) out += fmt::format("event: {}\n", event);
  return out + "data: " + dump_json(data) + "\n\n";
}

// `text` in `pieces` parts, cut at character boundaries.
std::vector<std::string> split_text(const std::string& text, std::size_t pieces) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  pieces = std::max<std::size_t>(1, pieces);
  const std::size_t step = std::max<std::size_t>(1, text.size() / pieces);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.size(), at + step);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    if (out.size() + 1 == pieces) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

}  // namespace

ProviderReply stream_reply(bool anthropic, const std::string& text, const std::vector<StreamToolCall>& calls,
                           StreamUsage usage, std::size_t pieces) {
  ProviderReply r;
  const auto parts = split_text(text, pieces);
  if (anthropic) {
    r.body += sse(
        json{
            {"type", "message_start"},
            {"message",
             {{"role", "assistant"},
              {"content", json::array()},
              {"usage",
               {{"input_tokens", usage.input}, {"cache_read_input_tokens", usage.cache_read}, {"output_tokens", 0}}}}}},
        "message_start");
    std::size_t index = 0;
    if (!parts.empty()) {
      r.body += sse(
          json{{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}},
          "content_block_start");
      for (const auto& p : parts)
        r.body += sse(
            json{{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "text_delta"}, {"text", p}}}},
            "content_block_delta");
      r.body += sse(json{{"type", "content_block_stop"}, {"index", index}}, "content_block_stop");
      ++index;
    }
    for (const auto& call : calls) {
      r.body += sse(json{{"type", "content_block_start"},
                         {"index", index},
                         {"content_block",
                          {{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", json::object()}}}},
                    "content_block_start");
      r.body += sse(json{{"type", "content_block_delta"},
                         {"index", index},
                         {"delta", {{"type", "input_json_delta"}, {"partial_json", call.arguments}}}},
                    "content_block_delta");
      r.body += sse(json{{"type", "content_block_stop"}, {"index", index}}, "content_block_stop");
      ++index;
    }
    r.body += sse(json{{"type", "message_delta"},
                       {"delta", {{"stop_reason", calls.empty() ? "end_turn" : "tool_use"}}},
                       {"usage", {{"output_tokens", usage.output}}}},
                  "message_delta");
    r.body += sse(json{{"type", "message_stop"}}, "message_stop");
    return r;
  }
  for (const auto& p : parts) r.body += sse(json{{"choices", {{{"index", 0}, {"delta", {{"content", p}}}}}}});
  for (std::size_t i = 0; i < calls.size(); ++i)
    r.body += sse(json{{"choices",
                        {{{"index", 0},
                          {"delta",
                           {{"tool_calls",
                             {{{"index", i},
                               {"id", calls[i].id},
                               {"type", "function"},
                               {"function", {{"name", calls[i].name}, {"arguments", calls[i].arguments}}}}}}}}}}}});
  r.body += sse(
      json{{"choices",
            {{{"index", 0}, {"delta", json::object()}, {"finish_reason", calls.empty() ? "stop" : "tool_calls"}}}}});
  r.body += sse(json{{"choices", json::array()},
                     {"usage",
                      {{"prompt_tokens", usage.input},
                       {"completion_tokens", usage.output},
                       {"prompt_tokens_details", {{"cached_tokens", usage.cache_read}}}}}});
  r.body += "data: [DONE]\n\n";
  return r;
}

FakeProvider::FakeProvider() {
  server_ = std::make_unique<LoopbackHttpServer>([this](const HttpRequest& req) {
    bool open_origin;
    {
      std::lock_guard lock(mutex_);
      open_origin = any_origin_;
    }
    if (!open_origin) return respond(req);
    HttpResponse r;
    if (req.method == "OPTIONS") {
      r.status = 204;
      r.headers["access-control-allow-methods"] = "GET, POST, OPTIONS";
      r.headers["access-control-allow-headers"] = "*";
      r.headers["access-control-max-age"] = "600";
    } else {
      r = respond(req);
    }
    r.headers["access-control-allow-origin"] = "*";
    return r;
  });
}

void FakeProvider::allow_any_origin() {
  std::lock_guard lock(mutex_);
  any_origin_ = true;
}

FakeProvider::~FakeProvider() {
  release();
  server_.reset();
}

std::string FakeProvider::url(const std::string& path) const { return server_->url(path); }
std::uint16_t FakeProvider::port() const { return server_->port(); }

void FakeProvider::reply_with(ProviderReply reply) {
  std::lock_guard lock(mutex_);
  default_reply_ = std::move(reply);
}

void FakeProvider::reply_for_model(const std::string& model, ProviderReply reply) {
  std::lock_guard lock(mutex_);
  by_model_[model] = std::move(reply);
}

void FakeProvider::script_for_model(const std::string& model, std::vector<ProviderReply> replies) {
  std::lock_guard lock(mutex_);
  auto& queue = scripts_[model];
  queue.assign(std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
  if (queue.empty()) scripts_.erase(model);
}

void FakeProvider::answer_get(const std::string& target, int status, std::string body, std::string content_type) {
  HttpResponse r;
  r.status = status;
  r.headers["content-type"] = std::move(content_type);
  r.body = std::move(body);
  std::lock_guard lock(mutex_);
  gets_[target] = std::move(r);
}

void FakeProvider::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

std::vector<HttpRequest> FakeProvider::requests() const { return server_->requests(); }

std::size_t FakeProvider::hangups() const { return hangups_->load(); }

void FakeProvider::wait_released() {
  std::unique_lock lock(mutex_);
  released_cv_.wait(lock, [&] { return released_; });
}

HttpResponse FakeProvider::respond(const HttpRequest& request) {
  if (request.method == "GET") {
    std::lock_guard lock(mutex_);
    auto it = gets_.find(request.target);
    if (it != gets_.end()) return it->second;
    HttpResponse missing;
    missing.status = 404;
    missing.body = R"({"error":"not found"})";
    return missing;
  }
  if (request.method != "POST" ||
      !(ends_with(request.target, "/chat/completions") || ends_with(request.target, "/messages"))) {
    HttpResponse missing;
    missing.status = 404;
    return missing;
  }
  ProviderReply reply;
  bool wants_stream = true;
  {
    std::string model;
    auto body = parse_json(request.body);
    if (body && body->is_object() && body->contains("model") && (*body)["model"].is_string())
      model = (*body)["model"].get<std::string>();
    if (body && body->is_object()) wants_stream = body->value("stream", false);
    std::lock_guard lock(mutex_);
    if (auto script = scripts_.find(model); script != scripts_.end()) {
      reply = script->second.front();
      if (script->second.size() > 1) script->second.pop_front();
    } else {
      auto it = by_model_.find(model);
      reply = it != by_model_.end() ? it->second : default_reply_;
    }
  }
  if (reply.silent_head) {
    wait_released();
    HttpResponse late;
    late.status = 503;
    return late;
  }
  if (reply.status != 200 && !reply.quiet_after_chunks && !reply.cut_after_chunks) {
    HttpResponse r;
    r.status = reply.status;
    r.headers["content-type"] = reply.content_type;
    r.body = reply.body;
    return r;
  }
  if (!wants_stream && ends_with(request.target, "/chat/completions") && reply.status == 200 && !reply.hold_open &&
      !reply.quiet_after_chunks && !reply.cut_after_chunks) {
    HttpResponse r;
    r.headers["content-type"] = "application/json";
    r.body = completion_from_stream(reply.body);
    return r;
  }
  return stream_response(reply);
}

HttpResponse FakeProvider::stream_response(const ProviderReply& reply) {
  HttpResponse r;
  r.status = reply.status;
  r.headers["content-type"] = reply.content_type;
  r.headers["cache-control"] = "no-cache";
  r.chunk_delay = reply.chunk_delay;
  if (reply.chunk_bytes == 0) {
    for (auto& chunk : event_chunks(reply.body)) r.chunks.push_back(reply.crlf ? with_crlf(chunk) : std::move(chunk));
  } else {
    r.chunks = sized_chunks(reply.crlf ? with_crlf(reply.body) : reply.body, reply.chunk_bytes);
  }
  if (reply.quiet_after_chunks) {
    r.chunks.resize(std::min(r.chunks.size(), *reply.quiet_after_chunks));
    r.before_end = [this] {
      wait_released();
      return true;
    };
  } else if (reply.hold_open) {
    // The stream never ends: nothing from its first finishing event on is sent.
    auto end = std::find_if(r.chunks.begin(), r.chunks.end(), [](const std::string& c) {
      return c.find("\"finish_reason\":\"") != std::string::npos || c.find("[DONE]") != std::string::npos ||
             c.find("message_delta") != std::string::npos;
    });
    r.chunks.erase(end, r.chunks.end());
    r.endless_chunk = ": keep-alive\n\n";
    r.endless_delay = std::chrono::milliseconds(50);
    r.on_hangup = [count = hangups_] { count->fetch_add(1); };
  } else if (reply.cut_after_chunks) {
    r.chunks.resize(std::min(r.chunks.size(), *reply.cut_after_chunks));
    r.before_end = [] { return false; };
  }
  return r;
}

}  // namespace torvanel::testing
