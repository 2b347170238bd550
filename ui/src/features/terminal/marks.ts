// The shell-integration marks a plain pane follows: OSC 133 prompt and command boundaries,
// OSC 7 working folder, OSC 52 clipboard writes, OSC 0 and 2 titles; and the program a
// command line runs.

export const OSC52_MAX_DECODED = 1024 * 1024;
export const OSC52_MAX_TEXT = Math.ceil((OSC52_MAX_DECODED * 4) / 3) + 4;

// The text an OSC 52 payload ("<selection>;<base64>") asks to put on the clipboard, or null
// when the request is to be ignored: no clipboard selection, a query, too long, not base64,
// not UTF-8.
export function osc52Text(payload: string): string | null {
  const semi = payload.indexOf(";");
  if (semi < 0) return null;
  const selection = payload.slice(0, semi);
  if (selection !== "" && !selection.includes("c")) return null;
  const data = payload.slice(semi + 1);
  if (data === "" || data === "?" || data.length > OSC52_MAX_TEXT) return null;
  const compact = data.replace(/\s+/g, "");
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(compact) || compact.length % 4 === 1) return null;
  let binary: string;
  try {
    binary = atob(compact);
  } catch {
    return null;
  }
  if (binary.length > OSC52_MAX_DECODED) return null;
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

export type Osc133 = "A" | "B" | "C" | "D";
export function osc133Kind(payload: string): Osc133 | null {
  const kind = payload[0];
  return kind === "A" || kind === "B" || kind === "C" || kind === "D" ? kind : null;
}

// The folder an OSC 7 payload (file://host/path) reports, or null when it is to be ignored.
// Only this machine's folders count: a host other than empty, "localhost" or this machine's
// own name (a shell over ssh) is ignored, since the folder would be authorised here.
export function osc7Folder(payload: string, hostname: string | null): string | null {
  const m = /^file:\/\/([^/]*)(\/.*)?$/.exec(payload);
  if (!m) return null;
  const host = m[1].toLowerCase();
  const own = hostname?.toLowerCase();
  if (host !== "" && host !== "localhost" && host !== own && host.split(".")[0] !== own) return null;
  let path: string;
  try {
    path = decodeURIComponent(m[2] ?? "/");
  } catch {
    return null;
  }
  if (path.includes("\0")) return null;
  // A drive letter after the slash (/C:/…) loses the slash.
  if (/^\/[A-Za-z]:\//.test(path)) path = path.slice(1);
  return path;
}

const TITLE_MAX = 120;

// The title an OSC 0 or 2 payload sets: its text without control characters, or null when
// that leaves nothing (an empty title gives the tab its own name back).
export function titleOf(payload: string): string | null {
  // eslint-disable-next-line no-control-regex -- control characters are what is removed
  const text = payload.replace(/[\u0000-\u001f\u007f-\u009f]/g, "").trim();
  return text ? text.slice(0, TITLE_MAX) : null;
}

// The command line typed after the prompt: from `col` of its first row through the rows the
// line wrapped onto; a second line that is no wrap (a continued command) is not part of it.
export function commandText(lines: ReadonlyArray<{ text: string; wrapped: boolean }>, col: number): string {
  let text = lines[0]?.text.slice(col) ?? "";
  for (const line of lines.slice(1)) {
    if (!line.wrapped) break;
    text += line.text;
  }
  return text;
}

// Words that run the command after them.
const WRAPPERS = new Set(["sudo", "env", "time", "exec", "nohup", "command", "builtin", "nice", "doas"]);

// The program a command line runs in the foreground: its first word past variable
// assignments and wrappers (and their options), as a file name without its folder; null for
// a blank line.
export function programOf(line: string): string | null {
  for (const word of line.trim().split(/\s+/)) {
    if (!word || /^[A-Za-z_][A-Za-z0-9_]*=/.test(word) || WRAPPERS.has(word) || word.startsWith("-")) continue;
    const bare = word.replace(/^["']+|["';&|]+$/g, "");
    const name = bare.split("/").filter(Boolean).at(-1);
    return name || null;
  }
  return null;
}
