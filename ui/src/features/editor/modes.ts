// The editor's syntax modes: one row per language, chosen by file name. The first extension
// is the language id (completion, formatting); starred rows can be picked as a tab's
// language. Every mode is its own chunk, loaded on first use.
import type { Extension } from "@codemirror/state";
import type { StreamParser } from "@codemirror/language";

import { extensionStore, resolveEditorLoader } from "../extensions";

export interface SyntaxMode {
  name: string;
  extensions: readonly string[];
  fileNames?: readonly string[];
  pickable?: boolean;
  // Loads once; every editor of the mode shares the extension.
  load(): Promise<Extension>;
  // The extension once loaded, so that a later editor starts coloured.
  loaded(): Extension | null;
}

const stream = (load: () => Promise<StreamParser<unknown>>) => async (): Promise<Extension> => {
  const [{ StreamLanguage }, parser] = await Promise.all([import("@codemirror/language"), load()]);
  return StreamLanguage.define(parser);
};
const sql = (pick: (m: typeof import("@codemirror/legacy-modes/mode/sql")) => StreamParser<unknown>) =>
  stream(() => import("@codemirror/legacy-modes/mode/sql").then(pick));
const clike = (pick: (m: typeof import("@codemirror/legacy-modes/mode/clike")) => StreamParser<unknown>) =>
  stream(() => import("@codemirror/legacy-modes/mode/clike").then(pick));
const js = (o: { jsx?: boolean; typescript?: boolean }) => () => import("@codemirror/lang-javascript").then((m) => m.javascript(o));
const json = () => import("@codemirror/lang-json").then((m) => m.json());
const shell = stream(() => import("@codemirror/legacy-modes/mode/shell").then((m) => m.shell));

// A loader that runs once and shares its answer; one that failed runs again next time.
export function loadOnce(load: () => Promise<Extension>): Pick<SyntaxMode, "load" | "loaded"> {
  let loading: Promise<Extension> | null = null;
  let ready: Extension | null = null;
  return {
    load: () =>
      (loading ??= load().then(
        (ext) => (ready = ext),
        (e: unknown) => {
          loading = null;
          throw e;
        },
      )),
    loaded: () => ready,
  };
}

const row = (name: string, extensions: string[], load: () => Promise<Extension>, more: Partial<SyntaxMode> = {}): SyntaxMode => ({
  name,
  extensions,
  ...more,
  ...loadOnce(load),
});
const pick = { pickable: true };

