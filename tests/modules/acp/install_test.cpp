// Installing catalogue agents: unpacking python-made zips and tars into a staging folder (unsafe
// paths, links, entry and size limits), checksummed builds from a loopback HTTPS build host,
// reinstalls that swap folders, npm for real against a loopback registry, and npm and uv
// stand-ins that show the command lines and the scrubbed environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <future>

#include "acp_fixture.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/acp/area.hpp"
#include "modules/acp/client/client.hpp"
#include "modules/acp/install/install.hpp"
#include "modules/acp/install/unpack.hpp"
#include "modules/net/seams.hpp"
#include "support/command_call.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_tls.hpp"

namespace torvanel::acp {
namespace {

namespace fs = std::filesystem;
using testing::HttpRequest;
using testing::HttpResponse;

// In seconds this is 1'800'000'000. Installs pins its clock here, and catalogue() takes ten
// seconds off it when it stamps the saved catalogue.
constexpr std::int64_t kNowMs = 1'800'000'000'000;

// Runs python3 with `code`; `argv[1]` is `folder`.
void python(const std::string& code, const fs::path& folder) {
  // The script goes in as one argv item, so no shell quoting applies to it. A failed ASSERT leaves
  // only this helper: the calling test goes on and then meets a missing archive.
  ProcessSpec spec;
  spec.argv = {"python3", "-c", code, folder.string()};
  auto run = run_process(spec);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->err;
}

// Lists folders as well as files, relative to `folder`. A folder that doesn't exist gives an empty
// list, because the iterator is opened with an error code; RefusedDownloads counts on that for
// agents that were never installed.
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(fs::relative(it->path(), folder).string());
  // Directory iteration has no fixed order, and the callers compare against literal lists.
  std::sort(out.begin(), out.end());
  return out;
}

// ---- unpacking ------------------------------------------------------------------------------

TEST(AgentUnpack, FormatsFromTheUrl) {
  // The query and the fragment don't count towards the ending, and case is ignored:
  // "a.ZIP?x=1.tar" is a zip although the whole string ends in ".tar". A name with no known
  // ending, or no URL form at all ("abc"), counts as a bare executable.
  const std::pair<const char*, BuildFormat> cases[] = {
      {"https://h/a.ZIP?x=1.tar", BuildFormat::Zip}, {"https://h/a.tar.gz#f", BuildFormat::TarGz},
      {"https://h/a.tgz", BuildFormat::TarGz},       {"https://h/a.tar", BuildFormat::Tar},
      {"https://h/a.tar.xz", BuildFormat::Refused},  {"https://h/a.dmg", BuildFormat::Refused},
      {"https://h/a.msi", BuildFormat::Refused},     {"https://h/agent.exe", BuildFormat::Bare},
      {"https://h/agent", BuildFormat::Bare},        {"abc", BuildFormat::Bare}};
  for (const auto& [url, want] : cases) EXPECT_EQ(build_format(url), want) << url;
}

// Pins the rule for turning an entry name into a path below the staging folder. A backslash counts
// as a separator, so "bin\agent" lands in /stage/bin/agent, and a name written that way can't hide
// a climb out of the folder.
TEST(AgentUnpack, EntryTargets) {
  const fs::path d = "/stage";
  const std::pair<const char*, const char*> safe[] = {{"./bin/agent", "/stage/bin/agent"},
                                                      {"bin\\agent", "/stage/bin/agent"},
                                                      {"a//b/./c", "/stage/a/b/c"},
                                                      {".", "/stage"}};
  // Both sides are normalised, so the test fixes where an entry lands and not how the returned
  // path is spelled.
  for (const auto& [entry, want] : safe) {
    auto got = archive_entry_target(d, entry);
    ASSERT_TRUE(got) << entry << ": " << got.error();
    EXPECT_EQ(got->lexically_normal(), fs::path(want).lexically_normal()) << entry;
  }
  // The rule goes by the name alone. "a/../b" would end up inside the folder, yet it is refused
  // for holding "..", and "a/b:c" is refused for a colon that is not in a drive position. The
  // error quotes the entry as the archive spelled it.
  for (const char* entry :
       {"../x", "/x", "a\\..\\..\\x", "a/../b", "C:x", "c:\\x", "\\\\host\\share\\x", "//?/c:/x", "\\x", "a/b:c"}) {
    auto got = archive_entry_target(d, entry);
    ASSERT_FALSE(got) << entry;
    EXPECT_EQ(got.error(), fmt::format("the archive has an unsafe path ({})", entry));
  }
}

// Gives each test an empty staging folder as the only thing in a temporary directory, which is
// what lets nothing_outside() work. The download sits inside the staging folder, so the members
// must stay in this order: `staging` and `file` are built from `dir`.
struct Unpack : ::testing::Test {
  testing::TempDir dir;
  fs::path staging = dir.path() / "stage";
  fs::path file = dir.path() / "stage" / ".download";
  Unpack() { fs::create_directories(staging); }
  // `cmd` decides where a bare executable is put. For an archive its absence is no error at this
  // level: EntryLimits unpacks one without bin/agent and succeeds.
  Status unpack(const std::string& url, const fs::path& cmd = "bin/agent") {
    return unpack_agent_download(url, file, staging, cmd);
  }
  // The files the unpack made (the download itself left out).
  std::vector<std::string> written() {
    // Folders are in the list too, so expected values name "bin" next to "bin/agent".
    auto all = tree(staging);
    std::erase(all, ".download");
    return all;
  }
  // Nothing appeared beside the staging folder.
  void nothing_outside() {
    // An entry such as "../x" that got through would appear here, as a second item next to the
    // staging folder.
    std::vector<fs::path> beside;
    for (const auto& e : fs::directory_iterator(dir.path())) beside.push_back(e.path());
    EXPECT_EQ(beside, std::vector<fs::path>{staging});
  }
};

TEST_F(Unpack, ZipNamesAndLinks) {
  struct Case {
    std::string names;  // python list of entry names, each holding "x"
    // No value means the archive must unpack; otherwise this is the whole error text, compared for
    // equality.
    std::optional<std::string> error;
  };
  // Backslashes are escaped twice, once for C++ and once for python: four in this source give one
  // in the entry name, so the host\share case begins with two. The last case puts a good entry
  // first, to show that "ok" isn't written before "a/../b" is found.
  const Case cases[] = {
      {"['bin/agent', 'lib/', 'lib/x.js']", std::nullopt},
      {"['../x']", "the archive has an unsafe path"},
      {"['/x']", "the archive has an unsafe path"},
      {"['a\\\\..\\\\..\\\\x']", "the archive has an unsafe path"},
      {"['C:x']", "the archive has an unsafe path"},
      {"['\\\\\\\\host\\\\share\\\\x']", "the archive has an unsafe path"},
      {"['ok', 'a/../b']", "the archive has an unsafe path (a/../b)"},
  };
  for (const auto& c : cases) {
    // Without a fresh folder written() would still report the files of the case before. It has to
    // exist again before python runs, since the archive is written into it.
    fs::remove_all(staging);
    fs::create_directories(staging);
    // A name that ends in "/" becomes a folder entry with no content.
    python(
        "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1] + '/stage/.download', 'w') as z:\n"
        "  for n in " +
            c.names + ":\n    z.writestr(zipfile.ZipInfo(n), '' if n.endswith('/') else 'x')\n",
        dir.path());
    auto done = unpack("https://h/build.zip");
    if (!c.error) {
      ASSERT_TRUE(done) << c.names << ": " << done.error();
      // "bin" has no entry of its own in the archive; it appears because the unpack makes the
      // parents of a file.
      EXPECT_EQ(written(), (std::vector<std::string>{"bin", "bin/agent", "lib", "lib/x.js"}));
      continue;
    }
    ASSERT_FALSE(done) << c.names;
    EXPECT_EQ(done.error(), *c.error) << c.names;
    EXPECT_TRUE(written().empty()) << c.names;  // the directory is checked before any write
    nothing_outside();
  }
  // A link entry in a zip is written as a plain file holding its target.
  fs::remove_all(staging);
  fs::create_directories(staging);
  // With create_system 3 (Unix) the upper 16 bits of external_attr hold the file mode, and
  // 0o120777 is a symbolic link with full permissions. The link's target is stored as the entry's
  // content.
  python(
      "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1] + '/stage/.download', 'w')\n"
      "i = zipfile.ZipInfo('bin/agent'); i.create_system = 3; i.external_attr = 0o120777 << 16\n"
      "z.writestr(i, '/etc/passwd'); z.close()\n",
      dir.path());
  ASSERT_TRUE(unpack("https://h/b.zip"));
  // symlink_status looks at the path itself. Plain status would follow a link to /etc/passwd, find
  // a regular file there and let the test pass wrongly.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(staging / "bin/agent")));
}

// Runs every case both as plain tar and as gzip, so the checks have to hold whichever way the
// bytes arrive.
TEST_F(Unpack, TarPathsLinksAndSpecialFiles) {
  struct Case {
    std::string add;  // python statements adding members to tar `t`
    std::optional<std::string> error;
  };
  // Python helper f(name, content) that adds a regular file of one byte by default. The string
  // hides the fixture's `file` path inside this test.
  const std::string file =
      "def f(n, b=b'x'):\n  i = tarfile.TarInfo(n); i.size = len(b); t.addfile(i, io.BytesIO(b))\n";
  // The hard link case adds a real "a" first, so the link has a valid target and is refused for
  // being a link, not for pointing nowhere.
  const Case cases[] = {
      {"f('./bin/agent'); d = tarfile.TarInfo('lib'); d.type = tarfile.DIRTYPE; t.addfile(d)", std::nullopt},
      {"f('../agent')", "the archive has an unsafe path (../agent)"},
      {"f('/abs')", "the archive has an unsafe path (/abs)"},
      {"l = tarfile.TarInfo('bin/agent'); l.type = tarfile.SYMTYPE; l.linkname = '/bin/sh'; t.addfile(l)",
       "the archive has a link or special file (bin/agent)"},
      {"f('a'); l = tarfile.TarInfo('b'); l.type = tarfile.LNKTYPE; l.linkname = 'a'; t.addfile(l)",
       "the archive has a link or special file (b)"},
      {"c = tarfile.TarInfo('dev'); c.type = tarfile.CHRTYPE; c.devmajor = 1; c.devminor = 3; t.addfile(c)",
       "the archive has a link or special file (dev)"},
      {"p = tarfile.TarInfo('fifo'); p.type = tarfile.FIFOTYPE; t.addfile(p)",
       "the archive has a link or special file (fifo)"},
      // A GNU long name is folded into its entry: the path it names is the one checked.
      {"f('d/' + 'n' * 150 + '/../../../x')",
       "the archive has an unsafe path (d/" + std::string(150, 'n') + "/../../../x)"},
  };
  for (const auto& c : cases) {
    for (bool gzip : {false, true}) {
      fs::remove_all(staging);
      fs::create_directories(staging);
      // GNU_FORMAT is needed by the long name case: a name past the 100 bytes of the header field
      // is then stored in a GNU long name record ahead of the entry, where python's newer default
      // would write a pax header.
      python(std::string("import io, sys, tarfile\nt = tarfile.open(sys.argv[1] + '/stage/.download', 'w:") +
                 (gzip ? "gz" : "") + "', format=tarfile.GNU_FORMAT)\n" + file + c.add + "\nt.close()\n",
             dir.path());
      // The URL is never fetched here; its ending only selects the format, so it has to match how
      // python wrote the file.
      auto done = unpack(gzip ? "https://h/b.tar.gz" : "https://h/b.tar");
      if (!c.error) {
        ASSERT_TRUE(done) << c.add << ": " << done.error();
        EXPECT_EQ(written(), (std::vector<std::string>{"bin", "bin/agent", "lib"}));
        continue;
      }
      ASSERT_FALSE(done) << c.add;
      EXPECT_EQ(done.error(), *c.error);
      // Unlike the zip test, this one doesn't ask for an empty staging folder. A tar has no
      // directory to check up front, so in the hard link case "a" comes before the entry that is
      // refused.
      nothing_outside();
    }
  }
}

TEST_F(Unpack, EntryLimits) {
  // A zip directory of 20000 entries unpacks; one more is refused before any write.
  for (int n : {20000, 20001}) {
    fs::remove_all(staging);
    fs::create_directories(staging);
    // Entries are named f/0, f/1 and so on, with no entry for "f" itself. The folder still counts
    // in written(), hence 20000 + 1 = 20001 in the good case.
    python(
        "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1] + '/stage/.download', 'w') as z:\n"
        "  for i in range(" +
            std::to_string(n) + "): z.writestr('f/%d' % i, '')\n",
        dir.path());
    auto done = unpack("https://h/b.zip");
    if (n == 20000) {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(written().size(), 20001u);  // the folder and its files
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), "the archive has too many files");
      EXPECT_TRUE(written().empty());
    }
  }
  // A tar of 20001 entries fails after the first 20000 were written.
  fs::remove_all(staging);
  fs::create_directories(staging);
  python(
      "import io, sys, tarfile\nt = tarfile.open(sys.argv[1] + '/stage/.download', 'w:gz')\n"
      "for i in range(20001):\n  m = tarfile.TarInfo('f/%d' % i); t.addfile(m, io.BytesIO(b''))\nt.close()\n",
      dir.path());
  // A tar is read front to back, so the count is known only when entry 20001 turns up. By then
  // 20000 files and their folder are on disk, which again makes 20001 names, this time next to an
  // error.
  auto done = unpack("https://h/b.tgz");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the archive has too many files");
  EXPECT_EQ(written().size(), 20001u);
}

