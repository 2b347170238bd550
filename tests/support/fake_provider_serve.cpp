// The loopback fake provider as a process, for tests and benches that drive the real page:
// prints its base URL ("http://127.0.0.1:<port>/v1") on a line of its own, then serves until
// its standard input closes. Pages of any origin may call it. Lines on its input:
//   "requests": answered with one JSON line, the model calls so far ({method, target, headers, body});
//   "hangups": answered with the number of held-open streams whose client hung up;
//   "script <model> <JSON list>": the replies to that model's calls, one per call, the last
//     repeating; answered "ok" (or "error <why>"). A reply is {"fixture": name} (a recorded
//     stream), {"status": 401|429|500} (the provider's error), or a built stream {"text",
//     "pieces", "toolCalls": [{id, name, arguments}], "usage": {input, output}}; "holdOpen"
//     keeps a stream open after its events, "delayMs" spaces its events.
//
// Replies by the request's model: "silent-head" sends no response head until the end;
// "quiet" sends the first two events of the recorded text stream and then goes quiet;
// "bulk" streams a generated text of --bulk-bytes (default 16 MiB) in events carrying
// --event-bytes (default 4096) characters each; any other model gets the recorded text stream.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "support/fake_provider.hpp"

namespace {

std::string bulk_stream(std::size_t total, std::size_t per_event) {
  const std::string head =
      R"({"id":"chatcmpl-bulk","object":"chat.completion.chunk","created":1700000000,"model":"bulk","choices":[{"index":0,"delta":{"content":")";
  const std::string tail = R"("},"finish_reason":null}]})";
  std::string out;
  out.reserve(total + total / per_event * (head.size() + tail.size() + 10) + 512);
  out +=
      "data: " +
      std::string(
          R"({"id":"chatcmpl-bulk","object":"chat.completion.chunk","created":1700000000,"model":"bulk","choices":[{"index":0,"delta":{"role":"assistant","content":""},"finish_reason":null}]})") +
      "\n\n";
  for (std::size_t sent = 0; sent < total; sent += per_event) {
    std::size_t n = std::min(per_event, total - sent);
    std::string text(n, 'x');
    // A space now and then, so the text has words.
    for (std::size_t i = 79; i + 1 < n; i += 80) text[i] = ' ';
    out += "data: " + head + text + tail + "\n\n";
  }
  out +=
      "data: " +
      std::string(
          R"({"id":"chatcmpl-bulk","object":"chat.completion.chunk","created":1700000000,"model":"bulk","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})") +
      "\n\n";
  out += "data: [DONE]\n\n";
  return out;
}

using torvanel::testing::ProviderReply;

// One scripted reply from its JSON form.
ProviderReply reply_of(const torvanel::json& spec) {
  using namespace torvanel::testing;
  ProviderReply reply;
  const int status = spec.value("status", 200);
  if (status == 401) reply = unauthorized_reply();
  else if (status == 429) reply = rate_limited_reply();
  else if (status != 200) reply = server_error_reply();
  else if (spec.contains("fixture")) reply = fixture_reply(spec.at("fixture").get<std::string>());
  else {
    std::vector<StreamToolCall> calls;
    for (const auto& c : spec.value("toolCalls", torvanel::json::array())) {
      const auto& args = c.value("arguments", torvanel::json::object());
      calls.push_back({c.value("id", "call_" + std::to_string(calls.size())), c.value("name", "tool"),
                       args.is_string() ? args.get<std::string>() : args.dump()});
    }
    StreamUsage usage;
    if (auto u = spec.find("usage"); u != spec.end() && u->is_object()) {
      usage.input = u->value("input", 0ull);
      usage.output = u->value("output", 0ull);
    }
    reply = stream_reply(false, spec.value("text", ""), calls, usage, spec.value("pieces", std::size_t{1}));
  }
  reply.hold_open = spec.value("holdOpen", false);
  reply.chunk_delay = std::chrono::milliseconds(spec.value("delayMs", 0));
  return reply;
}

std::size_t number_after(int& i, int argc, char** argv) {
  if (i + 1 >= argc) {
    std::cerr << "fake_provider_serve: " << argv[i] << " needs a number\n";
    std::exit(2);
  }
  return static_cast<std::size_t>(std::strtoull(argv[++i], nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t bulk_bytes = 16u << 20;
  std::size_t event_bytes = 4096;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--bulk-bytes") bulk_bytes = number_after(i, argc, argv);
    else if (arg == "--event-bytes") event_bytes = std::max<std::size_t>(1, number_after(i, argc, argv));
    else {
      std::cerr << "fake_provider_serve: unknown argument " << arg << "\n";
      return 2;
    }
  }
  using namespace torvanel::testing;
  FakeProvider provider;
  provider.allow_any_origin();
  provider.reply_with(fixture_reply("openai_text"));
  ProviderReply silent;
  silent.silent_head = true;
  provider.reply_for_model("silent-head", silent);
  ProviderReply quiet = fixture_reply("openai_text");
  quiet.quiet_after_chunks = 2;
  provider.reply_for_model("quiet", quiet);
  ProviderReply bulk;
  bulk.body = bulk_stream(bulk_bytes, event_bytes);
  provider.reply_for_model("bulk", bulk);

  std::cout << provider.url("/v1") << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "requests") {
      torvanel::json list = torvanel::json::array();
      for (const auto& r : provider.requests())
        list.push_back({{"method", r.method}, {"target", r.target}, {"headers", r.headers}, {"body", r.body}});
      std::cout << list.dump() << std::endl;
    } else if (line == "hangups") {
      std::cout << provider.hangups() << std::endl;
    } else if (line.starts_with("script ")) {
      const auto space = line.find(' ', 7);
      if (space == std::string::npos) {
        std::cout << "error script needs a model and a list" << std::endl;
        continue;
      }
      auto specs = torvanel::json::parse(line.substr(space + 1), nullptr, false);
      if (!specs.is_array() || specs.empty()) {
        std::cout << "error the replies are not a non-empty JSON list" << std::endl;
        continue;
      }
      std::vector<ProviderReply> replies;
      try {
        for (const auto& spec : specs) replies.push_back(reply_of(spec));
      } catch (const std::exception& e) {
        std::cout << "error " << e.what() << std::endl;
        continue;
      }
      provider.script_for_model(line.substr(7, space - 7), std::move(replies));
      std::cout << "ok" << std::endl;
    }
  }
  provider.release();
  return 0;
}
