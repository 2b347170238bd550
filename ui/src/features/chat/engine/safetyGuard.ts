// The page's safety guard: the permission modes, the read and write path guard, the command
// guard, the risk class of each agent tool and the allow / ask / deny decision. Pure rules,
// no state; the back end applies its own checks independently, and both must refuse the
// same root and home wipes, secret reads and download-and-run shapes.
import type { PermissionMode } from "../../../platform/settings/schema";

export type { PermissionMode };

export interface PermissionModeInfo {
  id: PermissionMode;
  label: string;
  short: string;
  description: string;
  promise: string;
}

export const PERMISSION_MODES: readonly PermissionModeInfo[] = [
  {
    id: "ask",
    label: "Ask for approval",
    short: "Ask",
    description: "Every action the agent wants to take waits for your Allow or Deny. Nothing runs behind your back.",
    promise: "asks before every action",
  },
  {
    id: "approve-safe",
    label: "Approve for me",
    short: "Approve for me",
    description:
      "Safe actions run straight away; you are only asked when something is potentially unsafe — destructive commands, secrets and CI config, destructive SQL, third-party calls.",
    promise: "asks only when something is risky",
  },
  {
    id: "full",
    label: "Full access",
    short: "Full access",
    description:
      "Nothing waits for you. The agent runs every action on its own. Torvanel still refuses secret files, system paths, and filesystem-wiping commands.",
    promise: "never asks",
  },
];

export const isPermissionMode = (value: unknown): value is PermissionMode => PERMISSION_MODES.some((m) => m.id === value);
export const permissionModeInfo = (id: unknown): PermissionModeInfo => PERMISSION_MODES.find((m) => m.id === id) ?? PERMISSION_MODES[0];

export type RiskLevel = "safe" | "unsafe" | "blocked";
export interface Risk {
  risk: RiskLevel;
  reason: string | null;
}
export type DecisionAction = "allow" | "ask" | "deny";
export interface Decision {
  action: DecisionAction;
  reason: string;
}
export type GuardAnswer = { ok: true } | { ok: false; reason: string };

const OK: GuardAnswer = { ok: true };
const refuse = (reason: string): GuardAnswer => ({ ok: false, reason });

// ---- paths ----

// Each pattern must end the name or be followed by ".", a blank or ":".
const END = String.raw`(?=$|[.\s:])`;
const SENSITIVE_NAMES: readonly RegExp[] = [
  new RegExp(String.raw`^\.env` + END),
  new RegExp(String.raw`\.(?:pem|key|p12|pfx|asc|gpg|keystore|jks)` + END),
  new RegExp(String.raw`^id_(?:rsa|dsa|ecdsa|ed25519)(?=$|[._\-\s:])`),
  new RegExp(String.raw`^(?:known_hosts|authorized_keys|\.?htpasswd|\.netrc|_netrc|credentials|\.pgpass|\.npmrc|\.pypirc)` + END),
  new RegExp(String.raw`^secrets?\.(?:json|yaml|yml|toml|env)` + END),
  new RegExp(String.raw`^service[-_]?account.*\.json` + END),
];

const PROTECTED_DIRS = [
  "/.ssh",
  "/.gnupg",
  "/.aws",
  "/.azure",
  "/.kube",
  "/.docker",
  "/.config/gh",
  "/.config/git",
  "/.config/gcloud",
  "/.config/op",
  "/.git",
  "/.terraform.d",
  "/library/keychains",
  "/library/cookies",
  "/etc",
  "/private/etc",
  "/proc",
  "/sys",
  "/var/db",
  "/var/root",
  "/private/var/db",
  "/private/var/root",
  "/appdata/roaming/microsoft/credentials",
  "/appdata/local/microsoft/credentials",
  "/appdata/roaming/gcloud",
];

