// One editor tab: its file in a CodeMirror view kept alive while the tab lives (undo history
// and scroll survive tab switches), saved with the conflict check, or a preview of a file it
// cannot edit.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { toast } from "sonner";

import { convertFileSrc } from "../../platform/host";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { editorSchemeFor, useTheme } from "../../kit/theme";
import { registerEditorHandle, type EditorHandle } from "../../workspace/tabs/editorHandles";
import type { EditorTab } from "../../workspace/tabs/types";
import { activeSpaceRoot } from "../../workspace/spaces/spacesStore";
import { MarkdownViewSwitch, type MarkdownMode } from "../preview";
import { COLOURING_LIMIT, FORCE_OPEN_LIMIT, conflictDescription, formatSize, isMarkdownFile, mediaKind, minimalChange } from "./document";
import { extensionStore } from "../extensions";
import { chooseFormatter, formatterId, type Formatter } from "./formatters";
import { modeFor } from "./modes";
import { EditorMenu, editorMenuItems, type MenuItem } from "./EditorMenu";
import { isReady, keyFor, refusesPath, requestCompletion } from "./ai/request";
import { takeReadAhead } from "./readAhead";
import { DocumentSession, type DocState } from "./session";
import { createEditorView, type EditorParts } from "./setup";
import { formatWith } from "./lsp/extension";
import { LspFooter } from "./lsp/LspFooter";
import { notifySaved } from "./lsp/manager";
import { useLsp } from "./lsp/useLsp";
import "./editor.css";
import { visibleName } from "../../platform/strings";

export interface EditorPaneProps {
  tab: EditorTab;
  active: boolean;
  onDirtyChange(tabId: number, dirty: boolean): void;
  onSetMarkdownView(tabId: number, mode: MarkdownMode): void;
}

const textOf = (parts: EditorParts | null, session: DocumentSession) => parts?.view.state.doc.toString() ?? session.savedText;
// Whether the editor's text differs from `text`. A length that differs answers without
// building the text, which in a large file costs more than the keystroke itself.
const differs = (parts: EditorParts | null, text: string) =>
  !!parts && (parts.view.state.doc.length !== text.length || parts.view.state.doc.toString() !== text);
const fileName = (path: string) => path.split("/").filter(Boolean).at(-1) ?? path;
const prefs = () => usePreferencesStore.getState();
// Formatters that installed extensions contribute.
const contributed = (): Formatter[] =>
  extensionStore.getState().contributions.formatters.map((f) => ({ id: f.id, label: f.id, command: f.command, languages: f.languages }));
const NO_SERVER = "No active language server for this file. Enable one in the statusbar, or pick an external formatter in Settings.";

