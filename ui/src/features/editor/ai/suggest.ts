// Fill-in-the-middle completion rules: the prompt, when a request may fire, the clean-up that
// makes a model's answer fit the cursor, and the per-editor cache. Pure, no model, no DOM.

export const PREFIX_CHARS = 4000;
export const SUFFIX_CHARS = 2000;
export const TYPING_DELAY_MS = 350;
export const CHAIN_DELAY_MS = 80;
export const CACHE_SIZE = 32;

export type IndentInfo = { kind: "tabs" } | { kind: "spaces"; width: number };

export const SYSTEM_PROMPT = [
  "You perform fill-in-the-middle code completion.",
  "You receive PREFIX (code before the cursor) and SUFFIX (code after the cursor). Your output is inserted EXACTLY at the cursor position. PREFIX + your_output + SUFFIX must form valid, syntactically-correct code.",
  "Output the next chunk of code you can predict with high confidence. Stop when the next decision becomes genuinely ambiguous. A good chunk is usually:",
  "- The remaining characters of a partially-typed token, OR",
  "- A full line (statement, signature, expression), OR",
  "- A short block (2–6 lines) when its closing delimiter is already in SUFFIX.",
  "Hard rules:",
  "1. NEVER repeat any text already present in PREFIX or SUFFIX.",
  "2. NEVER write code that belongs after SUFFIX.",
  '3. Indentation is critical: use EXACTLY the file\'s indent unit (given as "Indent:" metadata) for every new line. Never substitute tabs for spaces or a different space width. Continuation lines must align with the surrounding PREFIX lines.',
  "4. Match quoting and naming conventions exactly.",
  "5. Output empty string when no confident completion exists — never guess.",
  '6. Output format: raw insertion text only. No markdown fences. No commentary. No "Here is".',
  "Examples:",
  "PREFIX: #[cfg(te\nSUFFIX: )]\nOUTPUT: st",
  "PREFIX: fn binary_search(\nSUFFIX: \nOUTPUT: arr: &[i32], target: i32) -> Option<usize> {",
  "PREFIX: for (let i = 0; i < n; \nSUFFIX: ) {\nOUTPUT: i++",
  "PREFIX: const add = (a, b) => \nSUFFIX: ;\nOUTPUT: a + b",
  "PREFIX: const res = await fetch(url);\\n\nSUFFIX: \nOUTPUT: return res.json();",
].join("\n");

export function userPrompt(o: { path?: string | null; language?: string | null; indent?: IndentInfo | null; prefix: string; suffix: string }): string {
  const head: string[] = [];
  if (o.path) head.push(`File: ${o.path}`);
  if (o.language) head.push(`Language: ${o.language}`);
  if (o.indent) head.push(o.indent.kind === "tabs" ? "Indent: tabs" : `Indent: ${o.indent.width} spaces`);
  const lines = head.length ? [...head, ""] : [];
  lines.push("PREFIX:", "<<<", o.prefix, ">>>", "", "SUFFIX:", "<<<", o.suffix, ">>>", "", "Output the text to insert at the cursor.");
  return lines.join("\n");
}

const WORD = /[A-Za-z0-9_$]/;

// Whether an automatic request may fire at the cursor (an explicit one skips this).
export function mayFire(doc: string, cursor: number): boolean {
  if (doc.length === 0) return false;
  const next = doc[cursor];
  if (next !== undefined && WORD.test(next)) return false;
  const before = doc.slice(Math.max(0, cursor - 200), cursor);
  return before.replace(/\s/g, "").length >= 2;
}

export const cacheKey = (language: string | null, prefix: string, suffix: string) => `${language ?? ""}${prefix.slice(-512)} ${suffix.slice(0, 128)}`;

// Least recently used first out.
export class SuggestionCache {
  private map = new Map<string, string>();
  constructor(private size = CACHE_SIZE) {}
  get(key: string): string | undefined {
    const hit = this.map.get(key);
    if (hit !== undefined) {
      this.map.delete(key);
      this.map.set(key, hit);
    }
    return hit;
  }
  set(key: string, value: string): void {
    this.map.delete(key);
    this.map.set(key, value);
    while (this.map.size > this.size) this.map.delete(this.map.keys().next().value as string);
  }
  has(key: string): boolean {
    return this.map.has(key);
  }
}

