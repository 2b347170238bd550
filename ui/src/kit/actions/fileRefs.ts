// File references in text: recognising "src/app.ts:12" and joining a reference to a
// workspace root. Pure: opening one is the product's action (see KitActions).
export interface FileRef {
  path: string;
  line?: number;
}

const EXTENSIONS = new Set(
  (
    "js jsx ts tsx cjs cjsx cts ctsx mjs mjsx mts mtsx json jsonc md mdx css scss sass less htm html vue svelte astro " +
    "py pyi rs go java kt kts swift m mm c cc cpp cxx h hpp cs rb php sh bash zsh fish ps1 toml yml yaml ini cfg conf " +
    "sql graphql gql proto prisma lock txt svg png jpg jpeg gif webp ico pdf wasm env"
  ).split(" "),
);

function hasKnownExtension(path: string): boolean {
  const base = path.split(/[\\/]/).pop() ?? "";
  const dot = base.lastIndexOf(".");
  return dot >= 0 && EXTENSIONS.has(base.slice(dot + 1).toLowerCase());
}

export function parseFileLink(text: string): FileRef | null {
  const stripped = text
    .trim()
    .replace(/^[`'"<([{]+/, "")
    .replace(/[`'">)\]}.,;]+$/, "");
  if (!stripped || /\s/.test(stripped) || stripped.includes("://") || /^[a-z][a-z0-9+.-]*:\/\//i.test(stripped)) return null;
  if (stripped.toLowerCase().includes("mailto:") || stripped.startsWith("#")) return null;
  let path = stripped;
  let line: number | undefined;
  const m = /^(.*?):(\d+)(?::\d+)?$/.exec(stripped);
  if (m && hasKnownExtension(m[1])) {
    path = m[1];
    line = Number(m[2]);
  }
  if (!hasKnownExtension(path) || !/[\\/]/.test(path)) return null;
  return line === undefined ? { path } : { path, line };
}

export function isAbsolutePath(text: string): boolean {
  return /^[a-zA-Z]:[\\/]/.test(text) || text.startsWith("\\\\") || text.startsWith("/");
}

// Whether a path joined as above stays inside the root once its "." and ".." are taken in
// order (lexically: a link inside the root is not followed).
export function insideWorkspace(root: string, full: string): boolean {
  if (!root) return false;
  const parts = (p: string) => p.split(/[\\/]+/).filter((s) => s && s !== ".");
  const base = parts(root);
  const kept: string[] = [];
  for (const part of parts(full)) {
    if (part === "..") kept.pop();
    else kept.push(part);
  }
  const sameRoot = /^[\\/]/.test(root) === /^[\\/]/.test(full);
  return sameRoot && kept.length >= base.length && base.every((b, i) => b === kept[i]);
}

export function joinWorkspacePath(root: string, path: string): string {
  const trimmed = path.trim();
  if (!trimmed || isAbsolutePath(trimmed)) return trimmed;
  if (!root) return path;
  const sep = root.includes("\\") ? "\\" : "/";
  const base = root.replace(/[\\/]+$/, "");
  const rest = trimmed.replace(/^\.\.?[\\/]/, "").replace(/^[\\/]+/, "");
  const segments = rest.split(/[\\/]+/).filter(Boolean);
  return segments.length ? `${base}${sep}${segments.join(sep)}` : base;
}
