// Filling a project command's template: `$ARGUMENTS` and `$1` … `$9` split like a shell line.

// Words of an argument line; single or double quotes group words, and inside quotes a
// backslash escapes that quote character or a backslash.
export function splitArgs(line: string): string[] {
  const words: string[] = [];
  let word = "";
  let inWord = false;
  let quote: '"' | "'" | null = null;
  for (let i = 0; i < line.length; i++) {
    const ch = line[i];
    if (quote) {
      if (ch === "\\" && (line[i + 1] === quote || line[i + 1] === "\\")) word += line[++i];
      else if (ch === quote) quote = null;
      else word += ch;
      continue;
    }
    if (ch === '"' || ch === "'") {
      quote = ch;
      inWord = true;
    } else if (/\s/.test(ch)) {
      if (inWord) words.push(word);
      word = "";
      inWord = false;
    } else {
      word += ch;
      inWord = true;
    }
  }
  if (inWord) words.push(word);
  return words;
}

export function fillTemplate(template: string, args: string): string {
  const all = args.trim();
  const words = splitArgs(all);
  const filled = template.replace(/\$ARGUMENTS/g, all).replace(/\$([1-9])/g, (_m, d: string) => words[Number(d) - 1] ?? "");
  return filled
    .split("\n")
    .map((l) => l.replace(/[ \t]+$/, ""))
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}
