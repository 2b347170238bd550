// The extension commands over a temporary application-data folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>

#include "modules/extensions/extension_commands.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::extensions {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, so comparing with "" does not prove that the file
// exists.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry below `root` with its content ("<dir>" for folders, "-> target" for links).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Sorted by relative path, so two snapshots compare equal whatever order the file system lists
  // the entries in.
  std::map<std::string, std::string> out;
  // A missing root and an empty one both give an empty map.
  if (!fs::exists(root)) return out;
  // The iterator does not enter folders behind links, so a link shows up as one entry and its
  // target's files are not counted.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    // Skipped so that a lock file does not count as a change; Lifecycle ends by expecting
    // installed.json and nothing else.
    if (it->path().extension() == ".lock") continue;  // the list's lock file
    // Must come before the folder test, because is_directory() follows links and would record a
    // link to a folder as "<dir>".
    if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "<dir>";
    else out[rel] = read(it->path());
  }
  return out;
}

// Tells a rewritten file from an untouched one when the bytes are the same. A failed stat leaves
// 0, so the file has to exist for a comparison to mean anything.
ino_t inode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

// Sends commands through the module's command table, as a caller would, with an application
// context of its own for each test. ok() and error() unwrap the answer and report the unexpected
// outcome; call() leaves the judging to the test. Expected files are read straight from disk, so a
// wrong answer and a wrong file show up separately.
class ExtensionsTest : public ::testing::Test {
 protected:
  // The state is registered before a test body runs, so the commands can find it in the context
  // they are handed.
  ExtensionsTest() { (void)ctx_.states.manage(std::make_shared<ExtensionsState>()); }

  Result<json> call(std::string_view command, json args = json::object()) {
    return testing::call_command(kExtensionCommands, command, std::move(args), ctx_);
  }
  json ok(std::string_view command, json args = json::object()) {
    auto r = call(command, std::move(args));
    // The text after << is evaluated only when the expectation fails, so error() is not asked of a
    // successful result.
    EXPECT_TRUE(r) << command << ": " << r.error();
    // A failed call does not stop the test. The placeholder goes on into the caller's comparison
    // and fails there as well.
    return r.value_or(json("<failed>"));
  }
  std::string error(std::string_view command, json args) {
    auto r = call(command, std::move(args));
    EXPECT_FALSE(r) << command << " answered " << (r ? r->dump() : "");
    return r ? "" : r.error();
  }

  fs::path ext_dir() const { return home_.data_home() / "app.torvanel/extensions"; }
  fs::path list_file() const { return ext_dir() / "installed.json"; }

  // A source folder with a manifest and a nested file.
  fs::path make_source(const std::string& name, const std::string& id, const std::string& version,
                       const std::string& extra_file = "extra.txt") {
    // Sources live outside the data folder, so preparing one does not disturb a snapshot of the
    // installed files. Using a name again adds to the same folder, which is why a new version gets
    // a name of its own.
    fs::path root = sources_.path() / name;
    sources_.write(name + "/torvanel-ext.json",
                   json{{"id", id}, {"name", "Hello " + id}, {"version", version}, {"main", "index.js"}}.dump());
    // The version is part of the content here and in the nested file, so a test can tell which
    // version was copied.
    sources_.write(name + "/index.js", "console.log('" + version + "');");
    sources_.write(name + "/nested/deep/file.txt", "deep " + version);
    // Giving two versions different names for this file shows whether a re-install leaves old
    // files behind.
    sources_.write(name + "/" + extra_file, "extra");
    return root;
  }

  json entry(const std::string& id, const std::string& name, const std::string& version, bool enabled, bool builtin,
             const std::string& path) {
    return json{{"id", id},           {"name", name},       {"version", version},
                {"enabled", enabled}, {"builtin", builtin}, {"path", path}};
  }

  // The temporary home is built first and destroyed last, so it is in place for as long as the
  // context exists.
  testing::TempHome home_;
  testing::TempDir sources_;
  host::AppContext ctx_;
};