TEST_F(Unpack, SizeBoundFromACraftedDirectory) {
  // Three stored entries whose directory claims 1.1 GiB each: refused with nothing written.
  python(
      "import struct, sys, zipfile\np = sys.argv[1] + '/stage/.download'\n"
      "with zipfile.ZipFile(p, 'w') as z:\n  for n in ('a', 'b', 'c'): z.writestr(n, 'x')\n"
      "b = bytearray(open(p, 'rb').read()); i = b.find(b'PK\\x01\\x02')\n"
      "while i >= 0:\n  struct.pack_into('<I', b, i + 24, 1181116006); i = b.find(b'PK\\x01\\x02', i + 4)\n"
      "open(p, 'wb').write(b)\n",
      dir.path());
  auto done = unpack("https://h/b.zip");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the archive unpacks larger than Torvanel takes");
  // An empty folder shows that the sum is checked before the first entry is written.
  EXPECT_TRUE(written().empty());
}

TEST_F(Unpack, AnEntryStopsAtItsDeclaredSize) {
  // A deflated MiB whose directory and local header both say 1 byte: stopped at that byte.
  python(
      "import struct, sys, zipfile\np = sys.argv[1] + '/stage/.download'\n"
      "with zipfile.ZipFile(p, 'w', zipfile.ZIP_DEFLATED) as z: z.writestr('bin/agent', 'x' * (1 << 20))\n"
      "b = bytearray(open(p, 'rb').read())\n"
      "struct.pack_into('<I', b, b.find(b'PK\\x03\\x04') + 22, 1)\n"
      "struct.pack_into('<I', b, b.find(b'PK\\x01\\x02') + 24, 1)\n"
      "open(p, 'wb').write(b)\n",
      dir.path());
  auto done = unpack("https://h/b.zip");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the archive's bin/agent holds more than the 1 bytes it declares");
  // file_size throws when the file is missing, so this also expects the partial file to be there
  // still, with no byte past the declared one. Clearing the staging folder is left to the caller.
  EXPECT_LE(fs::file_size(staging / "bin/agent"), 1u);
}

