// A long reply is drawn as settled chunks and a tail: each chunk is parsed and drawn once and
// kept as it is while the reply grows, so a streamed frame costs the tail, not the whole reply.
// Chunks end only where Markdown cannot carry a block across: at a blank line outside any code
// fence, before a complete line that is not indented and starts no list item or quote, or, in a
// block past MAX_CHUNK_BYTES, before any complete line outside a fence. The cut points depend only on the text before them, so every chunk of a prefix but its last is a
// chunk of the whole reply.
//
// While a reply streams, the long first line of a paragraph is cut too (streamChunks), inside
// a word of letters where no inline mark (code, emphasis, link, autolink) is open: the pieces
// are drawn inline one after the other, so a reply of one endless paragraph costs its tail as
// well. The finished reply is drawn from the block chunks alone.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const CONTINUES_A_BLOCK = /^(?:[ \t]|[-*+>](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$))/;
// Link reference and footnote definitions can be used anywhere in the document: a reply that
// has one is drawn whole.
const DEFINITION = /^ {0,3}\[[^\]\n]+\]:/m;
const LETTER = /\p{L}/u;

export const CHUNK_BYTES = 4096;
// A block longer than this (a paragraph of thousands of lines) is cut at a line start anyway:
// the parser's cost grows faster than a block's length.
export const MAX_CHUNK_BYTES = 8192;

export interface Chunk {
  text: string;
  // Starts inside the first line of a paragraph the chunk before began: drawn inline after it.
  inline: boolean;
}

export function hasDefinitions(text: string): boolean {
  return DEFINITION.test(text);
}

export function settledChunks(text: string, minBytes = CHUNK_BYTES): string[] {
  return scan(text, 0, false, minBytes, false).map((c) => c.text);
}

// The chunks of a streaming reply. Given the chunks of an earlier text this one extends, only
// the part after their settled chunks is read again.
export function streamChunks(text: string, minBytes = CHUNK_BYTES, earlier?: readonly Chunk[]): Chunk[] {
  if (earlier && earlier.length > 1) {
    const settled = earlier.slice(0, -1);
    let length = 0;
    for (const c of settled) {
      if (!text.startsWith(c.text, length)) return scan(text, 0, false, minBytes, true);
      length += c.text.length;
    }
    return [...settled, ...scan(text, length, earlier[earlier.length - 1].inline, minBytes, true)];
  }
  return scan(text, 0, false, minBytes, true);
}

// The chunks from `start`, where a chunk begins (a paragraph line's piece when `inline`).
function scan(text: string, start: number, inline: boolean, minBytes: number, cutLines: boolean): Chunk[] {
  const chunks: Chunk[] = [];
  let chunkStart = start;
  let chunkInline = inline;
  const cut = (at: number, nextInline: boolean) => {
    chunks.push({ text: text.slice(chunkStart, at), inline: chunkInline });
    chunkStart = at;
    chunkInline = nextInline;
  };
  let fence: string | null = null;
  let previousBlank = false;
  // Where a chunk starts, a paragraph may start (the text's start, or after a blank line).
  let paragraphMayStart = true;
  let lineStart = start;
  if (inline) {
    // The rest of a paragraph's first line: its pieces, then the lines after it.
    const newline = text.indexOf("\n", start);
    for (const at of lineCuts(text, start, newline < 0 ? text.length : newline, minBytes)) cut(at, true);
    if (newline < 0) return finish();
    lineStart = newline + 1;
    paragraphMayStart = false;
  }
  while (lineStart < text.length) {
    const newline = text.indexOf("\n", lineStart);
    const lineEnd = newline < 0 ? text.length : newline;
    const startsParagraph = cutLines && fence === null && (previousBlank || paragraphMayStart) && LETTER.test(text[lineStart]);
    if (startsParagraph) {
      const pieces = lineCuts(text, lineStart, lineEnd, minBytes);
      if (pieces.length) {
        if (chunkStart < lineStart) cut(lineStart, false);
        for (const at of pieces) cut(at, true);
      }
    }
    paragraphMayStart = false;
    // An unfinished last line may still become anything: no cut before it.
    if (newline < 0) break;
    const line = text.slice(lineStart, newline);
    const blank = line.trim() === "";
    if (fence === null && lineStart - chunkStart >= minBytes) {
      if (previousBlank && !blank && !CONTINUES_A_BLOCK.test(line)) cut(lineStart, false);
      else if (lineStart - chunkStart >= Math.max(minBytes, MAX_CHUNK_BYTES) && !blank) cut(lineStart, false);
    }
    const marker = FENCE.exec(line)?.[1];
    if (marker) {
      if (fence === null) fence = marker;
      else if (marker[0] === fence[0] && marker.length >= fence.length && line.trim() === marker) fence = null;
    }
    previousBlank = blank && fence === null;
    lineStart = newline + 1;
  }
  return finish();

  function finish(): Chunk[] {
    chunks.push({ text: text.slice(chunkStart), inline: chunkInline });
    return chunks;
  }
}

// Cut points inside the paragraph line text[from, end): each at least `minBytes` after the
// one before, inside a finished word of letters (no space to trim at either side, nothing a
// piece could start or end differently), with every inline mark of the piece closed. A table
// cell bar ends the cutting: the line may still turn out to be a table's head.
function lineCuts(text: string, from: number, end: number, minBytes: number): number[] {
  const cuts: number[] = [];
  let pieceStart = from;
  let code = 0; // length of the backtick run that opened a code span
  let marks = 0; // parity bits of *, _ and ~
  let brackets = 0;
  let parens = 0;
  let angle = false;
  let wordStart = from;
  let lettersOnly = true;
  for (let i = from; i < end; i++) {
    const c = text[i];
    if (c === " " || c === "\t") {
      const word = i - wordStart;
      const open = code > 0 || marks !== 0 || brackets > 0 || parens > 0 || angle;
      if (lettersOnly && word >= 2 && !open && wordStart + 1 - pieceStart >= minBytes) {
        cuts.push(wordStart + 1);
        pieceStart = wordStart + 1;
      }
      wordStart = i + 1;
      lettersOnly = true;
      continue;
    }
    if (!LETTER.test(c)) lettersOnly = false;
    if (c === "`") {
      let run = 1;
      while (text[i + run] === "`") run++;
      if (code === 0) code = run;
      else if (code === run) code = 0;
      i += run - 1;
      continue;
    }
    if (code > 0) continue;
    switch (c) {
      case "\\":
        i++;
        break;
      case "*":
        marks ^= 1;
        break;
      case "_":
        marks ^= 2;
        break;
      case "~":
        marks ^= 4;
        break;
      case "[":
        brackets++;
        break;
      case "]":
        brackets = Math.max(0, brackets - 1);
        break;
      case "(":
        parens++;
        break;
      case ")":
        parens = Math.max(0, parens - 1);
        break;
      case "<":
        angle = true;
        break;
      case ">":
        angle = false;
        break;
      case "|":
        return cuts;
    }
  }
  return cuts;
}
