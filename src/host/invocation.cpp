/*
 * Carries a call's answer, its channels and its argument checks between handlers and the host. A
 * Responder gives up its callback on the first answer, which is what limits a call to one. A
 * Channel is only an address (window, id, epoch) that forwards each operation to the host.
 * Invocation::channel builds one from an argument's text, while names_path and path_holds_nul back
 * the check that typed argument reads make.
 */
#include "host/invocation.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "host/host.hpp"

namespace torvanel::host {

Responder::~Responder() {
  std::lock_guard lock(mutex_);
  if (fn_) {
    // Reached only when nobody answered, since respond() empties fn_.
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
    // A moved-from std::function has an unspecified state, so only this explicit null guarantees
    // that the next call returns false.
    fn_ = nullptr;
  }
  // Runs after the lock is released: a callback that answers again gets false instead of
  // deadlocking on the mutex.
  fn(std::move(answer));
  return true;
}

SendResult Channel::send(ordered_json message) const {
  if (!host_) return SendResult::Gone;
  return host_->send_channel(window_, id_, epoch_, ChannelPayload(std::in_place_index<0>, std::move(message)),
                             Pace::Frame, Framing::Message);
}

SendResult Channel::send_bytes(std::vector<std::uint8_t> bytes, Pace pace, Framing framing) const {
  if (!host_) return SendResult::Gone;
  return host_->send_channel(window_, id_, epoch_, ChannelPayload(std::in_place_index<1>, std::move(bytes)), pace,
                             framing);
}

bool Channel::behind() const { return host_ && host_->channel_behind(window_, id_); }

bool Channel::watch_readable(int fd, std::function<bool()> readable) const {
  return host_ && host_->watch_readable(window_, fd, std::move(readable));
}

std::string channel_reference(std::uint64_t id) { return fmt::format("{}{}", kChannelPrefix, id); }

bool names_path(std::string_view key) {
  static constexpr std::array<std::string_view, 16> kNames{"path", "paths",     "root",    "roots",    "cwd",  "dir",
                                                           "dirs", "directory", "folder",  "folders",  "file", "files",
                                                           "from", "to",        "sources", "workspace"};
  static constexpr std::array<std::string_view, 6> kEndings{"Path", "Dir", "Root", "Folder", "File", "Cwd"};
  // Whole names match in lower case only, so "path" counts but "Path" does not.
  if (std::ranges::find(kNames, key) != kNames.end()) return true;
  // Dropping one plural "s" lets "filePaths" match through "filePath". The size test below
  // requires something before the ending, so a bare "Dirs" is no path name.
  if (key.ends_with('s')) key.remove_suffix(1);
  return std::ranges::any_of(kEndings,
                             [&](std::string_view end) { return key.size() > end.size() && key.ends_with(end); });
}

bool path_holds_nul(std::string_view key, const json& value) {
  const auto text_holds_nul = [](const json& v) {
    return v.is_string() && v.get_ref<const std::string&>().find('\0') != std::string::npos;
  };
  if (!names_path(key)) return false;
  // One level of array: a list of paths. Deeper nesting is no path argument and is refused by
  // the argument's reader; not descending keeps a hostile nesting from exhausting the stack.
  return text_holds_nul(value) || (value.is_array() && std::ranges::any_of(value, text_holds_nul));
}

const json& Invocation::args() const {
  // Static because a reference is returned, which must outlive this call.
  static const json empty = json::object();
  const json* a = std::get_if<json>(&payload);
  return a ? *a : empty;
}

Result<Channel> Invocation::channel(std::string_view key) const {
  const json& a = args();
  const bool present = !has_raw_body() && a.is_object() && a.contains(key);
  if (!present) {
    // Read only for its error: the key is absent or the body is raw here, so arg() fails with the
    // text that fits.
    auto missing = arg<std::string>(key);  // the dispatcher's missing-key (or bytes-payload) text
    return fail(missing ? fmt::format("command {} missing required key {}", command, key) : missing.error());
  }
  const json& value = a.at(std::string(key));
  auto refused = [&] {
    const std::string given = value.is_string() ? value.get<std::string>() : dump_json(value);
    return fail(
        fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", given, kChannelPrefix));
  };
  if (!value.is_string()) return refused();
  std::string_view view(value.get_ref<const std::string&>());
  if (!view.starts_with(kChannelPrefix)) return refused();
  view.remove_prefix(kChannelPrefix.size());
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), id);
  // The number must fill the rest of the text: "12" gives 12, while "12x" stops early, "-1" does
  // not parse and a value beyond 64 bits reports a range error, and all three are refused.
  if (ec != std::errc() || end != view.data() + view.size() || view.empty()) return refused();
  Host* host = ctx ? ctx->host : nullptr;
  // The epoch is taken now, tying later sends to the page shown at this moment. Without a host the
  // channel is still returned, and its sends answer Gone.
  return Channel(host, window_label, id, host ? host->page_epoch(window_label) : 0);
}

}  // namespace torvanel::host