// Follows two entries through install, change, re-install and removal. The steps build on each
// other: each expected list depends on the order of the calls before it.
TEST_F(ExtensionsTest, Lifecycle) {
  // No list yet: empty, the folder exists, no file was made.
  EXPECT_EQ(ok("extension_list_installed"), json::array());
  // Listing creates the folder but not the list file, so a missing file means an empty list and
  // not an error.
  EXPECT_TRUE(fs::is_directory(ext_dir()));
  EXPECT_FALSE(fs::exists(list_file()));

  const std::string hello_path = (ext_dir() / "hello").string();
  // Called for an ordered answer because the next check compares the text, key order included.
  auto installed = testing::call_command_ordered(kExtensionCommands, "extension_install_from_file",
                                                 {{"path", make_source("v1", "hello", "1.0.0").string()}}, ctx_);
  ASSERT_TRUE(installed) << installed.error();
  // The path goes through json so that it is quoted and escaped as in the answer.
  EXPECT_EQ(installed->dump(),
            R"({"id":"hello","name":"Hello hello","version":"1.0.0","enabled":true,"builtin":false,"path":)" +
                json(hello_path).dump() + "}");
  EXPECT_EQ(read(ext_dir() / "hello/nested/deep/file.txt"), "deep 1.0.0");
  EXPECT_EQ(ok("extension_read_file", {{"extensionId", "hello"}, {"filePath", "nested/deep/file.txt"}}), "deep 1.0.0");

  // Disabling first gives the re-install below something to undo.
  ok("extension_disable", {{"id", "hello"}});
  // An unknown id is appended as given, empty name and version included, and gets an empty path.
  ok("extension_set_installed", {{"id", "core"}, {"name", ""}, {"version", ""}, {"builtin", true}, {"enabled", true}});
  ok("extension_set_installed",
     {{"id", "hello"}, {"name", ""}, {"version", "1.1"}, {"builtin", true}, {"enabled", false}});
  // For a known id an empty name keeps the old one, while "1.1" replaces "1.0.0". Position and
  // path stay, and the builtin and enabled flags are taken from the call.
  EXPECT_EQ(ok("extension_list_installed"), (json{entry("hello", "Hello hello", "1.1", false, true, hello_path),
                                                  entry("core", "", "", true, true, "")}));

  // The list file: two-space indentation, keys in record order, no final newline.
  std::string text = read(list_file());
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"hello\",\n    \"name\": \"Hello hello\",\n")) << text;
  EXPECT_FALSE(text.ends_with("\n"));

  // Re-install: a fresh copy, the entry moved to the end, enabled and not built-in again.
  ok("extension_install_from_file", {{"path", make_source("v2", "hello", "2.0.0", "other.txt").string()}});
  // The list was hello, core and is now core, hello: the old entry is dropped and a new one
  // appended, so neither the 1.1 nor the flags set above survive.
  EXPECT_EQ(ok("extension_list_installed"), (json{entry("core", "", "", true, true, ""),
                                                  entry("hello", "Hello hello", "2.0.0", true, false, hello_path)}));
  // extra.txt came with the first version only. Its absence shows that the folder was replaced and
  // not merged.
  EXPECT_FALSE(fs::exists(ext_dir() / "hello/extra.txt"));
  EXPECT_EQ(read(ext_dir() / "hello/other.txt"), "extra");
  // Names are relative to the extensions folder, so this finds leftover working entries at its top
  // level.
  for (const auto& [name, content] : snapshot(ext_dir())) EXPECT_FALSE(name.starts_with(".torvanel-")) << name;

  // Unknown ids change nothing, not even the file.
  const ino_t before = inode(list_file());
  for (const char* command : {"extension_enable", "extension_disable", "extension_uninstall"})
    EXPECT_EQ(ok(command, {{"id", "nope"}}), nullptr);
  EXPECT_EQ(inode(list_file()), before);

  ok("extension_uninstall", {{"id", "core"}});  // recorded without files: nothing to delete
  // Has a path, so its folder goes along with its entry.
  ok("extension_uninstall", {{"id", "hello"}});
  EXPECT_FALSE(fs::exists(ext_dir() / "hello"));
  EXPECT_EQ(ok("extension_list_installed"), json::array());
  // Removing the last entry leaves an empty array in the file; the file itself is not deleted.
  EXPECT_EQ(read(list_file()), "[]");
  EXPECT_EQ(snapshot(ext_dir()), (std::map<std::string, std::string>{{"installed.json", "[]"}}));
}

