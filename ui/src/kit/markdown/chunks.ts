// A long reply is drawn as settled chunks and a tail: each chunk is parsed and drawn once and
// kept as it is while the reply grows, so a streamed frame costs the tail, not the whole reply.
// Chunks end only where Markdown cannot carry a block across: at a blank line outside any code
// fence, before a complete line that is not indented and starts no list item or quote. The cut
// points depend only on the text before them, so every chunk of a prefix but its last is a
// chunk of the whole reply.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const CONTINUES_A_BLOCK = /^(?:[ \t]|[-*+>](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$))/;
// Link reference and footnote definitions can be used anywhere in the document: a reply that
// has one is drawn whole.
const DEFINITION = /^ {0,3}\[[^\]\n]+\]:/m;

export const CHUNK_BYTES = 4096;

export function hasDefinitions(text: string): boolean {
  return DEFINITION.test(text);
}

export function settledChunks(text: string, minBytes = CHUNK_BYTES): string[] {
  const chunks: string[] = [];
  let chunkStart = 0;
  let fence: string | null = null;
  let previousBlank = false;
  let lineStart = 0;
  while (lineStart < text.length) {
    const newline = text.indexOf("\n", lineStart);
    // An unfinished last line may still become anything: no cut before it.
    if (newline < 0) break;
    const line = text.slice(lineStart, newline);
    const blank = line.trim() === "";
    if (fence === null && previousBlank && !blank && lineStart - chunkStart >= minBytes && !CONTINUES_A_BLOCK.test(line)) {
      chunks.push(text.slice(chunkStart, lineStart));
      chunkStart = lineStart;
    }
    const marker = FENCE.exec(line)?.[1];
    if (marker) {
      if (fence === null) fence = marker;
      else if (marker[0] === fence[0] && marker.length >= fence.length && line.trim() === marker) fence = null;
    }
    previousBlank = blank && fence === null;
    lineStart = newline + 1;
  }
  chunks.push(text.slice(chunkStart));
  return chunks;
}
