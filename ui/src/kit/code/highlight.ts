// Highlighting for code blocks: the parser languages walk their Lezer tree with the class
// highlighter (`tok-*` classes); the stream languages are read line by line by their
// tokeniser. Every language is its own chunk, loaded on first use and cached for the page.
import type { StreamParser } from "@codemirror/language";
import type { Parser } from "@lezer/common";

import { boundMarkdown } from "../markdown/limits";
import { recentCache } from "../recentCache";
import { type HighlightLanguage, type ParserLanguage, type StreamLanguage, streamStyleClasses } from "./languages";

export type Token = { text: string; cls: string } | "\n";

type Loader<T> = () => Promise<T>;

const parserLoaders: Record<ParserLanguage, Loader<Parser>> = {
  js: () => import("@codemirror/lang-javascript").then((m) => m.javascript().language.parser),
  jsx: () => import("@codemirror/lang-javascript").then((m) => m.javascript({ jsx: true }).language.parser),
  ts: () => import("@codemirror/lang-javascript").then((m) => m.javascript({ typescript: true }).language.parser),
  tsx: () => import("@codemirror/lang-javascript").then((m) => m.javascript({ jsx: true, typescript: true }).language.parser),
  rust: () => import("@codemirror/lang-rust").then((m) => m.rust().language.parser),
  go: () => import("@codemirror/lang-go").then((m) => m.go().language.parser),
  python: () => import("@codemirror/lang-python").then((m) => m.python().language.parser),
  json: () => import("@codemirror/lang-json").then((m) => m.json().language.parser),
  html: () => import("@codemirror/lang-html").then((m) => m.html().language.parser),
  css: () => import("@codemirror/lang-css").then((m) => m.css().language.parser),
  markdown: () => import("@codemirror/lang-markdown").then((m) => m.markdown().language.parser),
  php: () => import("@codemirror/lang-php").then((m) => m.php().language.parser),
};

const streamLoaders: Record<StreamLanguage, Loader<StreamParser<unknown>>> = {
  c: () => import("@codemirror/legacy-modes/mode/clike").then((m) => m.c),
  cpp: () => import("@codemirror/legacy-modes/mode/clike").then((m) => m.cpp),
  java: () => import("@codemirror/legacy-modes/mode/clike").then((m) => m.java),
  csharp: () => import("@codemirror/legacy-modes/mode/clike").then((m) => m.csharp),
  kotlin: () => import("@codemirror/legacy-modes/mode/clike").then((m) => m.kotlin),
  scala: () => import("@codemirror/legacy-modes/mode/clike").then((m) => m.scala),
  objectivec: () => import("@codemirror/legacy-modes/mode/clike").then((m) => m.objectiveC),
  dart: () => import("@codemirror/legacy-modes/mode/clike").then((m) => m.dart),
  yaml: () => import("@codemirror/legacy-modes/mode/yaml").then((m) => m.yaml),
  toml: () => import("@codemirror/legacy-modes/mode/toml").then((m) => m.toml),
  ruby: () => import("@codemirror/legacy-modes/mode/ruby").then((m) => m.ruby),
  swift: () => import("@codemirror/legacy-modes/mode/swift").then((m) => m.swift),
  lua: () => import("@codemirror/legacy-modes/mode/lua").then((m) => m.lua),
  haskell: () => import("@codemirror/legacy-modes/mode/haskell").then((m) => m.haskell),
  perl: () => import("@codemirror/legacy-modes/mode/perl").then((m) => m.perl),
  r: () => import("@codemirror/legacy-modes/mode/r").then((m) => m.r),
  dockerfile: () => import("@codemirror/legacy-modes/mode/dockerfile").then((m) => m.dockerFile),
  nginx: () => import("@codemirror/legacy-modes/mode/nginx").then((m) => m.nginx),
  diff: () => import("@codemirror/legacy-modes/mode/diff").then((m) => m.diff),
};

// One cache per family; a load that failed is forgotten so a later block may try again.
const parserCache = new Map<string, Promise<Parser>>();
const streamCache = new Map<string, Promise<StreamParser<unknown>>>();