export function EditorPane({ tab, active, onDirtyChange, onSetMarkdownView }: EditorPaneProps) {
  const [doc, setDoc] = useState<DocState>({ kind: "loading" });
  const [dirty, setDirty] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number; items: MenuItem[] } | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const session = useRef<DocumentSession>(new DocumentSession(tab.path));
  const parts = useRef<EditorParts | null>(null);
  const host = useRef<HTMLDivElement>(null);
  const pendingLine = useRef<number | null>(null);
  const warned = useRef(false);
  const autosave = useRef<ReturnType<typeof setTimeout> | null>(null);
  const reported = useRef(false);
  const aiKey = useRef<string | null>(null);
  const tabId = tab.id;
  const path = tab.path;
  const overrideRef = useRef(tab.overrideLanguage);
  overrideRef.current = tab.overrideLanguage;
  const lsp = useLsp(path, languageOf(path, tab.overrideLanguage).id, doc.kind === "ready" && doc.size <= COLOURING_LIMIT);
  const lspRef = useRef(lsp);
  lspRef.current = lsp;
  // "unsupported" when no server is attached or it cannot format.
  const lspFormat = useCallback(async (): Promise<"done" | "unsupported"> => {
    const v = parts.current?.view;
    const b = lspRef.current;
    return v && b ? formatWith(v, b.client, b.uri) : "unsupported";
  }, []);

  const report = useCallback(
    (next: boolean) => {
      setDirty(next);
      if (next !== reported.current) {
        reported.current = next;
        onDirtyChange(tabId, next);
      }
    },
    [onDirtyChange, tabId],
  );
  const recompute = useCallback(() => report(differs(parts.current, session.current.savedText)), [report]);

  // Replaces the editor's text by `next` with one minimal change and adopts it as saved.
  const adopt = useCallback(
    (next: string) => {
      const v = parts.current?.view;
      if (!v) return;
      const change = minimalChange(v.state.doc.toString(), next);
      if (change) v.dispatch({ changes: change });
      recompute();
    },
    [recompute],
  );

  const save = useCallback(
    async (force = false): Promise<boolean> => {
      const s = session.current;
      if (!parts.current) return false;
      let current = textOf(parts.current, session.current);
      if (!force && current === s.savedText) return true;
      const p = prefs();
      const choice = chooseFormatter(
        { editorFormatter: p.editorFormatter, editorFormatterByLang: p.editorFormatterByLang as Record<string, string> },
        languageOf(path, tab.overrideLanguage),
        contributed(),
      );
      // The language server formats before the write, so the formatted text is what is saved.
      if (p.editorFormatOnSave && choice.kind === "lsp" && (await lspFormat()) === "unsupported" && !warned.current) {
        warned.current = true;
        toast.warning("Format on save skipped", { description: NO_SERVER });
      }
      current = textOf(parts.current, session.current);
      const revision = s.revision;
      let result;
      try {
        result = await s.save(current, force);
      } catch (e) {
        toast.error(`Could not save ${fileName(path)}`, { description: e instanceof Error ? e.message : String(e) });
        return false;
      }
      if (result === "conflict") {
        toast.warning("File changed on disk", {
          id: `save-conflict:${path}`,
          description: conflictDescription(path),
          action: { label: "Overwrite", onClick: () => void save(true) },
        });
        return false;
      }
      recompute();
      notifySaved(path);
      if (p.editorFormatOnSave && choice.kind !== "lsp") {
        const formatted = await s.runFormatter(choice, p.editorCustomFormatCommand);
        if (!formatted.ok) toast.error(`${formatterId(choice)} format failed`, { description: formatted.message });
        else if (formatted.text !== null && s.revision === revision) adopt(formatted.text);
        else recompute();
      }
      return true;
    },
    [adopt, lspFormat, path, recompute, tab.overrideLanguage],
  );

  const formatDocument = useCallback(async () => {
    const p = prefs();
    const choice = chooseFormatter(
      { editorFormatter: p.editorFormatter, editorFormatterByLang: p.editorFormatterByLang as Record<string, string> },
      languageOf(path, tab.overrideLanguage),
      contributed(),
    );
    if (choice.kind === "lsp") {
      if ((await lspFormat()) === "unsupported") toast.warning("Format skipped", { description: NO_SERVER });
      return;
    }
    // The formatter works on the file on disk: unsaved changes are saved first.
    if (textOf(parts.current, session.current) !== session.current.savedText && !(await save())) return;
    const revision = session.current.revision;
    const formatted = await session.current.runFormatter(choice, p.editorCustomFormatCommand);
    if (!formatted.ok) toast.error(`${formatterId(choice)} format failed`, { description: formatted.message });
    else if (formatted.text !== null && session.current.revision === revision) adopt(formatted.text);
  }, [adopt, lspFormat, path, save, tab.overrideLanguage]);

  // The server's range formatting (its whole-document formatting when it has none).
  const formatSelection = useCallback((from: number, to: number) => {
    const v = parts.current?.view;
    const b = lspRef.current;
    if (!v || !b) return void toast.warning("Format skipped", { description: NO_SERVER });
    void formatWith(v, b.client, b.uri, { from, to }).then((r) => r === "unsupported" && toast.warning("Format skipped", { description: NO_SERVER }));
  }, []);

  // Loading: on mount and whenever the path changes.
  const load = useCallback(async () => {
    const s = session.current;
    setDoc({ kind: "loading" });
    // The language's code loads while the file is read, so that the view can start coloured.
    modeFor(s.path, overrideRef.current)
      ?.load()
      .catch(() => {});
    // The tab's opening started the first read; "Open anyway" reads anew.
    const next = await s.load(s.forceRead ? null : takeReadAhead(s.path));
    if (session.current === s) setDoc(next);
  }, []);
  useEffect(() => {
    if (session.current.path !== path) session.current = new DocumentSession(path);
    void load();
  }, [path, load]);

  // The view exists while the document is ready; a new read (another path, "Open anyway")
  // builds a new one.
  useLayoutEffect(() => {
    if (doc.kind !== "ready" || !host.current) return;
    const built = createEditorView({
      parent: host.current,
      text: doc.content,
      indentFrom: doc.content,
      wrap: prefs().editorWordWrap,
      language: (doc.size > COLOURING_LIMIT ? null : modeFor(path, tab.overrideLanguage)?.loaded()) ?? undefined,
      scheme,
      onChange: () => {
        session.current.revision += 1;
        if (autosave.current) clearTimeout(autosave.current);
        autosave.current = null;
        const isDirty = differs(parts.current, session.current.savedText);
        report(isDirty);
        const p = prefs();
        if (p.editorAutoSave && isDirty)
          autosave.current = setTimeout(() => void save().catch((e) => console.error("[autosave]", e)), Math.max(0, p.editorAutoSaveDelay));
      },
      onSave: () => void save(),
      onFormat: () => void formatDocument(),
      onFormatSelection: formatSelection,
      ai: {
        getPrefs: () => ({ ready: isReady(prefs(), aiKey.current), trigger: prefs().autocompleteTrigger }),
        getPath: () => path,
        getLanguage: () => languageOf(path, tab.overrideLanguage).id,
        refusesPath,
        request: (o) => requestCompletion(prefs(), aiKey.current, o),
      },
    });
    parts.current = built;
    report(false);
    if (pendingLine.current !== null) {
      built.gotoLine(pendingLine.current);
      pendingLine.current = null;
    }
    return () => {
      if (autosave.current) clearTimeout(autosave.current);
      built.view.destroy();
      if (parts.current === built) parts.current = null;
    };
    // The view is built once per read; later changes reach it through its compartments.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- rebuilt only for a new read
  }, [doc]);

  // Language: by file name or the tab's choice; large files stay uncoloured.
  const overrideLanguage = tab.overrideLanguage;
  const size = doc.kind === "ready" ? doc.size : 0;
  useEffect(() => {
    const built = parts.current;
    if (!built || doc.kind !== "ready") return;
    const mode = size > COLOURING_LIMIT ? null : modeFor(path, overrideLanguage);
    if (!mode) return built.setLanguage([]);
    let live = true;
    mode.load().then(
      (ext) => live && built.setLanguage(ext),
      (e: unknown) => console.warn(`[editor] ${mode.name} mode failed to load`, e),
    );
    return () => {
      live = false;
    };
  }, [doc, path, overrideLanguage, size]);

  // The language server's features follow the attached session.
  useEffect(() => {
    parts.current?.setLsp(lsp?.extension ?? []);
  }, [doc, lsp]);

  // Colour scheme and word wrap follow the settings live.
  const { themeId, customThemes } = useTheme();
  const editorTheme = usePreferencesStore((s) => s.editorTheme);
  const wrap = usePreferencesStore((s) => s.editorWordWrap);
  const fontSize = usePreferencesStore((s) => s.editorFontSize);
  const scheme = editorSchemeFor(editorTheme, themeId, customThemes);
  useEffect(() => {
    const built = parts.current;
    if (!built) return;
    built.setScheme(scheme);
    built.setWrap(wrap);
  }, [doc, scheme, wrap]);

  // The completion key: loaded on mount and again when the provider or model changes.
  const aiProvider = usePreferencesStore((s) => s.autocompleteProvider);
  const aiModel = usePreferencesStore((s) => s.autocompleteModelId);
  const aiOn = usePreferencesStore((s) => s.autocompleteEnabled);
  useEffect(() => {
    let live = true;
    if (aiOn) void keyFor(prefs()).then((key) => live && (aiKey.current = key));
    return () => {
      live = false;
    };
  }, [aiOn, aiProvider, aiModel]);

  // The handle the frame's search box, save command and links use.
  useEffect(() => {
    const handle: EditorHandle = {
      setQuery: (q) => parts.current?.setQuery(q),
      findNext: () => parts.current?.findNext(),
      findPrevious: () => parts.current?.findPrevious(),
      clearQuery: () => parts.current?.setQuery(""),
      openSearch: () => parts.current?.openSearch(),
      focus: () => parts.current?.view?.focus(),
      getSelection: () => parts.current?.selection() ?? null,
      getPath: () => path,
      reload: async () => {
        const before = session.current.savedText;
        if (!parts.current || textOf(parts.current, session.current) !== before) return false;
        try {
          const next = await session.current.reread();
          // Typing during the read wins: the editor keeps it and stays dirty.
          if (next !== null && textOf(parts.current, session.current) === before) adopt(next);
          else recompute();
        } catch (e) {
          console.warn("[editor] reload failed", e);
        }
        return true;
      },
      save: () => save(),
      gotoLine: (n) => {
        if (parts.current) parts.current.gotoLine(n);
        else pendingLine.current = n;
      },
      undo: () => parts.current?.undo(),
      redo: () => parts.current?.redo(),
      triggerAiComplete: () => parts.current?.triggerAi(),
      triggerCodeComplete: () => parts.current?.complete(),
      formatDocument,
    };
    registerEditorHandle(tabId, handle);
    return () => registerEditorHandle(tabId, null);
  }, [adopt, formatDocument, path, recompute, save, tabId]);

  useEffect(() => {
    if (active) parts.current?.view?.requestMeasure();
  }, [active]);

  const markdown = isMarkdownFile(path);
  return (
    <div
      className="tv-editor"
      style={{ "--editor-font-size": `${fontSize}px` } as CSSProperties}
      data-editor-tab={tabId}
      data-editor-path={path}
      data-doc-state={doc.kind}
      data-dirty={dirty || undefined}
    >
      <div className="tv-editor-header">
        <span className="tv-editor-name">{visibleName(fileName(path))}</span>
        {markdown && (
          <MarkdownViewSwitch mode="raw" renderedDisabled={dirty} renderedHint="Save to preview" onChange={(mode) => onSetMarkdownView(tabId, mode)} />
        )}
        {doc.kind === "ready" && (
          <button
            type="button"
            className="tv-editor-copy"
            aria-label="Copy file contents"
            title="Copy file contents"
            onClick={() =>
              void navigator.clipboard.writeText(textOf(parts.current, session.current)).then(
                () => toast.success("Copied file contents"),
                () => {},
              )
            }
          >
            Copy
          </button>
        )}
      </div>
      {doc.kind === "loading" && <p className="tv-editor-state">Loading…</p>}
      {doc.kind === "error" && (
        <p className="tv-editor-state" role="alert">
          {doc.message}
        </p>
      )}
      {(doc.kind === "binary" || doc.kind === "toolarge") && (
        <NonText
          path={path}
          doc={doc}
          onOpenAnyway={() => {
            session.current.forceRead = true;
            void load();
          }}
        />
      )}
      {/* The view scales by its font size (zoom × size), so it cancels the page's CSS zoom:
          CodeMirror maps pointer positions to text in unzoomed pixels. */}
      <div
        className="tv-editor-host zoom-exempt"
        ref={host}
        hidden={doc.kind !== "ready"}
        data-context-menu-ignore
        onContextMenu={(e) => {
          const v = parts.current?.view;
          if (!v) return;
          e.preventDefault();
          const root = activeSpaceRoot();
          const b = lspRef.current;
          const language = b && { ...b.commands, formatSelection };
          setMenu({ x: e.clientX, y: e.clientY, items: editorMenuItems(v, { path, root, onFormat: () => void formatDocument(), lsp: language }) });
        }}
      />
      {menu && <EditorMenu x={menu.x} y={menu.y} items={menu.items} onClose={closeMenu} />}
      {doc.kind === "ready" && <LspFooter path={path} />}
    </div>
  );
}

