// The extensions that ship with the program (language packs, one language server, two
// formatters) and the further entries known by id that a user may install.
import type { ExtensionManifest, LspServerContribution } from "./manifest";

const ENGINES = { torvanel: "*" };

type Pack = [id: string, name: string, extensions: string[], loader: string, aliases?: string[]];

const PACKS: Pack[] = [
  ["javascript", "JavaScript", ["js", "cjs", "mjs"], "lang-javascript"],
  ["typescript", "TypeScript", ["ts", "cts", "mts"], "lang-javascript:typescript"],
  ["jsx", "JSX", ["jsx"], "lang-javascript:jsx"],
  ["tsx", "TSX", ["tsx"], "lang-javascript:jsx+typescript"],
  ["rust", "Rust", ["rs"], "lang-rust"],
  ["go", "Go", ["go"], "lang-go"],
  ["python", "Python", ["py"], "lang-python"],
  ["json", "JSON", ["json", "jsonc", "json5"], "lang-json", ["JSON", "JSONC"]],
  ["sql", "SQL", ["sql"], "legacy:sql"],
  ["html", "HTML", ["html", "htm", "svelte", "twig"], "lang-html"],
  ["css", "CSS", ["css", "scss"], "lang-css"],
  ["vue", "Vue", ["vue"], "lang-vue"],
  ["php", "PHP", ["php"], "lang-php"],
  ["c", "C", ["c", "h"], "legacy:clike:c"],
  ["cpp", "C++", ["cpp", "cc", "cxx", "hpp", "hxx"], "legacy:clike:cpp", ["C++"]],
  ["csharp", "C#", ["cs"], "legacy:clike:csharp", ["C#"]],
  ["java", "Java", ["java"], "legacy:clike:java"],
  ["ruby", "Ruby", ["rb", "rake", "gemspec", "ru"], "lang-ruby"],
  ["shell", "Shell", ["sh", "bash", "zsh"], "legacy:shell"],
  ["toml", "TOML", ["toml"], "lang-toml"],
  ["yaml", "YAML", ["yaml", "yml"], "lang-yaml"],
  ["markdown", "Markdown", ["md", "markdown", "mdx"], "lang-markdown"],
  ["xml", "XML", ["xml", "svg", "xhtml"], "legacy:xml"],
  ["dockerfile", "Dockerfile", ["dockerfile"], "legacy:dockerfile"],
];

function languagePack([id, name, extensions, loader, aliases]: Pack): ExtensionManifest {
  return {
    id: `torvanel.lang.${id}`,
    name: `${name} Language Pack`,
    version: "1.0.0",
    description: `Syntax highlighting for ${name}`,
    author: "Torvanel",
    engines: ENGINES,
    categories: ["language"],
    contributes: { languages: [{ id, extensions, ...(aliases ? { aliases } : {}), loader: `codemirror:${loader}` }] },
  };
}

const TS_LANGUAGES = { ts: "typescript", tsx: "typescriptreact", js: "javascript", jsx: "javascriptreact" };
const TS_ROOT_MARKERS = ["tsconfig.json", "jsconfig.json", "package.json"];

export const builtinExtensions: readonly ExtensionManifest[] = [
  ...PACKS.map(languagePack),
  {
    id: "torvanel.lsp.typescript",
    name: "TypeScript LSP",
    version: "1.0.0",
    engines: ENGINES,
    categories: ["lsp"],
    contributes: {
      lspServers: [
        {
          id: "typescript",
          name: "TypeScript",
          command: "typescript-language-server",
          args: ["--stdio"],
          languages: TS_LANGUAGES,
          rootMarkers: TS_ROOT_MARKERS,
          initializationOptions: { maxTsServerMemory: 3072 },
          install: {
            command: "npm install -g typescript-language-server typescript",
            docsUrl: "https://github.com/typescript-language-server/typescript-language-server",
          },
        },
      ],
    },
  },
  {
    id: "torvanel.formatter.prettier",
    name: "Prettier",
    version: "1.0.0",
    engines: ENGINES,
    categories: ["formatter"],
    contributes: {
      formatters: [{ id: "prettier", command: "prettier --write", languages: ["js", "jsx", "ts", "tsx", "json", "css", "html", "vue", "md", "yaml"] }],
    },
  },
  {
    id: "torvanel.formatter.biome",
    name: "Biome",
    version: "1.0.0",
    engines: ENGINES,
    categories: ["formatter"],
    contributes: { formatters: [{ id: "biome", command: "biome format --write", languages: ["js", "jsx", "ts", "tsx", "json", "css"] }] },
  },
];

function optionalServer(id: string, name: string, description: string, server: LspServerContribution): ExtensionManifest {
  return { id, name, version: "1.0.0", description, author: "Torvanel", engines: ENGINES, categories: ["lsp"], contributes: { lspServers: [server] } };
}

