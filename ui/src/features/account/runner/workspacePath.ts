// Whether a path a remote peer names stays inside the workspace folder. Pure text rules, for
// drive-letter and network paths as well as POSIX ones; a live check canonicalises first, so
// that a link inside the folder cannot point the read elsewhere.

interface Normalised {
  prefix: string; // "/", "//", "c:/" or "" (relative)
  segments: string[];
  drive: boolean;
}

function normalise(text: string): Normalised | null {
  if (text.includes("\0")) return null;
  let rest = text.replace(/\\/g, "/");
  let prefix = "";
  let drive = false;
  const driveMatch = /^([A-Za-z]):(\/|$)/.exec(rest);
  if (driveMatch) {
    prefix = `${driveMatch[1].toLowerCase()}:/`;
    drive = true;
    rest = rest.slice(driveMatch[0].length);
  } else if (rest.startsWith("//")) {
    prefix = "//";
    rest = rest.slice(2);
  } else if (rest.startsWith("/")) {
    prefix = "/";
    rest = rest.slice(1);
  }
  const segments: string[] = [];
  for (const seg of rest.split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") {
      if (segments.length > 0) segments.pop();
      else if (prefix === "") return null;
      continue;
    }
    segments.push(drive ? seg.toLowerCase() : seg);
  }
  return { prefix, segments, drive };
}

const joined = (n: Normalised) => n.prefix + n.segments.join("/");

export function isPathInsideWorkspace(path: string, workspaceRoot: string): boolean {
  const root = normalise(workspaceRoot);
  if (!root || root.prefix === "" || root.segments.length === 0) return false;
  if (path.trim() === "") return false;
  const isRelative = !/^([A-Za-z]:)?[\\/]/.test(path) && !/^[A-Za-z]:$/.test(path);
  const target = normalise(isRelative ? `${workspaceRoot}/${path}` : path);
  if (!target) return false;
  const r = joined(root);
  const t = joined(target);
  return t === r || t.startsWith(`${r}/`);
}

// The dock socket's address: the API base with its scheme turned to ws(s), the runner's id in
// the path and its token in the query (a page's WebSocket cannot send headers).
export function buildDockWsUrl(apiBase: string, runnerId: string, token: string): string {
  const base = apiBase
    .replace(/\/+$/, "")
    .replace(/^https:/i, "wss:")
    .replace(/^http:/i, "ws:");
  return `${base}/v1/runners/${encodeURIComponent(runnerId)}/dock?token=${encodeURIComponent(token)}`;
}
