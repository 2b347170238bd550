// The path policy: the text rules for reads and writes, the resolution of paths that may not
// exist yet (on real folders and links), the containment test and the in-workspace gates.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>

#include "modules/security/path_policy.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The name appears as the path spells it, upper case included, unlike the directory and prefix
// texts below, which use the policy's lower-case form.
std::string sensitive(std::string_view name) {
  return "Refused: \"" + std::string(name) + "\" matches a sensitive-file pattern.";
}
// The directory is the rule's own spelling, so a path through "AppData\Roaming\gcloud" is reported
// as "appdata/roaming/gcloud".
std::string protected_dir(std::string_view dir) {
  return "Refused: path is inside a protected directory (" + std::string(dir) + ").";
}
// The prefix has no drive letter: "C:\Windows" is refused as "/windows".
std::string write_under(std::string_view prefix) {
  return "Refused: writes under \"" + std::string(prefix) + "\" are not allowed.";
}

// Reads and writes are stated separately because some places, such as "/usr/bin", may be read but
// not written. An empty pair of braces in a row means no refusal.
struct PolicyCase {
  const char* path;
  std::optional<std::string> read;   // the read refusal, none when allowed
  std::optional<std::string> write;  // the write refusal, none when allowed
};

// Most rows come with a near miss that marks where a pattern ends. "id_rsa-old" and "id_rsa.pub"
// are refused but "id_rsa2" is not; "cert.pem.bak" is refused but "notes.pemx" is not. Case, a
// trailing space and a ":stream" suffix do not hide a name.
TEST(PathPolicy, SensitiveFileNames) {
  struct Case {
    const char* path;
    bool refused;
  };
  const Case cases[] = {
      {"/ws/.env", true},
      {"/ws/.env.local", true},
      {"/ws/.ENV", true},
      {"/ws/.env ", true},
      {"/ws/.envrc", true},  // direnv's exports
      {"/ws/.envrcx", false},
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
      // This program's own tokens and git's credential store.
      {"/proj/runner.json", true},
      {"/proj/control-token", true},
      {"/home/u/.git-credentials", true},
      {"/proj/runner.jsonx", false},
      {"/proj/control-tokens", false},
      // Files other tools keep credentials in as plain text.
      {"/home/u/.my.cnf", true},
      {"/home/u/.vault-token", true},
      {"/ws/infra/terraform.tfvars", true},
      {"/ws/infra/prod.auto.tfvars.json", true},
      {"/ws/worker/.dev.vars", true},
      {"/ws/infra/variables.tf", false},
      {"/ws/my.cnf.md", false},
      {"/home/u/.password-store/bank.gpg", true},
      {"/home/u/.local/share/keyrings/login.keyring", true},
  };
  for (const auto& c : cases) {
    // Tests only that there is a refusal, not which rule gave it: "login.keyring" is refused for
    // its folder, as the table in the next test shows.
    auto refusal = check_path_readable(c.path);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.path;
  }
  // Matching ignores case, but the message quotes the name as it was given.
  EXPECT_EQ(check_path_readable("/ws/.ENV"), "Refused: \".ENV\" matches a sensitive-file pattern.");
}

