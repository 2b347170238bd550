// What a diff view borrows of the editor: the language of a path and the colour scheme the
// settings choose, both loaded lazily.
import type { Extension } from "@codemirror/state";
import { useEffect, useState } from "react";

import { editorSchemeFor, useTheme } from "../../kit/theme";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { modeForPath } from "./modes";

// The schemes are built with the editor's highlighting code, which only a drawn diff needs.
const loadScheme = (id: Parameters<typeof import("./schemes").loadScheme>[0]) => import("./schemes").then((m) => m.loadScheme(id));

export function useDiffLook(path: string): { language: Extension | null; scheme: Extension | null } {
  const [language, setLanguage] = useState<Extension | null>(null);
  const [scheme, setScheme] = useState<Extension | null>(null);
  const { themeId, customThemes } = useTheme();
  const editorTheme = usePreferencesStore((s) => s.editorTheme);
  const schemeId = editorSchemeFor(editorTheme, themeId, customThemes);
  useEffect(() => {
    let live = true;
    const mode = modeForPath(path);
    setLanguage(null);
    if (mode)
      mode
        .load()
        .then((ext) => live && setLanguage(ext))
        .catch(() => {});
    return () => {
      live = false;
    };
  }, [path]);
  useEffect(() => {
    let live = true;
    loadScheme(schemeId)
      .then((ext) => live && setScheme(ext))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [schemeId]);
  return { language, scheme };
}
