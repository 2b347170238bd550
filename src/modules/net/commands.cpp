#include "modules/net/commands.hpp"

#include <cstdint>
#include <map>
#include <vector>

#include "modules/net/proxy.hpp"

namespace torvanel::net {

namespace {

// Every argument is read before anything goes on the network.
Result<HttpProxyArgs> read_proxy_args(const host::Invocation& inv) {
  HttpProxyArgs args;
  args.url = TRY(inv.arg<std::string>("url"));
  args.method = TRY(inv.arg<std::string>("method"));
  auto headers = TRY(inv.arg<std::optional<std::map<std::string, std::string>>>("headers"));
  if (headers) args.headers = HeaderList(headers->begin(), headers->end());
  auto body = TRY(inv.arg<std::optional<std::vector<std::uint8_t>>>("body"));
  if (body) args.body = std::string(body->begin(), body->end());
  args.allow_private_network = TRY(inv.arg<std::optional<bool>>("allowPrivateNetwork")).value_or(false);
  args.follow_redirects = TRY(inv.arg<std::optional<bool>>("followRedirects")).value_or(true);
  return args;
}

// Body bytes go out as raw channel frames, the way terminal output does; a sender on the pool
// waits there while the page is behind.
bool send_piece(const host::Channel& channel, std::string_view piece) {
  return channel.send_bytes(std::vector<std::uint8_t>(piece.begin(), piece.end())) == host::SendResult::Queued;
}

// A whole body in frames of this size, so the page decodes and takes it piece by piece.
constexpr std::size_t kBodyFrameBytes = std::size_t{1} << 20;

}  // namespace

Result<json> ai_http_stream(const host::Invocation& inv) {
  HttpProxyArgs args = TRY(read_proxy_args(inv));
  host::Channel channel = TRY(inv.channel("onEvent"));
  StreamSink sink{
      .record = [&](const ordered_json& record) { return channel.send(record) == host::SendResult::Queued; },
      .bytes = [&](std::string_view piece) { return send_piece(channel, piece); },
  };
  TRY_STATUS(run_http_stream(args, sink));
  return json(nullptr);
}

Result<ordered_json> ai_http_request(const host::Invocation& inv) {
  HttpProxyArgs args = TRY(read_proxy_args(inv));
  host::Channel channel = TRY(inv.channel("onBody"));
  WholeAnswer answer = TRY(run_http_request(args));
  std::string_view body = answer.body;
  for (std::size_t at = 0; at < body.size(); at += kBodyFrameBytes)
    if (!send_piece(channel, body.substr(at, kBodyFrameBytes))) return fail("the page closed the body's channel");
  ordered_json out = std::move(answer.head);
  out["length"] = body.size();
  return out;
}

Result<json> lm_ping(const host::Invocation& inv) {
  auto base_url = TRY(inv.arg<std::string>("baseUrl"));
  return json(TRY(run_lm_ping(base_url)));
}

}  // namespace torvanel::net