// Every path the policy must decide, with the exact texts for a read and a write; the Windows
// forms are kept because the policy text reads "\" and drive letters the same way.
TEST(PathPolicy, ReadAndWriteTable) {
  // A protected directory counts anywhere in the path, so "/proj/etc/app.yml" is refused like
  // "/etc/hosts", but it must be a whole component: ".github" is not ".git". The name rule answers
  // before the directory rule, so "mail.gpg" in ".password-store" is reported as a file and
  // "notes" beside it as a directory. Write prefixes count from the start of the path, and a
  // relative "bin/tool" is refused as if it began with a slash.
  const PolicyCase cases[] = {
      {"C:\\Users\\me\\.ssh\\config", protected_dir(".ssh"), protected_dir(".ssh")},
      {"D:\\proj\\.git\\HEAD", protected_dir(".git"), protected_dir(".git")},
      {"D:\\proj\\etc\\app.yml", protected_dir("etc"), protected_dir("etc")},
      {"D:\\proj\\.github\\x", {}, {}},
      {"C:\\Users\\Me\\AppData\\Roaming\\gcloud\\x", protected_dir("appdata/roaming/gcloud"),
       protected_dir("appdata/roaming/gcloud")},
      {"C:\\Windows\\System32\\x.dll", {}, write_under("/windows")},
      {"C:\\Windows", {}, write_under("/windows")},
      {"bin/tool", {}, write_under("/bin")},
      {"boot/x", {}, write_under("/boot")},
      {"system/x", {}, write_under("/system")},
      // Linux.
      {"/home/u/.ssh/config", protected_dir(".ssh"), protected_dir(".ssh")},
      {"/proj/etc/app.yml", protected_dir("etc"), protected_dir("etc")},
      {"/proj/.git/HEAD", protected_dir(".git"), protected_dir(".git")},
      {"/proj/.github/x", {}, {}},
      {"/proj/sys/x", protected_dir("sys"), protected_dir("sys")},
      {"/proc/self/environ", protected_dir("proc"), protected_dir("proc")},
      {"/etc/hosts", protected_dir("etc"), protected_dir("etc")},
      {"/etc", protected_dir("etc"), protected_dir("etc")},
      {"/usr/bin/x", {}, write_under("/usr/bin")},
      {"/usr/bin", {}, write_under("/usr/bin")},
      {"/usr/local/bin/tool", {}, write_under("/usr/local/bin")},
      {"/sbin/init", {}, write_under("/sbin")},
      {"/home/u/.local/share/keyrings/login.keyring", protected_dir(".local/share/keyrings"),
       protected_dir(".local/share/keyrings")},
      {"/home/u/.password-store/mail.gpg", sensitive("mail.gpg"), sensitive("mail.gpg")},
      {"/home/u/.password-store/notes", protected_dir(".password-store"), protected_dir(".password-store")},
      {"/home/u/.local/share/app.torvanel/control-token", sensitive("control-token"), sensitive("control-token")},
      {"/home/u/.local/share/app.torvanel/journal/s.jsonl", protected_dir("app.torvanel"),
       protected_dir("app.torvanel")},
      {"/home/u/.config/app.torvanel/x", protected_dir("app.torvanel"), protected_dir("app.torvanel")},
      {"/home/u/.config/app.torvanelx/x", {}, {}},
      {"/proj/runner.json", sensitive("runner.json"), sensitive("runner.json")},
      {"/home/u/.git-credentials", sensitive(".git-credentials"), sensitive(".git-credentials")},
      {"/home/me/project/", {}, {}},
      {"/home/me/ws/a.txt", {}, {}},
      {"/ws/a\nb", "Refused: path contains control bytes.", "Refused: path contains control bytes."},
      {"/ws/.env", sensitive(".env"), sensitive(".env")},
  };
  for (const auto& c : cases) {
    // The whole optional is compared, so an unexpected refusal fails as surely as a missing or
    // reworded one.
    EXPECT_EQ(check_path_readable(c.path), c.read) << "read " << c.path;
    EXPECT_EQ(check_path_writable(c.path), c.write) << "write " << c.path;
  }
}

// This form is for matching against the rules and not for opening files, since it loses case and
// changes separators. The resolving gates further down answer with the real name instead.
TEST(PathPolicy, Normalisation) {
  // The drive goes, backslashes become slashes, letters become lower case and the dot ending
  // ".SSH." is dropped, so that spelling still meets the ".ssh" rule.
  EXPECT_EQ(normalize_policy_path("C:\\Users\\Me\\.SSH.\\id"), "/users/me/.ssh/id");
  // Both the "\\?\" prefix and the "::$DATA" stream suffix are removed.
  EXPECT_EQ(normalize_policy_path("\\\\?\\C:\\Windows\\x::$DATA"), "/windows/x");
  EXPECT_EQ(normalize_policy_path("/a//b/"), "/a/b");
  // Relative paths are not made absolute here, although the write check refuses "bin/tool" under
  // "/bin".
  EXPECT_EQ(normalize_policy_path("rel/x"), "rel/x");
  // The root keeps its slash, while any other path loses a trailing one.
  EXPECT_EQ(normalize_policy_path("/"), "/");
}

