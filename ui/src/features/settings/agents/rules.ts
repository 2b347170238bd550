// The External Agents page's rules: the id a custom agent gets, its environment text, whether
// the registry has a newer version, which registry entries are listed and in what order, what
// an entry's button offers, and the brand icon an agent is drawn with.
export interface RegistryEntry {
  id: string;
  name: string;
  version?: string;
  description?: string;
  icon?: string;
  kind?: string;
  readiness?: string;
  checksummed?: boolean;
  installedAgentId?: string | null;
  installedVersion?: string | null;
}

export interface DetectedAgent {
  command?: string;
  args?: string[];
  catalogId: string;
  name?: string;
  version?: string;
}

export function slugOf(slug: string, displayName: string): string {
  const own = slug.trim();
  if (own) return own;
  return displayName
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9_-]+/g, "-");
}

// KEY=VALUE lines, shared with the MCP add form.
export { parseKeyValues as parseEnv } from "../../../platform/strings";

const pieces = (v: string) => v.split(/[.+-]/).map((p) => (/^\d+$/.test(p) ? Number(p) : 0));

export function isNewer(registry: string | null | undefined, installed: string | null | undefined): boolean {
  if (!registry) return false;
  if (!installed) return true;
  const a = pieces(registry);
  const b = pieces(installed);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const d = (a[i] ?? 0) - (b[i] ?? 0);
    if (d !== 0) return d > 0;
  }
  return false;
}

export const READINESS_LABELS: Readonly<Record<string, string>> = {
  "needs-node": "Needs Node.js",
  "needs-uv": "Needs uv",
  "no-build": "No build for this device",
};

export const FOLDED_COUNT = 5;

// Registry entries not installed yet, matching the search, detected first, then ready ones,
// then the rest, each group by name; folded and unsearched, only the first five.
export function listedEntries(
  catalog: readonly RegistryEntry[],
  installed: ReadonlyArray<{ id: string; catalogId?: string }>,
  detected: readonly DetectedAgent[],
  search: string,
): RegistryEntry[] {
  const taken = new Set(installed.map((a) => (a.catalogId ?? a.id).toLowerCase()));
  const found = new Set(detected.map((d) => d.catalogId));
  const q = search.trim().toLowerCase();
  const rank = (e: RegistryEntry) => (found.has(e.id) ? 0 : e.readiness === "ready" ? 1 : 2);
  return catalog
    .filter((e) => !taken.has(e.id.toLowerCase()))
    .filter((e) => !q || [e.name, e.id, e.description ?? ""].some((t) => t.toLowerCase().includes(q)))
    .sort((a, b) => rank(a) - rank(b) || a.name.localeCompare(b.name));
}

export const shownEntries = (listed: readonly RegistryEntry[], folded: boolean, search: string) =>
  folded && !search.trim() ? listed.slice(0, FOLDED_COUNT) : [...listed];

export interface EntryAction {
  label: "Add" | "Install";
  disabled: boolean;
  // Why the button is disabled, also the small note beside it.
  reason: string | null;
  note: string;
}

// A binary download the registry has no checksum for is never installed: running code that
// nothing verified is not offered.
export function entryAction(e: RegistryEntry, detected: boolean): EntryAction {
  if (detected) return { label: "Add", disabled: false, reason: null, note: "" };
  const unverified = e.kind === "binary" && !e.checksummed;
  if (e.readiness && e.readiness !== "ready") {
    const label = READINESS_LABELS[e.readiness] ?? e.readiness;
    return { label: "Install", disabled: true, reason: label, note: label };
  }
  if (unverified) return { label: "Install", disabled: true, reason: `${e.name}'s download has no checksum in the registry`, note: "download · unverified" };
  const note = e.kind === "binary" ? "download · verified" : (e.kind ?? "");
  return { label: "Install", disabled: false, reason: null, note };
}

const BRANDS: ReadonlyArray<[string, readonly string[]]> = [
  ["claude", ["claude"]],
  ["codex", ["codex", "openai", "chatgpt"]],
  ["opencode", ["opencode"]],
  ["cursor", ["cursor"]],
  ["devin", ["devin"]],
  ["grok", ["grok"]],
  ["hermes", ["hermes"]],
  ["pi", ["pi"]],
  ["antigravity", ["antigravity"]],
  ["muse", ["muse"]],
];

// The built-in brand an agent is drawn with, from its name and id, or none.
export function brandOf(name: string, id: string): string | null {
  const hay = `${name} ${id}`.toLowerCase();
  for (const [brand, words] of BRANDS) if (words.some((w) => hay.includes(w))) return brand;
  return null;
}

export const commandLine = (command: string | undefined, args: readonly string[] | undefined) => [command ?? "", ...(args ?? [])].filter(Boolean).join(" ");
