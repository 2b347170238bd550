#pragma once
// The front end's HTTP exchanges made by the back end on its behalf: a streamed exchange whose
// head and body pieces go out as records, a whole exchange, and the local-server probe.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "modules/net/guarded_send.hpp"

namespace torvanel::net {

struct HttpProxyArgs {
  std::string url;
  std::string method;
  std::optional<HeaderList> headers;
  std::optional<std::string> body;  // bytes
  bool allow_private_network = false;
  // Off, a 3xx answer comes back as it is instead of being followed.
  bool follow_redirects = true;
};

// Where the streamed exchange goes: the JSON records ({"kind":"headers",...}, {"kind":"end"},
// {"kind":"error",...}) and, between the head and the end, the body's pieces as raw bytes.
// Each answers false when it could not be delivered (the page dropped the channel).
struct StreamSink {
  std::function<bool(const ordered_json&)> record;
  std::function<bool(std::string_view)> bytes;
};

// Lower-case names; only values made of tabs and 0x20-0x7E; a later repeat replaces an
// earlier one.
ordered_json response_headers_map(const std::vector<http::Header>& headers);

// The streamed exchange. Succeeds (null) when the body ended or the page went away.
Status run_http_stream(const HttpProxyArgs& args, const StreamSink& sink);

// The whole exchange: its head ({"status", "headers"}) and its body.
struct WholeAnswer {
  ordered_json head;
  std::string body;
};
Result<WholeAnswer> run_http_request(const HttpProxyArgs& args);

// The status of GET <baseUrl>/models; private networks allowed, no redirects followed.
Result<int> run_lm_ping(std::string_view base_url, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace torvanel::net