const WRITE_CLOSED = [
  "/etc/",
  "/var/db/",
  "/var/root/",
  "/system/",
  "/library/keychains/",
  "/library/launchagents/",
  "/library/launchdaemons/",
  "/private/etc/",
  "/private/var/db/",
  "/private/var/root/",
  "/usr/bin/",
  "/usr/sbin/",
  "/usr/local/bin/",
  "/bin/",
  "/sbin/",
  "/boot/",
  "/windows/",
  "/program files/",
  "/program files (x86)/",
  "/programdata/",
];

// Windows-shaped normalisation: on Linux it can only refuse more, never less.
export function normalizeGuardPath(path: string): string {
  let p = path.replace(/\\/g, "/");
  if (p.startsWith("//?/")) p = p.slice(4);
  p = p.replace(/^\/?[A-Za-z]:/, "");
  p = p
    .split("/")
    .map((seg) => {
      const colon = seg.indexOf(":");
      return (colon >= 0 ? seg.slice(0, colon) : seg).replace(/[. ]+$/, "");
    })
    .join("/");
  p = p.replace(/\/{2,}/g, "/").toLowerCase();
  if (p.length > 1 && p.endsWith("/")) p = p.slice(0, -1);
  return p;
}

const lastSegment = (path: string) => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
const isSensitiveName = (segment: string) => SENSITIVE_NAMES.some((re) => re.test(segment.toLowerCase()));
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f]/;

export function checkReadPath(path: unknown): GuardAnswer {
  if (typeof path !== "string" || path === "") return refuse("Refused: empty path.");
  if (CONTROL.test(path)) return refuse("Refused: path contains control bytes.");
  const segment = lastSegment(path);
  if (isSensitiveName(segment)) return refuse(`Refused: "${segment}" matches a sensitive-file pattern.`);
  const normal = normalizeGuardPath(path) + "/";
  const dir = PROTECTED_DIRS.find((d) => normal.includes(d + "/"));
  if (dir) return refuse(`Refused: path is inside a protected directory (${dir.slice(1)}).`);
  return OK;
}

export function checkWritePath(path: unknown): GuardAnswer {
  const read = checkReadPath(path);
  if (!read.ok) return read;
  let normal = normalizeGuardPath(path as string);
  if (!normal.startsWith("/")) normal = "/" + normal;
  const dir = WRITE_CLOSED.find((d) => normal.startsWith(d) || normal === d.slice(0, -1));
  if (dir) return refuse(`Refused: writes under "${dir.slice(0, -1)}" are not allowed.`);
  return OK;
}

// ---- commands ----

