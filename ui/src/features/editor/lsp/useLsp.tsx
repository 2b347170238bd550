// The editor's hook into the language client: the extension for a ready document whose
// preset is enabled, re-acquired when the preset's generation changes, released on change or
// unmount. Hover and completion documentation render through SafeMarkdown, never as server
// HTML.
import type { Extension } from "@codemirror/state";
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";

import { SafeMarkdown } from "../../../kit/markdown/SafeMarkdown";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { gotoLineInTab } from "../../../workspace/tabs/editorHandles";
import { openEditorFile } from "../../../workspace/tabs/openers";
import type { TorvanelLspClient } from "./client";
import { lspExtension, type LspCommands } from "./extension";
import { lspManager } from "./manager";
import { lspStore } from "./store";

export interface LspBinding {
  extension: Extension;
  commands: LspCommands;
  client: TorvanelLspClient;
  uri: string;
}

function renderMarkdown(dom: HTMLElement, markdown: string): () => void {
  const root = createRoot(dom);
  root.render(<SafeMarkdown text={markdown} withContext={false} externalLinks="click" />);
  // Unmounting inside CodeMirror's own update would warn; the next task is soon enough.
  return () => void setTimeout(() => root.unmount(), 0);
}

function openFile(path: string, line: number): void {
  const tabId = openEditorFile(path, true);
  if (tabId !== null) gotoLineInTab(tabId, line);
}

export function useLsp(path: string, languageId: string | null, ready: boolean): LspBinding | null {
  const [binding, setBinding] = useState<LspBinding | null>(null);
  // Any activation change may change which preset serves the file.
  const activation = usePreferencesStore((s) => s.lspActivation);
  usePreferencesStore((s) => s.lspCustomServers);
  const preset = lspManager.presetFor(path);
  const presetId = preset?.id ?? null;
  const enabled = presetId ? activation?.[presetId] === "enabled" : false;
  const generation = lspStore((s) => (presetId ? (s.generations[presetId] ?? 0) : 0));

  useEffect(() => {
    if (!ready || !enabled) return;
    let live = true;
    let release: (() => void) | null = null;
    lspManager.acquire(path, languageId ?? undefined).then(
      (a) => {
        if (!a) return;
        if (!live) return a.release();
        release = a.release;
        const { session } = a;
        const { extension, commands } = lspExtension({
          client: a.client,
          uri: a.uri,
          path,
          root: a.root,
          languageId: a.languageId,
          isOpen: () => session.opened.has(a.uri),
          markOpen: () => void session.opened.add(a.uri),
          renderMarkdown,
          openFile,
        });
        setBinding({ extension, commands, client: a.client, uri: a.uri });
      },
      (e: unknown) => console.warn("[lsp] acquire failed", e),
    );
    return () => {
      live = false;
      release?.();
      setBinding(null);
    };
  }, [path, languageId, ready, enabled, presetId, generation]);

  return binding;
}
