#include "support/fake_provider.hpp"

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
  {
    std::string model;
    if (auto body = parse_json(request.body);
        body && body->is_object() && body->contains("model") && (*body)["model"].is_string())
      model = (*body)["model"].get<std::string>();
    std::lock_guard lock(mutex_);
    auto it = by_model_.find(model);
    reply = it != by_model_.end() ? it->second : default_reply_;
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
  } else if (reply.cut_after_chunks) {
    r.chunks.resize(std::min(r.chunks.size(), *reply.cut_after_chunks));
    r.before_end = [] { return false; };
  }
  return r;
}

}  // namespace torvanel::testing
