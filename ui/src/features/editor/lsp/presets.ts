// The language servers the editor knows, and which one serves a file.
export interface ServerPreset {
  id: string;
  name: string;
  command: string;
  args: string[];
  // file extension → language id
  languages: Record<string, string>;
  rootMarkers: string[];
  initializationOptions?: unknown;
  env?: Record<string, string>;
  maxMemoryMb?: number;
  install?: { command?: string; docsUrl?: string };
}

const TS_LANGS = { ts: "typescript", tsx: "typescriptreact", js: "javascript", jsx: "javascriptreact" };
const TS_ROOTS = ["tsconfig.json", "jsconfig.json", "package.json"];
const CSS_HTML_JSON = "npm install -g vscode-langservers-extracted";
const docs = (docsUrl: string, command?: string) => ({ command, docsUrl });

export const BUILT_IN_PRESETS: readonly ServerPreset[] = [
  {
    id: "tsrs",
    name: "tsrs (Oxc Rust TypeScript)",
    command: "tsrs",
    args: ["--lsp"],
    languages: TS_LANGS,
    rootMarkers: TS_ROOTS,
    install: docs("https://www.npmjs.com/package/tsrs", "npm install -g tsrs"),
  },
  {
    id: "typescript",
    name: "TypeScript",
    command: "typescript-language-server",
    args: ["--stdio"],
    languages: TS_LANGS,
    rootMarkers: TS_ROOTS,
    initializationOptions: { maxTsServerMemory: 3072 },
    install: docs("https://github.com/typescript-language-server/typescript-language-server", "npm install -g typescript-language-server typescript"),
  },
  {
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
    install: docs("https://rust-analyzer.github.io/book/installation.html", "rustup component add rust-analyzer"),
  },
  {
    id: "pyright",
    name: "Python",
    command: "pyright-langserver",
    args: ["--stdio"],
    languages: { py: "python" },
    rootMarkers: ["pyproject.toml", "setup.py", "requirements.txt", "Pipfile"],
    install: docs("https://microsoft.github.io/pyright/", "npm install -g pyright"),
  },
  {
    id: "ruff",
    name: "Ruff",
    command: "ruff",
    args: ["server"],
    languages: { py: "python" },
    rootMarkers: ["pyproject.toml", "ruff.toml", ".ruff.toml", "setup.py", "requirements.txt"],
    install: docs("https://docs.astral.sh/ruff/installation/", "pip install ruff"),
  },
  {
    id: "gopls",
    name: "Go",
    command: "gopls",
    args: [],
    languages: { go: "go" },
    rootMarkers: ["go.mod", "go.work"],
    install: docs("https://go.dev/gopls/", "go install golang.org/x/tools/gopls@latest"),
  },
  {
    id: "clangd",
    name: "C/C++",
    command: "clangd",
    args: [],
    languages: { c: "c", h: "c", cpp: "cpp", hpp: "cpp", cc: "cpp" },
    rootMarkers: ["compile_commands.json", "CMakeLists.txt", "Makefile", ".clangd"],
    install: docs("https://clangd.llvm.org/installation", "sudo apt install clangd"),
  },
  {
    id: "zls",
    name: "Zig",
    command: "zls",
    args: [],
    languages: { zig: "zig" },
    rootMarkers: ["build.zig"],
    install: docs("https://zigtools.org/zls/install/"),
  },
  {
    id: "lua-ls",
    name: "Lua",
    command: "lua-language-server",
    args: [],
    languages: { lua: "lua" },
    rootMarkers: [".luarc.json", ".luarc.jsonc"],
    install: docs("https://luals.github.io/#install"),
  },
  {
    id: "ruby-lsp",
    name: "Ruby",
    command: "ruby-lsp",
    args: [],
    languages: { rb: "ruby" },
    rootMarkers: ["Gemfile"],
    install: docs("https://shopify.github.io/ruby-lsp/", "gem install ruby-lsp"),
  },
  {
    id: "intelephense",
    name: "PHP",
    command: "intelephense",
    args: ["--stdio"],
    languages: { php: "php" },
    rootMarkers: ["composer.json"],
    install: docs("https://intelephense.com/", "npm install -g intelephense"),
  },
  {
    id: "yaml-ls",
    name: "YAML",
    command: "yaml-language-server",
    args: ["--stdio"],
    languages: { yaml: "yaml", yml: "yaml" },
    rootMarkers: [".git"],
    install: docs("https://github.com/redhat-developer/yaml-language-server", "npm install -g yaml-language-server"),
  },
  {
    id: "bash-ls",
    name: "Shell",
    command: "bash-language-server",
    args: ["start"],
    languages: { sh: "shellscript", bash: "shellscript", zsh: "shellscript" },
    rootMarkers: [".git"],
    install: docs("https://github.com/bash-lsp/bash-language-server", "npm install -g bash-language-server"),
  },
  {
    id: "json-ls",
    name: "JSON",
    command: "vscode-json-language-server",
    args: ["--stdio"],
    languages: { json: "json" },
    rootMarkers: [".git"],
    install: docs("https://github.com/hrsh7th/vscode-langservers-extracted", CSS_HTML_JSON),
  },
  {
    id: "css-ls",
    name: "CSS",
    command: "vscode-css-language-server",
    args: ["--stdio"],
    languages: { css: "css", scss: "scss", less: "less" },
    rootMarkers: ["package.json", ".git"],
    install: docs("https://github.com/hrsh7th/vscode-langservers-extracted", CSS_HTML_JSON),
  },
  {
    id: "html-ls",
    name: "HTML",
    command: "vscode-html-language-server",
    args: ["--stdio"],
    languages: { html: "html" },
    rootMarkers: ["package.json", ".git"],
    install: docs("https://github.com/hrsh7th/vscode-langservers-extracted", CSS_HTML_JSON),
  },
  {
    id: "svelte-ls",
    name: "Svelte",
    command: "svelteserver",
    args: ["--stdio"],
    languages: { svelte: "svelte" },
    rootMarkers: ["svelte.config.js", "package.json"],
    install: docs("https://github.com/sveltejs/language-tools", "npm install -g svelte-language-server"),
  },
  {
    id: "vue-ls",
    name: "Vue",
    command: "vue-language-server",
    args: ["--stdio"],
    languages: { vue: "vue" },
    rootMarkers: ["vite.config.ts", "vite.config.js", "package.json"],
    install: docs("https://github.com/vuejs/language-tools", "npm install -g @vue/language-server"),
  },
  {
    id: "sourcekit",
    name: "Swift",
    command: "sourcekit-lsp",
    args: [],
    languages: { swift: "swift" },
    rootMarkers: ["Package.swift"],
    install: docs("https://github.com/swiftlang/sourcekit-lsp"),
  },
];

