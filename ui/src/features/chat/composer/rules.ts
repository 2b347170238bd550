// The composer's pure rules: building one user message from the text and what is attached,
// the paste and size limits, the mention triggers, the `@` ranking over the workspace's files
// and the text a folder attachment carries.

export const MAX_TEXT_FILE_BYTES = 200_000;
export const PASTE_MAX_LINES = 150;
export const PASTE_MAX_CHARS = 8192;
export const DRAFT_PREFIX = "torvanel.composerDraft:";
export const DRAFT_SAVE_MS = 250;
export const FOLDER_LIST_MAX = 120;
export const MENTION_LIMIT = 24;

export const TOASTS = {
  steerRefused: "Attachments, snippets and commands can't ride a steer — queued instead.",
  turnEnded: "The run already finished — queued your message for the next turn.",
  steerFailed: "Couldn't reach the running turn — queued instead.",
  busy: "Agent is busy — finish or stop the current run first.",
  steerBack: "That turn had already ended — the prompt is back in the queue. Send it to continue.",
} as const;

export type AttachmentKind = "image" | "text" | "selection";
export interface Attachment {
  id: string;
  name: string;
  kind: AttachmentKind;
  mediaType: string;
  size: number;
  url?: string;
  text?: string;
  source?: "terminal" | "editor";
}
export interface Snippet {
  id: string;
  handle: string;
  name: string;
  description?: string;
  content: string;
}
export interface MessageInput {
  text: string;
  prefix?: string;
  marker?: string | null;
  commands?: string[];
  files?: Attachment[];
  activeContext?: Attachment | null;
  snippets?: Snippet[];
  knownSnippets?: Snippet[];
  skillBlocks?: string[];
}
export type MessagePart = { type: "text"; text: string } | { type: "file"; mediaType: string; url: string; filename: string };

export const commandMarker = (name: string) => `<torvanel-command name="${name}" />`;
const fileBlock = (a: Attachment) => `<file name="${a.name}" mediaType="${a.mediaType}">\n${a.text ?? ""}\n</file>`;
const selectionBlock = (a: Attachment) => `<selection source="${a.source ?? "editor"}">\n${a.text ?? ""}\n</selection>`;
const snippetBlock = (s: Snippet) => `<snippet name="${s.handle}">\n${s.content}\n</snippet>`;

// `@mcp:name` or `@mcp:"a name"`, each distinct name once, in order of appearance.
export function mcpMentions(text: string): string[] {
  const names: string[] = [];
  for (const m of text.matchAll(/(?:^|\s)@mcp:(?:"((?:[^"\\]|\\.)*)"|(\S+))/g)) {
    const name = (m[1] !== undefined ? m[1].replace(/\\(.)/g, "$1") : m[2]).trim();
    if (name && !names.includes(name)) names.push(name);
  }
  return names;
}

// The text applied to a command chip: "/name " before a text that is not itself a command.
export function withCommandChip(text: string, commands: readonly string[] = []): string {
  if (commands.length === 0 || text.startsWith("/") || text.startsWith("#")) return text;
  return `/${commands[0]} ${text}`;
}

// One user message: marker, snippet, skill, selection and file blocks, then the body, the
// non-empty ones joined by blank lines; images as `file` parts after the text.
export function buildMessage(input: MessageInput): { text: string; parts: MessagePart[] } {
  let body = input.text.trim();
  const mcp = mcpMentions(body);
  if (mcp.length) body = `${body}\n\nMCP context: prefer tools from ${mcp.join(", ")} when relevant.`;
  if (input.prefix) body = body ? `${input.prefix}\n\n${body}` : input.prefix;
  const picked: Snippet[] = [];
  const seen = new Set<string>();
  for (const s of input.snippets ?? [])
    if (!seen.has(s.handle)) {
      seen.add(s.handle);
      picked.push(s);
    }
  const known = new Map((input.knownSnippets ?? []).map((s) => [s.handle.toLowerCase(), s]));
  body = body.replace(/(^|\s)#([A-Za-z0-9][A-Za-z0-9-]*)(?![A-Za-z0-9-]) ?/g, (all, lead: string, handle: string) => {
    const s = known.get(handle.toLowerCase());
    if (!s) return all;
    if (!seen.has(s.handle)) {
      seen.add(s.handle);
      picked.push(s);
    }
    return lead;
  });
  body = body.trim();
  const files = input.files ?? [];
  const texts = [...(input.activeContext ? [input.activeContext] : []), ...files.filter((f) => f.kind === "text")];
  const blocks = [
    input.marker ?? "",
    ...picked.map(snippetBlock),
    ...(input.skillBlocks ?? []),
    ...files.filter((f) => f.kind === "selection").map(selectionBlock),
    ...texts.map(fileBlock),
    body,
  ].filter((b) => b.length > 0);
  const text = blocks.join("\n\n");
  const parts: MessagePart[] = [];
  if (text) parts.push({ type: "text", text });
  for (const f of files) if (f.kind === "image" && f.url) parts.push({ type: "file", mediaType: f.mediaType, url: f.url, filename: f.name });
  return { text, parts };
}