// Each refusal is checked by its message and by a snapshot of the whole data folder, so a partial
// copy, a leftover working folder or a changed list fails the test.
TEST_F(ExtensionsTest, RefusedInstallsChangeNothing) {
  // One working extension is installed first, so there are files and a list that a refused install
  // could damage.
  ok("extension_install_from_file", {{"path", make_source("good", "good", "1").string()}});
  // Writes a folder that holds a manifest and nothing else, and returns its path for the case
  // table.
  auto manifest = [&](const std::string& name, const std::string& content) {
    sources_.write(name + "/torvanel-ext.json", content);
    return (sources_.path() / name).string();
  };
  auto with_id = [&](const std::string& name, const std::string& id) {
    // dump() escapes the id, so one with a backslash still reaches the install as valid JSON.
    return manifest(name, json{{"id", id}, {"name", "n"}, {"version", "1"}}.dump());
  };
  sources_.write("plain-file", "x");
  fs::create_directories(sources_.path() / "no-manifest");
  // Links, which would install what they point at from anywhere as the extension's own files.
  sources_.write("outside.txt", "secret");
  // Builds a source that could be installed but for one link, so the link is the reason for the
  // refusal.
  const auto with_link = [&](const std::string& name, const std::string& link, bool folder) {
    fs::path root = make_source(name, name, "1");
    fs::create_directories((root / link).parent_path());
    // The target was created above, so the link is a working one and is not refused for being
    // broken.
    if (folder) fs::create_directory_symlink(sources_.path() / "no-manifest", root / link);
    else fs::create_symlink(sources_.path() / "outside.txt", root / link);
    return root.string();
  };
  const std::string file_link = with_link("file-link", "nested/deep/linked.txt", false);
  const std::string folder_link = with_link("folder-link", "themes", true);
  // The manifest behind this link is valid and within the size limit, so the refusal comes from
  // its being a link.
  fs::path linked_manifest = sources_.path() / "linked-manifest";
  fs::create_directories(linked_manifest);
  sources_.write("manifest-elsewhere.json", json{{"id", "lm"}, {"name", "n"}, {"version", "1"}}.dump());
  fs::create_symlink(sources_.path() / "manifest-elsewhere.json", linked_manifest / "torvanel-ext.json");
  // The padding alone is 65536 bytes, so the keys and braces around it push the file over the
  // limit.
  const std::string big_manifest = manifest(
      "big-manifest", json{{"id", "big"}, {"name", "n"}, {"version", "1"}, {"pad", std::string(65536, 'x')}}.dump());
  struct Case {
    std::string path;
    std::string error;  // exact, or a prefix when it ends with "…"
  };
  const std::string missing = (sources_.path() / "missing").string();
  // The cases go from the source path through the manifest and its fields to the id. An id becomes
  // a folder name below the extensions folder, so separators, "." and "..", an empty name and the
  // list file's own name are refused. The message quotes the id in escaped form: a\b is shown as
  // "a\\b".
  const std::vector<Case> cases = {
      {missing, "File not found: " + missing},
      {(sources_.path() / "plain-file").string(),
       "Directory-based extensions not yet supported. Provide a directory with torvanel-ext.json."},
      {(sources_.path() / "no-manifest").string(), "torvanel-ext.json not found in extension directory"},
      {manifest("bad-utf8", "{\"id\": \"\xff\"}"), "Failed to read manifest: the file is not valid UTF-8"},
      {big_manifest, "Failed to read manifest: file is larger than 65536 bytes"},
      {file_link, "Failed to copy extension: the extension holds a link: " + file_link + "/nested/deep/linked.txt"},
      {folder_link, "Failed to copy extension: the extension holds a link: " + folder_link + "/themes"},
      {linked_manifest.string(),
       "Failed to copy extension: the extension holds a link: " + (linked_manifest / "torvanel-ext.json").string()},
      {manifest("bad-json", "{\"id\": "), "Invalid manifest JSON: …"},
      {manifest("numeric-version", R"({"id": "x", "name": "n", "version": 1})"), "Missing manifest field: version"},
      {manifest("no-name", R"({"id": "x", "version": "1"})"), "Missing manifest field: name"},
      {manifest("array", R"(["x", "n", "1"])"), "Missing manifest field: id"},
      {with_id("up", "../x"), "Invalid extension id \"../x\": it must be a single folder name"},
      {with_id("slash", "a/b"), "Invalid extension id \"a/b\": it must be a single folder name"},
      {with_id("back", "a\\b"), "Invalid extension id \"a\\\\b\": it must be a single folder name"},
      {with_id("dot", "."), "Invalid extension id \".\": it must be a single folder name"},
      {with_id("dotdot", ".."), "Invalid extension id \"..\": it must be a single folder name"},
      {with_id("empty", ""), "Invalid extension id \"\": it must be a single folder name"},
      {with_id("abs", "/tmp/x"), "Invalid extension id \"/tmp/x\": it must be a single folder name"},
      {with_id("list", "installed.json"),
       "Invalid extension id \"installed.json\": the name is reserved for the extensions list"},
  };
  // Taken once, before the loop, so a change that slips through shows up at the case that made it.
  const auto before = snapshot(home_.data_home());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string got = error("extension_install_from_file", {{"path", c.path}});
    // The ellipsis is three bytes in UTF-8. Cutting them off leaves the prefix, after which the
    // parser's own wording may follow.
    if (c.error.ends_with("…")) EXPECT_TRUE(got.starts_with(c.error.substr(0, c.error.size() - 3))) << got;
    else EXPECT_EQ(got, c.error);
    EXPECT_EQ(snapshot(home_.data_home()), before);
  }
  // A source that holds the extensions folder would copy into its own output.
  sources_.write("unused", "");
  fs::path data = home_.data_home();
  // Turns the data folder itself into a valid source. It contains the extensions folder that the
  // copy would be written to.
  std::ofstream(data / "torvanel-ext.json") << R"({"id": "self", "name": "n", "version": "1"})";
  // The new manifest lies inside the data folder, so the earlier snapshot no longer fits.
  const auto with_manifest = snapshot(data);
  EXPECT_EQ(error("extension_install_from_file", {{"path", data.string()}}),
            "Failed to copy extension: the source folder contains the extensions folder");
  EXPECT_EQ(snapshot(data), with_manifest);
}