// A bare download needs no unpacking: it ends up at the command's path, and the folders "x" and
// "x/y" are made on the way.
TEST_F(Unpack, BareExecutableAndRefusedFormat) {
  testing::write_text(file, "#!/bin/sh\n");
  ASSERT_TRUE(unpack("https://h/agent.exe", "x/y/agent"));
  EXPECT_EQ(written(), (std::vector<std::string>{"x", "x/y", "x/y/agent"}));
  testing::write_text(file, "data");
  auto refused = unpack("https://h/b.tar.xz");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "this build comes in a format Torvanel cannot unpack");
  // The list is the same as before the refused call, so the refusal added nothing and removed
  // nothing.
  EXPECT_EQ(written(), (std::vector<std::string>{"x", "x/y", "x/y/agent"}));
}

// ---- installing -----------------------------------------------------------------------------

// The build host: HTTPS from a Node fake with a CA made for the test.
struct BuildHost : testing::LoopbackTlsPeer {
  // `dir` belongs to the base class, which is built first, so the folder for served files can only
  // be made in the body. What a test puts there through file("a.tgz") is fetched as /files/a.tgz.
  BuildHost()
      : LoopbackTlsPeer({"node", std::string(TORVANEL_SOURCE_DIR) + "/tests/modules/acp/registry_peer/serve.mjs"},
                        ChildStdio{Stdio::Pipe, Stdio::Null, Stdio::Inherit}) {
    fs::create_directories(dir.path() / "files");
  }
  fs::path file(const std::string& name) const { return dir.path() / "files" / name; }
  // Counts lines in the host's request log. The log covers the whole life of the fixture, so a
  // test with several installs has to compare the counts before and after each one.
  int hits() const {
    auto text = testing::read_text(dir.path() / "requests.txt");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
};

std::string file_sha(const fs::path& path) { return sha256_hex(testing::read_text(path)); }

// The base for tests that drive the real install command. Member order matters: `host` must be
// running before `seams` can take its CA file, and C++ tears the members down in reverse, so the
// seams are gone before the host stops.
struct Installs : ::testing::Test {
  static constexpr auto kRows = commands();
  testing::TempHome home;
  testing::TempDir bin;
  ScopedTestClock clock{[] { return kNowMs; }};
  net::ScopedNetworkSeams net_seams{net::NetworkSeams{.classifier = testing::loopback_is_public}};
  BuildHost host;
  // The index URL names a loopback port that these tests serve nothing on. Agents come from the
  // saved catalogue that catalogue() writes, so call that before add().
  ScopedCatalogSeams seams{{.index_url = "https://127.0.0.1:9/none", .ca_file = host.ca_file()}};
  host::AppContext ctx;
  std::shared_ptr<AcpRegistry> registry = acp_registry_new();

