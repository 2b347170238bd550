// The agent's language tool over a headless language-server session: the request for an
// operation and its answer as text.
import { native } from "../../../../platform/native/native";
import type { ToolResult } from "./DesktopToolExecutor";

// What the tool needs of a headless language-server session; the frame plugs in the editor's
// session manager, so an agent query and an open editor share one server.
export interface HeadlessLanguageSession {
  client: {
    request<T = unknown>(method: string, params: unknown): Promise<T>;
    notify(method: string, params: unknown): void;
    textDocumentReferences(uri: string, position: unknown): Promise<unknown>;
  };
  uri: string;
  root: string;
  languageId: string;
  alreadyOpen: boolean;
  release(): void;
}
type Acquire = (path: string) => Promise<HeadlessLanguageSession | null>;
let acquireHeadlessSession: Acquire = async () => null;
export function plugLanguageSessions(acquire: Acquire): () => void {
  acquireHeadlessSession = acquire;
  return () => {
    if (acquireHeadlessSession === acquire) acquireHeadlessSession = async () => null;
  };
}

const LIMIT_MS = 20_000;
const RAW_LIMIT_MS = 10_000;
const MAX_LOCATIONS = 50;
const MAX_SYMBOLS = 200;
const MAX_HOVER = 2000;

const SYMBOL_KINDS = [
  "File",
  "Module",
  "Namespace",
  "Package",
  "Class",
  "Method",
  "Property",
  "Field",
  "Constructor",
  "Enum",
  "Interface",
  "Function",
  "Variable",
  "Constant",
  "String",
  "Number",
  "Boolean",
  "Array",
  "Object",
  "Key",
  "Null",
  "EnumMember",
  "Struct",
  "Event",
  "Operator",
  "TypeParameter",
];

function shownPath(uri: string, root: string): string {
  let p = uri;
  if (p.startsWith("file://")) {
    try {
      p = decodeURIComponent(p.slice(7));
    } catch {
      p = p.slice(7);
    }
  }
  if (/^\/[A-Za-z]:/.test(p)) p = p.slice(1);
  const prefix = root.replace(/\/+$/, "") + "/";
  return p.startsWith(prefix) ? p.slice(prefix.length) : p;
}

interface Pos {
  line: number;
  character: number;
}
type Loc = { uri?: string; range?: { start: Pos }; targetUri?: string; targetSelectionRange?: { start: Pos }; targetRange?: { start: Pos } };

export function locationsText(title: "Definitions" | "References", result: unknown, root: string): string {
  const list = (Array.isArray(result) ? result : result ? [result] : []) as Loc[];
  const lines: string[] = [];
  for (const l of list) {
    const uri = l.targetUri ?? l.uri;
    const start = (l.targetSelectionRange ?? l.targetRange ?? l.range)?.start;
    if (typeof uri === "string" && start) lines.push(`- ${shownPath(uri, root)}:${start.line + 1}:${start.character + 1}`);
  }
  if (!lines.length) return `${title}: none found.`;
  const head = lines.length > MAX_LOCATIONS ? `${title} (${lines.length}, showing ${MAX_LOCATIONS}):` : `${title} (${lines.length}):`;
  return [head, ...lines.slice(0, MAX_LOCATIONS)].join("\n");
}

function hoverPart(p: unknown): string {
  if (typeof p === "string") return p;
  if (p && typeof p === "object" && typeof (p as { value?: unknown }).value === "string") return (p as { value: string }).value;
  return "";
}

export function hoverText(result: unknown): string {
  const contents = (result as { contents?: unknown } | null)?.contents;
  const body = (Array.isArray(contents) ? contents.map(hoverPart) : [hoverPart(contents)]).filter((s) => s.trim()).join("\n\n");
  if (!body.trim()) return "Hover: no information.";
  return `Hover:\n${body.length > MAX_HOVER ? `${body.slice(0, MAX_HOVER)}…` : body}`;
}

interface Sym {
  name?: string;
  kind?: number;
  children?: Sym[];
  location?: { uri?: string; range?: { start: Pos } };
  range?: { start: Pos };
}

export function symbolsText(title: "Document symbols" | "Workspace symbols", result: unknown, root: string): string {
  const lines: string[] = [];
  let truncated = false;
  const walk = (list: Sym[], depth: number) => {
    for (const s of list) {
      if (lines.length >= MAX_SYMBOLS) {
        truncated = true;
        return;
      }
      const kind = SYMBOL_KINDS[(s.kind ?? 0) - 1] ?? "Symbol";
      const name = s.name || "(anonymous)";
      let where = "";
      if (s.location?.uri && s.location.range) where = ` — ${shownPath(s.location.uri, root)}:${s.location.range.start.line + 1}`;
      else if (s.range) where = ` — L${s.range.start.line + 1}`;
      lines.push(`${"  ".repeat(depth)}${kind} ${name}${where}`);
      if (Array.isArray(s.children)) walk(s.children, depth + 1);
    }
  };
  walk(Array.isArray(result) ? (result as Sym[]) : [], 0);
  return `${title}:\n${lines.join("\n")}${truncated ? `\n… (truncated at ${MAX_SYMBOLS} symbols)` : ""}`;
}

const timeout = <T>(p: Promise<T>, ms: number, message: string) =>
  Promise.race([p, new Promise<never>((_, reject) => setTimeout(() => reject(new Error(message)), ms))]);

export async function runLspOperation(path: string, operation: string, args: Record<string, unknown>, unavailable: string): Promise<ToolResult> {
  const session = await acquireHeadlessSession(path);
  if (!session) return { success: false, error: unavailable };
  try {
    const work = async (): Promise<string> => {
      const { client, uri, root } = session;
      if (!session.alreadyOpen) {
        const file = await native.readFile(path);
        if (file.kind !== "text") throw new Error(`Cannot open ${path}: kind=${file.kind}`);
        client.notify("textDocument/didOpen", { textDocument: { uri, languageId: session.languageId, text: file.content, version: 1 } });
      }
      const position = { line: Number(args.line) - 1, character: Number(args.character) - 1 };
      const at = { textDocument: { uri }, position };
      switch (operation) {
        case "definition":
          return locationsText("Definitions", await client.request("textDocument/definition", at), root);
        case "references":
          return locationsText("References", await client.textDocumentReferences(uri, position), root);
        case "hover":
          return hoverText(await client.request("textDocument/hover", at));
        case "documentSymbol":
          return symbolsText(
            "Document symbols",
            await timeout(
              client.request("textDocument/documentSymbol", { textDocument: { uri } }),
              RAW_LIMIT_MS,
              "Request textDocument/documentSymbol timed out",
            ),
            root,
          );
        default:
          return symbolsText(
            "Workspace symbols",
            await timeout(client.request("workspace/symbol", { query: String(args.query ?? "") }), RAW_LIMIT_MS, "Request workspace/symbol timed out"),
            root,
          );
      }
    };
    return { success: true, result: await timeout(work(), LIMIT_MS, `lsp:${operation} timed out after ${LIMIT_MS}ms`) };
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    return { success: false, error: message.startsWith("lsp:") || message.startsWith("Cannot open") ? message : `lsp: ${message}` };
  } finally {
    session.release();
  }
}
