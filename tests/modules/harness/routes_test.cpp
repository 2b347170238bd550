// Which provider serves a model id, and the route a model call takes.
#include <gtest/gtest.h>

#include <ostream>

#include "modules/harness/model_router/providers.hpp"
#include "modules/harness/model_router/route.hpp"

namespace torvanel::harness {

// Checks two layers: the lookups that turn a model id into a provider, key account and context
// window, and resolve_provider_route, which combines them with settings and a key into a
// ProviderRoute or an error text. Both tests are table driven, and each route row builds its whole
// expected route, so a field set by surprise fails too. PrintTo gives gtest readable failure
// output and is found by argument-dependent lookup, so it must stay in the namespace of
// ProviderRoute, outside the unnamed one. Of the extra headers it prints just the number, so
// routes that differ in header values alone print alike.
void PrintTo(const ProviderRoute& r, std::ostream* os) {
  *os << "{provider " << r.provider << ", model " << r.model << ", base " << r.base_url << ", key "
      << r.api_key.value_or("<none>") << ", headers " << r.extra_headers.size() << ", window " << r.context_window
      << ", anthropic " << r.anthropic_format << ", private " << r.allow_private_network << "}";
}

namespace {

// Inference ignores ASCII case, while the key accounts and context windows checked below match
// case exactly.
TEST(ProviderRegistry, ModelIdInference) {
  // Near neighbours in the table pin where one rule ends and the next begins. gpt-oss-120b goes to
  // cerebras, gpt-oss-20b to openai, and openai/gpt-oss-20b to groq. llama3.3-70b is known, but
  // llama3.3-70b-turbo matches no rule and falls to torvanel, the provider for every id that
  // nothing else claims, the empty one included.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"compat:lab", "openai-compatible"},
      {"COMPAT-lab", "openai-compatible"},
      {"openai-compatible-custom", "openai-compatible"},
      {"openrouter-custom", "openrouter"},
      {"lmstudio:qwen", "lmstudio"},
      {"LMStudio-Local", "lmstudio"},
      {"ollama:llama3", "ollama"},
      {"ollama-local", "ollama"},
      {"mlx:phi", "mlx"},
      {"mlx-local", "mlx"},
      {"openrouter:anthropic/claude-x", "openrouter"},
      {"nous:hermes", "nous"},
      {"poolside/laguna", "nous"},
      {"upstage/solar", "nous"},
      {"sail:glm", "sail"},
      {"zai-org/glm-4.6", "sail"},
      {"deepseek-ai/DeepSeek-V3", "sail"},
      {"deepseek-chat", "deepseek"},
      {"experiential/x", "experiential"},
      {"typesafe/y", "experiential"},
      {"command-a", "cohere"},
      {"gemini-2.5-pro", "google"},
      {"google:gemma", "google"},
      {"sonar-pro", "perplexity"},
      {"Perplexity:sonar", "perplexity"},
      {"claude-sonnet-4-6", "anthropic"},
      {"grok-4.5", "xai"},
      {"gpt-oss-120b", "cerebras"},
      {"gpt-oss-20b", "openai"},
      {"GPT-4o", "openai"},
      {"o3-mini", "openai"},
      {"o4", "openai"},
      {"openai/gpt-oss-20b", "groq"},
      {"llama-3.3-70b-versatile", "groq"},
      {"qwen-3-32b-instruct", "cerebras"},
      {"llama3.3-70b", "cerebras"},
      {"llama3.3-70b-turbo", "torvanel"},
      {"mistral-large", "mistral"},
      {"codestral-2508", "mistral"},
      {"devstral-small", "mistral"},
      {"torvanel-max", "torvanel"},
      {"", "torvanel"},
      {" gpt-4o", "torvanel"},  // white space is no ASCII letter: it stays and matches nothing
  };
  // The id is streamed into the message because the loop gives no other hint of the row. EXPECT
  // rather than ASSERT lets the remaining rows run after a mismatch.
  for (const auto& [id, provider] : cases) EXPECT_EQ(provider_for_model_id(id), provider) << id;