  // EXPECT is used because a gtest ASSERT returns from its function and can't be used in a
  // constructor.
  Installs() { EXPECT_TRUE(ctx.states.manage(registry)); }

  // Writes the whole saved catalogue, so a second call replaces the agents of the first. Entries
  // pass through read_catalog_entry and one it rejects fails the helper, but it does let a loose
  // version such as "@s/tool@^1" through; that one is refused later, by the install.
  void catalogue(const std::vector<json>& entries) {
    // The stamp is 1'799'999'990, ten seconds old by the pinned clock.
    SavedCatalog saved{static_cast<std::uint64_t>(kNowMs / 1000) - 10, {}};
    for (const auto& e : entries) {
      auto read = read_catalog_entry(e);
      ASSERT_TRUE(read) << read.error();
      saved.agents.push_back(*read);
    }
    testing::write_text(catalog_cache_path(), saved_catalog_text(saved));
  }
  // Builds an entry whose only target is the platform the test runs on. Without a `sha` the
  // "sha256" key is left out altogether, which is what the "nosum" case needs.
  json binary(const std::string& id, const std::string& url, std::optional<std::string> sha,
              const std::string& version = "1.0.0", const std::string& cmd = "bin/agent") {
    // The braces matter to the json type: a list of pairs that start with a string becomes an
    // object, while {"--acp"} becomes an array of one.
    json target = {{"archive", url}, {"cmd", cmd}, {"args", {"--acp"}}};
    if (sha) target["sha256"] = *sha;
    return {{"id", id},
            {"name", "Agent " + id},
            {"version", version},
            {"distribution", {{"binary", {{std::string(kPlatformKey), target}}}}}};
  }
  // A tar.gz on the build host holding bin/agent, a script printing `line`.
  std::string tarball(const std::string& name, const std::string& line = "hello") {
    testing::TempDir src;
    fs::create_directories(src.path() / "bin");
    // The script gets no chmod here, yet the checksummed install test expects mode 0755 on the
    // installed command.
    testing::write_text(src.path() / "bin/agent", "#!/bin/sh\necho " + line + "\n");
    // The second argument of t.add stores the folder as "bin", without the temporary path in
    // front.
    python(
        "import sys, tarfile\nt = tarfile.open(sys.argv[1] + '/out.tgz', 'w:gz'); t.add(sys.argv[1] + '/bin', 'bin'); "
        "t.close()",
        src.path());
    fs::copy_file(src.path() / "out.tgz", host.file(name), fs::copy_options::overwrite_existing);
    // The sum has to be computed on each run: python puts the current time in the gzip header, so
    // the same script gives other bytes next time.
    return file_sha(host.file(name));
  }
  // Goes through the command table, so argument parsing and the shape of the answer are tested
  // along with the install.
  Result<json> add(const std::string& id) {
    return testing::call_command(kRows, "acp_catalog_add", {{"agentId", id}}, ctx);
  }
  // One folder per agent, holding one folder per version: <root>/good/1.0.0. Staging folders are
  // made next to the version folder.
  fs::path agent_dir(const std::string& id) const { return *agent_install_root() / id; }
};

TEST_F(Installs, ChecksummedTarballIsInstalledAndSwitchedOn) {
  std::string sha = tarball("a.tgz");
  // The catalogue gets the checksum in capitals, so the comparison has to ignore case.
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  catalogue({binary("good", host.url("/files/a.tgz"), upper)});
  auto answer = add("good");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["enabled"], true);
  const fs::path version = agent_dir("good") / "1.0.0";
  EXPECT_EQ((*answer)["command"], (version / "bin/agent").string());
  EXPECT_EQ((*answer)["args"], json({"--acp"}));
  EXPECT_EQ((*answer)["catalogId"], "good");
  EXPECT_EQ((*answer)["version"], "1.0.0");
  EXPECT_EQ((*answer)["builtin"], false);
  // The marker file holds the version as text, with no newline.
  EXPECT_EQ(testing::read_text(version / ".torvanel-install-ok"), "1.0.0");
  // The mask keeps the nine permission bits, so set-user-id and similar bits play no part in the
  // comparison.
  EXPECT_EQ(fs::status(version / "bin/agent").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  // Comparing the complete tree also proves that the download and the staging folder are gone.
  EXPECT_EQ(tree(agent_dir("good")),
            (std::vector<std::string>{"1.0.0", "1.0.0/.torvanel-install-ok", "1.0.0/bin", "1.0.0/bin/agent"}));
  ProcessSpec run;
  run.argv = {(version / "bin/agent").string()};
  EXPECT_EQ(run_process(run)->out, "hello\n");
}

TEST_F(Installs, RefusedDownloads) {
  std::string sha = tarball("a.tgz");
  // Changing one digit to another valid one keeps the checksum well formed, so the refusal comes
  // from the comparison and not from parsing.
  std::string wrong = sha;
  wrong[10] = wrong[10] == '0' ? '1' : '0';
  // This server is where the build host's redirect points. It would answer any request, so the
  // empty request list at the end of the test proves that the step down to plain HTTP is refused
  // before a connection is made.
  testing::LoopbackHttpServer plain([](const HttpRequest&) { return HttpResponse{}; });
  testing::write_text(host.dir.path() / "redirect.txt", plain.url("/files/a.tgz"));
  catalogue({binary("wrong", host.url("/files/a.tgz"), wrong), binary("nosum", host.url("/files/a.tgz"), std::nullopt),
             binary("huge", host.url("/huge"), sha), binary("gone", host.url("/files/missing.tgz"), sha),
             binary("downgrade", host.url("/redirect"), sha),
             binary("nocmd", host.url("/files/a.tgz"), sha, "1.0.0", "bin/other")});
  struct Case {
    const char* id;
    std::string error;
    int hits;  // requests the build host saw
  };
  // The hit counts show how far each install gets. "nosum" is 0 because a missing checksum is
  // found before the download starts. "nocmd" has the right checksum and unpacks, and fails only
  // when bin/other is looked for.
  const Case cases[] = {
      {"nosum", "Agent nosum's download has no checksum in the registry", 0},
      {"wrong",
       fmt::format("Agent wrong's download does not match the registry's checksum (expected {}, got {})", wrong, sha),
       1},
      {"huge", "Agent huge's download did not finish: it is larger than Torvanel takes", 1},
      {"gone", "Agent gone's download did not finish: HTTP status 404 Not Found", 1},
      {"downgrade", "Agent downgrade's download did not finish: redirect to http://127.0.0.1:", 1},
      {"nocmd", "Agent nocmd's download has no bin/other in it", 1},
  };
  for (const auto& c : cases) {
    int before = host.hits();
    auto answer = add(c.id);
    ASSERT_FALSE(answer) << c.id;
    // Only the beginning is compared, because the redirect error goes on with a port that differs
    // from run to run.
    EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
    EXPECT_EQ(host.hits() - before, c.hits) << c.id;
    EXPECT_TRUE(tree(agent_dir(c.id)).empty()) << c.id;  // no staging folder, no version
    EXPECT_FALSE(registry->find_acp_agent(c.id)) << c.id;
  }
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(Installs, ReinstallsSwapTheVersionFolder) {
  std::string sha = tarball("a.tgz", "first");
  catalogue({binary("re", host.url("/files/a.tgz"), sha)});
  ASSERT_TRUE(add("re"));
  // The agent is switched off first, so the "enabled" below can only come from the reinstall.
  ASSERT_TRUE(registry->set_acp_agent_enabled("re", false));
  auto again = add("re");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["enabled"], true);
  const auto files = tree(agent_dir("re"));
  // Names without a slash are the direct children of the agent's folder. Just one may remain, so
  // an old version set aside during the swap would be caught here.
  EXPECT_EQ(
      std::count_if(files.begin(), files.end(), [](const std::string& p) { return p.find('/') == std::string::npos; }),
      1);
  int listed = 0;
  // Adds 1 for each match; a reinstall that appended a second entry would give 2.
  for (const auto& item : registry->list_acp_agents()) listed += item.entry.id == "re";
  EXPECT_EQ(listed, 1);

  // The move into place fails: the old version stays and runs, nothing else is left.
  std::string second = tarball("b.tgz", "second");
  catalogue({binary("re", host.url("/files/b.tgz"), second)});
  // Makes the step that moves the new folder into place fail with EIO, after the download and
  // unpack have succeeded.
  fail_swap_move_in_for_tests(EIO);
  auto failed = add("re");
  // Reset before the first ASSERT, since a failing ASSERT leaves the test and the setting would
  // then spoil later installs.
  fail_swap_move_in_for_tests(0);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("could not move Agent re's install into place: ")) << failed.error();
  EXPECT_EQ(tree(agent_dir("re")),
            (std::vector<std::string>{"1.0.0", "1.0.0/.torvanel-install-ok", "1.0.0/bin", "1.0.0/bin/agent"}));
  ProcessSpec run;
  run.argv = {(agent_dir("re") / "1.0.0/bin/agent").string()};
  // Both archives are version 1.0.0 and have the same file names, so only the printed line tells
  // the old install from the new one.
  EXPECT_EQ(run_process(run)->out, "first\n");
}

