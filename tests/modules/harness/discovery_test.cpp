// Provider probes against the loopback fake: model lists, the Ollama fallback, header choice,
// and the failures the settings screens show.
#include <gtest/gtest.h>

#include "modules/harness/commands.hpp"
#include "modules/harness/llm/provider_errors.hpp"
#include "modules/harness/model_router/discovery.hpp"
#include "modules/net/seams.hpp"
#include "support/command_call.hpp"
#include "support/fake_provider.hpp"

namespace torvanel::harness {
namespace {

using testing::call_command;
using testing::call_command_ordered;
using testing::FakeProvider;

// The fields are filled by position, so the order here must follow the struct. The model is the
// same for all probes, and no expectation depends on it.
ProviderValidationRequest probe_request(std::string provider, std::optional<std::string> key,
                                        std::optional<std::string> base) {
  return {std::move(provider), std::move(key), std::move(base), "ignored-model"};
}

TEST(ProviderProbe, ModelListsAndHeaders) {
  FakeProvider fake;
  // Four of the seven entries survive: a blank id, a bare string and an entry without an id are
  // dropped. `display_name` wins over `name`, and when it is present but not a string, as for `d`,
  // the model has no name at all instead of falling back to `n`.
  fake.answer_get("/v1/models", 200, R"({"object":"list","data":[
      {"id":" gpt-x ","object":"model","owned_by":"system"}, {"id":"  "}, "junk", {"name":"no id"},
      {"id":"c","display_name":"Claude C","name":"n"}, {"id":"d","display_name":5,"name":"n"}, {"id":"e","name":"E"}]})");
  // The provider name, the key and the base URL all carry something to tidy up: spaces, capitals
  // and a trailing slash. The checks below expect `Bearer k` and a base without the slash.
  auto openai = probe_provider(nullptr, probe_request(" OpenAI ", " k ", fake.url("/v1/")));
  EXPECT_TRUE(openai.ok) << openai.error.value_or("");
  EXPECT_EQ(openai.status_code, std::optional<std::uint16_t>(200));
  EXPECT_EQ(openai.base_url, fake.url("/v1"));
  EXPECT_EQ(dump_json(to_json(openai.models.at(0))), R"({"id":"gpt-x","ownedBy":"system"})");
  ASSERT_EQ(openai.models.size(), 4u);
  EXPECT_EQ(openai.models[1].name, std::optional<std::string>("Claude C"));
  EXPECT_EQ(openai.models[2].name, std::nullopt);
  EXPECT_EQ(openai.models[3].name, std::optional<std::string>("E"));
  // Takes a copy, so reading a header with `[]` can't alter the fake's record. `[]` on an absent
  // header would add an empty one, which is why absence is tested with `count`.
  auto request = fake.requests().back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/v1/models");
  EXPECT_EQ(request.headers["authorization"], "Bearer k");
  EXPECT_EQ(request.headers["accept"], "application/json");
  EXPECT_EQ(request.headers["user-agent"], "Torvanel/0.1.0");

  auto anthropic = probe_provider(nullptr, probe_request("anthropic", "ak", fake.url("/v1")));
  EXPECT_TRUE(anthropic.ok);
  request = fake.requests().back();
  // Anthropic gets the bare key in its own header along with a version header, and no bearer token
  // beside it.
  EXPECT_EQ(request.headers["x-api-key"], "ak");
  EXPECT_EQ(request.headers["anthropic-version"], "2023-06-01");
  EXPECT_EQ(request.headers.count("authorization"), 0u);

  // A local server needs no key; OpenRouter's own headers are not sent by the probe.
  auto lmstudio = probe_provider(nullptr, probe_request("lmstudio", std::nullopt, fake.url("/v1")));
  EXPECT_TRUE(lmstudio.ok);
  request = fake.requests().back();
  EXPECT_EQ(request.headers.count("authorization"), 0u);
  auto openrouter = probe_provider(nullptr, probe_request("openrouter", "or", fake.url("/v1")));
  EXPECT_TRUE(openrouter.ok);
  EXPECT_EQ(fake.requests().back().headers.count("x-title"), 0u);
}

