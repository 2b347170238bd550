// Files dragged in from the desktop: the folder under the pointer (a file's folder, or the
// root over the tree's empty area) is highlighted, and a drop copies the files there. The host
// never replaces a file of the same name; such a failure is shown, nothing is overwritten.
import { useEffect, useRef, useState, type RefObject } from "react";
import { toast } from "sonner";

import { currentWindow, toPagePoint } from "../../platform/host";
import { native } from "../../platform/native";
import { errorText } from "../../platform/strings";
import { dropFolderFor } from "./dragTarget";
import { hoverAt } from "./useRowDrag";

export function useExternalDrop(treeRef: RefObject<HTMLElement | null>, root: string | null, refresh: (folder: string) => void): string | null {
  const [folder, setFolder] = useState<string | null>(null);
  const latest = useRef({ root, refresh });
  latest.current = { root, refresh };
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    currentWindow()
      .onDragDropEvent(({ payload: e }) => {
        if (e.type === "leave") return setFolder(null);
        const target = dropFolderFor(hoverAt(toPagePoint(e.position, window.devicePixelRatio), treeRef.current), latest.current.root);
        if (e.type !== "drop") return setFolder(target);
        setFolder(null);
        if (!target || e.paths.length === 0) return;
        native
          .copy(e.paths, target)
          .then(() => latest.current.refresh(target))
          .catch((error: unknown) => toast.error(`Copy failed: ${errorText(error)}`));
      })
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch((error: unknown) => console.error("[torvanel] explorer drop listen failed:", error));
    return () => {
      gone = true;
      stop?.();
    };
  }, [treeRef]);
  return folder;
}
