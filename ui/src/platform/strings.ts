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
