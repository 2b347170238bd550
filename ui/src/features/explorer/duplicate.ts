// Duplicating a file or folder next to itself as "<stem> copy<ext>". The copy is made in a
// staging folder first and renamed into place, so a half-finished copy never shows under
// the final name and an existing name is never replaced.
import { native } from "../../platform/native";
import { baseName, joinPath, parentPath } from "./paths";

export function copyName(name: string, taken: ReadonlySet<string>): string {
  const dot = name.lastIndexOf(".");
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
  let candidate = `${stem} copy${ext}`;
  for (let n = 2; taken.has(candidate); n += 1) candidate = `${stem} copy ${n}${ext}`;
  return candidate;
}

export async function duplicatePath(path: string): Promise<string | null> {
  const folder = parentPath(path);
  const name = baseName(path);
  const names = await native
    .readDir(folder, { showHidden: true, gitDecorations: false })
    .then((entries) => new Set(entries.map((e) => e.name)))
    .catch(() => new Set<string>());
  const target = joinPath(folder, copyName(name, names));
  const staging = joinPath(folder, `.torvanel-dup-${Date.now()}`);
  try {
    await native.createDir(staging);
    await native.copy([path], staging);
    await native.rename(joinPath(staging, name), target);
    await native.deletePath(staging);
    return target;
  } catch (error) {
    await native.deletePath(staging).catch(() => {});
    console.error("duplicatePath failed:", error);
    return null;
  }
}