// Pieces of a command line between ";", "&" and "|": one command each.
const segmentsOf = (command: string) => command.split(/[;&|\n\r]/);
const wordsOf = (segment: string) => segment.split(/\s+/).filter(Boolean);
const unquote = (word: string) => (word.length >= 2 && /^(["']).*\1$/.test(word) ? word.slice(1, -1) : word);
// A program word without the openers of a substitution or group and without its folder.
// Lower-cased: a program found through a case-insensitive file system is still the program.
const programName = (word: string) =>
  word
    .replace(/^[($`{'"]+/, "")
    .replace(/^.*\//, "")
    .toLowerCase();

interface RmInvocation {
  recursive: boolean;
  force: boolean;
  operands: string[];
}

// Every `rm` of a command line with its options gathered across all its words: "-r -f",
// "-Rf" and "--force --recursive" all mean a forced recursive delete, as rm itself reads them.
function rmInvocations(command: string): RmInvocation[] {
  const found: RmInvocation[] = [];
  for (const segment of segmentsOf(command)) {
    const words = wordsOf(segment);
    words.forEach((word, i) => {
      if (programName(word) !== "rm") return;
      const rm: RmInvocation = { recursive: false, force: false, operands: [] };
      let optionsDone = false;
      for (const raw of words.slice(i + 1)) {
        const w = raw.replace(/[)`}'"]+$/, "");
        if (!optionsDone && w === "--") optionsDone = true;
        else if (!optionsDone && w.startsWith("--")) {
          if (w === "--recursive") rm.recursive = true;
          else if (w === "--force") rm.force = true;
        } else if (!optionsDone && w.startsWith("-") && w.length > 1) {
          for (const ch of w.slice(1)) {
            if (ch === "r" || ch === "R") rm.recursive = true;
            else if (ch === "f") rm.force = true;
          }
        } else rm.operands.push(w.replace(/^["'`(]+/, ""));
      }
      found.push(rm);
    });
  }
  return found;
}

const ROOT_OPERAND = /^(?:[A-Za-z]:)?[\\/]$/;
const HOME_OPERAND = /^(?:~|\$HOME|\$\{HOME\})(?:\/.*)?$/;

const BIDI = /[\u202a-\u202e\u2066-\u2069\u200e\u200f\u061c]/;
const DD_DEVICE = /\bdd\b[^|]*\bof=\/dev\/(?:disk|sd|nvme|hd)/i;
const DISK_FORMAT = /(?:^|[\s;&|(`])(?:mkfs(?:\.\w+)?|fdisk|parted)(?=$|[\s;&|)`])|\bdiskutil\s+erase/i;
const FORK_BOMB = /:\s*\(\s*\)\s*\{\s*:\s*\|\s*:\s*&\s*\}\s*;/;
// The pipe may lead through other stages and through sudo or env; "||" is no pipe.
const DOWNLOAD_INTO_SHELL =
  /\b(?:curl|wget)\b[^;&]*?(?<!\|)\|(?!\|)&?\s*(?:(?:sudo|env)\s+(?:-\S+\s+|\w+=\S*\s+)*)*(?:sh|bash|zsh|ksh|dsh|fish|csh)(?=$|[\s;&|)'"`])/;

const READERS = new Set([
  "cat",
  "less",
  "more",
  "tail",
  "head",
  "strings",
  "cp",
  "dd",
  "base64",
  "xxd",
  "od",
  "hexdump",
  "sed",
  "awk",
  "grep",
  "find",
  "tar",
  "unzip",
  "gzip",
  "zcat",
  "openssl",
  "curl",
  "wget",
  "sh",
  "bash",
  "zsh",
  "fish",
  "ksh",
  "dash",
  "type",
  "get-content",
  "gc",
  "more.com",
  "powershell",
  "pwsh",
  "cmd",
  "cmd.exe",
  "node",
  "bun",
  "python",
  "python3",
  "py",
  "perl",
  "ruby",
]);
const OPERATORS_ONLY = /^[<>&|;()]+$/;

function isReaderWord(raw: string): boolean {
  const w = raw.trim();
  if (!w || w.startsWith("-") || /^[A-Za-z0-9_]+=/.test(w) || OPERATORS_ONLY.test(w)) return false;
  const name = w
    .replace(/^\(+/, "")
    .replace(/^.*[/\\]/, "")
    .replace(/[<>&|;()]+$/, "");
  return READERS.has(name.toLowerCase());
}

function namesSensitivePath(raw: string, depth = 0): boolean {
  let w = raw.trim().replace(/^<+/, "");
  if (!w || OPERATORS_ONLY.test(w) || w.startsWith("-")) return false;
  const eq = w.indexOf("=", 1);
  if (eq > 0) {
    w = w.slice(eq + 1);
    if (!w) return false;
  }
  w = unquote(w);
  if (depth < 2) {
    for (const m of w.matchAll(/(["'])(.*?)\1/g)) if (m[0] !== w && namesSensitivePath(m[2], depth + 1)) return true;
  }
  w = w.replace(/^(?:~|\$HOME|\$\{HOME\}|%USERPROFILE%|%HOME%)/i, "/__home__").replace(/[<>&|;()]+$/, "");
  if (!w) return false;
  if (!checkReadPath(w).ok) return true;
  const segment = lastSegment(w).toLowerCase();
  if (/^(?:\.git-credentials|\.secrets?)(?=$|[.\s:])/.test(segment) || segment === "secret" || segment === "secrets") return true;
  return normalizeGuardPath(w).includes("/.secrets/");
}

export function checkCommand(command: unknown): GuardAnswer {
  const c = typeof command === "string" ? command.trim() : "";
  if (!c) return refuse("Refused: empty command.");
  if (CONTROL.test(c)) return refuse("Refused: command contains control characters (including CR/LF). Commands must be single-line.");
  if (BIDI.test(c)) return refuse("Refused: command contains Unicode bidirectional override characters.");
  const wipes = rmInvocations(c).filter((rm) => rm.recursive && rm.force);
  if (wipes.some((rm) => rm.operands.some((o) => ROOT_OPERAND.test(o)))) return refuse("Refused: command attempts to recursively delete the filesystem root.");
  if (wipes.some((rm) => rm.operands.some((o) => HOME_OPERAND.test(o)))) return refuse("Refused: command attempts to recursively delete the home directory.");
  if (c.includes("--no-preserve-root")) return refuse("Refused: --no-preserve-root is not allowed.");
  if (DD_DEVICE.test(c)) return refuse("Refused: dd to a block device is not allowed.");
  if (DISK_FORMAT.test(c)) return refuse("Refused: disk-formatting commands are not allowed.");
  if (FORK_BOMB.test(c)) return refuse("Refused: fork-bomb pattern detected.");
  if (DOWNLOAD_INTO_SHELL.test(c)) return refuse("Refused: piping a network download directly into a shell is blocked. Download first, inspect, then run.");
  // Redirections split words too: "cat<~/.ssh/config" reads the file all the same.
  const words = c.split(/\s+|(?=<)/);
  if (words.some(isReaderWord) && words.some((w) => namesSensitivePath(w)))
    return refuse(
      "Refused: command reads a deny-listed sensitive path with a file-reading command (e.g. ~/.ssh, .env, *.pem). Secret reads are blocked in the agent shell.",
    );
  return OK;
}

// Command shapes that change or remove things for good, tested per segment, case-sensitively.
const DESTRUCTIVE_SHAPES: readonly RegExp[] = [
  /\bgit\s+push\b.*(?:--force|\s-f\b)/,
  /\bgit\s+reset\b.*--hard/,
  /\bgit\s+clean\s+-\S*f\S*d|\bgit\s+clean\b.*\s-\S*f.*\s-\S*d/,
  /\bdel\b.*\s\/f\b/,
  /\brmdir\b.*\s\/s\b/,
  /\bformat\b/,
  /\bkubectl\s+delete\b/,
  /\bterraform\s+(?:destroy|apply)\b/,
  /\bdrop\s+(?:table|database|schema)\b/,
  /\btruncate\b/,
  /\bchmod\s+(?:-r\s+)?777\b/,
  /\bchown\b/,
  /\b(?:npm|pnpm|yarn|bun)\s+(?:\S+\s+)*?publish\b/,
  /\bwrangler\s+(?:deploy|pages\s+deploy|delete)\b/,
  /\bvercel\s+(?:deploy|--prod)\b/,
  /\bfly\s+deploy\b/,
  /\bgh\s+(?:release|pr\s+merge)\b/,
  /\bsudo\b/,
  /\bdeploy(?:ment)?\b/,
  /\bproduction\b/,
];

export function isDestructiveCommand(command: string): boolean {
  if (rmInvocations(command).some((rm) => rm.recursive && rm.force)) return true;
  return segmentsOf(command).some((segment) => DESTRUCTIVE_SHAPES.some((re) => re.test(segment)));
}

function isSensitiveWriteTarget(path: string): boolean {
  const p = path.toLowerCase().replace(/\\/g, "/");
  const parts = p.split("/");
  if (parts.some((c) => c === ".env" || (c.startsWith(".env.") && ![".env.example", ".env.sample", ".env.template"].includes(c)))) return true;
  if (parts.some((c) => /^\.?secrets?(?:\.|$)/.test(c))) return true;
  return (
    p.includes("id_rsa") ||
    p.includes(".pem") ||
    /(?:^|\/)\.github\/workflows(?:\/|$)/.test(p) ||
    /(?:^|\/)wrangler\.(?:toml|jsonc)$/.test(p) ||
    p.endsWith(".git/config")
  );
}

// ---- tools ----

const READ_ONLY_TOOLS = new Set([
  "read_file",
  "read_files",
  "read",
  "grep_search",
  "find_by_name",
  "list_dir",
  "list_dir_tree",
  "list_skills",
  "load_skill",
  "lsp",
  "repo_index",
  "docs_drift_check",
  "ask_user",
  "todo_write",
  "blackboard_post",
  "blackboard_read",
  "delegate_task",
]);
const SHELL_TOOLS = new Set(["run_command", "shell", "bash_run", "bash_background"]);
const WRITE_TOOLS = new Set([
  "write_file",
  "edit",
  "edit_file",
  "multi_edit",
  "apply_patch",
  "create_directory",
  "create_file",
  "delete_path",
  "move_path",
  "rename_path",
]);
const EXTERNAL_TOOLS = new Set(["call_connector", "mcp_call", "mcp_add_server"]);

const SAFE: Risk = { risk: "safe", reason: null };

function firstText(args: Record<string, unknown>, keys: readonly string[]): string | null {
  for (const key of keys) {
    const v = args[key];
    if (typeof v === "string" && v.trim()) return v.trim();
  }
  return null;
}

export const COMMAND_KEYS = ["command", "cmd"] as const;
export const PATH_KEYS = ["path", "filePath", "file_path", "target", "targetPath"] as const;

export function classifyToolRisk(tool: string, args?: unknown): Risk {
  const name = String(tool ?? "").toLowerCase();
  const a = args && typeof args === "object" && !Array.isArray(args) ? (args as Record<string, unknown>) : {};
  if (READ_ONLY_TOOLS.has(name)) return SAFE;
  if (SHELL_TOOLS.has(name)) {
    const command = firstText(a, COMMAND_KEYS);
    if (!command) return SAFE;
    if (!checkCommand(command).ok) return { risk: "blocked", reason: "the command is refused by the safety guard" };
    return isDestructiveCommand(command) ? { risk: "unsafe", reason: "destructive command" } : SAFE;
  }
  if (WRITE_TOOLS.has(name)) {
    const path = firstText(a, PATH_KEYS);
    if (!path) return SAFE;
    if (!checkWritePath(path).ok) return { risk: "blocked", reason: "the path is protected by the safety guard" };
    return isSensitiveWriteTarget(path) ? { risk: "unsafe", reason: "writes a sensitive file" } : SAFE;
  }
  if (name === "execute_sql") {
    const sql = firstText(a, ["sql", "query", "statement"])?.toLowerCase() ?? "";
    const destructive = /\b(?:drop|truncate)\b/.test(sql) || (/\bdelete\b/.test(sql) && !/\bwhere\b/.test(sql));
    return destructive ? { risk: "unsafe", reason: "destructive SQL" } : SAFE;
  }
  if (EXTERNAL_TOOLS.has(name)) return { risk: "unsafe", reason: "acts on something outside this project" };
  return SAFE;
}

// A refusal of the guard is final: it is decided before any rule is read, so an "always allow"
// can lift a question but never a hard refusal (the back end decides the same way). A deny rule
// is read first all the same, so that its own reason shows.
export function decidePermission(input: { mode: unknown; ruleAction?: "allow" | "deny" | null; risk: Risk }): Decision {
  const { mode, ruleAction, risk } = input;
  if (ruleAction === "deny") return { action: "deny", reason: "rule:deny" };
  if (risk.risk === "blocked") return { action: "deny", reason: "mode:full:blocked" };
  if (ruleAction === "allow") return { action: "allow", reason: "rule:allow" };
  if (mode === "full") return { action: "allow", reason: "mode:full" };
  if (mode === "approve-safe")
    return risk.risk === "unsafe" ? { action: "ask", reason: "mode:approve-safe:unsafe" } : { action: "allow", reason: "mode:approve-safe:safe" };
  return { action: "ask", reason: "mode:ask" };
}