TEST_F(Installs, TheNextInstallClearsTheStagingOfAKilledOne) {
  std::string sha = tarball("a.tgz");
  catalogue({binary("left", host.url("/files/a.tgz"), sha)});
  // The staging folders of a process that has ended and of one that still runs.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  int status = 0;
  // Until it is waited for, an ended child keeps its entry in the process table and would still
  // look alive.
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  // The version part contains a hyphen, so the pid has to be read after the last one. It also
  // differs from the version being installed, which shows that the cleanup covers the agent's
  // other versions too.
  const fs::path abandoned = agent_dir("left") / fmt::format(".tmp-0.9-rc-{}", ended);
  // The parent process outlives the test and is not the installer itself, so its staging folder
  // must be left alone.
  const fs::path running = agent_dir("left") / fmt::format(".tmp-1.0.0-{}", ::getppid());
  testing::write_text(abandoned / "bin/agent", "half");
  testing::write_text(running / "bin/agent", "busy");
  auto added = add("left");
  ASSERT_TRUE(added) << added.error();
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_EQ(testing::read_text(running / "bin/agent"), "busy");
}

TEST_F(Installs, ConcurrentInstallsOfOneVersionDownloadOnce) {
  std::string sha = tarball("a.tgz");
  catalogue({binary("twice", host.url("/files/a.tgz"), sha)});
  // Both calls use the same context and registry from separate threads. One request in total means
  // that the later call took over the result of the earlier one instead of fetching the archive
  // again.
  auto one = std::async(std::launch::async, [&] { return add("twice"); });
  auto two = std::async(std::launch::async, [&] { return add("twice"); });
  auto a = one.get(), b = two.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ((*a), (*b));
  EXPECT_EQ(host.hits(), 1);
}

