// Hover contents (a string, a marked string, markup, or a list of them) as one Markdown text.
// Plain text has its Markdown punctuation escaped so that it shows as typed.
type Marked = string | { language?: string; value?: string; kind?: string };

export const escapeMarkdown = (text: string) => text.replace(/[\\`*_{}[\]()#+\-.!|<>~]/g, (c) => `\\${c}`);

function part(p: Marked): string {
  if (typeof p === "string") return p;
  if (!p || typeof p.value !== "string") return "";
  if (typeof p.language === "string") return `\`\`\`${p.language}\n${p.value}\n\`\`\``;
  return p.kind === "plaintext" ? escapeMarkdown(p.value) : p.value;
}

export function hoverMarkdown(contents: unknown): string {
  const list = Array.isArray(contents) ? contents : [contents];
  return list
    .map((p) => part(p as Marked).trim())
    .filter(Boolean)
    .join("\n\n");
}

export function documentationMarkdown(doc: unknown): string {
  if (typeof doc === "string") return escapeMarkdown(doc);
  return doc && typeof doc === "object" ? part(doc as Marked) : "";
}
