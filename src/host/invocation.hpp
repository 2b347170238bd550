#pragma once
// One call of a back-end command, as every handler receives it: the command name, the JSON
// arguments (or, for pty_write, a raw byte body with headers), the calling window's label,
// the application context (registered states, host, run time) and a one-shot responder.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"
#include "core/state_registry.hpp"
#include "host/channel_credit.hpp"

namespace torvanel {
class Runtime;
}

namespace torvanel::host {

class Host;

struct RawBody {
  std::vector<std::uint8_t> bytes;
  std::map<std::string, std::string> headers;  // lower-case names
};

// What a command handler can reach besides its arguments.
struct AppContext {
  StateRegistry states;
  Host* host = nullptr;
  Runtime* runtime = nullptr;
};

// The answer to a call: a JSON value (keys in the order the handler built them) or an
// error text. Handlers may answer plain `json` (keys byte-sorted) or `ordered_json`
// (declared records).
using Answer = Result<ordered_json>;

inline Answer to_answer(Result<json> r) {
  if (!r) return fail(std::move(r).error());
  return ordered_json(std::move(*r));
}

// Answers a call exactly once, from any thread. A responder dropped without an answer
// answers an error, so no caller waits forever on a handler that forgot to respond.
class Responder {
 public:
  using Fn = std::function<void(Answer)>;
  explicit Responder(Fn fn) : fn_(std::move(fn)) {}
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // False when the call was already answered (the second answer is dropped).
  bool respond(Answer answer);
  bool respond(Result<json> answer) { return respond(to_answer(std::move(answer))); }
  bool respond(std::unexpected<std::string> error) { return respond(Answer(std::move(error))); }
  bool respond(json value) { return respond(Answer(ordered_json(std::move(value)))); }
  bool respond(ordered_json value) { return respond(Answer(std::move(value))); }

 private:
  std::mutex mutex_;
  Fn fn_;
};

// A message on a channel: JSON, whose keys reach the page in the order the sender built
// them, or raw bytes (terminal output).
using ChannelPayload = std::variant<ordered_json, std::vector<std::uint8_t>>;

// When a channel message reaches the page: with the next frame's batch (streams, whose
// messages gather), or at once when nothing is on its way to the page (the answer to a
// request the page waits on).
enum class Pace { Frame, Prompt };

// Whether raw messages sent one after another may reach the page as one (a byte stream, such
// as a terminal's output) or each stands for a message of its own; a text message is one whose
// bytes are UTF-8 text the page takes as a string (a language server's JSON frames): it gets
// one, sparing a decode of bytes, unless the bytes are not UTF-8 or too large to ride in a
// batch's script (then bytes, as for a message).
enum class Framing { Message, Stream, Text };

// A stream the caller opened and passed as a named argument. Copyable. Each send answers
// whether the message was queued or the page that opened the channel is gone (window
// closed, page reloaded); sending after that is harmless. Raw bytes sent from a worker
// thread wait while the page is more than the cap behind on this channel.
class Channel {
 public:
  Channel() = default;
  Channel(Host* host, std::string window, std::uint64_t id, std::uint64_t epoch = 0)
      : host_(host), window_(std::move(window)), id_(id), epoch_(epoch) {}
  SendResult send(ordered_json message) const;
  // Plain JSON arrives with its keys byte-sorted.
  SendResult send(const json& message) const { return send(ordered_json(message)); }
  SendResult send_bytes(std::vector<std::uint8_t> bytes, Pace pace = Pace::Frame,
                        Framing framing = Framing::Message) const;
  // Whether the page is so far behind on this channel's raw bytes that a sender on a worker
  // thread would wait.
  bool behind() const;
  // Reads `fd` on the loop that delivers this channel (Host::watch_readable); false when the
  // host has none.
  bool watch_readable(int fd, std::function<bool()> readable) const;
  std::uint64_t id() const { return id_; }
  const std::string& window() const { return window_; }
  explicit operator bool() const { return host_ != nullptr; }

