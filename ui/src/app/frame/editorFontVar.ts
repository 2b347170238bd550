// The code font size as the root's `--editor-font-size`, which every editor reads.
import { useEffect } from "react";

import { usePreferencesStore } from "../../platform/settings/preferences";

export function useEditorFontSizeVar(): void {
  const size = usePreferencesStore((s) => s.editorFontSize);
  useEffect(() => document.documentElement.style.setProperty("--editor-font-size", `${size}px`), [size]);
}
