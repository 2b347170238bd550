// The rules of cloning a repository into a new space, apart from any view: what the user typed
// becomes a clone address or a refusal, the address names the folder, and the command line
// hands both to git as literal words.
import { shellQuote } from "../../platform/strings";

export const NOT_A_GIT_URL = "That does not look like a Git URL — paste one, or owner/repo.";
export const CLONE_TIMEOUT_SECS = 300;
export const GH_LIST_TIMEOUT_SECS = 60;
export const GH_LIST_COMMAND = "gh repo list --limit 100 --json nameWithOwner,description,isPrivate,updatedAt";
export const GH_SHOWN = 40;

export type CloneInput = { ok: true; url: string } | { ok: false; error: string };

// A control character, a double quote or any white space inside an address.
// eslint-disable-next-line no-control-regex -- control characters are exactly what is refused
const UNSAFE = /[\u0000-\u001f\u007f"\s]/;

export function normaliseCloneInput(raw: string): CloneInput {
  const text = raw.trim();
  // A leading "-" would reach git as an option even after quoting.
  if (text === "" || text.startsWith("-") || UNSAFE.test(text)) return { ok: false, error: NOT_A_GIT_URL };
  if (/^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(text) || text.startsWith("git@")) return { ok: true, url: text };
  const pair = /^([A-Za-z0-9_.-]+)\/([A-Za-z0-9_.-]+)$/.exec(text);
  if (pair) return { ok: true, url: `https://github.com/${pair[1]}/${pair[2].replace(/\.git$/, "")}.git` };
  return { ok: false, error: NOT_A_GIT_URL };
}

// The folder a clone goes into: the address's last segment without ".git". A name that would
// climb or stay put ("", "~", ".", "..") becomes "repository".
export function repoFolderName(url: string): string {
  const last =
    url
      .replace(/[/\\]+$/, "")
      .split(/[/:\\]/)
      .pop() ?? "";
  const name = last.replace(/\.git$/, "");
  return ["", "~", ".", ".."].includes(name) ? "repository" : name;
}

export function cloneTarget(parent: string, url: string): string {
  const sep = parent.includes("\\") && !parent.includes("/") ? "\\" : "/";
  return `${parent.replace(/[/\\]+$/, "")}${sep}${repoFolderName(url)}`;
}

// Every word single-quoted, after "--": "$", backticks and ";" stay literal, and neither word
// can be read as an option. Transports that run local commands are refused outright.
export function cloneCommand(url: string, target: string): string {
  return `GIT_TERMINAL_PROMPT=0 git -c protocol.ext.allow=never -c protocol.fd.allow=never clone -- ${shellQuote(url)} ${shellQuote(target)}`;
}

export interface CommandAnswer {
  stdout?: string;
  stderr?: string;
  exit_code?: number | null;
  timed_out?: boolean;
}

export type CloneOutcome = { ok: true } | { ok: false; error: string };

export function cloneOutcome(answer: CommandAnswer, target: string): CloneOutcome {
  if (answer.timed_out || answer.exit_code === undefined || answer.exit_code === null)
    return { ok: false, error: `Still cloning into ${target}. Open that folder once it finishes.` };
  if (answer.exit_code === 0) return { ok: true };
  return { ok: false, error: lastLines(answer.stderr) || lastLines(answer.stdout) || "git clone failed" };
}

function lastLines(text: string | undefined): string {
  return (text ?? "")
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(Boolean)
    .slice(-3)
    .join(" ");
}

export interface GhRepo {
  nameWithOwner: string;
  description: string;
  isPrivate: boolean;
  updatedAt: string;
}

export type GhListOutcome = { ok: true; repos: GhRepo[] } | { ok: false; error: string };

// The shell's exit code and words for a program it could not find.
const missingTool = (answer: CommandAnswer) =>
  answer.exit_code === 127 || /\bgh: (command )?not found\b/.test(`${answer.stderr ?? ""}\n${answer.stdout ?? ""}`);
export const GH_MISSING = 'The GitHub CLI (gh) was not found on this machine — install it and sign in with "gh auth login", or use Git URL instead.';

export function ghListOutcome(answer: CommandAnswer): GhListOutcome {
  if (answer.exit_code !== 0 && missingTool(answer)) return { ok: false, error: GH_MISSING };
  if (answer.exit_code !== 0)
    return { ok: false, error: `${(answer.stderr ?? "").trim() || (answer.stdout ?? "").trim() || "gh repo list failed"} — use Git URL instead.` };
  let parsed: unknown;
  try {
    parsed = JSON.parse(answer.stdout ?? "");
  } catch {
    return { ok: false, error: "gh repo list failed — use Git URL instead." };
  }
  const repos = (Array.isArray(parsed) ? parsed : [])
    .filter((r): r is Record<string, unknown> => !!r && typeof r === "object" && typeof (r as Record<string, unknown>).nameWithOwner === "string")
    .map((r) => ({
      nameWithOwner: r.nameWithOwner as string,
      description: typeof r.description === "string" ? r.description : "",
      isPrivate: r.isPrivate === true,
      updatedAt: typeof r.updatedAt === "string" ? r.updatedAt : "",
    }))
    .sort((a, b) => Date.parse(b.updatedAt || "0") - Date.parse(a.updatedAt || "0") || 0);
  return { ok: true, repos };
}

export function searchRepos(repos: readonly GhRepo[], query: string): GhRepo[] {
  const q = query.trim().toLowerCase();
  const hits = q ? repos.filter((r) => r.nameWithOwner.toLowerCase().includes(q) || r.description.toLowerCase().includes(q)) : repos;
  return hits.slice(0, GH_SHOWN);
}