 private:
  Host* host_ = nullptr;
  std::string window_;
  std::uint64_t id_ = 0;
  std::uint64_t epoch_ = 0;  // the page that opened it; 0: whichever page is there
};

// The text form of a channel reference inside JSON arguments.
inline constexpr std::string_view kChannelPrefix = "__torvanel_channel__:";
std::string channel_reference(std::uint64_t id);

// The system ends a path at its first NUL byte, so "a\0.txt" would name the file "a": a path
// argument holding one is refused, with this reason, before any command can act on it.
inline constexpr std::string_view kNulInPath = "a path must not contain a NUL byte";
// True for an argument or member name that holds a path: "path", "paths", "root", "cwd",
// "file", "from", "to", "sources", "workspace" and the like, and names ending in "Path",
// "Dir", "Root", "Folder", "File" or "Cwd" (plurals too), such as "filePath" or "destDir".
bool names_path(std::string_view key);
// True when `key` names a path and `value` is a text holding a NUL byte, or a list of texts
// one of which holds one.
bool path_holds_nul(std::string_view key, const json& value);

class Invocation {
 public:
  Invocation() = default;
  Invocation(std::string command, json args, AppContext* ctx, std::shared_ptr<Responder> responder,
             std::string window_label = "main")
      : command(std::move(command)),
        payload(std::move(args)),
        window_label(std::move(window_label)),
        ctx(ctx),
        responder(std::move(responder)) {}

  std::string command;
  std::variant<json, RawBody> payload = json::object();
  std::string window_label = "main";
  AppContext* ctx = nullptr;
  std::shared_ptr<Responder> responder;
  // Arguments whose text repeated a key inside them (parse_json_arguments): a typed read
  // refuses them with the strict reader's text, a read of any JSON value takes the value.
  std::map<std::string, std::string, std::less<>> doubled;

  void respond(Answer answer) const {
    if (responder) responder->respond(std::move(answer));
  }
  void respond(Result<json> answer) const {
    if (responder) responder->respond(to_answer(std::move(answer)));
  }
  void respond(std::unexpected<std::string> error) const { respond(Answer(std::move(error))); }
  void respond(json value) const { respond(Answer(ordered_json(std::move(value)))); }
  void respond(ordered_json value) const { respond(Answer(std::move(value))); }

  bool has_raw_body() const { return std::holds_alternative<RawBody>(payload); }
  const RawBody* raw_body() const { return std::get_if<RawBody>(&payload); }
  // The argument object itself (empty object for a raw-body call).
  const json& args() const;

  // Reads argument `key` as T with the invocation layer's error texts. std::optional<T>
  // takes an absent key and JSON null as none.
  template <class T>
  Result<T> arg(std::string_view key) const {
    if (has_raw_body())
      return fail(
          fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
    const json& a = args();
    auto it = a.is_object() ? a.find(key) : a.end();
    if (it == a.end() || (it->is_null() && jsonread::is_optional_v<T>)) {
      if constexpr (jsonread::is_optional_v<T>) return T{};
      else return fail(fmt::format("command {} missing required key {}", command, key));
    }
    if (path_holds_nul(key, *it)) return fail(invalid_args(key, kNulInPath));
    if constexpr (!std::is_same_v<T, json> && !std::is_same_v<T, std::optional<json>>) {
      if (auto d = doubled.find(key); d != doubled.end()) return fail(invalid_args(key, d->second));
    }
    auto value = jsonread::read<T>(*it);
    if (!value) return fail(invalid_args(key, value.error()));
    return std::move(*value);
  }

  // Reads member `key` of `object` (the value of argument `object_key`, such as the
  // "options" of a plugin operation) as T, with the same error texts as arg() under the name
  // "<object_key>.<key>". A non-object, an absent member or null gives `fallback`.
  template <class T>
  Result<T> member(const json& object, std::string_view object_key, std::string_view key, T fallback = T{}) const {
    auto it = object.is_object() ? object.find(key) : object.end();
    if (it == object.end() || it->is_null()) return fallback;
    if (path_holds_nul(key, *it)) return fail(invalid_args(fmt::format("{}.{}", object_key, key), kNulInPath));
    auto value = jsonread::read<T>(*it);
    if (!value) return fail(invalid_args(fmt::format("{}.{}", object_key, key), value.error()));
    return std::move(*value);
  }

  // The registered state T, or the invocation layer's "state not managed" error.
  template <NamedState T>
  Result<std::shared_ptr<T>> state(std::string_view field = "state") const {
    return ctx->states.require<T>(field, command);
  }

  // The channel passed as argument `key`.
  Result<Channel> channel(std::string_view key) const;

  std::string invalid_args(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
  }
};

}  // namespace torvanel::host
