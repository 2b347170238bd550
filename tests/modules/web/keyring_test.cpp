// Search keys stored in the secret store. The program re-runs itself inside
// keyring_session.sh, which gives it a private D-Bus session and an unlocked gnome-keyring.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "modules/secrets/keyring.hpp"
#include "modules/secrets/secrets_commands.hpp"
#include "modules/web/search.hpp"
#include "modules/web/search_fakes.hpp"
#include "support/temp_home.hpp"

namespace torvanel::web {
namespace {

using testing::json_response;
using testing::ScopedEnv;
using testing::SearchFakes;

void store(const char* account, const char* value) {
  auto entry = secrets::open_keyring_entry("Torvanel", account);
  ASSERT_TRUE(entry) << entry.error();
  auto saved = entry->set_secret(value);
  ASSERT_TRUE(saved) << saved.error();
}

TEST(WebSearchKeys, StoredKeysChooseTheProvider) {
  ScopedEnv brave_env("BRAVE_SEARCH_API_KEY", std::nullopt);
  ScopedEnv tavily_env("TAVILY_API_KEY", std::nullopt);
  SearchFakes fakes([](const std::string&, const std::string&) {
    return json_response({{"results", {{{"title", "t"}, {"url", "https://t/"}, {"content", "c"}}}}});
  });
  host::AppContext app;
  ASSERT_TRUE(app.states.manage(std::make_shared<secrets::SecretsState>()));

  store("brave-search-api-key", "   ");  // blank: counts as no key
  store("tavily-api-key", "tv-stored");
  auto picked = pick_search_provider(&app);
  EXPECT_EQ(picked.first, SearchProvider::Tavily);
  EXPECT_EQ(picked.second, std::optional<std::string>("tv-stored"));

  auto out = run_web_search(&app, {{"queries", {"q"}}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["provider"], "tavily");
  EXPECT_EQ(fakes.server->requests().at(0).headers["authorization"], "Bearer tv-stored");

  // An environment key wins over the store; without the secret store registered (or without
  // an application) only the environment counts.
  {
    ScopedEnv env("TAVILY_API_KEY", "tv-env");
    EXPECT_EQ(pick_search_provider(&app).second, std::optional<std::string>("tv-env"));
  }
  host::AppContext bare;
  EXPECT_EQ(pick_search_provider(&bare).first, SearchProvider::DuckDuckGo);
  EXPECT_EQ(pick_search_provider(nullptr).first, SearchProvider::DuckDuckGo);

  store("brave-search-api-key", "br-stored");
  EXPECT_EQ(pick_search_provider(&app).first, SearchProvider::Brave);
}

}  // namespace
}  // namespace torvanel::web

int main(int argc, char** argv) {
  if (!std::getenv("TORVANEL_KEYRING_SESSION")) {
    setenv("TORVANEL_KEYRING_SESSION", "1", 1);
    std::string script = TORVANEL_SOURCE_DIR "/tests/modules/web/keyring_session.sh";
    std::vector<char*> args{script.data()};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(script.c_str(), args.data());
    std::perror("keyring_session.sh");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