export function cleanAnswer(text: string): string {
  let out = text;
  const fence = /^\s*```[^\n]*\n([\s\S]*?)\n?```\s*$/.exec(out);
  if (fence) out = fence[1]!;
  return out.replace(/^<\|cursor\|>/, "");
}

const collapse = (s: string) => s.replace(/\s+/g, " ").trim();

// Makes a model's answer fit between `prefix` and `suffix`.
export function postProcess(answer: string, prefix: string, suffix: string, indent: IndentInfo): string {
  let out = cleanAnswer(answer);
  // Overlap with the word being typed.
  const word = /[A-Za-z0-9_$]+$/.exec(prefix)?.[0] ?? "";
  for (let n = Math.min(word.length, out.length); n > 0; n -= 1)
    if (out.startsWith(word.slice(-n))) {
      out = out.slice(n);
      break;
    }
  out = out.split("\n").slice(0, 6).join("\n");
  // Overlap with what follows the cursor.
  for (let n = Math.min(out.length, suffix.length); n > 0; n -= 1)
    if (out.endsWith(suffix.slice(0, n))) {
      out = out.slice(0, -n);
      break;
    }
  const line = prefix.slice(prefix.lastIndexOf("\n") + 1);
  if (line && /^\s*$/.test(line) && out.startsWith(line)) out = out.slice(line.length);
  if (line && out.replace(/^\s+/, "") === line.replace(/^\s+/, "")) return "";
  out = out.replace(/\s+$/, "");
  const flat = collapse(out);
  if (flat.length >= 24 && collapse(prefix.slice(-2400)).includes(flat)) return "";
  if (!out.startsWith("\n")) {
    if (/(?:[{[(]|=>) *$/.test(line) && (out.includes("\n") || /^\s/.test(out))) out = `\n${out}`;
    else if (/; *$/.test(line) && (out.includes("\n") || /^[}\])]/.test(out))) out = `\n${out}`;
  }
  const restOfLine = suffix.slice(0, suffix.indexOf("\n") === -1 ? suffix.length : suffix.indexOf("\n"));
  if (out.includes("\n") && !/^[\s)\]};,]*$/.test(restOfLine)) {
    const first = out.startsWith("\n") ? "" : out.split("\n")[0]!;
    out = first.replace(/\s+$/, "");
  }
  out = fitIndent(out, indent);
  return reindentClosers(out, indent);
}

function fitIndent(text: string, indent: IndentInfo): string {
  const lines = text.split("\n");
  if (lines.length < 2) return text;
  const rest = lines.slice(1);
  if (indent.kind === "spaces") {
    const unit = " ".repeat(indent.width);
    return [lines[0], ...rest.map((l) => l.replace(/^\t+/, (tabs) => unit.repeat(tabs.length)))].join("\n");
  }
  const spaced = rest.map((l) => /^( +)\S/.exec(l)?.[1]?.length ?? 0).filter((n) => n > 0);
  const width = [8, 4, 2].find((w) => spaced.every((n) => n % w === 0));
  if (!spaced.length || !width) return text;
  return [lines[0], ...rest.map((l) => l.replace(/^( +)(?=\S)/, (s) => "\t".repeat(s.length / width)))].join("\n");
}

const leading = (l: string) => /^[ \t]*/.exec(l)![0];

function reindentClosers(text: string, indent: IndentInfo): string {
  const lines = text.split("\n");
  if (lines.length < 2) return text;
  const unit = indent.kind === "tabs" ? "\t" : " ".repeat(indent.width);
  let current = leading(lines[0]!);
  let previous = lines[0]!;
  for (let i = 1; i < lines.length; i += 1) {
    const l = lines[i]!;
    if (!l.trim()) continue;
    if (/^\s*[)\]}]+[;,]?\s*$/.test(l)) {
      const target = /[{[(]\s*$/.test(previous) ? current : current.endsWith(unit) ? current.slice(0, -unit.length) : "";
      lines[i] = target + l.trim();
    }
    current = leading(lines[i]!);
    previous = lines[i]!;
  }
  return lines.join("\n");
}

// The next piece Mod-ArrowRight takes: leading white space and one word (or one run of other
// non-space characters, or the white space alone).
export function nextWord(text: string): string {
  const m = /^\s*(?:[A-Za-z0-9_$]+|[^\sA-Za-z0-9_$]+)?/.exec(text);
  return m && m[0] ? m[0] : text.slice(0, 1);
}
