// Provider keys stored in a real gnome-keyring on a private session bus, as another keyring
// client (secret-tool) writes them.
#include <gtest/gtest.h>

#include "core/process.hpp"
#include "modules/harness/model_router/discovery.hpp"
#include "modules/harness/model_router/route.hpp"
#include "modules/secrets/secrets_commands.hpp"
#include "platform/support/desktop_services.hpp"
#include "support/fake_provider.hpp"

namespace torvanel::harness {
namespace {

// The entry our secret store reads: its schema name and the service/account pair.
void store_with_secret_tool(const std::string& account, const std::string& secret) {
  ProcessSpec spec;
  spec.argv = {
      "secret-tool", "store",   "--label", account + ".Torvanel", "xdg:schema", "app.torvanel.Secret", "service",
      "Torvanel",    "account", account};
  // The secret goes through standard input, so it does not show in the argument list. No newline
  // is added, since it would become part of the stored key.
  spec.stdin_bytes = secret;
  // Bounds the run in case the tool waits on the bus or on a prompt.
  spec.timeout = std::chrono::seconds(30);
  auto out = run_process(spec);
  // A fatal check in a helper returns from the helper alone; the calling test still goes on to its
  // next line.
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->exit_code, std::optional<int>(0)) << out->err;
}

class ProviderKeys : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the keyring is up before anything is stored
  // or read.
  static void SetUpTestSuite() { testing::session_bus().start_keyring(); }
  // Registering the secrets state is what lets lookups through this context reach the keyring; a
  // bare context finds nothing.
  ProviderKeys() { (void)app_.states.manage(std::make_shared<secrets::SecretsState>()); }
  // Declared before app_, so the temporary home exists before the context is built and is removed
  // after it.
  testing::TempHome home_;
  host::AppContext app_;
};

TEST_F(ProviderKeys, StoredKeysAreReadOnlyWithTheSecretStore) {
  store_with_secret_tool("openai-api-key", "sk-stored-openai");
  store_with_secret_tool("groq-api-key", "  \t ");
  // The account for a custom endpoint is built from its id: lab gives compat-lab-api-key, which
  // the compat:lab route below looks up.
  store_with_secret_tool("compat-lab-api-key", "lab-stored");

  EXPECT_EQ(read_provider_secret(&app_, "openai-api-key"), std::optional<std::string>("sk-stored-openai"));
  EXPECT_EQ(read_provider_secret(&app_, "groq-api-key"), std::nullopt);  // blank counts as absent
  EXPECT_EQ(read_provider_secret(&app_, "mistral-api-key"), std::nullopt);
  // The key is in the keyring all along, so an empty result here comes from the context and not
  // from a missing entry.
  host::AppContext without_store;
  EXPECT_EQ(read_provider_secret(&without_store, "openai-api-key"), std::nullopt);
  EXPECT_EQ(read_provider_secret(nullptr, "openai-api-key"), std::nullopt);

  LocalProviderSettings settings;
  auto route = resolve_provider_route(&app_, "gpt-4.1", std::nullopt, settings, std::string("   "));
  ASSERT_TRUE(route) << route.error();
  EXPECT_EQ(route->api_key, std::optional<std::string>("sk-stored-openai"));  // a blank argument is ignored
  route = resolve_provider_route(&app_, "gpt-4.1", std::nullopt, settings, std::string("sk-passed"));
  ASSERT_TRUE(route);
  // A key passed by the caller wins over the stored one.
  EXPECT_EQ(route->api_key, std::optional<std::string>("sk-passed"));

  auto groq = resolve_provider_route(&app_, "llama-3.3-70b-versatile", std::nullopt, settings, std::nullopt);
  ASSERT_FALSE(groq);
  // The blank entry stored above must end in this error and not in a route with a blank key.
  EXPECT_EQ(groq.error(), "No API key configured for provider `groq`. Add one in Settings -> Models.");
  auto no_store = resolve_provider_route(nullptr, "gpt-4.1", std::nullopt, settings, std::nullopt);
  ASSERT_FALSE(no_store);

  settings.custom_endpoints = {
      CustomEndpointConfig{"lab", "Lab", "http://10.0.0.9/v1", "m", std::nullopt, std::nullopt}};
  auto lab = resolve_provider_route(&app_, "compat:lab", std::nullopt, settings, std::nullopt);
  ASSERT_TRUE(lab) << lab.error();
  EXPECT_EQ(lab->api_key, std::optional<std::string>("lab-stored"));

  // The probe falls back to the same stored key.
  testing::FakeProvider fake;
  // The probe is given the base address ending in /v1 and asks for /models below it, so this is
  // the one path that needs an answer.
  fake.answer_get("/v1/models", 200, R"({"data":[]})");
  auto probe = probe_provider(&app_, ProviderValidationRequest{"openai", std::nullopt, fake.url("/v1"), std::nullopt});
  EXPECT_TRUE(probe.ok) << probe.error.value_or("");
  // The at call throws if the probe sent no request, so the test cannot pass without one.
  EXPECT_EQ(fake.requests().at(0).headers["authorization"], "Bearer sk-stored-openai");
}

}  // namespace
}  // namespace torvanel::harness
