// The shell-integration marks a plain pane follows: OSC 133 prompt and command boundaries,
// OSC 7 working folder, OSC 52 clipboard writes.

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