// A built message seen as the user wrote it: the leading command marker and snippet, skill,
// selection and file blocks become chip labels, and what follows them is the text.
const LEADING_BLOCK = /^(?:<torvanel-command name="([^"]*)" \/>|<(file|selection|snippet|skill) (?:name|source)="([^"]*)"[^>]*>\n[\s\S]*?\n<\/\2>)(?:\n\n|$)/;
export function promptLabel(text: string): { text: string; chips: string[] } {
  const chips: string[] = [];
  let rest = text;
  for (let m = LEADING_BLOCK.exec(rest); m; m = LEADING_BLOCK.exec(rest)) {
    chips.push(m[1] !== undefined ? `/${m[1]}` : m[2] === "snippet" ? `#${m[3]}` : m[3]);
    rest = rest.slice(m[0].length);
  }
  return { text: rest.trim(), chips };
}

// Whether a paste becomes a text attachment rather than going into the text box.
export function pasteAsAttachment(text: string, pasteLargeAsFile: boolean): boolean {
  if (!pasteLargeAsFile) return false;
  return text.length > PASTE_MAX_CHARS || text.split("\n").length > PASTE_MAX_LINES;
}

export function pastedTextAttachment(text: string, nowMs: number): Attachment {
  const name = `pasted-text-${nowMs.toString(36)}.txt`;
  return { id: `${name}-${text.length}`, name, kind: "text", mediaType: "text/plain", size: text.length, text };
}

const IMAGE_EXT = /\.(png|jpe?g|gif|webp|svg|bmp|ico)$/i;
export const isImagePath = (path: string) => IMAGE_EXT.test(path);
export function mediaTypeOf(path: string): string {
  const ext = (/\.([^./]+)$/.exec(path)?.[1] ?? "").toLowerCase();
  const images: Record<string, string> = {
    png: "image/png",
    jpg: "image/jpeg",
    jpeg: "image/jpeg",
    gif: "image/gif",
    webp: "image/webp",
    svg: "image/svg+xml",
    bmp: "image/bmp",
    ico: "image/x-icon",
  };
  const texts: Record<string, string> = {
    md: "text/markdown",
    json: "application/json",
    html: "text/html",
    css: "text/css",
    js: "text/javascript",
    ts: "text/typescript",
  };
  return images[ext] ?? texts[ext] ?? "text/plain";
}

// ---- triggers and mentions ----

export type Trigger = { kind: "@" | "/" | "#"; query: string; start: number; end: number; quoted: boolean };

// The trigger the caret stands in, if any.
export function findTrigger(value: string, caret: number): Trigger | null {
  const before = value.slice(0, caret);
  const word = /(^|\s)([/#])([A-Za-z0-9_-]*)$/.exec(before);
  if (word) return { kind: word[2] as "/" | "#", query: word[3].toLowerCase(), start: caret - word[3].length - 1, end: caret, quoted: false };
  const quoted = /(^|\s)@"([^"]*)$/.exec(before);
  if (quoted) return { kind: "@", query: quoted[2], start: caret - quoted[2].length - 2, end: caret, quoted: true };
  const at = /(^|\s)@(\S*)$/.exec(before);
  if (at) return { kind: "@", query: at[2], start: caret - at[2].length - 1, end: caret, quoted: false };
  return null;
}

export const baseName = (p: string) => p.slice(p.lastIndexOf("/") + 1);

function scoreLower(p: string, b: string, q: string): number {
  if (!q) return 1;
  if (b === q) return 100;
  if (b.startsWith(q)) return 90;
  if (p.startsWith(q)) return 85;
  if (b.includes(q)) return 70;
  if (p.includes(q)) return 55;
  return 0;
}
const scoreOf = (path: string, q: string) => {
  const p = path.toLowerCase();
  return scoreLower(p, baseName(p), q);
};

export interface RankedMentions {
  files: string[];
  folders: string[];
}

// The lower-cased paths and basenames of a list, made once per list (the list is cached per root).
const lowered = new WeakMap<readonly string[], { paths: string[]; bases: string[]; names: string[] }>();
function lowerOf(paths: readonly string[]) {
  let held = lowered.get(paths);
  if (!held) {
    const low = paths.map((p) => p.toLowerCase());
    held = { paths: low, bases: low.map(baseName), names: paths.map(baseName) };
    lowered.set(paths, held);
  }
  return held;
}

type Ranked = { i: number; score: number };

// Files then their ancestor folders for an `@` query over workspace-relative paths. A
// keystroke over 10,000 paths costs one pass: the best files are kept in a bounded list
// rather than sorting every match, and folders come from the distinct parent folders.
export function rankMentions(paths: readonly string[], query: string, limit = MENTION_LIMIT): RankedMentions {
  const q = query.toLowerCase();
  const fileCap = Math.max(8, Math.floor(limit * 0.55));
  const low = lowerOf(paths);
  const better = (a: Ranked, b: Ranked) => {
    if (a.score !== b.score) return a.score > b.score;
    const an = low.names[a.i],
      bn = low.names[b.i];
    if (an !== bn) return an < bn;
    return paths[a.i] < paths[b.i];
  };
  const top: Ranked[] = [];
  const parents = new Set<string>();
  for (let i = 0; i < paths.length; i++) {
    const score = scoreLower(low.paths[i], low.bases[i], q);
    if (score === 0) continue;
    const path = paths[i];
    const cut = path.lastIndexOf("/");
    if (cut > 0) parents.add(path.slice(0, cut));
    const item = { i, score };
    if (top.length === fileCap && !better(item, top[fileCap - 1])) continue;
    let at = top.length;
    while (at > 0 && better(item, top[at - 1])) at--;
    top.splice(at, 0, item);
    if (top.length > fileCap) top.pop();
  }
  const files = top.map((t) => paths[t.i]);
  const folderScores = new Map<string, number>();
  for (const parent of parents)
    for (let at = parent.length; at > 0; at = parent.lastIndexOf("/", at - 1)) {
      const folder = parent.slice(0, at);
      if (folderScores.has(folder)) break;
      folderScores.set(folder, scoreOf(folder, q));
    }
  const folders = [...folderScores]
    .filter(([, score]) => score > 0)
    .sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))
    .slice(0, 8)
    .map(([path]) => path);
  const room = Math.max(0, limit - files.length);
  return { files, folders: folders.slice(0, room) };
}

