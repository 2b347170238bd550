// Bounds on untrusted Markdown. The parser's cost grows with nesting (a line inside many lists
// costs about its depth; emphasis runs and brackets resolve against each other) and the element
// tree it builds is drawn recursively, so a short hostile text can hang the page or overflow its
// stack. One linear pass over the source finds the first line past a bound; the text before it
// is Markdown, the rest is shown as plain text with a note. The cut depends only on the text
// before it, so a streaming reply keeps its cut while it grows.

// Container levels of one line (lists, quotes, and the indentation a nested list needs).
export const MAX_DEPTH = 12;
// Per block (lines between blank lines): emphasis and strike runs and brackets left open, and
// table cells on one line.
export const MAX_OPEN_RUNS = 64;
export const MAX_OPEN_BRACKETS = 32;
export const MAX_CELLS = 64;
// Characters drawn as Markdown in one text.
export const MAX_MARKDOWN_CHARS = 256 * 1024;

export type LimitReason = "depth" | "size";

export interface BoundedText {
  markdown: string;
  // What is shown as plain text, empty when the whole text is within bounds.
  rest: string;
  reason: LimitReason | null;
}

export const LIMIT_NOTES: Record<LimitReason, string> = {
  depth: "The rest is shown as plain text: it is nested too deeply to format.",
  size: "The rest is shown as plain text: it is too long to format.",
};

const FENCE = /^(`{3,}|~{3,})/;

// The container levels a line opens or continues: list markers and quote marks at its start,
// and the indentation before them (each nested list level needs two columns at least).
function lineDepth(line: string): { depth: number; content: number; indent: number } {
  let i = 0;
  let indent = 0;
  while (i < line.length && (line[i] === " " || line[i] === "\t")) indent += line[i++] === "\t" ? 4 : 1;
  let markers = 0;
  for (;;) {
    const c = line[i];
    let end = -1;
    if (c === ">") end = i + 1;
    else if (c === "-" || c === "*" || c === "+") end = i + 1;
    else if (c >= "0" && c <= "9") {
      let j = i;
      while (j < line.length && j - i < 9 && line[j] >= "0" && line[j] <= "9") j++;
      if (line[j] === "." || line[j] === ")") end = j + 1;
    }
    if (end < 0) break;
    const after = line[end];
    if (c !== ">" && after !== undefined && after !== " " && after !== "\t") break;
    markers++;
    i = end;
    while (i < line.length && (line[i] === " " || line[i] === "\t")) i++;
  }
  return { depth: markers + Math.floor(indent / 2), content: i, indent };
}

// Where the text stops being drawn as Markdown, and why.
export function boundMarkdown(text: string): BoundedText {
  const cut = cutPoint(text);
  if (!cut) return { markdown: text, rest: "", reason: null };
  return { markdown: text.slice(0, cut.at), rest: text.slice(cut.at), reason: cut.reason };
}

function cutPoint(text: string): { at: number; reason: LimitReason } | null {
  let fence: string | null = null;
  let runs = 0;
  let brackets = 0;
  let lineStart = 0;
  while (lineStart < text.length) {
    const newline = text.indexOf("\n", lineStart);
    const lineEnd = newline < 0 ? text.length : newline;
    // The line that passes the size bound starts the plain rest.
    if (lineEnd >= MAX_MARKDOWN_CHARS && text.length > MAX_MARKDOWN_CHARS) return { at: lineStart, reason: "size" };
    const line = text.slice(lineStart, lineEnd);
    const { depth, content, indent } = lineDepth(line);
    const rest = line.slice(content);
    const marker = indent < 4 ? FENCE.exec(rest)?.[1] : undefined;
    if (fence !== null) {
      // Inside a fence only the list and quote marks count: its indentation is code.
      if (marker && marker[0] === fence[0] && marker.length >= fence.length && rest.trim() === marker) fence = null;
      else if (depth - Math.floor(indent / 2) > MAX_DEPTH) return { at: lineStart, reason: "depth" };
    } else {
      if (depth > MAX_DEPTH) return { at: lineStart, reason: "depth" };
      if (marker) fence = marker;
      else if (rest.trim() === "") runs = brackets = 0;
      else {
        const counted = inlineCounts(rest, runs, brackets);
        runs = counted.runs;
        brackets = counted.brackets;
        if (counted.over) return { at: lineStart, reason: "depth" };
      }
    }
    if (newline < 0) break;
    lineStart = newline + 1;
  }
  return null;
}

// Emphasis runs and brackets still open in the block at their most within this line, and the
// cell bars of the line. A run followed by a space closes one open run, any other opens one:
// an estimate, kept linear, of what the parser has to match. Marks inside code spans count
// too; a real reply is far from the bounds.
function inlineCounts(line: string, runs: number, brackets: number): { runs: number; brackets: number; over: boolean } {
  let cells = 0;
  let most = { runs, brackets };
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === "\\") i++;
    else if (c === "*" || c === "_" || c === "~") {
      while (line[i + 1] === c) i++;
      const next = line[i + 1];
      if (runs > 0 && (next === undefined || next === " " || next === "\t" || /[.,;:!?)\]]/.test(next))) runs--;
      else runs++;
    } else if (c === "[") brackets++;
    else if (c === "]") brackets = Math.max(0, brackets - 1);
    else if (c === "|") cells++;
    if (runs > most.runs || brackets > most.brackets) most = { runs: Math.max(runs, most.runs), brackets: Math.max(brackets, most.brackets) };
  }
  return { runs, brackets, over: most.runs > MAX_OPEN_RUNS || most.brackets > MAX_OPEN_BRACKETS || cells > MAX_CELLS };
}
