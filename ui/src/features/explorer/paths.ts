// The path form the file tree works in: forward slashes, upper-case drive letters, no
// doubled or trailing separators. Every path the tree receives is brought to this form.

export function normalizePath(path: string): string {
  let out = path.replace(/\\/g, "/").replace(/\/{2,}/g, "/");
  if (/^[a-zA-Z]:\//.test(out)) out = out[0]!.toUpperCase() + out.slice(1);
  // A trailing "/" goes, except on a root ("/", "C:/"); "/r/" is "/r" too.
  if (out.length > 1 && out.endsWith("/") && !/^[A-Z]:\/$/.test(out)) out = out.slice(0, -1);
  return out;
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith("/") ? folder + name : `${folder}/${name}`;
}

export function parentPath(path: string): string {
  const p = normalizePath(path);
  const slash = p.lastIndexOf("/");
  if (slash <= 0) return "/";
  if (slash === 2 && /^[A-Z]:/.test(p)) return p.slice(0, 3);
  return p.slice(0, slash);
}

export function baseName(path: string): string {
  const p = normalizePath(path);
  return p.slice(p.lastIndexOf("/") + 1);
}

export function isInside(path: string, folder: string): boolean {
  return path === folder || path.startsWith(folder.endsWith("/") ? folder : `${folder}/`);
}

// "." for the root itself, root-relative inside it, the path itself elsewhere.
export function relativePath(root: string, path: string): string {
  const r = normalizePath(root);
  const p = normalizePath(path);
  if (p === r) return ".";
  return isInside(p, r) ? p.slice(r.endsWith("/") ? r.length : r.length + 1) : p;
}

// Resolves "." and ".." segments without touching the disk; null when ".." climbs above "/".
export function resolveDots(path: string): string | null {
  const p = normalizePath(path);
  const drive = /^[A-Z]:\//.test(p) ? p.slice(0, 2) : "";
  const parts: string[] = [];
  for (const part of p.slice(drive.length).split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (parts.length === 0) return null;
      parts.pop();
    } else parts.push(part);
  }
  return `${drive}/${parts.join("/")}`;
}
