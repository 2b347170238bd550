/*
 * Pins the path policy by passing path strings to its check and normalising functions. Neither the
 * paths nor their folders are created beforehand, so the verdicts rest on spelling alone. Both
 * checks return an optional refusal text, where no value means the path is allowed. Folder and
 * system-path messages show normalised text, which the last test checks directly.
 */
#include <gtest/gtest.h>

#include "modules/snapshot/path_policy.hpp"

namespace torvanel::snapshot {
namespace {

TEST(PathPolicy, SensitiveFileNames) {
  struct Case {
    const char* path;
    bool refused;
  };
  // Near misses sit beside the matches to fix the pattern boundaries. id_rsa may be followed by a
  // dot, dash or underscore, so id_rsa-old is refused while id_rsa2 passes. Case, a trailing blank
  // and a ":stream" suffix don't hide a sensitive name.
  const Case cases[] = {
      {"/ws/.env", true},
      {"/ws/.env.local", true},
      {"/ws/.ENV", true},
      {"/ws/.env ", true},
      {"/ws/.envrc", false},
      {"/ws/prod.env", false},
      {"/ws/server.pem", true},
      {"/ws/cert.pem.bak", true},
      {"/ws/my.KEYSTORE", true},
      {"/ws/key.p12:stream", true},
      {"/ws/notes.pemx", false},
      {"/ws/keys.txt", false},
      {"/ws/id_rsa", true},
      {"/ws/id_rsa.pub", true},
      {"/ws/id_ed25519_work", true},
      {"/ws/id_rsa-old", true},
      {"/ws/id_rsa2", false},
      {"/ws/secrets.yaml", true},
      {"/ws/secret.json", true},
      {"/ws/secrets.env.bak", true},
      {"/ws/secretsx.json", false},
      {"/ws/secret.md", false},
      {"/ws/service-account-prod.json", true},
      {"/ws/serviceaccount.json", true},
      {"/ws/service-account.txt", false},
      {"/ws/torvanel-sessions.db-wal", true},
      {"/ws/ai-permissions.json", true},
      {"C:\\ws\\sub\\.npmrc", true},
      {"/ws/src/a.ts", false},
  };
  for (const auto& c : cases) {
    auto refusal = check_path_readable(c.path);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.path;
  }
  // Matching ignores case, but the message quotes the name as the caller spelled it.
  EXPECT_EQ(check_path_readable("/ws/.ENV"), "Refused: \".ENV\" matches a sensitive-file pattern.");
}

TEST(PathPolicy, ProtectedFoldersAndControlBytes) {
  EXPECT_EQ(check_path_readable("C:\\Users\\me\\.ssh\\config"),
            "Refused: path is inside a protected directory (.ssh).");
  EXPECT_EQ(check_path_readable("D:\\proj\\.git\\HEAD"), "Refused: path is inside a protected directory (.git).");
  EXPECT_EQ(check_path_readable("/srv/proj/etc/app.yml"), "Refused: path is inside a protected directory (etc).");
  // A protected folder can span several components. They must follow one another, and the message
  // joins them in lower case with forward slashes.
  EXPECT_EQ(check_path_readable("C:\\Users\\Me\\AppData\\Roaming\\gcloud\\x"),
            "Refused: path is inside a protected directory (appdata/roaming/gcloud).");
  // Folder names are compared whole, so .github isn't caught by the .git rule.
  EXPECT_FALSE(check_path_readable("D:\\proj\\.github\\x"));
  EXPECT_FALSE(check_path_readable("/home/me/project/"));
  EXPECT_EQ(check_path_readable("/ws/a\nb"), "Refused: path contains control bytes.");
}

TEST(PathPolicy, WritesUnderSystemFolders) {
  EXPECT_EQ(check_path_writable("C:\\Windows\\System32\\x.dll"), "Refused: writes under \"/windows\" are not allowed.");
  EXPECT_EQ(check_path_writable("C:\\Windows"), "Refused: writes under \"/windows\" are not allowed.");
  // A relative path is judged as though it started at the root, so bin/tool falls under /bin.
  EXPECT_EQ(check_path_writable("bin/tool"), "Refused: writes under \"/bin\" are not allowed.");
  EXPECT_EQ(check_path_writable("/usr/bin/env"), "Refused: writes under \"/usr/bin\" are not allowed.");
  // The system folder list applies to writes. The path refused for writing at the top of this test
  // may be read.
  EXPECT_FALSE(check_path_readable("C:\\Windows\\System32\\x.dll"));
  EXPECT_FALSE(check_path_writable("/home/me/ws/a.txt"));
  // The write check also applies the sensitive-name rule, with the same message as the read check.
  EXPECT_EQ(check_path_writable("/ws/.env"), "Refused: \".env\" matches a sensitive-file pattern.");
}

TEST(PathPolicy, Normalisation) {
  EXPECT_EQ(normalize_policy_path("C:\\Users\\Me\\.SSH.\\id"), "/users/me/.ssh/id");
  // The long-path prefix, the drive letter and the stream suffix all go, leaving the form that the
  // folder rules compare.
  EXPECT_EQ(normalize_policy_path("\\\\?\\C:\\Windows\\x::$DATA"), "/windows/x");
  EXPECT_EQ(normalize_policy_path("/a//b/"), "/a/b");
  EXPECT_EQ(normalize_policy_path("rel/x"), "rel/x");
}

}  // namespace
}  // namespace torvanel::snapshot
