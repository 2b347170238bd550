import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

// One class string; of two conflicting utility classes the later one wins.
export function cn(...classNames: ClassValue[]): string {
  return twMerge(clsx(classNames));
}

export function isMarkdownPath(path: string): boolean {
  return /\.(md|markdown|mdx)$/i.test(path);
}

// One POSIX single-quoted word: a quote inside becomes '\''.
export function shellQuote(path: string): string {
  return `'${path.replaceAll("'", "'\\''")}'`;
}

// The text of a thrown value: an Error's message, anything else as a string.
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// KEY=VALUE lines; a line without a name or without "=" is dropped, a later line wins.
export function parseKeyValues(text: string): Record<string, string> {
  const env: Record<string, string> = {};
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    const at = line.indexOf("=");
    if (!line || at <= 0) continue;
    const key = line.slice(0, at).trim();
    if (key) env[key] = line.slice(at + 1).trim();
  }
  return env;
}

// Characters that reorder the text around them (embeddings, overrides, isolates, marks) or do
// not show at all (C0 and C1 controls, DEL). A file name holding one could read as another name:
// "evil\u202Etxt.exe" would show as "evilexe.txt".
// eslint-disable-next-line no-control-regex
const HIDDEN_OR_REORDERING = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

// A name as it is shown: every such character as a visible escape ("<U+202E>", "<U+000A>"), the
// rest as it is.
export function visibleName(name: string): string {
  return name.replace(HIDDEN_OR_REORDERING, (c) => `<U+${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, "0")}>`);
}
