// Pure rules of the artifact record: what kind of thing a path is, the id an artifact is
// filed under, the page-side index file and the lines added to a workspace's .gitignore.
import type { Artifact as BackendArtifact } from "../../platform/native/replies/project";

export type ArtifactCategory = "screenshot" | "plan" | "doc" | "data" | "media" | "other";

export interface Artifact {
  id: string;
  relPath: string;
  absPath: string;
  category: ArtifactCategory;
  kind: "created" | "updated";
  sessionId?: string;
  turnId?: string;
  createdAt: number;
  updatedAt: number;
}

export const ARTIFACTS_DIR = ".torvanel/artifacts";
export const INDEX_PATH = `${ARTIFACTS_DIR}/index.json`;
export const INDEX_MAX = 500;

const slashes = (p: string) => p.replace(/\\/g, "/");

export function categoryOf(path: string): ArtifactCategory {
  const p = slashes(path).toLowerCase();
  const name = p.split("/").at(-1) ?? "";
  const ext = /\.([a-z0-9]+)$/.exec(name)?.[1] ?? "";
  if (ext === "md" || ext === "mdx") return /plan|spec|design|adr|rfc/.test(name) || /(?:^|\/)(?:plans|specs)\//.test(p) ? "plan" : "doc";
  if (["txt", "pdf"].includes(ext)) return "doc";
  if (["json", "yaml", "yml", "sql", "csv", "prisma", "graphql"].includes(ext)) return "data";
  if (["png", "jpg", "jpeg", "webp", "gif", "svg", "mp4", "webm"].includes(ext)) return "media";
  return "other";
}

// The kind the back end's index files an artifact under.
export const backendKind = (category: ArtifactCategory) =>
  category === "screenshot" || category === "media" ? "image" : category === "plan" || category === "doc" ? "report" : "file";