// The provider and the key are the same in both probes; only the host differs, and the host
// decides which header carries the key.
TEST(ProviderProbe, AzureResourcesTakeTheirKeyInApiKey) {
  FakeProvider fake;
  fake.answer_get("/openai/models", 200, R"({"data":[{"id":"gpt-4o"}]})");
  testing::FakeDns dns;
  // Both names resolve to the loopback address, so the probe sees a real-looking host while the
  // request lands on the fake.
  dns.answers = {{"res.openai.azure.com", {"127.0.0.1"}}, {"models.example.com", {"127.0.0.1"}}};
  // Stays in force until the end of the test, and `dns`, declared before it, outlives it.
  net::ScopedNetworkSeams seams(testing::public_loopback(dns));
  // The fake listens on its own port, so the made-up hosts must name it in their URLs.
  const std::string port = std::to_string(fake.port());

  auto resource =
      probe_provider(nullptr, probe_request("azure", "az", "http://res.openai.azure.com:" + port + "/openai"));
  EXPECT_TRUE(resource.ok) << resource.error.value_or("");
  auto request = fake.requests().back();
  EXPECT_EQ(request.headers["api-key"], "az");
  EXPECT_EQ(request.headers.count("authorization"), 0u);

  auto other = probe_provider(nullptr, probe_request("azure", "az", "http://models.example.com:" + port + "/openai"));
  EXPECT_TRUE(other.ok) << other.error.value_or("");
  request = fake.requests().back();
  // Outside an Azure resource host the same key travels as an ordinary bearer token.
  EXPECT_EQ(request.headers["authorization"], "Bearer az");
  EXPECT_EQ(request.headers.count("api-key"), 0u);
}

TEST(ProviderProbe, OllamaFallsBackToItsTagList) {
  FakeProvider fake;
  // Only the tag list is set up, so the first request, for `/v1/models`, fails. Names are trimmed,
  // an `id` serves when there is no `name`, and the empty name and the number are dropped, which
  // leaves two models.
  fake.answer_get("/api/tags", 200,
                  R"({"models":[{"name":" llama3.2:latest ","size":1},{"id":"qwen3"},{"name":""},7]})");
  auto tags = probe_provider(nullptr, probe_request("ollama", std::nullopt, fake.url("")));
  EXPECT_TRUE(tags.ok) << tags.error.value_or("");
  // The status reported is that of the tag list that answered, not the failure before it.
  EXPECT_EQ(tags.status_code, std::optional<std::uint16_t>(200));
  ASSERT_EQ(tags.models.size(), 2u);
  EXPECT_EQ(dump_json(to_json(tags.models[0])), R"({"id":"llama3.2:latest","ownedBy":"ollama"})");
  EXPECT_EQ(tags.models[1].id, "qwen3");
  auto requests = fake.requests();
  // Exactly two requests, with the standard list tried before Ollama's own.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/models");  // a base without /v1 gets it
  EXPECT_EQ(requests[1].target, "/api/tags");

  // Base ending in /v1: the tag list sits beside it; when that fails too, the first answer counts.
  FakeProvider bare;
  // Nothing is set up on this fake, so both requests fail.
  auto missing = probe_provider(nullptr, probe_request("ollama", std::nullopt, bare.url("/v1")));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.status_code, std::optional<std::uint16_t>(404));
  // For a failure without a text of its own, the message is the status followed by the body as
  // received.
  EXPECT_EQ(missing.error, std::optional<std::string>("HTTP 404: {\"error\":\"not found\"}"));
  EXPECT_EQ(bare.requests().at(0).target, "/v1/models");
  EXPECT_EQ(bare.requests().at(1).target, "/api/tags");
}

