// One signal that a repository's git state changed (a pull, commit, checkout, a restored chat
// checkpoint, or the user asking for a refresh), so every view of that repository (the source
// control panel, the graph, the history, the diff tabs) reloads together instead of each waiting
// for its own refresh. A change names a folder; it reaches every view whose repository holds that
// folder or lies inside it.
import { useEffect, useState } from "react";

type Listener = () => void;

const listeners = new Map<Listener, string>();

const slash = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "");
const within = (path: string, root: string) => path === root || path.startsWith(`${root}/`);
const related = (a: string, b: string) => {
  const [x, y] = [slash(a), slash(b)];
  return within(x, y) || within(y, x);
};

export function announceGitChange(path: string): void {
  if (!path) return;
  for (const [listener, root] of [...listeners]) if (listeners.has(listener) && related(path, root)) listener();
}

export function onGitChange(root: string, listener: Listener): () => void {
  const own = () => listener();
  listeners.set(own, root);
  return () => {
    listeners.delete(own);
  };
}

// A number that grows with every change announced for `root` while the view is shown.
export function useGitChangeCount(root: string | null): number {
  const [count, setCount] = useState(0);
  useEffect(() => (root ? onGitChange(root, () => setCount((n) => n + 1)) : undefined), [root]);
  return count;
}
