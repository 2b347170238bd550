// What the shell input offers for the word before the cursor: command names where a command
// starts, else entries of the folder the word names, else other words of the line.

export type OptionKind = "command" | "keyword" | "folder" | "file" | "word";
export interface ShellOption {
  label: string;
  kind: OptionKind;
}
export interface ShellCompletion {
  from: number;
  options: ShellOption[];
}
export interface DirEntry {
  name: string;
  kind: string;
}
export interface CompleteDeps {
  commandNames: readonly string[];
  cwd: string | null;
  readDir(path: string, showHidden: boolean): Promise<unknown>;
}

export const BUILTIN_COMMANDS = (
  "cd ls pwd echo printf cat grep rg find fd awk sed sort uniq wc head tail less tee xargs cut tr diff touch mkdir rmdir rm cp mv ln " +
  "chmod chown stat du df ps top htop kill jobs nohup env which man history clear exit ssh scp rsync curl wget ping tar gzip zip " +
  "unzip make cmake gcc clang git gh node npm npx pnpm yarn bun deno python python3 pip pip3 cargo rustc rustup go docker kubectl " +
  "helm terraform brew apt systemctl code vim nvim nano open"
).split(" ");
export const SHELL_KEYWORDS = (
  "if then else elif fi for while do done case esac in function select until return break continue export unset alias unalias " + "source set local read"
).split(" ");

const MAX_COMMANDS = 50;
const MAX_PATHS = 200;
const MAX_WORDS = 50;

export const isCommandPosition = (before: string) => /(^|[\n;&|(){}])\s*$/.test(before);

// Command names move to the front when used, and are never listed twice.
export function withUsedCommand(names: readonly string[], submitted: string): string[] {
  const first = submitted.trim().split(/\s+/)[0];
  if (!first || names.includes(first)) return [...names];
  return [first, ...names];
}

export async function completeShell(text: string, pos: number, explicit: boolean, deps: CompleteDeps): Promise<ShellCompletion | null> {
  const head = text.slice(0, pos);
  const word = /[\w./+-]*$/.exec(head)![0];
  if (!word && !explicit) return null;
  const from = pos - word.length;
  const lineStart = head.lastIndexOf("\n", from - 1) + 1;
  if (isCommandPosition(head.slice(lineStart, from))) {
    const names = deps.commandNames.length ? deps.commandNames : BUILTIN_COMMANDS;
    const commands = names.filter((n) => n.startsWith(word)).slice(0, MAX_COMMANDS);
    const keywords = SHELL_KEYWORDS.filter((k) => k.startsWith(word) && !commands.includes(k));
    return {
      from,
      options: [...commands.map((label) => ({ label, kind: "command" as const })), ...keywords.map((label) => ({ label, kind: "keyword" as const }))],
    };
  }
  if (deps.cwd) {
    const slash = word.lastIndexOf("/");
    const dirPart = slash >= 0 ? word.slice(0, slash + 1) : "";
    const namePart = word.slice(slash + 1);
    // "~" is not a word character: a word right after one names a folder under the home.
    if (dirPart.startsWith("~") || (dirPart && head[from - 1] === "~")) return null;
    const dir = dirPart.startsWith("/") ? dirPart : `${deps.cwd.replace(/\/+$/, "")}/${dirPart}`;
    let listing: unknown;
    try {
      listing = await deps.readDir(dir, namePart.startsWith("."));
    } catch {
      return null;
    }
    const entries = (Array.isArray(listing) ? listing : []) as DirEntry[];
    const prefix = namePart.toLowerCase();
    const matching = entries.filter((e) => typeof e?.name === "string" && e.name.toLowerCase().startsWith(prefix));
    const folders = matching.filter((e) => e.kind === "dir").map((e) => ({ label: `${e.name}/`, kind: "folder" as const }));
    const files = matching.filter((e) => e.kind !== "dir").map((e) => ({ label: e.name, kind: "file" as const }));
    return { from: from + dirPart.length, options: [...folders, ...files].slice(0, MAX_PATHS) };
  }
  const seen = new Set<string>();
  for (const m of text.matchAll(/[A-Za-z_][\w./-]+/g)) if (m[0] !== word && m[0].startsWith(word)) seen.add(m[0]);
  return { from, options: [...seen].slice(0, MAX_WORDS).map((label) => ({ label, kind: "word" as const })) };
}