// Containment goes by components, not by characters: "/ws2" starts with "/ws" but lies outside it.
// A trailing slash on either side makes no difference. Unlike the policy's matching form, this
// test keeps case and backslashes, because folding them would let "/srv/W" count as "/srv/w",
// which is a different folder. The root "/" holds absolute paths but not a relative one.
TEST(PathWithinRoot, ComparesExactPosixPaths) {
  struct Case {
    const char* target;
    const char* root;
    bool within;
  };
  const Case cases[] = {
      {"/ws", "/ws", true},          {"/ws/a/b", "/ws", true}, {"/ws/", "/ws", true},
      {"/ws/a", "/ws/", true},       {"/ws2", "/ws", false},   {"/ws2/a", "/ws", false},
      {"/srv/W", "/srv/w", false},  // names are case-sensitive here
      {"/srv/w/x", "/srv/W", false}, {"/anything", "/", true}, {"relative", "/", false},
      {"/w\\s/a", "/w\\s", true},  // a backslash is part of the name
      {"/w/s/a", "/w\\s", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_within_root(c.target, c.root), c.within) << c.target << " in " << c.root;
}

// ---- Resolution on real folders ------------------------------------------------------------

class ResolveTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::TempDir dir;
  // The temporary folder may itself be reached through a link, and the resolver answers canonical
  // paths, so expected values must start from the canonical form too.
  fs::path real() const { return fs::canonical(dir.path()); }
};

TEST_F(ResolveTest, MissingTailIsAppendedToTheCanonicalAncestor) {
  fs::create_directory(dir.path() / "ws");
  fs::create_directory_symlink(dir.path() / "ws", dir.path() / "link");
  // Runs with and without a registry, since its cache may save work but must not change an answer.
  for (bool registry_used : {false, true}) {
    workspace::WorkspaceRegistry registry;
    auto* r = registry_used ? &registry : nullptr;
    // The deepest part that exists is "ws"; it is made canonical and "new/deeper/file.txt" is
    // added unchanged.
    EXPECT_EQ(resolve_in_workspace_registry(dir.path() / "ws/new/deeper/file.txt", r),
              real() / "ws/new/deeper/file.txt");
    // The link is replaced by the folder it leads to, and "." and the doubled slash disappear from
    // the part that does not exist.
    EXPECT_EQ(resolve_in_workspace_registry(dir.path() / "link/./new//f", r), real() / "ws/new/f");
    // ".." inside the existing part is resolved by the canonical form.
    EXPECT_EQ(resolve_in_workspace_registry(dir.path() / "ws/../ws/x", r), real() / "ws/x");
    // "new/deeper" does not exist, so nothing on disk can say where its ".." would lead. The path
    // is refused instead of being shortened as text.
    EXPECT_EQ(resolve_in_workspace_registry(dir.path() / "ws/new/deeper/../x", r).error(),
              "Refused: path traversal ('..') beyond existing directories is not allowed.");
    // With nothing missing there is no tail to add, and the answer is the canonical folder itself.
    EXPECT_EQ(resolve_in_workspace_registry(dir.path() / "ws", r), real() / "ws");
  }
}

TEST_F(ResolveTest, NothingExistingAndBrokenLinks) {
  // The current folder belongs to the whole process, so it is saved here and put back at the end;
  // later tests would otherwise start in a temporary folder.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  workspace::WorkspaceRegistry registry;
  // Going up from "no-such-folder/a" ends at an empty path, which does not stand for the current
  // folder, so no ancestor is found. The empty input starts in that state and gets the same text.
  EXPECT_EQ(resolve_in_workspace_registry("no-such-folder/a", &registry).error(),
            "Refused: path has no resolvable existing ancestor directory.");
  EXPECT_EQ(resolve_in_workspace_registry("", &registry).error(),
            "Refused: path has no resolvable existing ancestor directory.");
  fs::create_directory("here");
  // A relative path does resolve when its first folder exists, and the answer is absolute.
  EXPECT_EQ(resolve_in_workspace_registry("./here/x", &registry), real() / "here/x");
  // A link to nothing exists for lstat; its canonical form does not: the system's text.
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  // The search for an ancestor stops at the link because the link itself exists. Had it been
  // passed over as missing, the tail would be added to a place the link does not lead to.
  auto broken = resolve_in_workspace_registry(dir.path() / "dangling/x", &registry);
  EXPECT_EQ(broken.error(), "No such file or directory (os error 2)");
  fs::current_path(before);
}

