#include "host/invocation.hpp"

#include <charconv>

#include "host/host.hpp"

namespace torvanel::host {

Responder::~Responder() {
  std::lock_guard lock(mutex_);
  if (fn_) {
    auto fn = std::move(fn_);
    fn_ = nullptr;
    fn(fail("the command ended without answering"));
  }
}

bool Responder::respond(Answer answer) {
  Fn fn;
  {
    std::lock_guard lock(mutex_);
    if (!fn_) return false;
    fn = std::move(fn_);
    fn_ = nullptr;
  }
  fn(std::move(answer));
  return true;
}

SendResult Channel::send(ordered_json message) const {
  if (!host_) return SendResult::gone;
  return host_->send_channel(window_, id_, epoch_, ChannelPayload(std::in_place_index<0>, std::move(message)));
}

SendResult Channel::send_bytes(std::vector<std::uint8_t> bytes) const {
  if (!host_) return SendResult::gone;
  return host_->send_channel(window_, id_, epoch_, ChannelPayload(std::in_place_index<1>, std::move(bytes)));
}

std::string channel_reference(std::uint64_t id) { return fmt::format("{}{}", kChannelPrefix, id); }

const json& Invocation::args() const {
  static const json empty = json::object();
  const json* a = std::get_if<json>(&payload);
  return a ? *a : empty;
}

Result<Channel> Invocation::channel(std::string_view key) const {
  auto text = TRY(arg<std::string>(key));
  std::string_view view(text);
  if (!view.starts_with(kChannelPrefix)) return fail(invalid_args(key, "invalid channel reference"));
  view.remove_prefix(kChannelPrefix.size());
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), id);
  if (ec != std::errc() || end != view.data() + view.size() || view.empty())
    return fail(invalid_args(key, "invalid channel reference"));
  Host* host = ctx ? ctx->host : nullptr;
  return Channel(host, window_label, id, host ? host->page_epoch(window_label) : 0);
}

}  // namespace torvanel::host