// The path relative to the root: whichever of the two paths lies under the root (compared
// case-insensitively), else the relative path cleaned of "./" and leading slashes. Empty
// when there is nothing to file.
export function artifactId(root: string, absPath: string, relPath: string): string {
  const base = slashes(root).replace(/\/+$/, "");
  const prefix = `${base}/`.toLowerCase();
  for (const candidate of [relPath, absPath].map(slashes)) {
    if (candidate.toLowerCase().startsWith(prefix)) return candidate.slice(prefix.length).replace(/^\.\//, "");
  }
  return slashes(relPath).replace(/^\.\//, "").replace(/^\/+/, "");
}

export const isIndexFile = (id: string) => id === INDEX_PATH;

export function screenshotFileName(now: Date, label?: string): string {
  const slug =
    (label ?? "")
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "")
      .slice(0, 48)
      .replace(/-+$/, "") || "capture";
  return `${now.toISOString().replace(/[:.]/g, "-")}_${slug}.png`;
}

// The index file's entries; a damaged or foreign text reads as none.
export function readIndex(text: string | null | undefined): Artifact[] {
  if (!text) return [];
  try {
    const parsed = JSON.parse(text) as { artifacts?: unknown };
    const list = Array.isArray(parsed?.artifacts) ? parsed.artifacts : [];
    return list.filter((a): a is Artifact => !!a && typeof a === "object" && typeof a.relPath === "string" && typeof a.absPath === "string");
  } catch {
    return [];
  }
}

export const writeIndex = (artifacts: readonly Artifact[]) => JSON.stringify({ version: 1, artifacts }, null, 2);

export interface Recording {
  id: string;
  absPath: string;
  relPath: string;
  category: ArtifactCategory;
  sessionId?: string;
  turnId?: string;
}

// One update of the page-side index: the same id is updated in place, a new one goes first.
export function upsertIndex(list: readonly Artifact[], r: Recording, now: number): { list: Artifact[]; artifact: Artifact } {
  const at = list.findIndex((a) => a.id === r.id);
  if (at >= 0) {
    const was = list[at];
    const artifact: Artifact = {
      ...was,
      absPath: r.absPath,
      category: r.category,
      kind: "updated",
      updatedAt: now,
      ...(r.sessionId !== undefined ? { sessionId: r.sessionId } : {}),
      ...(r.turnId !== undefined ? { turnId: r.turnId } : {}),
    };
    return { list: list.map((a, i) => (i === at ? artifact : a)), artifact };
  }
  const artifact: Artifact = { id: r.id, relPath: r.relPath, absPath: r.absPath, category: r.category, kind: "created", createdAt: now, updatedAt: now };
  if (r.sessionId !== undefined) artifact.sessionId = r.sessionId;
  if (r.turnId !== undefined) artifact.turnId = r.turnId;
  return { list: [artifact, ...list].slice(0, INDEX_MAX), artifact };
}

// The parts of the back end's record a listing shows.
export type BackendEntry = Pick<BackendArtifact, "id" | "path" | "kind" | "sessionId" | "createdAt" | "updatedAt">;

export const joinRoot = (root: string, path: string) => (/^(?:\/|[A-Za-z]:[\\/])/.test(path) ? path : `${root.replace(/[\\/]+$/, "")}/${path}`);

export function fromBackend(root: string, e: BackendEntry): Artifact {
  const a: Artifact = {
    id: e.id,
    relPath: e.path,
    absPath: joinRoot(root, e.path),
    category: e.kind === "image" ? "screenshot" : categoryOf(e.path),
    kind: e.updatedAt > e.createdAt ? "updated" : "created",
    createdAt: e.createdAt,
    updatedAt: e.updatedAt,
  };
  if (e.sessionId) a.sessionId = e.sessionId;
  return a;
}

export const GITIGNORE_COMMENT = "# Torvanel artifact gallery (generated by the agent)";

// The .gitignore text with the gallery's block added, or null when it already ignores it.
export function gitignoreWithArtifacts(text: string): string | null {
  if (text.split(/\r?\n/).some((l) => /^\.torvanel\/artifacts\/?$/.test(l.trim()))) return null;
  const gap = text === "" ? "" : text.endsWith("\n\n") ? "" : text.endsWith("\n") ? "\n" : "\n\n";
  return `${text}${gap}${GITIGNORE_COMMENT}\n${ARTIFACTS_DIR}/\n`;
}

// The gallery's texts.
export const CATEGORY_LABELS: Record<ArtifactCategory, string> = {
  screenshot: "Screenshot",
  plan: "Plan",
  doc: "Doc",
  data: "Data",
  media: "Media",
  other: "File",
};

export type ArtifactFilter = "all" | "screenshot" | "plan" | "doc" | "data";

export const filterArtifacts = (list: readonly Artifact[], filter: ArtifactFilter, search: string) => {
  const needle = search.trim().toLowerCase();
  return list.filter((a) => (filter === "all" || a.category === filter) && (!needle || a.relPath.toLowerCase().includes(needle)));
};

export function artifactAge(at: number, now: number): string {
  const s = Math.max(0, (now - at) / 1000);
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  if (s < 7 * 86400) return `${Math.floor(s / 86400)}d ago`;
  return new Date(at).toLocaleDateString();
}

export const PREVIEWABLE = /\.(?:png|jpe?g|webp|gif|svg|mp4|webm|pdf)$/i;

// The compact panel beside the chat: fewer tabs, short badges.
export const PANEL_BADGES: Record<ArtifactCategory, string> = {
  screenshot: "Shot",
  plan: "Plan",
  doc: "Doc",
  data: "Data",
  media: "Media",
  other: "File",
};
export type PanelTab = "all" | "screenshot" | "plan" | "data";
export const PANEL_TABS: ReadonlyArray<readonly [PanelTab, string]> = [
  ["all", "All"],
  ["screenshot", "Shots"],
  ["plan", "Plans"],
  ["data", "Data"],
];
export const panelCount = (list: readonly Artifact[], tab: PanelTab) => (tab === "all" ? list.length : list.filter((a) => a.category === tab).length);

// A path written on either system: the name is what follows its last separator.
export const fileNameOf = (path: string) => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);

// What an empty list says: a search that finds nothing differs from nothing made yet, and any
// text in the field, even blanks, counts as a search.
export function panelEmptyText(search: string): { title: string; body: string } {
  return search
    ? { title: "No matches", body: "Try a different term." }
    : { title: "Nothing yet", body: "Plans, generated files, and app screenshots the agent produces appear here." };
}
