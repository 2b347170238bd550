// File-type icons for views that the first frame may show (the tab strip): the icon sets are
// large, so they load on first use, and a view shows its generic icon until they are there.
import { useEffect, useState } from "react";

type Resolver = typeof import("./iconResolver");

let resolver: Resolver | null = null;
let loading: Promise<Resolver> | null = null;

export function loadFileIcons(): Promise<Resolver> {
  loading ??= import("./iconResolver").then((m) => (resolver = m));
  return loading;
}

// The icon of file `name` once the sets are loaded; null before then and for unknown types.
export function useFileIconUrl(name: string | null): string | null {
  const [, loaded] = useState(resolver !== null);
  useEffect(() => {
    if (name === null || resolver) return;
    let live = true;
    loadFileIcons().then(
      () => live && loaded(true),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [name]);
  return name !== null && resolver ? resolver.fileIconUrl(name) : null;
}

export interface FileIcons {
  fileIconUrl(name: string): string | undefined;
  folderCustomIconUrl(name: string, open: boolean): string | undefined;
}
const NO_ICONS: FileIcons = { fileIconUrl: () => undefined, folderCustomIconUrl: () => undefined };

// For views that list files: the resolver once loaded, and until then one that knows no icon.
export function useFileIcons(): FileIcons {
  const [, loaded] = useState(resolver !== null);
  useEffect(() => {
    if (resolver) return;
    let live = true;
    loadFileIcons().then(
      () => live && loaded(true),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return resolver ?? NO_ICONS;
}
