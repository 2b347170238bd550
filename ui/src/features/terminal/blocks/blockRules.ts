// What the block bars show and hand on: durations, folders, and a block's text shortened for
// the chat.

const KEEP_HEAD_LINES = 60;
const KEEP_TAIL_LINES = 240;
const MAX_ATTACH_CHARS = 24000;

export function formatDuration(ms: number): string {
  if (!Number.isFinite(ms) || ms <= 0) return "";
  if (ms < 1000) return `${Math.round(ms)}ms`;
  if (ms < 60_000) {
    const s = ms / 1000;
    return s < 10 ? `${s.toFixed(1)}s` : `${Math.round(s)}s`;
  }
  if (ms < 3_600_000) {
    const total = Math.round(ms / 1000);
    const m = Math.floor(total / 60);
    const s = total % 60;
    return s ? `${m}m ${s}s` : `${m}m`;
  }
  const total = Math.round(ms / 60_000);
  const h = Math.floor(total / 60);
  const m = total % 60;
  return m ? `${h}h ${m}m` : `${h}h`;
}

export function formatClock(at: number): string {
  const d = new Date(at);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

export function displayFolder(path: string | null, home: string | null): string {
  if (!path) return "";
  if (!home) return path;
  const base = home.replace(/\/+$/, "");
  if (path === base) return "~";
  return path.startsWith(`${base}/`) ? `~${path.slice(base.length)}` : path;
}

export function shortenOutput(output: string): string {
  const lines = output.split("\n");
  let text = output;
  if (lines.length > KEEP_HEAD_LINES + KEEP_TAIL_LINES) {
    const cut = lines.length - KEEP_HEAD_LINES - KEEP_TAIL_LINES;
    text = [...lines.slice(0, KEEP_HEAD_LINES), `[... ${cut} lines truncated ...]`, ...lines.slice(-KEEP_TAIL_LINES)].join("\n");
  }
  if (text.length > MAX_ATTACH_CHARS) {
    const head = MAX_ATTACH_CHARS / 4;
    text = `${text.slice(0, head)}\n[... output truncated ...]\n${text.slice(text.length - (MAX_ATTACH_CHARS - head))}`;
  }
  return text;
}

export const attachText = (command: string, output: string) => (output ? `$ ${command}\n${shortenOutput(output)}` : `$ ${command}`);
export const copyBlockText = (command: string, output: string) => `$ ${command}\n${output}`;