function cached<T>(cache: Map<string, Promise<T>>, key: string, load: Loader<T>): Promise<T> {
  let hit = cache.get(key);
  if (!hit) {
    hit = load();
    cache.set(key, hit);
    hit.catch(() => cache.delete(key));
  }
  return hit;
}

// Test seam: replaces a language's loader (a chunk that fails to load, a tokeniser that throws).
export function overrideLoaderForTest(language: HighlightLanguage, load: Loader<unknown>): void {
  recentTokens.clear();
  if (language.family === "parser") {
    parserCache.delete(language.name);
    void cached(parserCache, language.name, load as Loader<Parser>).catch(() => {});
  } else {
    streamCache.delete(language.name);
    void cached(streamCache, language.name, load as Loader<StreamParser<unknown>>).catch(() => {});
  }
}

// The tokens of recent blocks: a block drawn again (a row scrolled back into view) is drawn
// highlighted at once, not plain first and again when the tokens come back.
const TOKENS_KEPT = 256;
const recentTokens = recentCache<string, Token[]>(TOKENS_KEPT);
const tokensKey = (text: string, language: HighlightLanguage) => `${language.family}:${language.name}\n${text}`;

// How much of a block is highlighted: the parsers' time and the spans grow with the text (and a
// Markdown parse with its nesting), so past this the block is plain text.
export const MAX_HIGHLIGHT_CHARS = 40_000;

// The length of the block's start that is highlighted, ending at a line end; the text after it
// is drawn plain.
export function highlightedLength(text: string, language: HighlightLanguage): number {
  let end = text.length;
  if (language.name === "markdown") end = boundMarkdown(text).markdown.length;
  if (end <= MAX_HIGHLIGHT_CHARS) return end;
  const lineEnd = text.lastIndexOf("\n", MAX_HIGHLIGHT_CHARS);
  return lineEnd > 0 ? lineEnd : MAX_HIGHLIGHT_CHARS;
}

export function knownTokens(text: string, language: HighlightLanguage): Token[] | undefined {
  return recentTokens.get(tokensKey(text, language));
}

export async function highlightTokens(text: string, language: HighlightLanguage): Promise<Token[]> {
  const key = tokensKey(text, language);
  const known = recentTokens.get(key);
  if (known) return known;
  const tokens = await tokensOf(text, language);
  recentTokens.set(key, tokens);
  return tokens;
}

async function tokensOf(text: string, language: HighlightLanguage): Promise<Token[]> {
  if (language.family === "parser") {
    const parser = await cached(parserCache, language.name, parserLoaders[language.name]);
    const { highlightCode, classHighlighter } = await import("@lezer/highlight");
    const out: Token[] = [];
    highlightCode(
      text,
      parser.parse(text),
      classHighlighter,
      (piece, cls) => out.push({ text: piece, cls }),
      () => out.push("\n"),
    );
    return out;
  }
  const mode = await cached(streamCache, language.name, streamLoaders[language.name]);
  const { StringStream } = await import("@codemirror/language");
  return tokenizeStream(text, mode, StringStream);
}

type StreamCtor = new (line: string, tabSize: number, indentUnit: number) => InstanceType<typeof import("@codemirror/language").StringStream>;

// Reads every line through the mode; a token call that throws or does not advance leaves its
// text unstyled, so a broken tokeniser can never lose text or loop.
export function tokenizeStream(text: string, mode: StreamParser<unknown>, Stream: StreamCtor): Token[] {
  const out: Token[] = [];
  const state = mode.startState ? mode.startState(2) : {};
  const lines = text.split("\n");
  lines.forEach((line, index) => {
    if (index > 0) out.push("\n");
    if (line === "") {
      try {
        mode.blankLine?.(state, 2);
      } catch {
        // a blank-line hook that throws changes nothing
      }
      return;
    }
    const stream = new Stream(line, 2, 2);
    while (!stream.eol()) {
      const start = stream.pos;
      let style: string | null = null;
      try {
        style = mode.token(stream, state);
      } catch {
        style = null;
        if (stream.pos <= start) stream.pos = start;
      }
      if (stream.pos <= start) stream.pos = start + 1;
      const piece = line.slice(start, stream.pos);
      if (piece) out.push({ text: piece, cls: streamStyleClasses(style) });
      stream.start = stream.pos;
    }
  });
  return out;
}