export const SYNTAX_MODES: readonly SyntaxMode[] = [
  row("JavaScript", ["js", "cjs", "mjs"], js({}), pick),
  row("TypeScript", ["ts", "cts", "mts"], js({ typescript: true }), pick),
  row("JavaScript React", ["jsx"], js({ jsx: true }), pick),
  row("TypeScript React", ["tsx"], js({ jsx: true, typescript: true }), pick),
  row("Rust", ["rs"], () => import("@codemirror/lang-rust").then((m) => m.rust()), pick),
  row("Go", ["go"], () => import("@codemirror/lang-go").then((m) => m.go()), pick),
  row("Python", ["py"], () => import("@codemirror/lang-python").then((m) => m.python()), pick),
  row("JSON", ["json", "jsonc", "json5"], json, { ...pick, fileNames: [".eslintrc", ".babelrc", ".prettierrc"] }),
  row(
    "SQL",
    ["sql"],
    sql((m) => m.standardSQL),
    pick,
  ),
  row(
    "PostgreSQL",
    ["psql", "pgsql"],
    sql((m) => m.pgSQL),
  ),
  row(
    "MySQL",
    ["mysql"],
    sql((m) => m.mySQL),
  ),
  row(
    "SQLite",
    ["sqlite"],
    sql((m) => m.sqlite),
  ),
  row(
    "MariaDB",
    ["mariadb"],
    sql((m) => m.mariaDB),
  ),
  row(
    "MSSQL",
    ["mssql"],
    sql((m) => m.msSQL),
  ),
  row(
    "PL/SQL",
    ["plsql"],
    sql((m) => m.plSQL),
  ),
  row("Markdown", ["md", "markdown"], () => import("./markdownMode").then((m) => m.markdownMode(SYNTAX_MODES)), pick),
  row("HTML", ["html", "htm", "svelte", "twig"], () => import("@codemirror/lang-html").then((m) => m.html()), pick),
  row("Astro", ["astro"], () => import("@codemirror/lang-html").then((m) => m.html({ selfClosingTags: true }))),
  row("CSS", ["css"], () => import("@codemirror/lang-css").then((m) => m.css()), pick),
  row("Vue", ["vue"], () => import("@codemirror/lang-vue").then((m) => m.vue())),
  row("PHP", ["php"], () => import("@codemirror/lang-php").then((m) => m.php({ plain: true }))),
  row(
    "C",
    ["c", "h"],
    clike((m) => m.c),
    pick,
  ),
  row(
    "C++",
    ["cpp", "cc", "cxx", "hpp", "hxx"],
    clike((m) => m.cpp),
    pick,
  ),
  row(
    "C#",
    ["cs"],
    clike((m) => m.csharp),
    pick,
  ),
  row(
    "Java",
    ["java"],
    clike((m) => m.java),
    pick,
  ),
  row(
    "Kotlin",
    ["kt", "kts"],
    clike((m) => m.kotlin),
    pick,
  ),
  row(
    "Scala",
    ["scala", "sc"],
    clike((m) => m.scala),
  ),
  row(
    "Swift",
    ["swift"],
    stream(() => import("@codemirror/legacy-modes/mode/swift").then((m) => m.swift)),
    pick,
  ),
  row(
    "Ruby",
    ["rb", "rake", "gemspec", "ru"],
    stream(() => import("@codemirror/legacy-modes/mode/ruby").then((m) => m.ruby)),
    {
      ...pick,
      fileNames: ["gemfile", "rakefile", "podfile", "fastfile", "guardfile", "brewfile"],
    },
  ),
  row("Shell", ["sh", "bash", "zsh"], shell, pick),
  row(
    "TOML",
    ["toml"],
    stream(() => import("@codemirror/legacy-modes/mode/toml").then((m) => m.toml)),
    pick,
  ),
  row(
    "YAML",
    ["yaml", "yml"],
    stream(() => import("@codemirror/legacy-modes/mode/yaml").then((m) => m.yaml)),
    {
      ...pick,
      fileNames: ["pubspec.yaml", "pubspec.lock", "analysis_options.yaml"],
    },
  ),
  row(
    "Dockerfile",
    ["dockerfile"],
    stream(() => import("@codemirror/legacy-modes/mode/dockerfile").then((m) => m.dockerFile)),
    {
      fileNames: ["dockerfile", "dockerfile.dev"],
    },
  ),
  row(
    "LaTeX",
    ["tex", "latex", "sty", "cls"],
    stream(() => import("@codemirror/legacy-modes/mode/stex").then((m) => m.stex)),
  ),
  row(
    "Dart",
    ["dart"],
    clike((m) => m.dart),
  ),
  row(
    "Visual Basic",
    ["vb"],
    stream(() => import("@codemirror/legacy-modes/mode/vb").then((m) => m.vb)),
  ),
  row(
    "XML",
    ["xml", "iml", "xsd", "xsl", "xslt", "svg", "plist", "csproj", "props", "targets"],
    stream(() => import("@codemirror/legacy-modes/mode/xml").then((m) => m.xml)),
    pick,
  ),
  row(
    "nginx",
    ["conf", "nginx"],
    stream(() => import("@codemirror/legacy-modes/mode/nginx").then((m) => m.nginx)),
    { fileNames: ["nginx.conf"] },
  ),
  row(
    "CMake",
    ["cmake"],
    stream(() => import("@codemirror/legacy-modes/mode/cmake").then((m) => m.cmake)),
    { fileNames: ["cmakelists.txt"] },
  ),
  row("Dotenv", ["env"], shell, { fileNames: [".env"] }),
  row(
    "Properties",
    ["ini", "cfg", "properties"],
    stream(() => import("@codemirror/legacy-modes/mode/properties").then((m) => m.properties)),
    {
      fileNames: [".editorconfig"],
    },
  ),
  row(
    "Lua",
    ["lua"],
    stream(() => import("@codemirror/legacy-modes/mode/lua").then((m) => m.lua)),
  ),
  row(
    "PowerShell",
    ["ps1", "psm1", "psd1"],
    stream(() => import("@codemirror/legacy-modes/mode/powershell").then((m) => m.powerShell)),
  ),
  row(
    "Perl",
    ["pl", "pm"],
    stream(() => import("@codemirror/legacy-modes/mode/perl").then((m) => m.perl)),
  ),
  row(
    "Groovy",
    ["groovy", "gradle"],
    stream(() => import("@codemirror/legacy-modes/mode/groovy").then((m) => m.groovy)),
  ),
  row(
    "Clojure",
    ["clj", "cljs", "cljc", "edn"],
    stream(() => import("@codemirror/legacy-modes/mode/clojure").then((m) => m.clojure)),
  ),
  row(
    "Haskell",
    ["hs"],
    stream(() => import("@codemirror/legacy-modes/mode/haskell").then((m) => m.haskell)),
  ),
  row(
    "Diff",
    ["diff", "patch"],
    stream(() => import("@codemirror/legacy-modes/mode/diff").then((m) => m.diff)),
  ),
  row(
    "Proto",
    ["proto"],
    stream(() => import("@codemirror/legacy-modes/mode/protobuf").then((m) => m.protobuf)),
  ),
  // Theme files are JSON with a swatch before every colour.
  row("Torvanel Theme", ["torvanel-theme", "kavri-theme"], () =>
    Promise.all([json(), import("./colorSwatches")]).then(([lang, m]) => [lang, m.colorSwatches()]),
  ),
];