// The registry's cache keeps a canonical form for one second: a folder moved within that
// second still resolves where it was, and to its new place after.
TEST_F(ResolveTest, CachedFormLastsOneSecondOnTheRegistryClock) {
  // The path under test goes through the link "ws", so its target can be changed later while the
  // path stays the same.
  fs::create_directory(dir.path() / "a");
  fs::create_directory_symlink(dir.path() / "a", dir.path() / "ws");
  workspace::WorkspaceRegistry registry;
  auto now = std::chrono::steady_clock::time_point{} + 100s;
  // The registry reads its time from this function, and the lambda holds "now" by reference, so
  // adding to the variable ages the cache without any sleeping.
  registry.monotonic_clock = [&] { return now; };
  // Fills the cache with "ws" leading to "a", at the clock's starting time.
  EXPECT_EQ(resolve_in_workspace_registry(dir.path() / "ws/f.txt", &registry), real() / "a/f.txt");

  fs::rename(dir.path() / "a", dir.path() / "b");
  fs::remove(dir.path() / "ws");
  fs::create_directory_symlink(dir.path() / "b", dir.path() / "ws");
  now += 999ms;
  // At an age of 999 ms the old place is still answered, although "a" has been renamed.
  EXPECT_EQ(resolve_in_workspace_registry(dir.path() / "ws/f.txt", &registry), real() / "a/f.txt");
  // Without a registry there is no cache, so the move is seen at once. This also proves that the
  // line above got its answer from the cache and not from the disk.
  EXPECT_EQ(resolve_in_workspace_registry(dir.path() / "ws/f.txt", nullptr), real() / "b/f.txt");
  now += 1ms;
  // At exactly 1,000 ms the entry has expired. The lookup at 999 ms did not renew it, so its age
  // counts from when it was stored, not from its last use.
  EXPECT_EQ(resolve_in_workspace_registry(dir.path() / "ws/f.txt", &registry), real() / "b/f.txt");
}

// ---- The in-workspace gates ----------------------------------------------------------------

TEST_F(ResolveTest, LinkToASecretPassesTheNameAndFailsTheResolvedPlace) {
  // The secret lies outside the workspace folder, and only links inside "ws" lead to it.
  fs::create_directories(home.home() / ".ssh");
  std::ofstream(home.home() / ".ssh/id_ed25519") << "key";
  fs::create_directory(dir.path() / "ws");
  fs::create_symlink(home.home() / ".ssh/id_ed25519", dir.path() / "ws/notes.txt");
  workspace::WorkspaceRegistry registry;
  const std::string link = (dir.path() / "ws/notes.txt").string();
  // The plain check looks at the harmless name "notes.txt" and lets it pass, so this check alone
  // does not protect a link's target.
  EXPECT_EQ(check_path_readable(link), std::nullopt);
  // The gate resolves the path and applies the rules again to the result, so the refusal names
  // "id_ed25519" and not the link. The write gate does the same, here without a registry.
  EXPECT_EQ(check_readable_in_workspace(link, &registry).error(), sensitive("id_ed25519"));
  EXPECT_EQ(check_writable_in_workspace(link, nullptr).error(), sensitive("id_ed25519"));

  // The same through a linked folder: the protected directory shows only after resolution.
  fs::create_directory_symlink(home.home() / ".ssh", dir.path() / "ws/keys");
  // "config" does not exist and its name matches no pattern. It is added to the resolved ".ssh"
  // folder, and the directory rule refuses it there.
  EXPECT_EQ(check_readable_in_workspace((dir.path() / "ws/keys/config").string(), &registry).error(),
            protected_dir(".ssh"));
  // A sensitive name is refused before anything is looked up, wherever it is.
  EXPECT_EQ(check_readable_in_workspace("/no/such/place/.env", &registry).error(), sensitive(".env"));
}