TEST_F(Installs, AnInstalledWrapperAgentCompletesATurn) {
  testing::TempDir src;
  fs::create_directories(src.path() / "bin");
  // exec replaces the shell with node, so the process the client started is the agent itself, and
  // "$@" hands its arguments on unchanged.
  testing::write_text(src.path() / "bin/agent", "#!/bin/sh\nexec node " + fixture::folder() + "/agent.mjs \"$@\"\n");
  python(
      "import sys, tarfile\nt = tarfile.open(sys.argv[1] + '/out.tgz', 'w:gz'); t.add(sys.argv[1] + '/bin', 'bin'); "
      "t.close()",
      src.path());
  fs::copy_file(src.path() / "out.tgz", host.file("fx.tar.gz"));
  json entry = binary("fx", host.url("/files/fx.tar.gz"), file_sha(host.file("fx.tar.gz")));
  // Drops the "--acp" that binary() puts in; the wrapper would pass it on to agent.mjs.
  entry["distribution"]["binary"][std::string(kPlatformKey)]["args"] = json::array();
  // The value is the two-character string {}, not a json object.
  entry["distribution"]["binary"][std::string(kPlatformKey)]["env"] = {{"ACP_FIXTURE", "{}"}};
  catalogue({entry});
  ASSERT_TRUE(add("fx"));

  host::HeadlessHost headless;
  ctx.host = &headless;
  ctx.runtime = &Runtime::shared();
  std::mutex mutex;
  std::vector<json> events;
  // The sink may run on another thread than the test, hence the lock. std::get throws if a payload
  // is not json.
  headless.set_channel_sink([&](const std::string&, std::uint64_t, const host::ChannelPayload& payload) {
    std::lock_guard lock(mutex);
    events.push_back(json(std::get<ordered_json>(payload)));
  });
  auto answer = testing::call_command(kRows, "acp_start_turn",
                                      {{"request", {{"sessionId", "c"}, {"agentId", "fx"}, {"prompt", "ping"}}},
                                       {"onEvent", host::channel_reference(1)}},
                                      ctx);
  ASSERT_TRUE(answer) << answer.error();
  // Closes the agent before the events are read, and before `headless`, `mutex` and `events`,
  // which the sink and the context refer to, go out of scope.
  acp_close_all_clients(*registry);
  std::lock_guard lock(mutex);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "finish");
}

// ---- npm and uv -----------------------------------------------------------------------------

struct PackageInstalls : Installs {
  // These lookups must stay above `path`. Members are built in order, and once PATH holds only
  // `bin` none of the programs would be found.
  std::optional<fs::path> real_npm = find_program("npm"), real_node = find_program("node"),
                          real_python = find_program("python3");
  // With this PATH a tool exists only if the test puts it there with stub() or link(). The build
  // host's node was started by the base fixture before the change, but python() finds no python3
  // from here on.
  testing::ScopedEnv path{"PATH", bin.path().string()};
  // Both values contain "secret", so one search of the log covers the two variables.
  testing::ScopedEnv token{"GITHUB_TOKEN", "gh-secret"};
  testing::ScopedEnv key{"OPENAI_API_KEY", "sk-secret"};
  fs::path log = bin.path() / "log.txt";

  json package(const std::string& id, const std::string& kind, const std::string& spec) {
    return {{"id", id},
            {"name", "Pkg " + id},
            {"version", "2.0.0"},
            {"distribution", {{kind, {{"package", spec}, {"args", {"--stdio"}}}}}}};
  }
  // A shell stand-in that logs its argv and environment, then runs `body`.
  void stub(const std::string& name, const std::string& body) {
    // The environment is logged before PATH is changed, so the log shows what the installer
    // passed. The body gets a usual PATH afterwards, because mkdir would not be found in `bin`.
    testing::write_text(bin.path() / name, "#!/bin/sh\necho \"argv $*\" >> " + log.string() + "\n/usr/bin/env >> " +
                                               log.string() + "\nPATH=/usr/bin:/bin\n" + body);
    fs::permissions(bin.path() / name, static_cast<fs::perms>(0755));
  }
  void link(const std::string& name, const std::optional<fs::path>& real) {
    ASSERT_TRUE(real) << name << " is not installed";
    fs::create_symlink(*real, bin.path() / name);
  }
};