const byExtension = new Map<string, SyntaxMode>();
const byFileName = new Map<string, SyntaxMode>();
for (const mode of SYNTAX_MODES) {
  for (const e of mode.extensions) if (!byExtension.has(e)) byExtension.set(e, mode);
  for (const f of mode.fileNames ?? []) byFileName.set(f, mode);
}

// Languages that enabled extensions contribute, one mode per language, kept while its
// contribution stays the same so that its grammar loads once.
const contributedModes = new Map<string, SyntaxMode>();
function contributedMode(extension: string): SyntaxMode | null {
  for (const language of extensionStore.getState().contributions.languages) {
    if (!language.extensions.includes(extension)) continue;
    const key = `${language.id}\n${language.loader}\n${language.extensions.join(",")}`;
    let mode = contributedModes.get(key);
    if (!mode) {
      const load = resolveEditorLoader(language.loader);
      mode = row(language.aliases?.[0] ?? language.id, [...language.extensions], () => load().then((m) => m.extension), pick);
      contributedModes.set(key, mode);
    }
    return mode;
  }
  return null;
}

// The mode of a file: its exact (lower-case) name first, then its longest known extension,
// then a language an extension contributes for its last extension.
export function modeForPath(path: string): SyntaxMode | null {
  const name = (path.replace(/\\/g, "/").split("/").at(-1) ?? "").toLowerCase();
  const exact = byFileName.get(name);
  if (exact) return exact;
  const parts = name.split(".");
  for (let i = 1; i < parts.length; i += 1) {
    const hit = byExtension.get(parts.slice(i).join("."));
    if (hit) return hit;
  }
  const last = parts.length > 1 ? parts.at(-1) : undefined;
  return last ? contributedMode(last) : null;
}

// A tab's chosen language resolves as if the file were named dummy.<extension>.
export const modeFor = (path: string, overrideLanguage?: string | null) => (overrideLanguage ? modeForPath(`dummy.${overrideLanguage}`) : modeForPath(path));

export const languageIdOf = (mode: SyntaxMode | null) => mode?.extensions[0] ?? null;