// An update that fails has to leave the installed version usable, files and list entry alike.
TEST_F(ExtensionsTest, FailedCopyKeepsTheWorkingVersion) {
  ok("extension_install_from_file", {{"path", make_source("v1", "hello", "1.0.0").string()}});
  // Covers the files as well as installed.json, so a removed old version, a half-made new one or
  // an altered entry would each show.
  const auto working = snapshot(home_.data_home());
  fs::path v2 = make_source("v2", "hello", "2.0.0");
  fs::create_directories(sources_.path() / "some-folder");
  fs::create_directory_symlink(sources_.path() / "some-folder", v2 / "folder-link");  // cannot be copied as a file
  std::string got = error("extension_install_from_file", {{"path", v2.string()}});
  EXPECT_TRUE(got.starts_with("Failed to copy extension: ")) << got;
  EXPECT_EQ(snapshot(home_.data_home()), working);
}

// The list is parsed strictly: a missing, repeated or wrongly typed field is an error, and so is
// an empty file. Unknown extra fields are accepted.
TEST_F(ExtensionsTest, DamagedListFile) {
  // No command has run yet in this test, so the folder for the list file has to be made by hand.
  fs::create_directories(ext_dir());
  const json good = entry("a", "A", "1", true, false, "");
  struct Case {
    std::string content;
    std::string error;  // empty: the list reads
  };
  const std::vector<Case> cases = {
      {"[]", ""},
      {"[" + good.dump() + "]", ""},
      {R"([{"id":"a","name":"A","version":"1","enabled":true,"builtin":false,"path":"","extra":1}])", ""},
      {"", "Failed to parse installed.json: …"},
      {"  \n", "Failed to parse installed.json: …"},
      {"{", "Failed to parse installed.json: …"},
      {R"([{"id":"a","name":"A","version":"1","enabled":true,"builtin":false}])",
       "Failed to parse installed.json: missing field `path`"},
      {R"([{"id":"a","id":"b","name":"A","version":"1","enabled":true,"builtin":false,"path":""}])",
       "Failed to parse installed.json: duplicate field `id`"},
      {R"([{"id":"a","name":"A","version":1,"enabled":true,"builtin":false,"path":""}])",
       "Failed to parse installed.json: invalid type: integer `1`, expected a string"},
      {"\"\xff\"", "Failed to read installed.json: the file is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // The stream is a temporary and closes at the end of the statement, so the content is on disk
    // before the command reads it.
    std::ofstream(list_file(), std::ios::trunc) << c.content;
    auto list = call("extension_list_installed");
    if (c.error.empty()) {
      ASSERT_TRUE(list) << list.error();
      continue;
    }
    ASSERT_FALSE(list);
    // The same three-byte cut as in the install cases.
    if (c.error.ends_with("…"))
      EXPECT_TRUE(list.error().starts_with(c.error.substr(0, c.error.size() - 3))) << list.error();
    else EXPECT_EQ(list.error(), c.error);
    // Every command fails the same way and the damaged file stays as it was.
    EXPECT_FALSE(call("extension_enable", {{"id", "a"}}));
    EXPECT_FALSE(call("extension_set_installed",
                      {{"id", "b"}, {"name", ""}, {"version", ""}, {"builtin", false}, {"enabled", true}}));
    // The position in the table gives each case its own source folder: the first damaged one, at
    // index 3, uses "src3". c has to stay a reference, because the subtraction needs an address
    // inside the vector.
    EXPECT_FALSE(call("extension_install_from_file",
                      {{"path", make_source("src" + std::to_string(&c - cases.data()), "x", "1").string()}}));
    // A command that treated the damaged list as empty would overwrite it here and lose the
    // recorded extensions.
    EXPECT_EQ(read(list_file()), c.content);
  }
}

// A file where the application's data folder belongs: the store cannot be made, and the error
// names the folder that could not be.
TEST_F(ExtensionsTest, AnUncreatableStoreNamesTheFolder) {
  // Creates the folder above app.torvanel and stops there, because the next line puts a plain file
  // in that place.
  fs::create_directories(ext_dir().parent_path().parent_path());
  std::ofstream(ext_dir().parent_path()) << "not a folder";
  // The message names the full extensions folder, although the obstacle is its parent. Error 20 is
  // ENOTDIR, a path component that is not a folder.
  const std::string expected =
      "Failed to create extensions dir: mkdir " + ext_dir().string() + ": Not a directory (os error 20)";
  EXPECT_EQ(error("extension_list_installed", json::object()), expected);
  // A command that changes the list fails with the same message as one that reads it.
  EXPECT_EQ(error("extension_enable", {{"id", "a"}}), expected);
}

// A list with the same id twice is accepted. Changes and reads go to the first match, while
// uninstall drops both entries.
TEST_F(ExtensionsTest, DuplicateIdsActOnTheFirstAndGoTogether) {
  fs::create_directories(ext_dir() / "one");
  fs::create_directories(ext_dir() / "two");
  std::ofstream(ext_dir() / "one/file.txt") << "first";
  std::ofstream(ext_dir() / "two/file.txt") << "second";
  const std::string one = (ext_dir() / "one").string(), two = (ext_dir() / "two").string();
  // Written straight to the file, because the commands update or replace an existing id and so
  // would not produce the duplicate.
  std::ofstream(list_file())
      << json{entry("d", "First", "1", true, false, one), entry("d", "Second", "2", true, false, two)}.dump();

  ok("extension_disable", {{"id", "d"}});
  ok("extension_set_installed",
     {{"id", "d"}, {"name", "Renamed"}, {"version", ""}, {"builtin", false}, {"enabled", false}});
  // Disabling and renaming touched the first entry alone. The empty version in the call kept "1".
  EXPECT_EQ(ok("extension_list_installed"),
            (json{entry("d", "Renamed", "1", false, false, one), entry("d", "Second", "2", true, false, two)}));
  // The files hold different text, so the answer shows which entry's folder was used.
  EXPECT_EQ(ok("extension_read_file", {{"extensionId", "d"}, {"filePath", "file.txt"}}), "first");
  ok("extension_uninstall", {{"id", "d"}});
  EXPECT_EQ(ok("extension_list_installed"), json::array());
  EXPECT_FALSE(fs::exists(one));
  EXPECT_TRUE(fs::exists(two));  // only the first entry's folder is removed
}

// Paths are judged by where they lead, not by how they are written: ".." is fine as long as the
// result stays inside the extension's folder.
TEST_F(ExtensionsTest, ReadFileStaysInsideTheExtension) {
  ok("extension_install_from_file", {{"path", make_source("v1", "hello", "1").string()}});
  ok("extension_install_from_file", {{"path", make_source("other", "other", "1").string()}});
  // Recorded by id without an install, so its path is empty and there is no folder that a file
  // could be inside.
  ok("extension_set_installed",
     {{"id", "nofiles"}, {"name", "n"}, {"version", "1"}, {"builtin", true}, {"enabled", true}});
  // The bytes 0xFF and 0xFE do not occur in valid UTF-8, so reading this as text has to fail.
  std::ofstream(ext_dir() / "hello/binary.dat", std::ios::binary) << "\xff\xfe";
  // Sizes are checked before a byte is read: the files need not be real.
  std::ofstream(ext_dir() / "hello/huge-theme.json") << "{}";
  // Extends the file to 629,145,600 bytes without writing them, far above the 16,777,216 allowed.
  fs::resize_file(ext_dir() / "hello/huge-theme.json", 600u << 20);
  // One byte over the manifest's own limit of 65536, and well below the limit for other files.
  fs::resize_file(ext_dir() / "other/torvanel-ext.json", 65537);
  // A real file in a neighbouring extension, so a refusal cannot be put down to the file being
  // absent.
  const std::string outside = (ext_dir() / "other/index.js").string();
  struct Case {
    std::string id, file, error;
  };
  // Existence is settled first: "../other/missing.js" is reported as not found, while
  // "../other/index.js" exists and is reported as traversal. The last case reaches the manifest by
  // a detour and still gets the smaller limit, so that limit goes by the resolved file and not by
  // the text of the path.
  const std::vector<Case> cases = {
      {"hello", "../other/index.js", "Path traversal detected"},
      {"hello", outside, "Path traversal detected"},  // an absolute path stands for itself
      {"hello", "nested/../../other/index.js", "Path traversal detected"},
      {"hello", "../other/missing.js", "Path not found: No such file or directory (os error 2)"},
      {"hello", "missing.js", "Path not found: No such file or directory (os error 2)"},
      {"nofiles", outside, "Path traversal detected"},  // no folder: every read is refused
      {"nofiles", "index.js", "Path traversal detected"},
      {"ghost", "index.js", "Extension not found: ghost"},
      {"hello", "binary.dat", "Failed to read file: the file is not valid UTF-8"},
      {"hello", "nested", "Failed to read file: not a regular file"},
      {"hello", "huge-theme.json", "Failed to read file: file is larger than 16777216 bytes"},
      {"other", "torvanel-ext.json", "Failed to read file: file is larger than 65536 bytes"},
      {"other", "./nested/../torvanel-ext.json", "Failed to read file: file is larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.file);
    EXPECT_EQ(error("extension_read_file", {{"extensionId", c.id}, {"filePath", c.file}}), c.error);
  }
  // The accepted counterpart: the path contains ".." but ends inside the extension.
  EXPECT_EQ(ok("extension_read_file", {{"extensionId", "hello"}, {"filePath", "./nested/../index.js"}}),
            "console.log('1');");
}

}  // namespace
}  // namespace torvanel::extensions
