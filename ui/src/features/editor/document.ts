// Pure rules of an editor document: line endings, indentation, read-error sentences, sizes,
// the minimal change between two texts and what a save has to do. No DOM, no back end.

export type Eol = "\r\n" | "\n";

// CR LF when more lines end in CR LF than in a bare LF. A text without CR, most of them, is
// told by one search instead of a walk over every line.
export function detectEol(text: string): Eol {
  if (!text.includes("\r")) return "\n";
  let crlf = 0;
  let lf = 0;
  for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) {
    if (i > 0 && text[i - 1] === "\r") crlf += 1;
    else lf += 1;
  }
  return crlf > lf ? "\r\n" : "\n";
}

// CR LF and lone CR become LF.
export const normaliseEol = (text: string) => (text.includes("\r") ? text.replace(/\r\n?/g, "\n") : text);

export const withEol = (text: string, eol: Eol) => (eol === "\n" ? text : text.replace(/\n/g, eol));

export type Indent = { kind: "tabs" } | { kind: "spaces"; width: number };

// Up to 1000 lines: tabs when more lines start with a tab than with spaces; two spaces when
// none start with spaces; otherwise the most frequent step (2 to 8) between consecutive
// space-indented lines, the smaller on a tie.
export function detectIndent(text: string): Indent {
  const lines = text.split("\n", 1000);
  let tabs = 0;
  let spaced = 0;
  let previous = 0;
  const steps = new Map<number, number>();
  for (const line of lines) {
    if (line.startsWith("\t")) {
      tabs += 1;
      continue;
    }
    const m = /^( +)\S/.exec(line);
    if (!m) continue;
    spaced += 1;
    const width = m[1]!.length;
    const step = Math.abs(width - previous);
    if (step >= 2 && step <= 8) steps.set(step, (steps.get(step) ?? 0) + 1);
    previous = width;
  }
  if (tabs > spaced) return { kind: "tabs" };
  if (spaced === 0) return { kind: "spaces", width: 2 };
  let best = 0;
  let bestCount = 0;
  for (const [step, count] of steps) if (count > bestCount || (count === bestCount && step < best)) [best, bestCount] = [step, count];
  return { kind: "spaces", width: best || 2 };
}

export const tabSizeOf = (indent: Indent) => (indent.kind === "tabs" ? 4 : indent.width);
export const indentUnitOf = (indent: Indent) => (indent.kind === "tabs" ? "\t" : " ".repeat(indent.width));

const fileName = (path: string | null | undefined) => (path ? (path.replace(/\\/g, "/").split("/").filter(Boolean).at(-1) ?? "") : "");

// "Could not open <name> — <why>" for a failed read, matched on the error's text.
export function readErrorSentence(path: string | null | undefined, error: string | null | undefined): string {
  const name = fileName(path) || "that file";
  const message = (error ?? "").trim().replace(/^error:\s*/i, "");
  const head = `Could not open ${name}`;
  if (/no such file|not found|does not exist|os error 3\b|os error 2\b/i.test(message))
    return `${head} — it no longer exists in this workspace. It may have been moved, renamed, or deleted.`;
  if (/permission denied|access (is )?denied|os error 5\b|os error 13\b/i.test(message)) return `${head} — permission denied.`;
  if (/is a directory|os error 21\b/i.test(message)) return `${head} — it is a folder, not a file.`;
  if (/too large|exceeds|out of memory/i.test(message)) return `${head} — the file is too large for the editor.`;
  return message ? `${head} — ${message}` : `${head}.`;
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// A too-large file of at most this size can still be opened on request.
export const FORCE_OPEN_LIMIT = 52428800;
// Larger files open without language colouring.
export const COLOURING_LIMIT = 4194304;

// The one change that turns `from` into `to`, keeping their common prefix and suffix.
export function minimalChange(from: string, to: string): { from: number; to: number; insert: string } | null {
  if (from === to) return null;
  let start = 0;
  const shorter = Math.min(from.length, to.length);
  while (start < shorter && from.charCodeAt(start) === to.charCodeAt(start)) start += 1;
  let end = 0;
  while (end < shorter - start && from.charCodeAt(from.length - 1 - end) === to.charCodeAt(to.length - 1 - end)) end += 1;
  return { from: start, to: from.length - end, insert: to.slice(start, to.length - end) };
}

// Whether the file changed on disk since the editor last read or wrote it.
export const changedOnDisk = (knownMtime: number | null, diskMtime: unknown) =>
  knownMtime !== null && typeof diskMtime === "number" && diskMtime !== knownMtime;

export const conflictDescription = (path: string) =>
  `${fileName(path) || path} was modified by another program while you had unsaved changes. Overwrite to keep your version.`;

const MEDIA: Record<string, "image" | "video" | "audio" | "pdf"> = {};
for (const e of ["png", "jpg", "jpeg", "gif", "webp", "svg", "ico"]) MEDIA[e] = "image";
for (const e of ["mp4", "webm", "ogg", "mov"]) MEDIA[e] = "video";
for (const e of ["mp3", "wav", "flac", "aac", "m4a"]) MEDIA[e] = "audio";
MEDIA.pdf = "pdf";

export function mediaKind(path: string): "image" | "video" | "audio" | "pdf" | null {
  const dot = fileName(path).lastIndexOf(".");
  return dot < 0
    ? null
    : (MEDIA[
        fileName(path)
          .slice(dot + 1)
          .toLowerCase()
      ] ?? null);
}

export const isMarkdownFile = (path: string) => /\.(md|markdown|mdx)$/i.test(path);
