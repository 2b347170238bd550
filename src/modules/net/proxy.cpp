/*
 * Carries out HTTP exchanges for the front end and hands the answer back either piece by piece
 * through a sink or as one value. The streamed path vets the URL, resolves the host once and loops
 * over send attempts; once a response arrives, it emits the head, the body pieces and an end
 * record in that order. The whole exchange leaves vetting and retries to send_safe_request and
 * reads the body under a size limit. The probe makes a single attempt with a client it sets up
 * itself.
 */
#include "modules/net/proxy.hpp"

#include <cstdio>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/net/guard.hpp"

namespace torvanel::net {

namespace {

auto net_log() { return log::get("torvanel_lib::modules::net"); }

ordered_json error_record(const std::string& message) {
  ordered_json r;
  r["kind"] = "error";
  r["message"] = message;
  return r;
}

// Logged, written to standard error, and sent as the stream's error record.
Status stream_failure(const StreamSink& sink, const std::string& line, const std::string& text) {
  // `line` names the request with its query cut from the URL and stays on this side; `text` is the
  // bare transport error that the page and the caller get.
  net_log()->error("{}", line);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  sink.record(error_record(text));
  return fail(text);
}

}  // namespace

ordered_json response_headers_map(const std::vector<http::Header>& headers) {
  // The sorted map makes the JSON list names alphabetically, whatever order the server used.
  std::map<std::string, std::string> by_name;
  for (const auto& h : headers) {
    std::string name = ascii_lower(h.name);
    // The last occurrence decides: "X-A: one" followed by an X-A holding a control byte leaves no
    // x-a at all, because the earlier value is erased too.
    if (is_visible_ascii(h.value)) by_name[name] = h.value;
    else by_name.erase(name);
  }
  ordered_json out = ordered_json::object();
  for (auto& [name, value] : by_name) out[name] = std::move(value);
  return out;
}

Status run_http_stream(const HttpProxyArgs& args, const StreamSink& sink) {
  auto refuse = [&](const std::string& text) -> Status {
    sink.record(error_record(text));
    return fail(text);
  };
  auto url = validate_outbound_url(args.url);
  if (!url) return refuse(url.error());
  std::string host = url->host_text();
  auto addresses = resolve_allowed_addrs(host, args.allow_private_network);
  if (!addresses) return refuse(addresses.error());

  std::unique_ptr<http::Response> response;
  // The addresses were resolved before the loop, so each attempt pins the same vetted set. The
  // request is built anew because execute consumes it. With kRetryLimit at 2 the attempts are 0, 1
  // and 2, and a transient failure of the third ends the stream.
  for (int attempt = 0;; ++attempt) {
    GuardedClient client = TRY(build_guarded_client(args.allow_private_network, host, *addresses, true));
    client.follow_redirects = args.follow_redirects;
    http::Request request = TRY(build_guarded_request(args.method, *url, args.headers, args.body));
    auto sent = execute(client, std::move(request));
    if (sent) {
      response = std::move(*sent);
      break;
    }
    std::string text = transport_error_text(sent.error());
    if (!is_transient_error(text) || attempt >= kRetryLimit)
      return stream_failure(
          sink, fmt::format("[ai_http_stream] req.send() failed for {}: {}", url_for_log(args.url), text), text);
    net_log()->warn("[ai_http_stream] req.send() failed (attempt {}/{}) for {}: {}; retrying...", attempt + 1,
                    kRetryLimit, url_for_log(args.url), text);
    std::this_thread::sleep_for(retry_backoff(attempt));
  }

  ordered_json head;
  head["kind"] = "headers";
  head["status"] = response->status();
  head["headers"] = response_headers_map(response->headers());
  sink.record(head);

  // Nothing is retried from here on: the head has gone out, and another attempt would repeat it
  // along with the pieces already delivered.
  for (;;) {
    auto piece = response->next_chunk();
    if (!piece) {
      std::string text = transport_error_text(piece.error());
      return stream_failure(
          sink, fmt::format("[ai_http_stream] stream chunk failed for {}: {}", url_for_log(args.url), text), text);
    }
    if (!*piece) break;
    if (!sink.bytes(**piece)) return ok();  // the page went away: stop reading, no "end"
  }
  ordered_json end;
  end["kind"] = "end";
  sink.record(end);
  return ok();
}

Result<WholeAnswer> run_http_request(const HttpProxyArgs& args) {
  auto response = TRY(send_safe_request(args.method, args.url, args.headers, args.body, args.allow_private_network));
  WholeAnswer out;
  out.head["status"] = response->status();
  out.head["headers"] = response_headers_map(response->headers());
  // A failed read fails the whole exchange, and the head filled in above is dropped with it.
  auto body = response->read_all(kMaxWholeAnswerBytes);
  if (!body) return fail(body.error().description);
  out.body = std::move(*body);
  return out;
}

Result<int> run_lm_ping(std::string_view base_url, std::chrono::milliseconds timeout) {
  std::string_view base = trim_whitespace(base_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // Input made only of blanks and slashes, such as " // ", ends up here.
  if (base.empty()) return fail("empty base url");
  std::string probe = std::string(base) + "/models";
  ParsedUrl url = TRY(validate_outbound_url(probe));
  std::string host = url.host_text();
  auto addresses = TRY(resolve_allowed_addrs(host, true));

  // The probe's own client: a total time limit, no redirects, the host pinned (own cloud
  // hosts too), nothing else of the guarded settings.
  GuardedClient client;
  client.allow_private_network = true;
  client.follow_redirects = false;
  client.options.total_timeout = timeout;
  client.options.use_environment_proxy = false;
  client.options.connect_filter = [](const IpAddress& a) { return connection_allowed(a, true); };
  client.pinned_host = host;
  client.pinned_addresses = addresses;

  http::Request request = TRY(build_guarded_request("GET", url, std::nullopt, std::nullopt));
  auto response = execute(client, std::move(request));
  if (!response) return fail(response.error().description);
  // Any status counts as an answer: a 404 is a success with the value 404.
  return (*response)->status();
}

}  // namespace torvanel::net
