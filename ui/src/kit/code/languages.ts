// Fence language tags: the highlighting language a tag names, and the shell a command block
// is written for. Pure rules, no DOM.

// Languages with a full parser (a Lezer grammar).
export const PARSER_LANGUAGES = ["js", "jsx", "ts", "tsx", "rust", "go", "python", "json", "html", "css", "markdown", "php"] as const;
// Languages read line by line by a stream tokeniser.
export const STREAM_LANGUAGES = [
  "c",
  "cpp",
  "java",
  "csharp",
  "kotlin",
  "scala",
  "objectivec",
  "dart",
  "yaml",
  "toml",
  "ruby",
  "swift",
  "lua",
  "haskell",
  "perl",
  "r",
  "dockerfile",
  "nginx",
  "diff",
] as const;

export type ParserLanguage = (typeof PARSER_LANGUAGES)[number];
export type StreamLanguage = (typeof STREAM_LANGUAGES)[number];
export type HighlightLanguage = { family: "parser"; name: ParserLanguage } | { family: "stream"; name: StreamLanguage };

const ALIASES: Record<string, string> = {
  javascript: "js",
  mjs: "js",
  cjs: "js",
  typescript: "ts",
  rs: "rust",
  py: "python",
  md: "markdown",
  htm: "html",
  "c++": "cpp",
  cxx: "cpp",
  cc: "cpp",
  hpp: "cpp",
  hxx: "cpp",
  h: "c",
  "c#": "csharp",
  cs: "csharp",
  kt: "kotlin",
  kts: "kotlin",
  "objective-c": "objectivec",
  objc: "objectivec",
  m: "objectivec",
  yml: "yaml",
  rb: "ruby",
  rake: "ruby",
  gemspec: "ruby",
  ru: "ruby",
  pl: "perl",
  hs: "haskell",
  docker: "dockerfile",
  conf: "nginx",
  patch: "diff",
};

const parserSet = new Set<string>(PARSER_LANGUAGES);
const streamSet = new Set<string>(STREAM_LANGUAGES);

// The highlighting language of a fence tag, or null for a tag that is shown plain.
export function resolveLanguage(tag: string | null | undefined): HighlightLanguage | null {
  const lower = (tag ?? "").trim().toLowerCase();
  const name = ALIASES[lower] ?? lower;
  if (parserSet.has(name)) return { family: "parser", name: name as ParserLanguage };
  if (streamSet.has(name)) return { family: "stream", name: name as StreamLanguage };
  return null;
}

const SHELLS: Record<string, string> = {
  bash: "bash",
  sh: "bash",
  zsh: "bash",
  shell: "bash",
  console: "bash",
  shellscript: "bash",
  pwsh: "powershell",
  ps1: "powershell",
  ps: "powershell",
  powershell: "powershell",
  bat: "cmd",
  batch: "cmd",
  cmd: "cmd",
};

// The label a block shows: shells folded to bash, powershell or cmd; no tag reads "text".
export function normaliseBlockLanguage(tag: string | null | undefined): string {
  const lower = (tag ?? "").trim().toLowerCase();
  if (!lower) return "text";
  return SHELLS[lower] ?? lower;
}

const PROMPTS: Record<string, string> = { bash: "$", powershell: "PS>", cmd: ">" };

// The prompt glyph of a shell-command block, or null for any other block.
export function shellPrompt(normalised: string): string | null {
  return PROMPTS[normalised] ?? null;
}

// Stream-mode style names to the classes the parser highlighter also uses, so one stylesheet
// colours both families.
const STYLE_CLASSES: Record<string, string> = {
  variable: "tok-variableName",
  "variable-2": "tok-variableName",
  def: "tok-definition tok-variableName",
  property: "tok-propertyName",
  type: "tok-typeName",
  builtin: "tok-name",
  atom: "tok-atom",
  tag: "tok-tagName",
  attribute: "tok-attributeName",
  meta: "tok-meta",
  qualifier: "tok-modifier",
  operator: "tok-operator",
  bracket: "tok-bracket",
  punctuation: "tok-punctuation",
  header: "tok-heading",
  link: "tok-link",
  string: "tok-string",
  "string-2": "tok-string",
  comment: "tok-comment",
  number: "tok-number",
  keyword: "tok-keyword",
};

// The classes of a stream-mode style (several names separated by spaces each map; a trailing
// "-<number>" of a name is dropped first).
export function streamStyleClasses(style: string | null | undefined): string {
  if (!style) return "";
  const out: string[] = [];
  for (const raw of style.split(/\s+/)) {
    if (!raw) continue;
    const name = raw.replace(/-\d+$/, "");
    out.push(STYLE_CLASSES[raw] ?? STYLE_CLASSES[name] ?? `tok-${name}`);
  }
  return out.join(" ");
}

// A titled block's title from a fence's info string after the language: `title=` at its start
// or after white space, then a double-quoted, single-quoted or bare value; blank is none.
export function fenceTitle(meta: string | null | undefined): string | null {
  if (!meta) return null;
  const m = /(?:^|\s)title=(?:"([^"]*)"|'([^']*)'|(\S*))/.exec(meta);
  if (!m) return null;
  const title = (m[1] ?? m[2] ?? m[3] ?? "").trim();
  return title || null;
}
