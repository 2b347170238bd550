// Binds a file tree to a root for a mounted view: the root's lifecycle, file changes,
// window focus and the listing preferences.
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";

import { usePreferencesStore } from "../../platform/settings/preferences";
import { subscribeFileChanges } from "./fileChanges";
import { createFileTree, type TreeOptions } from "./treeModel";

export function useFileTree(root: string | null, options: TreeOptions) {
  // One tree per mounted view; the callbacks are read when an operation ends.
  const latest = useRef(options);
  latest.current = options;
  const [tree] = useState(() =>
    createFileTree({
      onPathRenamed: (from, to) => latest.current.onPathRenamed?.(from, to),
      onPathDeleted: (path) => latest.current.onPathDeleted?.(path),
      readOptions: () => {
        const p = usePreferencesStore.getState();
        return { showHidden: p.showHidden, gitDecorations: p.explorerGitDecorations };
      },
    }),
  );
  const state = useStore(tree.store);
  const showHidden = usePreferencesStore((s) => s.showHidden);
  const decorations = usePreferencesStore((s) => s.explorerGitDecorations);

  useEffect(() => {
    void tree.setRoot(root);
  }, [tree, root]);
  useEffect(() => () => tree.dispose(), [tree]);
  useEffect(() => subscribeFileChanges((paths) => void tree.onChanged(paths)), [tree]);
  useEffect(() => {
    const onFocus = () => void tree.reloadAll();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [tree]);
  useEffect(() => {
    void tree.reloadLoaded();
  }, [tree, showHidden, decorations]);
  return { tree, state };
}
