// The repository scan: the declaration rules per language and their quirks, import forms and
// their resolution, and the walk's caps, skips and path forms on real trees.
#include <fstream>

#include <gtest/gtest.h>

#include "modules/harness/repo_index/repo_scan.hpp"
#include "modules/security/path_policy.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using L = RepoLanguage;

// Checks the scan from its smallest pieces up: tables of single lines go through extract_symbol
// and import_specifier, and then whole trees on disk go through scan_repo_index_files. The tree
// tests share the ScanTree fixture, which owns a temporary folder and looks up results by path
// relative to it. A scan is not tied to later changes on disk, so a test that adds or removes
// files scans again before its next check.
TEST(RepoScanRules, DeclarationsPerLanguage) {
  struct Case {
    L language;
    const char* line;
    const char* kind;  // nullptr: nothing
    const char* name;
  };
  // The word after the keyword is taken as the name whatever it is, so "class extends Base" is a
  // class called extends and "static mut COUNTER" a static called mut. A name ends at the first
  // character that is not an ASCII letter, a digit or an underscore: "Props$" gives Props, and
  // "été" gives no symbol.
  const Case cases[] = {
      {L::Web, "export default async function Foo() {", "function", "Foo"},
      {L::Web, "export const handler = async () => {", "const", "handler"},
      {L::Web, "function* walk(node) {", "function", "walk"},
      {L::Web, "function * walk(node) {", nullptr, nullptr},
      {L::Web, "export default class extends Base {", "class", "extends"},
      {L::Web, "const { a, b } = obj;", nullptr, nullptr},
      {L::Web, "  export declare interface Props$ {", "interface", "Props"},
      {L::Web, "export\u00a0type\tId = string;", "type", "Id"},  // Unicode white space
      {L::Web, "enum Color { Red }", "enum", "Color"},
      {L::Web, "let count = 0", "let", "count"},
      {L::Web, "var old = 1;", nullptr, nullptr},
      {L::Web, "abstract class Shape {}", nullptr, nullptr},
      {L::Web, "export const$x = 1", nullptr, nullptr},
      {L::Web, "class* Weird", "class", "Weird"},
      {L::Web, "// function commented() {}", nullptr, nullptr},
      {L::Web, "/* class Hidden */", nullptr, nullptr},
      {L::Web, " * function inDocComment() {}", nullptr, nullptr},
      {L::Web, "function été() {}", nullptr, nullptr},
      {L::Web, "function _a1b2$c() {}", "function", "_a1b2"},
      {L::Rust, "pub(crate) async fn run() {", "fn", "run"},
      {L::Rust, "static mut COUNTER: u32 = 0;", "static", "mut"},
      {L::Rust, "pub struct Point {", "struct", "Point"},
      {L::Rust, "pub(in crate::a) unsafe fn raw() {}", "fn", "raw"},
      {L::Rust, "pub(crate fn broken {", nullptr, nullptr},
      {L::Rust, "const fn build() -> u8 { 0 }", "fn", "build"},
      {L::Rust, "pub const LIMIT: usize = 4;", nullptr, nullptr},
      {L::Rust, "publish fn x()", nullptr, nullptr},
      {L::Rust, "#[derive(Debug)]", nullptr, nullptr},
      {L::Rust, "impl Point {", nullptr, nullptr},
      {L::Rust, "pub trait Shape {", "trait", "Shape"},
      {L::Rust, "mod tests {", "mod", "tests"},
      {L::Rust, "pub type Id = u64;", "type", "Id"},
      {L::Rust, "enum E { A }", "enum", "E"},
      {L::Python, "    def __init__(self):", "def", "__init__"},
      {L::Python, "async def fetch(url):", "def", "fetch"},
      {L::Python, "class Model(Base):", "class", "Model"},
      {L::Python, "# def commented(): pass", nullptr, nullptr},
      {L::Python, "#", nullptr, nullptr},
      {L::Go, "func (s *Server) Start() error {", "func", "Start"},
      {L::Go, "func main() {", "func", "main"},
      {L::Go, "type Server struct {", "type", "Server"},
      {L::Go, "type (", nullptr, nullptr},
      {L::Go, "func() {}", nullptr, nullptr},
      {L::Go, "func (broken {", nullptr, nullptr},
      {L::Go, "fun", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto symbol = extract_symbol(c.line, c.language);
    if (!c.kind) {
      // The streamed part runs only when the check fails, which is when symbol holds a value to
      // print.
      EXPECT_FALSE(symbol) << symbol->kind << " " << symbol->name;
      continue;
    }
    // Ends the whole test if there is no symbol, because the next two checks dereference it.
    ASSERT_TRUE(symbol);
    EXPECT_EQ(symbol->kind, c.kind);
    EXPECT_EQ(symbol->name, c.name);
  }
}

TEST(RepoScanRules, BuildingBlocks) {
  // Modifiers go one after another in whatever order the line has them, along with the white space
  // around them. Each must be a whole word: "exported" does not lose its "export".
  EXPECT_EQ(strip_leading_modifiers("  export  default async x", {"export", "default", "async"}), "x");
  EXPECT_EQ(strip_leading_modifiers("exported x", {"export"}), "exported x");
  EXPECT_EQ(strip_leading_modifiers("async export x", {"export", "async"}), "x");
  EXPECT_EQ(leading_identifier("_a9-b"), "_a9");
  EXPECT_EQ(leading_identifier("9a"), "");
  struct Case {
    const char* line;
    std::optional<std::string_view> spec;
  };
  // A specifier needs single or double quotes, so a template string gives none. Comments are not
  // recognised, which is why the commented import still yields ./old. When "from" has no quoted
  // text after it, require is still tried, as the last row shows.
  const Case cases[] = {
      {"import { a } from './a';", "./a"},
      {"} from \"../x\";", "../x"},
      {"  import './side.css';", "./side.css"},
      {"// import { old } from './old';", "./old"},
      {"const x = require( '../req' );", "../req"},
      {"const t = require(`./tpl`);", std::nullopt},
      {"import x from '';", ""},  // empty: no other form is tried
      {"import x from './unclosed", std::nullopt},
      {"import('./lazy')", std::nullopt},
      {"export * from 'react';", "react"},
      {"x from y require('./r')", "./r"},
  };
  // Compared as optionals, so an empty specifier and no specifier are different results.
  for (const auto& c : cases) EXPECT_EQ(import_specifier(c.line), c.spec) << c.line;
  // Only the leading slashes go. A backslash stays, since it can be part of a file name.
  EXPECT_EQ(normalize_index_path("//a\\b/c"), "a\\b/c");
}

// GoogleTest builds a new fixture for each test, so no test sees files written by another.
struct ScanTree : ::testing::Test {
  testing::TempDir dir;
  fs::path root() const { return dir.path(); }
  // An empty argument scans the fixture's own folder. The 42 comes back as generated_at. A failed
  // scan is recorded and an empty RepoScan returned, so a later at() on it throws.
  RepoScan scan(std::string_view at = {}) {
    auto r = scan_repo_index_files(at.empty() ? root().string() : std::string(at), 42);
    EXPECT_TRUE(r) << r.error();
    return r ? std::move(*r) : RepoScan{};
  }
  // The "<missing>" entry tells a file that was not kept from one that was kept but has no
  // resolved imports.
  std::vector<std::string> imports_of(const RepoScan& s, const std::string& rel) {
    auto it = s.files.find(rel);
    return it == s.files.end() ? std::vector<std::string>{{"<missing>"}} : it->second.imports;
  }
};

TEST_F(ScanTree, ImportResolutionDownTheCandidates) {
  using V = std::vector<std::string>;
  // The order is the order of preference: with all eight on disk .ts wins, and each removal lets
  // the next one through.
  const char* suffixes[] = {".ts", ".tsx", ".js", ".jsx", ".mjs", "/index.ts", "/index.tsx", "/index.js"};
  dir.write("src/app/page.ts", "import { u } from '../lib/util';\n");
  // Stays on disk through the loop, so the check after it still has a file with the right stem.
  dir.write("src/lib/util.cjs", "");
  for (const char* s : suffixes) dir.write(std::string("src/lib/util") + s, "");
  for (const char* s : suffixes) {
    EXPECT_EQ(imports_of(scan(), "src/app/page.ts"), V{std::string("src/lib/util") + s});
    fs::remove(root() / (std::string("src/lib/util") + s));
  }
  EXPECT_EQ(imports_of(scan(), "src/app/page.ts"), V{});  // .cjs is never tried

  // From folder a, the first ".." reaches the root and the other two have nothing left to drop, so
  // the first import becomes x.ts. The second leads to b.ts at the root, which does not exist, and
  // is dropped. The third leads back to the file itself and counts.
  dir.write("a/b.ts", "import x from '../../../x';\nimport y from './../b.ts';\nexport * from '../a/b';\n");
  dir.write("x.ts", "");
  // Covers what is left out (packages, aliases, template strings) and what counts: the closing
  // line of an import spread over several lines, a commented import, and a file importing itself.
  // x.ts is named twice but listed once.
  dir.write("main.ts",
            "import './dir';\nimport React from 'react';\nimport a from '@/alias';\nconst t = require(`./x`);\n"
            "import {\n  one,\n} from './x';\n// import old from './old';\nimport again from './x.ts';\n"
            "import self from './main';\n");
  dir.write("dir/index.ts", "");
  dir.write("old.js", "");
  const RepoScan s = scan();
  EXPECT_EQ(imports_of(s, "a/b.ts"), (V{"x.ts", "a/b.ts"}));
  // Imports keep the order in which the file first names them.
  EXPECT_EQ(imports_of(s, "main.ts"), (V{"dir/index.ts", "x.ts", "old.js", "main.ts"}));
  EXPECT_EQ(s.importers.at("x.ts"), (std::set<std::string>{"a/b.ts", "main.ts"}));
  EXPECT_EQ(s.importers.at("a/b.ts"), (std::set<std::string>{"a/b.ts"}));
}

TEST_F(ScanTree, FileLimitsAndSymbolRules) {
  std::string many;
  for (int i = 0; i < 41; ++i) many += "def f" + std::to_string(i) + "():\n    pass\n";
  dir.write("many.py", many);
  dir.write("dup.py",
            "class A:\n    def get(self): pass\nclass B:\n    def get(self): pass\n    def put(self): pass\n");
  dir.write("crlf.rs", "#[derive(Debug)]\r\npub struct S;\r\n\r\npub fn run() {}\r\n");
  dir.write("lf.rs", "#[derive(Debug)]\npub struct S;\n\npub fn run() {}\n");
  std::string imports;
  for (int i = 0; i < 31; ++i) {
    // The targets have to exist, because an import that resolves to no file is dropped and the
    // limit of 30 would not be reached.
    dir.write("t" + std::to_string(i) + ".ts", "");
    imports += "import './t" + std::to_string(i) + "';\n";
  }
  dir.write("imports.ts", imports);
  dir.write("latin.py", "def ok(): pass\n\xff\n");
  const RepoScan s = scan();
  const auto& m = s.files.at("many.py").symbols;
  ASSERT_EQ(m.size(), 40u);
  EXPECT_EQ(m.back().name, "f39");
  EXPECT_EQ(m.back().line, 79u);
  const auto& d = s.files.at("dup.py").symbols;
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[1].name, "get");
  EXPECT_EQ(d[1].line, 2u);
  EXPECT_EQ(d[3].name, "put");
  auto same = [](const RepoSymbol& a, const RepoSymbol& b) {
    return a.name == b.name && a.kind == b.kind && a.line == b.line;
  };
  const auto& crlf = s.files.at("crlf.rs").symbols;
  const auto& lf = s.files.at("lf.rs").symbols;
  ASSERT_EQ(crlf.size(), 2u);
  ASSERT_EQ(lf.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(same(crlf[i], lf[i]));
  EXPECT_EQ(lf[1].line, 4u);
  EXPECT_EQ(s.files.at("imports.ts").imports.size(), 30u);
  EXPECT_FALSE(s.files.contains("latin.py"));  // not UTF-8: skipped
  EXPECT_EQ(s.generated_at, 42u);
  EXPECT_EQ(s.scanned_files, s.files.size());
}

TEST_F(ScanTree, WalkSkipsAndPathForms) {
  // A value means that the policy refuses the path. The file is not written yet, so the path alone
  // decides. This must hold for its absence from the scan to say anything about the policy.
  ASSERT_TRUE(check_path_readable((root() / "config/.env.ts").string()));
  dir.write("src/App.TSX", "export function App() {}\n");
  dir.write("types/index.d.ts", "export type T = 1;\n");
  // One file at the root with a backslash in its name, not a file in folder a.
  dir.write("a\\b.ts", "export const slash = 1;\n");
  dir.write("config/.env.ts", "export const KEY = 1;\n");
  dir.write("build/gen.ts", "");
  dir.write("lib/dist/gen.ts", "");
  dir.write("node_modules/p/index.js", "");
  dir.write(".github/tool.py", "def tool(): pass\n");
  dir.write(".git/hooks/h.py", "");
  dir.write("tools/build", "");
  dir.write("notes.md", "");
  // The text after the spaces is 20 bytes, so the file is exactly 204,800 bytes and is still read
  // to its end. The next file is one byte over and is not kept.
  dir.write("big.ts", std::string(204'800 - 20, ' ') + "\nexport const big=1\n");
  dir.write("bigger.ts", std::string(204'801, ' '));
  dir.write("index.ts", "import './config/.env';\nimport './bigger';\nimport './big';\n");
  std::ofstream(root() / "other.txt") << "x";
  fs::create_directory_symlink(root() / "src", root() / "linked");

  RepoScan s = scan();
  std::set<std::string> paths;
  for (const auto& [p, f] : s.files) paths.insert(p);
  EXPECT_EQ(paths, (std::set<std::string>{"src/App.TSX", "a\\b.ts", ".github/tool.py", "big.ts", "index.ts"}));
  EXPECT_EQ(s.files.at("src/App.TSX").language, RepoLanguage::Web);
  EXPECT_EQ(s.files.at(".github/tool.py").language, RepoLanguage::Python);
  EXPECT_EQ(s.files.at("big.ts").symbols.size(), 1u);
  // bigger.ts is not among the kept files but still resolves as an import target, while the
  // refused config/.env.ts does not.
  EXPECT_EQ(imports_of(s, "index.ts"), (std::vector<std::string>{"bigger.ts", "big.ts"}));
  EXPECT_FALSE(s.truncated);

  // A root written with a trailing "/" walks the same folder.
  RepoScan slashed = scan(root().string() + "/");
  EXPECT_EQ(slashed.files.size(), s.files.size());
  EXPECT_TRUE(slashed.files.contains("src/App.TSX"));

  // A file and a path that does not exist give the same error, with the root as the caller wrote
  // it.
  const std::string file = (root() / "index.ts").string();
  EXPECT_EQ(scan_repo_index_files(file, 0).error(), "workspace root is not a directory: " + file);
  EXPECT_EQ(scan_repo_index_files(file + "x", 0).error(), "workspace root is not a directory: " + file + "x");
}

TEST_F(ScanTree, FileCapMarksTruncatedEvenAtExactlyTheCap) {
  for (int i = 0; i < 1200; ++i) dir.write("f/" + std::to_string(i) + ".go", "");
  RepoScan s = scan();
  EXPECT_EQ(s.files.size(), 1200u);
  // Reaching the cap is enough to set the mark, so truncated does not prove that a file was left
  // out.
  EXPECT_TRUE(s.truncated);
  dir.write("f/extra.go", "");
  dir.write("f/extra2.rs", "");
  s = scan();
  EXPECT_EQ(s.files.size(), 1200u);
  EXPECT_TRUE(s.truncated);
  fs::remove(root() / "f/extra.go");
  fs::remove(root() / "f/extra2.rs");
  // 1,202 files less these three leave 1,199, one under the cap, which clears the mark.
  fs::remove(root() / "f/0.go");
  s = scan();
  EXPECT_EQ(s.files.size(), 1199u);
  EXPECT_FALSE(s.truncated);
}

}  // namespace
}  // namespace torvanel::harness
