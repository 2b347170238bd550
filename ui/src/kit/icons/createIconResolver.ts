// Turns a file name into an icon, and a folder name into an icon when the folder has a
// well-known purpose. Icons come from two Iconify sets; common folder kinds are drawn by the
// program itself (a coloured folder with a small white badge). Every result is an SVG data
// URL, built once per name.
import associations from "./associations.json";
import { closedFolder, folderBadges, openFolder } from "./folderGlyphs";
import { extensionLanguageIds, folderStyles, materialIconNames } from "./iconTables";

export interface IconifyIcon {
  body: string;
  left?: number;
  top?: number;
  width?: number;
  height?: number;
}

export interface IconifySet {
  prefix: string;
  icons: Record<string, IconifyIcon>;
  aliases?: Record<string, { parent: string }>;
  left?: number;
  top?: number;
  width?: number;
  height?: number;
}

// The icon's own box: some icons are drawn away from the origin (a body in 0…-960 on the y axis),
// and a box from 0 would show none of it.
export function viewBoxOf(icon: IconifyIcon, set: IconifySet): string {
  const left = icon.left ?? set.left ?? 0;
  const top = icon.top ?? set.top ?? 0;
  return `${left} ${top} ${icon.width ?? set.width ?? 16} ${icon.height ?? set.height ?? 16}`;
}

interface Association {
  fileExtensions?: string[];
  fileNames?: string[];
  languageIds?: string[];
}

export interface IconResolver {
  fileIconUrl: (name: string) => string;
  folderCustomIconUrl: (name: string, open: boolean) => string | undefined;
}

// Flattened once: when two associations claim a key, the later one wins.
const byExtension = new Map<string, string>();
const byFileName = new Map<string, string>();
const byLanguageId = new Map<string, string>();
for (const [name, association] of Object.entries(associations.fileIcons as Record<string, Association>)) {
  for (const ext of association.fileExtensions ?? []) byExtension.set(ext, name);
  for (const file of association.fileNames ?? []) byFileName.set(file, name);
  for (const id of association.languageIds ?? []) byLanguageId.set(id, name);
}
const folderKinds = new Map<string, string>();
for (const [kind, names] of Object.entries(associations.folderIcons as Record<string, string[]>)) {
  for (const name of names) folderKinds.set(name.toLowerCase(), kind);
}

function dataUrl(svg: string): string {
  return "data:image/svg+xml;utf8," + encodeURIComponent(svg);
}

function lookup(set: IconifySet, name: string): { icon: IconifyIcon; set: IconifySet } | undefined {
  const icon = set.icons[name] ?? (set.aliases?.[name] ? set.icons[set.aliases[name].parent] : undefined);
  return icon ? { icon, set } : undefined;
}

function drawnFolder(color: string, badge: string | null, open: boolean): string {
  const shapes = open ? [openFolder] : closedFolder;
  const body = shapes.map((d) => `<path d="${d}" fill="${color}"/>`).join("");
  const mark = badge
    ? `<g transform="translate(14,14) scale(0.333)" fill="none" stroke="rgba(255,255,255,0.95)" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"><path d="${badge}"/></g>`
    : "";
  return dataUrl(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none">${body}${mark}</svg>`);
}

export function createIconResolver(sets: { catppuccin: IconifySet; material: IconifySet }): IconResolver {
  const cache = new Map<string, string | undefined>();

  function byAssociation(association: string, file: boolean): string | undefined {
    const key = file ? association : `${association}\0folder`;
    if (cache.has(key)) return cache.get(key);
    const name = association.replaceAll("_", "-");
    const mapped = materialIconNames[name];
    const candidates = [...(mapped ? [mapped] : []), name, `folder-${name}`, `folder-${name}-open`, ...(file ? ["document"] : [])];
    let found: { icon: IconifyIcon; set: IconifySet } | undefined;
    for (const candidate of candidates) if ((found = lookup(sets.material, candidate))) break;
    found ??= lookup(sets.catppuccin, name);
    let url: string | undefined;
    if (found) {
      url = dataUrl(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="${viewBoxOf(found.icon, found.set)}">${found.icon.body}</svg>`);
    }
    cache.set(key, url);
    return url;
  }

  function fileIconUrl(fileName: string): string {
    const name = fileName.toLowerCase();
    const exact = byFileName.get(name);
    const direct = exact ? byAssociation(exact, true) : undefined;
    if (direct) return direct;
    const dot = name.indexOf(".");
    let chain = dot >= 0 && dot < name.length - 1 ? name.slice(dot + 1) : "";
    while (chain) {
      const association = byExtension.get(chain);
      if (association) {
        const url = byAssociation(association, true);
        if (url) return url;
      }
      const languageId = extensionLanguageIds[chain];
      const languageAssociation = languageId ? byLanguageId.get(languageId) : undefined;
      const url = languageAssociation ? byAssociation(languageAssociation, true) : undefined;
      if (url) return url;
      const next = chain.indexOf(".");
      if (next < 0) break;
      chain = chain.slice(next + 1);
    }
    return byAssociation("file", true) ?? "";
  }

  function folderCustomIconUrl(folderName: string, open: boolean): string | undefined {
    const kind = folderKinds.get(folderName.toLowerCase());
    if (!kind) return undefined;
    const style = folderStyles[kind];
    if (!style) return byAssociation(`folder-${kind}${open ? "-open" : ""}`, false);
    const key = `${kind}\0${open ? "open" : "closed"}`;
    if (!cache.has(key)) cache.set(key, drawnFolder(style.color, style.badge ? folderBadges[style.badge] : null, open));
    return cache.get(key);
  }

  return { fileIconUrl, folderCustomIconUrl };
}