TEST(ProviderProbe, Failures) {
  FakeProvider fake;
  fake.answer_get("/bad/models", 401, R"({"error":{"message":"Invalid API key","code":"invalid_api_key"}})");
  fake.answer_get("/html/models", 200, "<html>not json</html>", "text/html");
  auto unauthorized = probe_provider(nullptr, probe_request("groq", "bad", fake.url("/bad")));
  EXPECT_FALSE(unauthorized.ok);
  EXPECT_EQ(unauthorized.status_code, std::optional<std::uint16_t>(401));
  // A 401 gives the fixed authentication text; the provider's own message from the body isn't
  // shown.
  EXPECT_EQ(unauthorized.error, std::optional<std::string>(kAuthenticationFailedText));
  EXPECT_TRUE(unauthorized.models.empty());

  auto html = probe_provider(nullptr, probe_request("mistral", "k", fake.url("/html")));
  // The status decides success. A 200 whose body can't be read as a model list is still ok, just
  // with no models.
  EXPECT_TRUE(html.ok);
  EXPECT_TRUE(html.models.empty());

  // Counted here so that the check after the next two probes can show that neither of them sent a
  // request to the fake.
  const std::size_t sent = fake.requests().size();
  // This provider has no default address, so without a base the probe ends early. With no HTTP
  // answer the reply has no `statusCode` member, and the latency is 0.
  auto no_base = probe_provider(nullptr, probe_request("openai-compatible", "k", std::nullopt));
  EXPECT_EQ(
      dump_json(to_json(no_base)),
      R"({"ok":false,"latencyMs":0,"baseUrl":"","models":[],"error":"No base URL configured for provider 'openai-compatible'."})");
  // A key made of spaces counts as none. The base is settled before the key is checked, so the
  // hosted default already shows in `baseUrl`.
  auto no_key = probe_provider(nullptr, probe_request("groq", "  ", std::nullopt));
  EXPECT_EQ(
      dump_json(to_json(no_key)),
      R"({"ok":false,"latencyMs":0,"baseUrl":"https://api.groq.com/openai/v1","models":[],"error":"No API key supplied for provider 'groq'."})");
  EXPECT_EQ(fake.requests().size(), sent);

  // No HTTP answer: no status, the transport's text. The hosted default is probed when no base
  // is given (its name does not resolve here).
  testing::FakeDns dns;
  net::ScopedNetworkSeams seams(testing::public_loopback(dns));
  auto unreachable = probe_provider(nullptr, probe_request(" OpenAI ", "k", std::nullopt));
  EXPECT_FALSE(unreachable.ok);
  EXPECT_EQ(unreachable.base_url, "https://api.openai.com/v1");
  // The status stays empty rather than 0, which keeps a transport failure apart from an HTTP one.
  EXPECT_EQ(unreachable.status_code, std::nullopt);
  EXPECT_EQ(unreachable.error, std::optional<std::string>("dns: Name or service not known"));
}

TEST(ProviderProbe, Commands) {
  FakeProvider fake;
  fake.answer_get("/v1/models", 200, R"({"data":[{"id":"m1","display_name":"Model One"}]})");
  fake.answer_get("/empty/models", 200, "no json");
  host::AppContext ctx;

  // Uses the ordered call because the dump below also checks the order of the members.
  auto validated =
      call_command_ordered(kHarnessCommands, "harness_validate_provider",
                           {{"request", {{"provider", "openai"}, {"apiKey", "k"}, {"baseURL", fake.url("/v1")}}}}, ctx);
  ASSERT_TRUE(validated) << validated.error();
  ordered_json shown = *validated;
  // The latency differs from run to run, so its type is checked first and its value then set to 0.
  // Assigning to an existing key keeps its place in the ordered object.
  ASSERT_TRUE(shown["latencyMs"].is_number_unsigned());
  shown["latencyMs"] = 0;
  // Members without a value, here `error` and `ownedBy`, are left out and not written as null.
  EXPECT_EQ(shown.dump(), R"({"ok":true,"statusCode":200,"latencyMs":0,"baseUrl":")" + fake.url("/v1") +
                              R"(","models":[{"id":"m1","name":"Model One"}]})");

  // The request may also be an array that gives the four fields by position, with null for one
  // that isn't set.
  auto listed = call_command(kHarnessCommands, "harness_discover_models",
                             {{"request", json::array({"openai", "k", fake.url("/v1"), nullptr})}}, ctx);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, json::parse(R"([{"id":"m1","name":"Model One"}])"));
  auto empty =
      call_command(kHarnessCommands, "harness_discover_models",
                   {{"request", {{"provider", "openai"}, {"apiKey", "k"}, {"baseURL", fake.url("/empty")}}}}, ctx);
  ASSERT_TRUE(empty) << empty.error();
  // A readable status with an unreadable body lists no models, which is not an error.
  EXPECT_EQ(*empty, json::array());

  // The two commands treat a failed probe differently: discovery turns it into a command error,
  // while validation succeeds and carries the failure inside its answer as `ok` false.
  auto failed = call_command(kHarnessCommands, "harness_discover_models", {{"request", {{"provider", "groq"}}}}, ctx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No API key supplied for provider 'groq'.");
  auto still_answers =
      call_command(kHarnessCommands, "harness_validate_provider", {{"request", {{"provider", "groq"}}}}, ctx);
  ASSERT_TRUE(still_answers) << still_answers.error();
  EXPECT_EQ((*still_answers)["ok"], false);

  // These calls fail while their arguments are read. Leaving out `request` has its own message,
  // while a fault inside it names the argument and the command. The array form needs all four
  // places even though a missing key or base may be null, so three are refused.
  const std::vector<std::pair<json, std::string>> refused = {
      {json::object(), "command harness_validate_provider missing required key request"},
      {{{"request", {{"apiKey", "k"}}}},
       "invalid args `request` for command `harness_validate_provider`: missing field `provider`"},
      {{{"request", {{"provider", 5}}}},
       "invalid args `request` for command `harness_validate_provider`: invalid type: integer `5`, expected a string"},
      {{{"request", json::array({"openai", nullptr, nullptr})}},
       "invalid args `request` for command `harness_validate_provider`: invalid length 3, expected struct "
       "ProviderValidationRequest with 4 elements"},
  };
  for (const auto& [args, error] : refused) {
    auto r = call_command(kHarnessCommands, "harness_validate_provider", args, ctx);
    // The arguments are printed because the loop stops at the first call that is wrongly accepted.
    ASSERT_FALSE(r) << args.dump();
    EXPECT_EQ(r.error(), error);
  }
}

}  // namespace
}  // namespace torvanel::harness
