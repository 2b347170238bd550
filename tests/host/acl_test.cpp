/*
 * Checks which plugin operations a page may call, judged by operation key, window label and
 * whether the page has the app's own origin, and which URLs the opener accepts. The granted list
 * is counted per plugin and then fed back through the access check, so the two must agree.
 * Refusals are compared down to their message, and the glob matcher is tried on its own.
 */
#include <gtest/gtest.h>

#include <map>

#include "host/acl.hpp"

namespace torvanel::host {
namespace {

TEST(PluginAcl, GrantsExactly160OperationsByPlugin) {
  auto keys = granted_plugin_operations();
  EXPECT_EQ(keys.size(), 160u);
  std::map<std::string, int> per_plugin;
  // Cuts out the plugin name between "plugin:" (7 characters) and the bar: in
  // "plugin:window|minimize" the bar is at 13, so 13 - 7 = 6 characters from position 7 give
  // "window".
  for (const auto& k : keys) per_plugin[k.substr(7, k.find('|') - 7)]++;
  const std::map<std::string, int> expected{
      {"app", 8},   {"autostart", 3}, {"clipboard", 2}, {"dialog", 3},        {"event", 4},
      {"image", 5}, {"log", 1},       {"menu", 22},     {"notification", 16}, {"opener", 2},
      {"os", 8},    {"path", 8},      {"process", 2},   {"resources", 1},     {"store", 14},
      {"tray", 12}, {"updater", 4},   {"webview", 4},   {"window-state", 3},  {"window", 38}};
  EXPECT_EQ(per_plugin, expected);
  for (const auto& k : keys) EXPECT_TRUE(check_plugin_access(k, "main", true)) << k;
}

TEST(PluginAcl, RefusesWhatIsNotGrantedWithTheAclMessage) {
  struct Case {
    const char* key;
    const char* window;
    bool app_origin;
  };
  // The rows down to "plugin:window" fail on the key alone, since their window and origin would
  // pass. "mainx" shows that a label has to match a whole pattern, not merely begin with "main".
  const Case refused[] = {
      {"plugin:window|set_size", "main", true},
      {"plugin:window|maximize", "main", true},
      {"plugin:window|hide", "main", true},
      {"plugin:window|unmaximize", "main", true},
      {"plugin:window|set_decorations", "main", true},
      {"plugin:window|set_fullscreen", "main", true},
      {"plugin:os|kernel_version", "main", true},
      {"plugin:webview|create_webview", "main", true},
      {"plugin:clipboard-manager|read_text", "main", true},
      {"plugin:nope|x", "main", true},
      {"plugin:window", "main", true},
      // Granted operations from a page of another origin, or from a window no pattern names.
      {"plugin:window|minimize", "main", false},
      {"plugin:event|listen", "preview", true},
      {"plugin:store|get", "mainx", true},
      {"plugin:store|get", "", true},
  };
  for (const auto& c : refused) {
    auto result = check_plugin_access(c.key, c.window, c.app_origin);
    ASSERT_FALSE(result) << c.key << " from " << c.window;
    EXPECT_EQ(result.error(), std::string("Command ") + c.key + " not allowed by ACL");
  }
  EXPECT_EQ(check_plugin_access("plugin:window|set_size", "main", true).error(),
            "Command plugin:window|set_size not allowed by ACL");
}

TEST(PluginAcl, ExtraMainWindowsShareTheGrants) {
  for (const char* label : {"main", "main-1", "main-27"}) {
    EXPECT_TRUE(check_plugin_access("plugin:event|listen", label, true)) << label;
    EXPECT_TRUE(check_plugin_access("plugin:store|load", label, true)) << label;
  }
}

TEST(PluginAcl, OpenerScopeAllowsWebMailAndPhoneOnly) {
  for (const char* url : {"https://example.com/a", "http://localhost:3000", "mailto:a@b.c", "tel:+4100"})
    EXPECT_TRUE(opener_url_allowed(url)) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "HTTPS://x", "ssh://h", ""})
    EXPECT_FALSE(opener_url_allowed(url)) << url;
}

TEST(Glob, StarAndQuestionMark) {
  EXPECT_TRUE(glob_match("main-*", "main-1"));
  EXPECT_TRUE(glob_match("main-*", "main-"));
  EXPECT_FALSE(glob_match("main", "main-1"));
  // The first star takes "XX" and the second "YY"; without the final "c" the pattern is not used
  // up, so the next case fails.
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
  EXPECT_TRUE(glob_match("?", "x"));
  EXPECT_FALSE(glob_match("?", ""));
  EXPECT_TRUE(glob_match("*", ""));
}

}  // namespace
}  // namespace torvanel::host
