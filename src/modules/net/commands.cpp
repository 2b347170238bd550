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
  return args;
}

}  // namespace

Result<json> ai_http_stream(const host::Invocation& inv) {
  HttpProxyArgs args = TRY(read_proxy_args(inv));
  host::Channel channel = TRY(inv.channel("onEvent"));
  TRY_STATUS(run_http_stream(args, [&](const ordered_json& record) {
    channel.send(json(record));
    return true;
  }));
  return json(nullptr);
}

Result<ordered_json> ai_http_request(const host::Invocation& inv) {
  HttpProxyArgs args = TRY(read_proxy_args(inv));
  return run_http_request(args);
}

Result<json> lm_ping(const host::Invocation& inv) {
  auto base_url = TRY(inv.arg<std::string>("baseUrl"));
  return json(TRY(run_lm_ping(base_url)));
}

}  // namespace torvanel::net