export type Activation = Record<string, unknown>;

export const extensionOf = (path: string): string => {
  const name = path.split(/[\\/]/).at(-1) ?? "";
  const dot = name.lastIndexOf(".");
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1).toLowerCase() : "";
};

// The preset for a file extension among `presets` (built-in, then contributed, then custom):
// the one marked "enabled", else the first not "dismissed", else the first.
export function choosePreset(presets: readonly ServerPreset[], ext: string, activation: Activation): ServerPreset | null {
  const serving = presets.filter((p) => ext && Object.hasOwn(p.languages, ext));
  return serving.find((p) => activation[p.id] === "enabled") ?? serving.find((p) => activation[p.id] !== "dismissed") ?? serving[0] ?? null;
}

export const languageIdOf = (preset: ServerPreset, ext: string) => preset.languages[ext] ?? ext;

// The user's custom servers, checked field by field; malformed entries are skipped.
export function customPresets(raw: readonly unknown[]): ServerPreset[] {
  const out: ServerPreset[] = [];
  for (const entry of raw) {
    if (!entry || typeof entry !== "object") continue;
    const e = entry as Record<string, unknown>;
    if (typeof e.id !== "string" || !e.id || typeof e.command !== "string" || !e.command) continue;
    const languages = normaliseLanguages(e.languages);
    if (!languages) continue;
    out.push({
      id: e.id,
      name: typeof e.name === "string" && e.name ? e.name : e.id,
      command: e.command,
      args: Array.isArray(e.args) ? e.args.filter((a): a is string => typeof a === "string") : [],
      languages,
      rootMarkers: Array.isArray(e.rootMarkers) ? e.rootMarkers.filter((a): a is string => typeof a === "string") : [],
    });
  }
  return out;
}

// A language map given as an object, or as a list of extensions (each its own language id).
function normaliseLanguages(value: unknown): Record<string, string> | null {
  if (Array.isArray(value)) {
    const map: Record<string, string> = {};
    for (const v of value) if (typeof v === "string" && v) map[v.replace(/^\./, "").toLowerCase()] = v.replace(/^\./, "").toLowerCase();
    return Object.keys(map).length ? map : null;
  }
  if (value && typeof value === "object") {
    const map: Record<string, string> = {};
    for (const [k, v] of Object.entries(value)) if (typeof v === "string") map[k.replace(/^\./, "").toLowerCase()] = v;
    return Object.keys(map).length ? map : null;
  }
  return null;
}

// Crash bookkeeping: a key with 3 crashes within 5 minutes gets no session; the back-off
// before re-acquiring grows with the recent crashes.
export const CRASH_WINDOW_MS = 5 * 60_000;
export const CRASH_LIMIT = 3;
export const recentCrashes = (times: readonly number[], now: number) => times.filter((t) => now - t < CRASH_WINDOW_MS);
export const isBlocked = (times: readonly number[], now: number) => recentCrashes(times, now).length >= CRASH_LIMIT;
export const backoffMs = (recent: number) => [2000, 10_000, 30_000][Math.min(Math.max(recent, 1), 3) - 1];

export const sessionKey = (presetId: string, root: string) => `${presetId}\u0000${root}`;
export const MAX_SESSIONS_PER_PRESET = 4;
