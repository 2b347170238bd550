// The secrets commands against a real gnome-keyring on a private session bus.
#include <gtest/gtest.h>

#include "core/process.hpp"
#include "modules/secrets/keyring.hpp"
#include "modules/secrets/secrets_commands.hpp"
#include "platform/secrets/secret_service.hpp"
#include "platform/support/desktop_services.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::secrets {
namespace {

using testing::call_command;

// The keyring is started once for the suite and keeps its entries from test to test, while the
// home, the context and the state are new for each test. Tests therefore stay apart through the
// service names they use, not through any clean-up.
class SecretsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::session_bus().start_keyring(); }

  SecretsTest() { (void)ctx_.states.manage(std::make_shared<SecretsState>()); }

  Result<json> call(std::string_view command, json args) {
    return call_command(kSecretsCommands, command, std::move(args), ctx_);
  }

  // A unique service per test, so tests sharing the one keyring of the process stay apart.
  std::string service(std::string_view suffix = "") const {
    // The test's name alone, plus the suffix: service("-mcp") gives
    // "CommandsAgainstTheKeyring-mcp" in that test. It works only while a test is running, because
    // current_test_info() is null otherwise.
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + std::string(suffix);
  }

  testing::TempHome home_;
  host::AppContext ctx_;
};

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Each step is a command, its arguments, and its answer: a JSON value, or (when `error` is
// not empty) that error text.
struct Step {
  std::string command;
  json args;
  json answer;
  // Last and defaulted, so rows that expect an answer can leave it out. Rows that expect an error
  // still need a placeholder for the answer, which is not compared.
  std::string error = {};
};

TEST_F(SecretsTest, CommandsAgainstTheKeyring) {
  // The second name begins with the first, so a lookup that matched services by prefix would mix
  // up the two secrets stored for account "a".
  const std::string svc = service(), other = service("-mcp");
  // Ends in a space, so trimming anywhere on the way to the keyring and back would show, as would
  // a wrong text encoding.
  const std::string unicode = "sk-ü→密码🔑 with spaces ";
  // The key character takes two UTF-16 units and four UTF-8 bytes, so with 1,278 letters this is
  // 1,280 units, 1,279 characters and 1,282 bytes. A limit counted in bytes would wrongly refuse
  // it, and one counted in characters would wrongly accept the next string, which has exactly
  // 1,280 characters.
  const std::string at_limit = "🔑" + repeat("x", kMaxSecretUtf16Units - 2);  // 1,280 UTF-16 units
  const std::string too_long = at_limit + "x";                               // 1,281
  // One byte over the limit of 513, so 514.
  const std::string long_account(kMaxAccountBytes + 1, 'a');
  const std::string too_long_error = "secret is longer than the keyring limit of 1280 UTF-16 code units";
  const std::string reserved = "the service torvanel-mcp-oauth is reserved for the back end";

  // The steps run in order against one keyring, and later answers depend on earlier steps: "a" is
  // null again only after its delete, and "big" must still hold the old value after the refused
  // set. secrets_get_all answers by position, so a repeated account appears twice and a missing
  // one is null. An overlong account is null there too, although secrets_get reports it as an
  // error. The name with a NUL needs its explicit length 3, or the string would end after "a".
  const std::vector<Step> steps = {
      {"secrets_get", {{"service", svc}, {"account", "never-written"}}, json(nullptr)},
      {"secrets_delete", {{"service", svc}, {"account", "never-written"}}, json(nullptr)},
      {"secrets_set", {{"service", svc}, {"account", "a"}, {"password", unicode}}, json(nullptr)},
      {"secrets_get", {{"service", svc}, {"account", "a"}}, json(unicode)},
      {"secrets_get_all", {{"service", svc}, {"accounts", {"a", "b", "a"}}}, json{unicode, nullptr, unicode}},
      {"secrets_get_all", {{"service", svc}, {"accounts", json::array()}}, json::array()},
      // a second set replaces; an empty text is a secret like any other
      {"secrets_set", {{"service", svc}, {"account", "twice"}, {"password", "first"}}, json(nullptr)},
      {"secrets_set", {{"service", svc}, {"account", "twice"}, {"password", ""}}, json(nullptr)},
      {"secrets_get", {{"service", svc}, {"account", "twice"}}, json("")},
      // the size limit counts UTF-16 code units: the key character counts two
      {"secrets_set", {{"service", svc}, {"account", "big"}, {"password", at_limit}}, json(nullptr)},
      {"secrets_get", {{"service", svc}, {"account", "big"}}, json(at_limit)},
      {"secrets_set", {{"service", svc}, {"account", "big"}, {"password", too_long}}, nullptr, too_long_error},
      {"secrets_get", {{"service", svc}, {"account", "big"}}, json(at_limit)},
      // one account under two services: two secrets
      {"secrets_set", {{"service", other}, {"account", "a"}, {"password", "other value"}}, json(nullptr)},
      {"secrets_get", {{"service", other}, {"account", "a"}}, json("other value")},
      {"secrets_get", {{"service", svc}, {"account", "a"}}, json(unicode)},
      {"secrets_delete", {{"service", svc}, {"account", "a"}}, json(nullptr)},
      {"secrets_get", {{"service", svc}, {"account", "a"}}, json(nullptr)},
      {"secrets_get", {{"service", other}, {"account", "a"}}, json("other value")},
      // names the keyring cannot hold
      {"secrets_get",
       {{"service", svc}, {"account", long_account}},
       nullptr,
       "account is longer than the keyring limit of 513 bytes"},
      {"secrets_get_all", {{"service", svc}, {"accounts", {long_account, "twice"}}}, json{nullptr, ""}},
      {"secrets_set",
       {{"service", svc}, {"account", std::string("a\0b", 3)}, {"password", "x"}},
       nullptr,
       "keyring names may not contain NUL characters"},
      // the back end's own service is out of the page's reach
      {"secrets_get", {{"service", kBackEndOnlyService}, {"account", "srv"}}, nullptr, reserved},
      {"secrets_set", {{"service", kBackEndOnlyService}, {"account", "srv"}, {"password", "x"}}, nullptr, reserved},
      {"secrets_delete", {{"service", kBackEndOnlyService}, {"account", "srv"}}, nullptr, reserved},
      {"secrets_get_all", {{"service", kBackEndOnlyService}, {"accounts", json::array({"srv"})}}, nullptr, reserved},
      // argument errors come from the invocation layer
      {"secrets_get", {{"account", "a"}}, nullptr, "command secrets_get missing required key service"},
      {"secrets_get_all",
       {{"service", svc}, {"accounts", {"a", 1}}},
       nullptr,
       "invalid args `accounts` for command `secrets_get_all`: invalid type: integer `1`, expected a string"},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    // Names the failing row in each message from this pass; the arguments are cut to 120 bytes
    // because some rows carry a secret of over a thousand characters.
    SCOPED_TRACE(::testing::Message() << "step " << i << ": " << step.command << " "
                                      << step.args.dump().substr(0, 120));
    auto answer = call(step.command, step.args);
    if (step.error.empty()) {
      // An assertion that ends the test, since the next line reads the value and later steps build
      // on this one. A wrong value is reported and the remaining steps still run.
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(*answer, step.answer);
    } else {
      ASSERT_FALSE(answer.has_value()) << answer->dump();
      EXPECT_EQ(answer.error(), step.error);
    }
  }
}

// Reads the entry back with the secret-tool program, which finds it by its attributes. This pins
// the attribute names "service" and "account" and the label, so renaming any of them would cut off
// entries that other programs look up.
TEST_F(SecretsTest, OtherKeyringClientsSeeTheEntry) {
  const std::string svc = service();
  ASSERT_TRUE(call("secrets_set", {{"service", svc}, {"account", "openai-api-key"}, {"password", "sk-test-ü"}}));

  ProcessSpec lookup;
  lookup.argv = {"secret-tool", "lookup", "service", svc, "account", "openai-api-key"};
  lookup.timeout = std::chrono::seconds(30);
  auto out = run_process(lookup);
  ASSERT_TRUE(out) << out.error();
  // Compared whole, so even an added line end in the stored value would fail.
  EXPECT_EQ(out->out, "sk-test-ü");

  // Copied from the first spec to keep its 30 s limit; just the arguments change.
  ProcessSpec search = lookup;
  search.argv = {"secret-tool", "search", "service", svc, "account", "openai-api-key"};
  out = run_process(search);
  ASSERT_TRUE(out) << out.error();
  // The label is the account, a dot and the service, here
  // "openai-api-key.OtherKeyringClientsSeeTheEntry". The search prints other lines as well, hence
  // the substring test.
  EXPECT_NE(out->out.find("label = openai-api-key." + svc), std::string::npos) << out->out;
}

TEST_F(SecretsTest, BackEndReadersUseTheSameEntries) {
  // The back end may keep its own tokens under the service the page cannot reach.
  auto entry = open_keyring_entry(kBackEndOnlyService, service("-server"));
  // The service is a fixed name here, so the per-test name serves as the account instead. The
  // functions called directly accept this service, while the commands refuse it: the reservation
  // belongs to the command layer.
  ASSERT_TRUE(entry) << entry.error();
  ASSERT_TRUE(entry->set_secret("{\"access_token\":\"t\"}"));
  auto secret = keyring_get_secret(kBackEndOnlyService, service("-server"));
  ASSERT_TRUE(secret) << secret.error();
  EXPECT_EQ(*secret, std::optional<std::string>("{\"access_token\":\"t\"}"));
  auto removed = entry->delete_secret();
  // Two results in one: the outer says whether the keyring could be asked, the inner whether there
  // was an entry to remove. Deleting a second time therefore succeeds with false.
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  removed = entry->delete_secret();
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
  secret = keyring_get_secret(kBackEndOnlyService, service("-server"));
  ASSERT_TRUE(secret) << secret.error();
  // A missing entry is a successful read that holds nothing, so callers can tell it from a keyring
  // failure.
  EXPECT_EQ(*secret, std::nullopt);

  // A value that is not text (written by some other program) is an error, not an absence.
  ASSERT_TRUE(platform::secret_service::store(service(), "binary", "binary." + service(), "\xff\xfe\x00"));
  // The byte 0xff occurs in no valid UTF-8 text, so the entry is found but cannot be decoded.
  auto undecodable = keyring_get_secret(service(), "binary");
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error(), "the stored secret is not valid UTF-8");
  // The same entry that fails a single read is null in the list, so one unreadable secret does not
  // cost the caller the others.
  auto all = call("secrets_get_all", {{"service", service()}, {"accounts", json::array({"binary"})}});
  ASSERT_TRUE(all) << all.error();
  // Spelled json::array because compilers differ on whether bare braces around one value make a
  // list.
  EXPECT_EQ(*all, json::array({nullptr}));
}

// Characters up to U+FFFF count one unit and those above count two, whatever their UTF-8 size:
// "ü→" is five bytes but two units, and the key character between two letters makes four. It is a
// plain TEST, so it needs no keyring.
TEST(SecretLimits, Utf16Length) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("ü→"), 2u);
  EXPECT_EQ(utf16_length("🔑"), 2u);
  EXPECT_EQ(utf16_length("a🔑b"), 4u);
}

}  // namespace
}  // namespace torvanel::secrets
