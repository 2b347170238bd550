// Syntax-mode loaders named by language contributions. Only names of the form
// "codemirror:<name>" resolve, and only to grammars bundled with the page: a manifest read
// from an extension's folder can never make the page import code it names itself.
import type { Language, LanguageSupport, StreamParser } from "@codemirror/language";

export type SyntaxMode = LanguageSupport | Language;
export type EditorLoader = () => Promise<SyntaxMode>;

const PREFIX = "codemirror:";

const javascript = (options: { jsx?: boolean; typescript?: boolean }) => () => import("@codemirror/lang-javascript").then((m) => m.javascript(options));

const grammars: Record<string, EditorLoader> = {
  "lang-javascript": javascript({}),
  "lang-javascript:typescript": javascript({ typescript: true }),
  "lang-javascript:jsx": javascript({ jsx: true }),
  "lang-javascript:jsx+typescript": javascript({ jsx: true, typescript: true }),
  "lang-rust": () => import("@codemirror/lang-rust").then((m) => m.rust()),
  "lang-go": () => import("@codemirror/lang-go").then((m) => m.go()),
  "lang-python": () => import("@codemirror/lang-python").then((m) => m.python()),
  "lang-json": () => import("@codemirror/lang-json").then((m) => m.json()),
  "lang-html": () => import("@codemirror/lang-html").then((m) => m.html()),
  "lang-css": () => import("@codemirror/lang-css").then((m) => m.css()),
  // Vue templates are HTML with script and style blocks; the HTML grammar reads them.
  "lang-vue": () => import("@codemirror/lang-html").then((m) => m.html()),
  "lang-php": () => import("@codemirror/lang-php").then((m) => m.php()),
  "lang-markdown": () => import("@codemirror/lang-markdown").then((m) => m.markdown()),
};

const stream = (load: () => Promise<StreamParser<unknown>>) => async () => {
  const [{ StreamLanguage }, parser] = await Promise.all([import("@codemirror/language"), load()]);
  return StreamLanguage.define(parser);
};

const clike = (pick: (m: typeof import("@codemirror/legacy-modes/mode/clike")) => StreamParser<unknown>) =>
  stream(() => import("@codemirror/legacy-modes/mode/clike").then(pick));

const legacy: Record<string, EditorLoader> = {
  "legacy:sql": stream(() => import("@codemirror/legacy-modes/mode/sql").then((m) => m.standardSQL)),
  "legacy:clike:scala": clike((m) => m.scala),
  "legacy:clike:java": clike((m) => m.java),
  "legacy:clike:kotlin": clike((m) => m.kotlin),
  "legacy:clike:cpp": clike((m) => m.cpp),
  "legacy:clike:c": clike((m) => m.c),
  "legacy:clike:csharp": clike((m) => m.csharp),
  "legacy:swift": stream(() => import("@codemirror/legacy-modes/mode/swift").then((m) => m.swift)),
  "legacy:shell": stream(() => import("@codemirror/legacy-modes/mode/shell").then((m) => m.shell)),
  "legacy:dockerfile": stream(() => import("@codemirror/legacy-modes/mode/dockerfile").then((m) => m.dockerFile)),
  "legacy:stex": stream(() => import("@codemirror/legacy-modes/mode/stex").then((m) => m.stex)),
  "legacy:protobuf": stream(() => import("@codemirror/legacy-modes/mode/protobuf").then((m) => m.protobuf)),
  "legacy:clojure": stream(() => import("@codemirror/legacy-modes/mode/clojure").then((m) => m.clojure)),
  "legacy:erlang": stream(() => import("@codemirror/legacy-modes/mode/erlang").then((m) => m.erlang)),
  "legacy:haskell": stream(() => import("@codemirror/legacy-modes/mode/haskell").then((m) => m.haskell)),
  "legacy:r": stream(() => import("@codemirror/legacy-modes/mode/r").then((m) => m.r)),
  "legacy:groovy": stream(() => import("@codemirror/legacy-modes/mode/groovy").then((m) => m.groovy)),
  "legacy:xml": stream(() => import("@codemirror/legacy-modes/mode/xml").then((m) => m.xml)),
};

const known = new Map<string, EditorLoader>([...Object.entries(grammars), ...Object.entries(legacy)]);

// Every loader loads its chunk only when first called. A name outside the bundled list,
// including any text without the "codemirror:" prefix, gives a loader that fails.
export function resolveEditorLoader(loader: string): EditorLoader {
  const name = loader.startsWith(PREFIX) ? loader.slice(PREFIX.length) : loader;
  const load = loader.startsWith(PREFIX) ? known.get(name) : undefined;
  return load ?? (() => Promise.reject(new Error(`Unknown codemirror loader: ${name}`)));
}