TEST_F(PackageInstalls, NpmStandInSeesTheCommandLineAndNoSecrets) {
  // It installs a package whose bin is an object without the package's own name.
  stub("npm",
       "mkdir -p node_modules/@s/tool/lib\n"
       "echo '{\"bin\":{\"zz\":\"lib/z.js\",\"aa\":\"lib/a.js\"}}' > node_modules/@s/tool/package.json\n"
       "echo x > node_modules/@s/tool/lib/a.js\n");
  stub("node", "");
  catalogue({package("np", "npx", "@s/tool@1.2.3"), package("loose", "npx", "@s/tool@^1")});
  auto answer = add("np");
  ASSERT_TRUE(answer) << answer.error();
  const fs::path version = agent_dir("np") / "2.0.0";
  EXPECT_EQ((*answer)["command"], (bin.path() / "node").string());
  // Neither "zz" nor "aa" is the package's name, so the first in sorted order is taken, although
  // "zz" comes first in the file. The path lies in the final version folder, not in the staging
  // folder where npm ran.
  EXPECT_EQ((*answer)["args"], json({(version / "npm/node_modules/@s/tool/lib/a.js").string(), "--stdio"}));
  EXPECT_EQ(testing::read_text(version / "npm/package.json"), "{\"private\":true}\n");
  auto logged = testing::read_text(log);
  // npm skips a package's install scripts with --ignore-scripts. The cache lies directly under the
  // install root, outside any agent's folder, so it survives a staging folder being cleared.
  EXPECT_NE(logged.find("argv install --no-audit --no-fund --no-progress --loglevel=error --include=optional "
                        "--ignore-scripts --cache " +
                        (*agent_install_root() / ".npm-cache").string() + " @s/tool@1.2.3"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;

  // Removing the log makes its absence proof that npm was not started for the second agent.
  fs::remove(log);
  auto loose = add("loose");
  ASSERT_FALSE(loose);
  EXPECT_EQ(loose.error(), "Pkg loose's registry entry is not usable");  // the validator refuses it first
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(PackageInstalls, NpmAndNodeMissingOrFailing) {
  catalogue({package("np", "npx", "tool@1.0.0")});
  auto missing = add("np");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Node.js (npm) is not installed");

  stub("npm",
       "mkdir -p node_modules/tool\necho '{\"bin\":\"t.js\"}' > node_modules/tool/package.json\n"
       "echo x > node_modules/tool/t.js\n");
  // npm is there now and node is not. The log confirms that node is looked for only after npm has
  // done its work.
  auto no_node = add("np");
  ASSERT_FALSE(no_node);
  EXPECT_EQ(no_node.error(), "Node.js is not installed");
  EXPECT_NE(testing::read_text(log).find("argv install"), std::string::npos);  // npm ran first

  stub("npm", "exit 1\n");
  auto failed = add("np");
  ASSERT_FALSE(failed);
  // npm wrote nothing to stderr, so the message falls back to a fixed text.
  EXPECT_EQ(failed.error(), (bin.path() / "npm").string() + " failed: no reason given");
  stub("npm", "printf 'one\\ntwo\\r\\nthree\\nfour\\n' >&2\nexit 3\n");
  failed = add("np");
  ASSERT_FALSE(failed);
  // Of the four stderr lines the last three are kept, joined by spaces, with the carriage return
  // after "two" dropped.
  EXPECT_EQ(failed.error(), (bin.path() / "npm").string() + " failed: two three four");
  // Four failed installs in a row leave nothing in the agent's folder.
  EXPECT_TRUE(tree(agent_dir("np")).empty());
}

TEST_F(PackageInstalls, UvStandIn) {
  catalogue(
      {package("uv1", "uvx", "tool==1.2.0"), package("uv2", "uvx", "other==1.0"), package("loose", "uvx", "tool")});
  auto missing = add("uv1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "uv is not installed");
  stub("uv", "echo x > \"$UV_TOOL_BIN_DIR/tool\"\necho x > \"$UV_TOOL_BIN_DIR/helper\"\n");
  auto answer = add("uv1");
  ASSERT_TRUE(answer) << answer.error();
  const fs::path version = agent_dir("uv1") / "2.0.0";
  EXPECT_EQ((*answer)["command"], (version / "bin/tool").string());
  auto logged = testing::read_text(log);
  EXPECT_NE(logged.find("argv tool install --force --quiet tool==1.2.0"), std::string::npos) << logged;
  // uv is pointed at the staging folder while the answer names the version folder, so the finished
  // install is moved afterwards. The search text ends at the last hyphen because the rest of the
  // folder name varies.
  EXPECT_NE(logged.find("UV_TOOL_DIR=" + (agent_dir("uv1") / ".tmp-2.0.0-").string()), std::string::npos) << logged;
  EXPECT_NE(logged.find("UV_TOOL_BIN_DIR=" + (agent_dir("uv1") / ".tmp-2.0.0-").string()), std::string::npos);
  EXPECT_EQ(logged.find("secret"), std::string::npos);

  auto two = add("uv2");  // two files, none named "other"
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error(), "other==1.0 installed no single command to run");
  fs::remove(log);
  auto loose = add("loose");
  ASSERT_FALSE(loose);
  EXPECT_EQ(loose.error(), "Pkg loose's registry entry is not usable");
  EXPECT_FALSE(fs::exists(log));
}

// npm itself, against a loopback stand-in of the registry serving a package packed from a
// folder here: nothing leaves the machine.
TEST_F(PackageInstalls, RealNpmAgainstALoopbackRegistry) {
  // npm is a node script, so both links are needed before it can run with this PATH.
  link("npm", real_npm);
  link("node", real_node);
  testing::TempDir pkg;
  testing::write_text(pkg.path() / "src/package.json",
                      R"({"name":"tiny-agent","version":"1.2.3","bin":{"tiny-agent":"cli.js"}})");
  testing::write_text(pkg.path() / "src/cli.js", "console.log(require('./package.json').version)\n");
  ProcessSpec pack;
  pack.argv = {(bin.path() / "npm").string(), "pack", "--silent", "--pack-destination", pkg.path().string(),
               (pkg.path() / "src").string()};
  auto packed = run_process(pack);
  ASSERT_TRUE(packed && packed->exit_code == 0) << (packed ? packed->err : packed.error());
  // npm pack names its archive after the package's name and version.
  const fs::path tgz_path = pkg.path() / "tiny-agent-1.2.3.tgz";
  const std::string tgz = testing::read_text(tgz_path);
  ProcessSpec sum;
  // npm's integrity value is "sha512-" followed by the base64 of the raw digest, not of its hex
  // form. python is called by the path found earlier, because `bin` has no link to it.
  sum.argv = {real_python.value_or("python3").string(), "-c",
              "import base64, hashlib, sys\n"
              "print('sha512-' + base64.b64encode(hashlib.sha512(open(sys.argv[1], 'rb').read()).digest()).decode())",
              tgz_path.string()};
  sum.env.set("PATH", "/usr/local/bin:/usr/bin:/bin");
  auto integrity = run_process(sum);
  ASSERT_TRUE(integrity && integrity->exit_code == 0) << (integrity ? integrity->err : integrity.error());
  // The handler needs the server's port for the tarball address, but the port is known only once
  // the server exists. It is filled in right after construction, before npm can ask; it is atomic
  // because the handler may run on another thread.
  std::atomic<int> port{0};
  testing::LoopbackHttpServer npm_registry([&](const HttpRequest& r) {
    HttpResponse out;
    // The package document npm asks for first: it maps the tag and the version to the tarball and
    // its integrity value.
    if (r.target == "/tiny-agent") {
      json dist = {{"tarball", fmt::format("http://127.0.0.1:{}/t.tgz", port.load())},
                   {"integrity", std::string(trim_whitespace(integrity->out))}};
      json version = {
          {"name", "tiny-agent"}, {"version", "1.2.3"}, {"bin", {{"tiny-agent", "cli.js"}}}, {"dist", dist}};
      json doc = {{"name", "tiny-agent"}, {"dist-tags", {{"latest", "1.2.3"}}}, {"versions", {{"1.2.3", version}}}};
      out.body = doc.dump();
      out.headers["content-type"] = "application/json";
    } else if (r.target == "/t.tgz") {
      out.body = tgz;
      out.headers["content-type"] = "application/octet-stream";
    } else {
      out.status = 404;
    }
    return out;
  });
  port = npm_registry.port();
  // npm reads its registry setting from this variable, so the install depends on it getting
  // through the scrubbed environment.
  testing::ScopedEnv registry_url{"npm_config_registry", npm_registry.url("/")};
  catalogue({package("tiny", "npx", "tiny-agent@1.2.3")});
  auto answer = add("tiny");
  ASSERT_TRUE(answer) << answer.error();
  const fs::path version = agent_dir("tiny") / "2.0.0";
  EXPECT_EQ((*answer)["command"], (bin.path() / "node").string());
  const std::string script = (*answer)["args"][0];
  EXPECT_EQ(script, (version / "npm/node_modules/tiny-agent/cli.js").string());
  EXPECT_EQ((*answer)["args"][1], "--stdio");
  ProcessSpec run;
  run.argv = {(bin.path() / "node").string(), script, "1.2.3"};
  auto ran = run_process(run);
  ASSERT_TRUE(ran);
  // cli.js prints the version from its own package.json, so this proves the package was unpacked
  // whole; the extra argument is ignored.
  EXPECT_EQ(ran->out, "1.2.3\n") << ran->err;
  EXPECT_TRUE(fs::is_directory(*agent_install_root() / ".npm-cache"));
}

// ---- bench (run by hand with --gtest_also_run_disabled_tests) -------------------------------

double seconds_of(const std::function<void()>& work) {
  // The steady clock can't jump, and it is separate from the test clock that the fixture holds
  // still.
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The time includes starting the shell, which is small next to the work measured here.
double shell_seconds(const std::string& command) {
  return seconds_of([&] {
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", command};
    auto run = run_process(spec);
    EXPECT_TRUE(run && run->exit_code == 0) << command << (run ? run->err : run.error());
  });
}

TEST_F(Installs, DISABLED_BenchDownloadAndUnpack) {
  // Writes 512 blocks of 1 MiB of random bytes into the folder the build host serves.
  python(
      "import os, sys\nwith open(sys.argv[1] + '/files/big', 'wb') as f:\n  for i in range(512): f.write(os.urandom(1 "
      "<< 20))\n",
      host.dir.path());
  BinaryTarget target{host.url("/files/big"), "bin/agent", {}, {}, file_sha(host.file("big"))};
  testing::TempDir out;
  double ours = seconds_of([&] { EXPECT_TRUE(download_build("Bench", target, out.path() / ".download")); });
  double curl =
      shell_seconds(fmt::format("curl -s --cacert {} {} | sha256sum > /dev/null", host.ca_file(), target.archive));
  std::printf("download+sha256 512 MiB: ours %.2fs, curl|sha256sum %.2fs, ratio %.2f\n", ours, curl, ours / curl);
  fs::remove(out.path() / ".download");
  // 200 MB of files, half random and half text, as tar.gz and zip.
  python(
      "import os, sys, tarfile, zipfile\nd = sys.argv[1]\nos.makedirs(d + '/src/bin')\n"
      "for i in range(200):\n  open(d + '/src/bin/f%d' % i, 'wb').write(os.urandom(1 << 19) + (b'agent text line\\n' * "
      "32768))\n"
      "t = tarfile.open(d + '/b.tar.gz', 'w:gz', compresslevel=6); t.add(d + '/src/bin', 'bin'); t.close()\n"
      "z = zipfile.ZipFile(d + '/b.zip', 'w', zipfile.ZIP_DEFLATED)\n"
      "for i in range(200): z.write(d + '/src/bin/f%d' % i, 'bin/f%d' % i)\nz.close()\n",
      out.path());
  for (const char* kind : {"tar.gz", "zip"}) {
    const fs::path archive = out.path() / (std::string("b.") + kind);
    fs::path mine = out.path() / "mine", theirs = out.path() / "theirs";
    fs::create_directories(mine);
    fs::create_directories(theirs);
    // The command must be a file in the archive, here bin/f0; the made-up URL only supplies the
    // format.
    double ours_unpack = seconds_of(
        [&] { EXPECT_TRUE(unpack_agent_download(std::string("https://h/b.") + kind, archive, mine, "bin/f0")); });
    double tool = shell_seconds(std::string(kind) == "zip"
                                    ? fmt::format("cd {} && unzip -q {}", theirs.string(), archive.string())
                                    : fmt::format("tar -xzf {} -C {}", archive.string(), theirs.string()));
    std::printf("unpack %s: ours %.2fs, %s %.2fs, ratio %.2f\n", kind, ours_unpack,
                std::string(kind) == "zip" ? "unzip -q" : "tar -xzf", tool, ours_unpack / tool);
    // Both folders are emptied so that the zip round writes new files as the tar round did.
    fs::remove_all(mine);
    fs::remove_all(theirs);
  }
}

}  // namespace
}  // namespace torvanel::acp