function optionalFormatter(id: string, name: string, description: string, command: string, language: string): ExtensionManifest {
  const formatter = { id: id.slice("torvanel.formatter.".length), command, languages: [language] };
  return { id, name, version: "1.0.0", description, author: "Torvanel", engines: ENGINES, categories: ["formatter"], contributes: { formatters: [formatter] } };
}

export const optionalExtensions: readonly ExtensionManifest[] = [
  optionalServer(
    "torvanel.lsp.tsrs",
    "tsrs (Oxc Rust TypeScript)",
    "High-performance Rust port of the TypeScript type checker by Oxc (up to 8x faster, 70% less memory)",
    {
      id: "tsrs",
      name: "tsrs (Oxc TypeScript Checker)",
      command: "tsrs",
      args: ["--lsp"],
      languages: TS_LANGUAGES,
      rootMarkers: TS_ROOT_MARKERS,
      install: { command: "cargo install --git https://github.com/oxc-project/tsrs || npm install -g tsrs", docsUrl: "https://github.com/oxc-project/tsrs" },
    },
  ),
  optionalServer("torvanel.lsp.rust", "Rust Analyzer", "Code intelligence for Rust (autocomplete, go-to-definition, diagnostics)", {
    id: "rust-analyzer",
    name: "Rust",
    command: "rust-analyzer",
    args: [],
    languages: { rs: "rust" },
    rootMarkers: ["Cargo.toml"],
    initializationOptions: {
      cachePriming: { enable: false },
      lru: { capacity: 32 },
      checkOnSave: false,
      procMacro: { enable: false },
      cargo: { buildScripts: { enable: false } },
      diagnostics: { disabled: ["unresolved-proc-macro", "unresolved-macro-call"] },
    },
    env: { CARGO_BUILD_JOBS: "2" },
    maxMemoryMb: 3072,
    install: { command: "rustup component add rust-analyzer", docsUrl: "https://rust-analyzer.github.io" },
  }),
  optionalServer("torvanel.lsp.python", "Pyright (Python)", "Code intelligence for Python (autocomplete, go-to-definition, type checking)", {
    id: "pyright",
    name: "Python",
    command: "pyright-langserver",
    args: ["--stdio"],
    languages: { py: "python" },
    rootMarkers: ["pyproject.toml", "setup.py", "requirements.txt", "Pipfile"],
    install: { command: "npm install -g pyright", docsUrl: "https://github.com/microsoft/pyright" },
  }),
  optionalServer("torvanel.lsp.go", "gopls (Go)", "Code intelligence for Go (autocomplete, go-to-definition, refactoring)", {
    id: "gopls",
    name: "Go",
    command: "gopls",
    args: [],
    languages: { go: "go" },
    rootMarkers: ["go.mod", "go.work"],
    install: { command: "go install golang.org/x/tools/gopls@latest", docsUrl: "https://pkg.go.dev/golang.org/x/tools/gopls" },
  }),
  optionalServer("torvanel.lsp.clangd", "clangd (C/C++)", "Code intelligence for C and C++ (autocomplete, go-to-definition, diagnostics)", {
    id: "clangd",
    name: "C/C++",
    command: "clangd",
    args: [],
    languages: { c: "c", h: "c", cpp: "cpp", hpp: "cpp", cc: "cpp" },
    rootMarkers: ["compile_commands.json", "CMakeLists.txt", "Makefile", ".clangd"],
    install: { command: "brew install llvm", docsUrl: "https://clangd.llvm.org" },
  }),
  optionalServer("torvanel.lsp.lua", "Lua Language Server", "Code intelligence for Lua (autocomplete, go-to-definition, diagnostics)", {
    id: "lua-ls",
    name: "Lua",
    command: "lua-language-server",
    args: [],
    languages: { lua: "lua" },
    rootMarkers: [".luarc.json", ".luarc.jsonc", ".luacheckrc"],
    install: { command: "brew install lua-language-server", docsUrl: "https://luals.github.io" },
  }),
  optionalFormatter("torvanel.formatter.rustfmt", "rustfmt", "Official Rust formatter", "rustfmt", "rust"),
  optionalFormatter("torvanel.formatter.gofmt", "gofmt", "Official Go formatter", "gofmt -w", "go"),
  optionalFormatter("torvanel.formatter.black", "Black", "Popular Python formatter", "black --quiet", "python"),
];

export const extensionCatalogue: readonly ExtensionManifest[] = [...builtinExtensions, ...optionalExtensions];

export function catalogueEntry(id: string): ExtensionManifest | undefined {
  return extensionCatalogue.find((manifest) => manifest.id === id);
}