function languageOf(path: string, overrideLanguage?: string | null) {
  const mode = modeFor(path, overrideLanguage);
  return { id: mode?.extensions[0] ?? null, name: mode?.name ?? null };
}

function NonText({ path, doc, onOpenAnyway }: { path: string; doc: Extract<DocState, { kind: "binary" | "toolarge" }>; onOpenAnyway(): void }) {
  const media = mediaKind(path);
  if (media) {
    const src = convertFileSrc(path);
    return (
      <div className="tv-editor-media" data-media={media}>
        {media === "image" && <img src={src} alt={fileName(path)} />}
        {media === "video" && <video src={src} controls />}
        {media === "audio" && <audio src={src} controls />}
        {media === "pdf" && <iframe src={src} title={fileName(path)} />}
      </div>
    );
  }
  const large = doc.kind === "toolarge";
  return (
    <div className="tv-editor-nontext" data-nontext={doc.kind}>
      <strong>{large ? "File too large" : "Binary file"}</strong>
      <span>{formatSize(doc.size)}</span>
      <span>{large ? "syntax features disabled" : "preview not supported"}</span>
      {large && doc.size <= FORCE_OPEN_LIMIT && (
        <button type="button" onClick={onOpenAnyway}>
          Open anyway
        </button>
      )}
    </div>
  );
}
