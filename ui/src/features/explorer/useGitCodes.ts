// Git colours for the explorer: the root's repository status, read again whenever the tree
// reloads, when the preference to show them is on.
import { useEffect, useState } from "react";

import { native } from "../../platform/native";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { gitCodes, type GitCode } from "./gitCodes";

const EMPTY = new Map<string, GitCode>();

export function useGitCodes(root: string | null, reloadKey: unknown): Map<string, GitCode> {
  const enabled = usePreferencesStore((s) => s.explorerGitDecorations);
  const [codes, setCodes] = useState(EMPTY);
  useEffect(() => {
    if (!root || !enabled) {
      setCodes(EMPTY);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      native
        .gitPanelSnapshot(root)
        .then((snapshot) => live && setCodes(gitCodes(snapshot?.status ?? null, root)))
        .catch(() => live && setCodes(EMPTY));
    }, 150);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [root, enabled, reloadKey]);
  return codes;
}