  EXPECT_EQ(provider_key_account("openai"), std::optional<std::string>("openai-api-key"));
  EXPECT_EQ(provider_key_account("torvanel"), std::optional<std::string>("torvanel_auth_token"));
  // A provider can need a key and still have no account name: google gives nullopt here and true
  // from provider_requires_key below.
  EXPECT_EQ(provider_key_account("google"), std::nullopt);
  EXPECT_EQ(provider_key_account("OpenAI"), std::nullopt);
  for (auto keyless : {"mlx", "nous", "ollama", "lmstudio", "openai-compatible", "torvanel"})
    EXPECT_FALSE(provider_requires_key(keyless)) << keyless;
  // Needing a key is the default: an unknown or empty provider name is treated as keyed, and just
  // the listed ones are exempt.
  for (auto keyed : {"openai", "google", "azure", "sail", "unknown", ""})
    EXPECT_TRUE(provider_requires_key(keyed)) << keyed;

  EXPECT_EQ(context_window_for_model("gpt-5.6-luna"), 256000u);
  EXPECT_EQ(context_window_for_model("grok-4-fast-reasoning"), 256000u);
  EXPECT_EQ(context_window_for_model("claude-fable-5"), 200000u);
  EXPECT_EQ(context_window_for_model("claude-sonnet-4-6"), 200000u);
  // The family is matched at the start of the id, so a provider prefix hides it: the same Claude
  // model gets 200000 bare and the default 128000 behind openrouter:.
  EXPECT_EQ(context_window_for_model("openrouter:anthropic/claude-sonnet-4-6"), 128000u);
  EXPECT_EQ(context_window_for_model("deepseek-reasoner"), 128000u);
  // Unlike inference, this lookup does not fold case, so the capital spelling gets the default.
  EXPECT_EQ(context_window_for_model("CLAUDE-SONNET-4-6"), 128000u);
  // A limit of 0 counts as not given and leads to the default.
  EXPECT_EQ(context_window_for_model("anything", 0), 128000u);
  // A limit above zero wins over the family value, even when it is smaller: 64000 instead of
  // 200000.
  EXPECT_EQ(context_window_for_model("claude-sonnet-4-6", 64000), 64000u);
}

// Edits a default-built settings object and returns it by value, so a table row can state just the
// fields that matter to it, inside the initializer.
LocalProviderSettings settings_with(std::function<void(LocalProviderSettings&)> edit) {
  LocalProviderSettings s;
  edit(s);
  return s;
}

// One call of resolve_provider_route and its outcome. A row fills either expect or error: a row
// with neither would call an empty std::function, which throws.
struct RouteCase {
  std::string name;
  std::string model_id;
  // Nullopt and a blank string both mean that the provider is inferred from model_id. Any other
  // text is used exactly as written.
  std::optional<std::string> provider;
  LocalProviderSettings settings;
  std::optional<std::string> key;
  // Expected: a route (fields not named keep the defaults below) or an error.
  std::function<void(ProviderRoute&)> expect;
  // A non-empty text is what marks the row as a failure. The default initializer lets rows that
  // expect a route leave it out.
  std::string error = {};
};

// Sets the four fields that nearly every route has. The others keep the ProviderRoute defaults and
// are still compared, so a row must assign each header, flag or window that differs after this
// call.
ProviderRoute expected_route(const std::string& provider, const std::string& model, const std::string& base,
                             std::optional<std::string> key) {
  ProviderRoute r;
  r.provider = provider;
  r.model = model;
  r.base_url = base;
  r.api_key = std::move(key);
  return r;
}

TEST(ProviderRoutes, Resolution) {
  CustomEndpointConfig lab{"lab1", "Lab", " http://10.0.0.5:8080/v1// ", " m1 ", 0, std::nullopt};
  // Replaces the endpoint list with exactly one entry, so any other id is unconfigured.
  auto with_lab = [&](CustomEndpointConfig e) { return settings_with([e](auto& s) { s.custom_endpoints = {e}; }); };
  // Each variant copies lab and changes just what its rows are about, so a differing result can
  // come from nothing else.
  CustomEndpointConfig lab_64k = lab;
  lab_64k.context_limit = 64000;
  lab_64k.api_key = "endpoint-key";
  CustomEndpointConfig no_model = lab;
  no_model.model_id = "  ";
  CustomEndpointConfig no_base = lab;
  // Not empty as stored, but trimming leaves "/" and removing the slash leaves nothing, which must
  // count as no base URL.
  no_base.base_url = " / ";

  // Shared by two rows: a missing key and a key of blanks must give the same text.
  const std::string no_key_google = "No API key configured for provider `google`. Add one in Settings -> Models.";
  // Rows are positional: name, model id, provider argument, settings, key argument, expected
  // route, error. An empty pair of braces means nullopt, default settings or no callback,
  // depending on its place.
  const std::vector<RouteCase> cases = {
      {"upper-case ids infer and are sent unchanged",
       "GPT-4o",
       {},
       {},
       "k",
       [](auto& r) { r = expected_route("openai", "GPT-4o", "https://api.openai.com/v1", "k"); }},
      {"stripping is case-sensitive: prefix removed",
       "perplexity:sonar-pro",
       {},
       {},
       "k",
       [](auto& r) { r = expected_route("perplexity", "sonar-pro", "https://api.perplexity.ai", "k"); }},
      {"stripping is case-sensitive: capital P kept",
       "Perplexity:sonar-pro",
       {},
       {},
       "k",
       [](auto& r) { r = expected_route("perplexity", "Perplexity:sonar-pro", "https://api.perplexity.ai", "k"); }},
      {"every leading openrouter: goes; the two headers",
       "openrouter:openrouter:x",
       {},
       {},
       "k",
       [](auto& r) {
         // expected_route replaces the whole object, so the headers have to be assigned after it.
         // Both prefixes are gone from the model: openrouter:openrouter:x becomes x.
         r = expected_route("openrouter", "x", "https://openrouter.ai/api/v1", "k");
         r.extra_headers = {{"HTTP-Referer", "https://torvanel.app"}, {"X-Title", "Torvanel"}};
       }},
      {"openrouter custom model needs its setting",
       "openrouter-custom",
       {},
       {},
       "k",
       {},
       "OpenRouter custom model ID not configured."},
      {"openrouter custom model trimmed",
       "openrouter-custom",
       {},
       settings_with([](auto& s) { s.openrouter_model_id = " vendor/model "; }),
       "k",
       [](auto& r) {
         r = expected_route("openrouter", "vendor/model", "https://openrouter.ai/api/v1", "k");
         r.extra_headers = {{"HTTP-Referer", "https://torvanel.app"}, {"X-Title", "Torvanel"}};
       }},
      {"COMPAT in capitals is no endpoint id but openai-compatible",
       "COMPAT:lab",
       {},
       settings_with([](auto& s) { s.openai_compatible_base_url = "http://127.0.0.1:9000/v1//"; }),
       {},
       [](auto& r) {
         // The id falls past the endpoint lookup, so the base comes from the openai-compatible
         // setting and the id is sent whole, prefix and capitals included. Both trailing slashes
         // go, and no key is needed.
         r = expected_route("openai-compatible", "COMPAT:lab", "http://127.0.0.1:9000/v1", {});
         r.allow_private_network = true;
       }},
      {"openai-compatible needs a base URL",
       "openai-compatible-custom",
       {},
       {},
       {},
       {},
       "OpenAI-compatible base URL is not configured."},
      {"openai-compatible custom needs a model",
       "openai-compatible-custom",
       {},
       settings_with([](auto& s) { s.openai_compatible_base_url = "https://lab.example/v1"; }),
       {},
       {},
       "OpenAI-compatible model ID is not configured."},
      {"openai-compatible model used as stored",
       "openai-compatible-custom",
       {},
       settings_with([](auto& s) {
         s.openai_compatible_base_url = "https://lab.example/v1";
         // The blanks must survive into the route, unlike the OpenRouter model setting and a
         // custom endpoint's model, which are trimmed.
         s.openai_compatible_model_id = " m ";
       }),
       {},
       [](auto& r) { r = expected_route("openai-compatible", " m ", "https://lab.example/v1", {}); }},
      {"ollama-local defaults",
       "ollama-local",
       {},
       {},
       {},
       [](auto& r) {
         // With no settings at all, both the model and the loopback base are built-in defaults,
         // and the loopback host is what turns on allow_private_network.
         r = expected_route("ollama", "llama3.2", "http://127.0.0.1:11434/v1", {});
         r.allow_private_network = true;
       }},
      {"ollama model from the id, base without a path gets /v1",
       "ollama:qwen3",
       {},
       settings_with([](auto& s) {
         s.ollama_base_url = " http://127.0.0.1:11434 ";
         // Must not show up in the route: the part after ollama: takes precedence over the stored
         // model.
         s.ollama_model_id = "ignored";
       }),
       {},
       [](auto& r) {
         r = expected_route("ollama", "qwen3", "http://127.0.0.1:11434/v1", {});
         r.allow_private_network = true;
       }},
      {"an empty part after the prefix falls back to the setting",
       "ollama:",
       {},
       settings_with([](auto& s) { s.ollama_model_id = " mistral "; }),
       {},
       [](auto& r) {
         // Nothing is left after "ollama:", so the stored " mistral " is used, trimmed to
         // "mistral".
         r = expected_route("ollama", "mistral", "http://127.0.0.1:11434/v1", {});
         r.allow_private_network = true;
       }},
      {"lmstudio-local keeps the id; private base with a slash",
       "lmstudio-local",
       {},
       settings_with([](auto& s) { s.lmstudio_base_url = "http://192.168.1.20:1234/"; }),
       {},
       [](auto& r) {
         // The -local id has no model part, and here it goes out as the model name itself. The
         // base loses its slash, is then without a path, and so gains /v1.
         r = expected_route("lmstudio", "lmstudio-local", "http://192.168.1.20:1234/v1", {});
         r.allow_private_network = true;
       }},
      {"local base ending in /openai stays",
       "mlx:phi",
       {},
       settings_with([](auto& s) { s.mlx_base_url = "http://localhost:8080/openai/"; }),
       {},
       [](auto& r) {
         // This base already has a path, so just the slash is removed and no /v1 is added.
         r = expected_route("mlx", "phi", "http://localhost:8080/openai", {});
         r.allow_private_network = true;
       }},
      {"a base-URL override, slash removed, private recomputed",
       "gpt-5.5",
       {},
       settings_with([](auto& s) {
         s.provider_base_urls = {{"openai", " http://127.0.0.1:8000/v1/ "}};
       }),
       "k",
       [](auto& r) {
         r = expected_route("openai", "gpt-5.5", "http://127.0.0.1:8000/v1", "k");
         // The flag follows the address finally used, not the kind of provider: openai is a cloud
         // provider, yet its override points at loopback.
         r.allow_private_network = true;
         r.context_window = 256000;
       }},
      {"a blank override is ignored",
       "gpt-5.5",
       {},
       settings_with([](auto& s) {
         s.provider_base_urls = {{"openai", " / "}};
       }),
       "k",
       [](auto& r) {
         // " / " shrinks to nothing, so the built-in base is used and allow_private_network keeps
         // its default.
         r = expected_route("openai", "gpt-5.5", "https://api.openai.com/v1", "k");
         r.context_window = 256000;
       }},
      {"google keys come only with the call", "gemini-2.5-pro", "google", {}, {}, {}, no_key_google},
      {"google strips its prefix",
       "google:gemini-2.5-pro",
       {},
       {},
       "g",
       [](auto& r) {
         r = expected_route("google", "gemini-2.5-pro", "https://generativelanguage.googleapis.com/v1beta/openai", "g");
       }},
      {"nous works without a key",
       "nous:hermes-4",
       {},
       {},
       {},
       [](auto& r) { r = expected_route("nous", "hermes-4", "https://inference-api.nousresearch.com/v1", {}); }},
      {"a blank key argument counts as none", "gemini-x", {}, {}, "   ", {}, no_key_google},
      {"a provider outside the registry, with a key",
       "m",
       "mystery",
       {},
       "k",
       {},
       "Provider `mystery` requires Torvanel Cloud gateway or an OpenAI/Anthropic compatible endpoint."},
      {"a provider outside the registry, without a key",
       "m",
       "mystery",
       {},
       {},
       {},
       "No API key configured for provider `mystery`. Add one in Settings -> Models."},
      {"the named provider is taken as written",
       "gpt-4o",
       "OpenAI",
       {},
       "k",
       {},
       "Provider `OpenAI` requires Torvanel Cloud gateway or an OpenAI/Anthropic compatible endpoint."},
      {"a blank provider argument infers",
       "claude-sonnet-4-6",
       " ",
       {},
       "ak",
       [](auto& r) {
         r = expected_route("anthropic", "claude-sonnet-4-6", "https://api.anthropic.com/v1", "ak");
         // Anthropic is the one provider in the table whose route uses the Anthropic wire format.
         r.anthropic_format = true;
         r.context_window = 200000;
       }},
      {"openrouter addressing does not take the model's window",
       "openrouter:anthropic/claude-sonnet-4-6",
       {},
       {},
       "k",
       [](auto& r) {
         // One prefix is removed and the vendor part stays. The window is left at the default
         // although the bare id would get 200000.
         r = expected_route("openrouter", "anthropic/claude-sonnet-4-6", "https://openrouter.ai/api/v1", "k");
         r.extra_headers = {{"HTTP-Referer", "https://torvanel.app"}, {"X-Title", "Torvanel"}};
       }},
      {"hosted models need a sign-in",
       "torvanel-max",
       {},
       {},
       {},
       {},
       "Sign in to Torvanel Studio, or choose a BYOK or local model, to run Torvanel-hosted models in the desktop "
       "agent."},
      {"hosted models with a token",
       "torvanel-max",
       {},
       {},
       "tok",
       [](auto& r) { r = expected_route("torvanel", "torvanel-max", "https://api.torvanel.app/v1", "tok"); }},
      {"azure resource: api-key header, trimmed base", "gpt-4o", "azure",
       settings_with([](auto& s) { s.azure_base_url = " https://res.openai.azure.com/openai/ "; }), "az",
       [](auto& r) {
         // No /v1 is added for azure. The key appears twice, as api_key and in the api-key header,
         // and the header is expected just for hosts under openai.azure.com, as the next rows
         // show.
         r = expected_route("azure", "gpt-4o", "https://res.openai.azure.com/openai", "az");
         r.extra_headers = {{"api-key", "az"}};
       }},
      {"azure inference default: no api-key header",
       "gpt-4o",
       "azure",
       {},
       "az",
       [](auto& r) { r = expected_route("azure", "gpt-4o", "https://models.inference.ai.azure.com", "az"); }},
      {"azure candidate from the overrides", "gpt-4o", "azure", settings_with([](auto& s) {
         // With azure_base_url unset, the general override map supplies the base, and the api-key
         // header still follows from its host.
         s.provider_base_urls = {{"azure", "https://x.openai.azure.com/"}};
       }),
       "az",
       [](auto& r) {
         r = expected_route("azure", "gpt-4o", "https://x.openai.azure.com", "az");
         r.extra_headers = {{"api-key", "az"}};
       }},
      {"custom endpoint: trimmed model and base, 0 means 128000",
       "compat:lab1",
       {},
       with_lab(lab),
       {},
       [](auto& r) {
         r = expected_route("openai-compatible", "m1", "http://10.0.0.5:8080/v1", {});
         r.allow_private_network = true;
       }},
      {"custom endpoint: its limit and key; the provider argument is not consulted",
       "compat-lab1",
       "anthropic",
       with_lab(lab_64k),
       {},
       [](auto& r) {
         // The call brings no key, so the endpoint's own is used. The provider argument
         // "anthropic" changes neither the provider nor the format.
         r = expected_route("openai-compatible", "m1", "http://10.0.0.5:8080/v1", "endpoint-key");
         r.allow_private_network = true;
         r.context_window = 64000;
       }},
      {"custom endpoint: a blank key argument is passed through",
       "compat:lab1",
       {},
       with_lab(lab_64k),
       "  ",
       [](auto& r) {
         // A present key argument wins over the endpoint's key even when blank, whereas in the
         // gemini row above a blank key counts as missing.
         r = expected_route("openai-compatible", "m1", "http://10.0.0.5:8080/v1", "  ");
         r.allow_private_network = true;
         r.context_window = 64000;
       }},
      {"custom endpoint not configured",
       "compat:other",
       {},
       with_lab(lab),
       {},
       {},
       "Custom endpoint `other` not configured."},
      {"custom endpoint without a model",
       "compat:lab1",
       {},
       with_lab(no_model),
       {},
       {},
       "Custom endpoint `Lab` has no model ID set."},
      {"custom endpoint without a base",
       "compat:lab1",
       {},
       with_lab(no_base),
       {},
       {},
       "Custom endpoint `Lab` has no base URL."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first argument is null for every row, so each expected key comes from the key argument
    // or from the endpoint's settings.
    auto route = resolve_provider_route(nullptr, c.model_id, c.provider, c.settings, c.key);
    if (!c.error.empty()) {
      // The message is evaluated just when the assertion fails, that is when a route exists, so
      // the dereference is valid. ASSERT leaves the whole test, so later rows do not run after
      // this.
      ASSERT_FALSE(route) << ::testing::PrintToString(*route);
      EXPECT_EQ(route.error(), c.error);
      continue;
    }
    ASSERT_TRUE(route) << route.error();
    // Starts from defaults for every row, so nothing carries over from the row before.
    ProviderRoute expected;
    c.expect(expected);
    EXPECT_EQ(*route, expected);
  }
}

}  // namespace
}  // namespace torvanel::harness
