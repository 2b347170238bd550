// Which folders were open when the tree last left a root, for the 8 roots used last.
const LIMIT = 8;
const byRoot = new Map<string, Set<string>>();

export function rememberOpenFolders(root: string, open: Iterable<string>): void {
  byRoot.delete(root);
  const folders = new Set(open);
  if (folders.size === 0) return;
  byRoot.set(root, folders);
  while (byRoot.size > LIMIT) byRoot.delete(byRoot.keys().next().value!);
}

export function rememberedOpenFolders(root: string): Set<string> {
  return byRoot.get(root) ?? new Set();
}