// `@path`, quoted (inner quotes escaped) when the path has whitespace.
export function mentionText(path: string, folder = false): string {
  const p = folder ? `${path}/` : path;
  return /\s/.test(p) ? `@"${p.replace(/"/g, '\\"')}"` : `@${p}`;
}

// `@mcp:name`, quoted (inner quotes escaped) when the name has whitespace.
export function mcpMentionText(name: string): string {
  return /\s/.test(name) ? `@mcp:"${name.replace(/"/g, '\\"')}"` : `@mcp:${name}`;
}

export const MCP_IN_LIST = 6;

// The configured MCP servers an `@` query offers: names containing it, connected ones said so.
export function mcpSuggestions(servers: readonly string[], connected: Readonly<Record<string, boolean>>, query: string) {
  const q = query.toLowerCase();
  return servers
    .filter((name) => name.toLowerCase().includes(q))
    .slice(0, MCP_IN_LIST)
    .map((name) => ({ name, description: connected[name] ? "Connected" : "Configured" }));
}

// The trigger replaced by the inserted text; whitespace after an insertion ending in a space is dropped.
export function insertAt(value: string, trigger: Trigger, inserted: string): { value: string; caret: number } {
  let rest = value.slice(trigger.end);
  if (trigger.quoted && rest.startsWith('"')) rest = rest.slice(1);
  if (inserted.endsWith(" ")) rest = rest.replace(/^\s+/, "");
  return { value: value.slice(0, trigger.start) + inserted + rest, caret: trigger.start + inserted.length };
}

export function folderContextText(folder: string, paths: readonly string[]): string {
  const prefix = `${folder}/`;
  const inside = paths.filter((p) => p.startsWith(prefix)).sort();
  const lines = [`Folder: ${folder}`, ...inside.slice(0, FOLDER_LIST_MAX).map((p) => `- ${p.slice(prefix.length)}`)];
  if (inside.length > FOLDER_LIST_MAX) lines.push(`… ${inside.length - FOLDER_LIST_MAX} more files`);
  return lines.join("\n");
}

export const randomTag = () => Math.random().toString(36).slice(2, 6).padEnd(4, "0");

// An attachment another view handed over, checked: a text with its text, or an image with an
// address; anything else is dropped.
export function asAttachment(v: unknown): Attachment | null {
  if (!v || typeof v !== "object") return null;
  const a = v as Record<string, unknown>;
  if (typeof a.id !== "string" || !a.id || typeof a.name !== "string" || !a.name) return null;
  const mediaType = typeof a.mediaType === "string" && a.mediaType ? a.mediaType : null;
  if (a.kind === "text" && typeof a.text === "string")
    return { id: a.id, name: a.name, kind: "text", mediaType: mediaType ?? "text/plain", size: a.text.length, text: a.text };
  if (a.kind === "image" && typeof a.url === "string" && a.url)
    return { id: a.id, name: a.name, kind: "image", mediaType: mediaType ?? "image/png", size: a.url.length, url: a.url };
  return null;
}
