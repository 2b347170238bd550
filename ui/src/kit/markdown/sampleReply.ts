// A model reply of about `bytes` characters in the shapes chat replies take (headings,
// emphasis, links, lists with file references, tables and fenced code), for tests and benches.
export function replyText(bytes: number): string {
  const parts: string[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const piece = [
      `## Section ${i}`,
      "",
      `Some **bold** and _emphasised_ text with \`inline code\` and a [link](https://example.com/${i}).`,
      "",
      `- item one of ${i}\n- item two with \`src/app.ts:${i}\`\n`,
      "| a | b |\n|---|---|\n| 1 | 2 |\n",
      "```ts\nconst x = " + i + ";\n```\n",
    ].join("\n");
    parts.push(piece);
    size += piece.length;
  }
  return parts.join("\n").slice(0, bytes);
}