TEST_F(ResolveTest, GatesAnswerTheResolvedPlaceUnderItsOwnName) {
  fs::create_directory(dir.path() / "ws");
  // A single file whose name contains a backslash, which is an ordinary character in Linux file
  // names.
  std::ofstream(dir.path() / "ws/a\\b") << "x";
  workspace::WorkspaceRegistry registry;
  const std::string named = (dir.path() / "ws/a\\b").string();
  // The rules read the backslash as a separator, but the answer keeps it: a caller that opened the
  // matching form would look for "b" in a folder "a".
  EXPECT_EQ(check_readable_in_workspace(named, &registry), (real() / "ws/a\\b").string());
  // A new file in a new folder is allowed, and the answer is the full place where it would be
  // created.
  EXPECT_EQ(check_writable_in_workspace((dir.path() / "ws/new/c.txt").string(), &registry),
            (real() / "ws/new/c.txt").string());
  // "x" does not exist, so the resolver's refusal of ".." reaches the caller through the gate with
  // its text unchanged.
  EXPECT_EQ(check_writable_in_workspace((dir.path() / "ws/x/../../y").string(), &registry).error(),
            "Refused: path traversal ('..') beyond existing directories is not allowed.");
  EXPECT_EQ(check_writable_in_workspace("/usr/bin/x", &registry).error(), write_under("/usr/bin"));
}

}  // namespace
}  // namespace torvanel::harness

namespace torvanel::harness {
namespace {

// One folder inside the protected data folder is exempt, and only from the "app.torvanel" rule:
// ".git" and sensitive names are still refused within it.
TEST(PathPolicy, TheGlobalWorkingFolderAloneIsLiftedOutOfTheDataFolder) {
  testing::TempHome home;
  const fs::path data = home.data_home() / "app.torvanel";
  const std::string work = (data / "ask-torvanel").string();
  // The exemption depends on the folder being there: the same path is refused before it is created
  // and allowed afterwards.
  EXPECT_EQ(check_path_readable(work + "/notes.txt"), protected_dir("app.torvanel")) << "not yet created";
  fs::create_directories(work);
  // Each path is a suffix joined to the folder's name without a slash, so "-other/x.txt" becomes
  // the sibling "ask-torvanel-other", which shares the prefix but not the exemption.
  // "/../mcp.json" climbs out and is refused. In the row with "sub/.. /" the dots are followed by
  // a space; it loses the exemption as well, although read as a plain ".." it would lead back to
  // the working folder and no higher.
  const PolicyCase cases[] = {
      {"", std::nullopt, std::nullopt},
      {"/notes.txt", std::nullopt, std::nullopt},
      {"/sub/deeper/file.md", std::nullopt, std::nullopt},
      {"/../mcp.json", protected_dir("app.torvanel"), protected_dir("app.torvanel")},
      {"/sub/.. /torvanel-settings.json", protected_dir("app.torvanel"), protected_dir("app.torvanel")},
      {"/.git/config", protected_dir(".git"), protected_dir(".git")},
      {"/torvanel-sessions.db", sensitive("torvanel-sessions.db"), sensitive("torvanel-sessions.db")},
      {"-other/x.txt", protected_dir("app.torvanel"), protected_dir("app.torvanel")},
  };
  for (const auto& c : cases) {
    const std::string path = work + c.path;
    EXPECT_EQ(check_path_readable(path), c.read) << path;
    EXPECT_EQ(check_path_writable(path), c.write) << path;
  }
  // Creating the working folder opens nothing beside it: a file directly in the data folder is
  // still refused.
  EXPECT_EQ(check_path_readable((data / "mcp.json").string()), protected_dir("app.torvanel"));
}

}  // namespace
}  // namespace torvanel::harness
