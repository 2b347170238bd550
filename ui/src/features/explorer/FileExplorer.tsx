// The explorer: the space's folder as a lazy tree (virtualised rows, git colours, keys,
// a context menu of file operations, drag moves) with a quick filter above it.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useShortcuts } from "../../workspace/shortcuts/useShortcuts";
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent } from "react";

import { Icon } from "../../kit/icons";
import { useFileIcons } from "../../kit/icons/lazyFileIcons";
import { duplicatePath } from "./duplicate";
import { copyText, ExplorerMenu, revealInFileManager, type MenuItem } from "./ExplorerMenu";
import { FileFilter } from "./FileFilter";
import { nameError } from "./names";
import { baseName, parentPath, relativePath } from "./paths";
import { flattenRows, indentOf, ROW_HEIGHT, type TreeRow } from "./rows";
import { useExternalDrop } from "./useExternalDrop";
import { useFileTree } from "./useFileTree";
import { useGitCodes } from "./useGitCodes";
import { useRowDrag } from "./useRowDrag";
import "./explorer.css";
import { visibleName } from "../../platform/strings";

export interface FileExplorerProps {
  rootPath: string | null;
  activeFilePath?: string | null;
  onOpenFile: (path: string) => void;
  onPathRenamed?: (from: string, to: string) => void;
  onPathDeleted?: (path: string) => void;
  onRevealInTerminal?: (folder: string) => void;
  onAttachToAgent?: (path: string) => void;
  onOpenFolder?: () => void;
  // Given, the header's first button collapses the explorer strip.
  onCollapse?: () => void;
}

interface Menu {
  x: number;
  y: number;
  path: string | null;
  isDir: boolean;
}

// Laid out, and not inside a hidden tab (visibility is inherited).
const isShown = (el: HTMLElement) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";

function NameEditor({ initial, onCommit, onCancel }: { initial: string; onCommit: (name: string) => void; onCancel: () => void }) {
  const input = useRef<HTMLInputElement>(null);
  const opened = useRef(Date.now());
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const el = input.current;
    if (!el) return;
    el.focus();
    const dot = initial.lastIndexOf(".");
    el.setSelectionRange(0, dot > 0 ? dot : initial.length);
  }, [initial]);
  // A name the tree cannot make stays in the editor with its reason; leaving it gives up.
  const commit = (value: string, leaving: boolean) => {
    const refused = nameError(value.trim());
    if (!refused) return onCommit(value);
    if (leaving) return onCancel();
    setError(refused);
  };
  return (
    <>
      <input
        ref={input}
        className="tv-explorer-name-input"
        defaultValue={initial}
        data-explorer-name-input
        aria-invalid={error !== null}
        title={error ?? undefined}
        onChange={() => setError(null)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Enter") commit(e.currentTarget.value, false);
          if (e.key === "Escape") onCancel();
        }}
        onBlur={(e) => {
          // A menu closing right after opening the editor takes the focus; give it back.
          if (Date.now() - opened.current < 170) e.currentTarget.focus();
          else commit(e.currentTarget.value, true);
        }}
      />
      {error && (
        <span className="tv-error tv-explorer-name-error" data-explorer-name-error role="alert">
          {error}
        </span>
      )}
    </>
  );
}

export function FileExplorer(props: FileExplorerProps) {
  const { fileIconUrl, folderCustomIconUrl } = useFileIcons();
  const { rootPath, onOpenFile } = props;
  const { tree, state } = useFileTree(rootPath, { onPathRenamed: props.onPathRenamed, onPathDeleted: props.onPathDeleted });
  const rows = useMemo(() => flattenRows(state), [state]);
  const codes = useGitCodes(state.root, state.nodes);
  const [selected, setSelected] = useState<string | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [filtering, setFiltering] = useState(false);
  const scroller = useRef<HTMLDivElement>(null);
  const filterInput = useRef<HTMLInputElement>(null);
  const virtualizer = useVirtualizer({ count: rows.length, getScrollElement: () => scroller.current, estimateSize: () => ROW_HEIGHT, overscan: 8 });
  const { drag, onRowPointerDown } = useRowDrag({
    root: state.root,
    treeRef: scroller,
    isCollapsedFolder: (path) => !tree.store.getState().expanded.has(path) && path !== tree.store.getState().root,
    expand: (path) => void tree.expand(path),
    move: (source, folder) => void tree.movePath(source, folder),
  });
  const externalFolder = useExternalDrop(scroller, state.root, (folder) => void tree.refresh(folder));
  const dropFolder = drag ? drag.folder : externalFolder;

  // `explorer.search` focuses the filter, or leaves it when it has focus. An explorer that is not
  // shown (a hidden tab's) lets the key go on to the one that is.
  useShortcuts(
    {
      "explorer.search": () => {
        const el = filterInput.current;
        if (!el) return;
        if (document.activeElement === el) el.blur();
        else el.focus();
      },
    },
    { isDisabled: () => !filterInput.current || !isShown(filterInput.current) },
  );

  const closeMenu = useCallback(() => {
    setMenu(null);
    setConfirmDelete(false);
  }, []);

  // The active editor's file becomes the selection once, and is scrolled to, when its row is
  // there (now, or as soon as its folder is open).
  const revealed = useRef<string | null>(null);
  const activeFile = props.activeFilePath ?? null;
  useEffect(() => {
    if (!activeFile || revealed.current === activeFile) return;
    const index = rows.findIndex((r) => r.kind === "entry" && r.path === activeFile);
    if (index < 0) return;
    revealed.current = activeFile;
    setSelected(activeFile);
    virtualizer.scrollToIndex(index, { align: "auto" });
  }, [activeFile, rows, virtualizer]);

  const entries = rows.filter((r): r is Extract<TreeRow, { kind: "entry" }> => r.kind === "entry");
  const activate = (row: Extract<TreeRow, { kind: "entry" }>) => {
    setSelected(row.path);
    if (row.isDir) void tree.toggle(row.path);
    else onOpenFile(row.path);
  };

  const onTreeKey = (e: ReactKeyboardEvent) => {
    if (state.renaming || state.pendingCreate || filtering) return;
    const at = entries.findIndex((r) => r.path === selected);
    const pick = (i: number) => {
      const row = entries[Math.max(0, Math.min(entries.length - 1, i))];
      if (!row) return;
      setSelected(row.path);
      virtualizer.scrollToIndex(rows.indexOf(row));
    };
    const current = entries[at];
    if (e.key === "ArrowDown") pick(at < 0 ? 0 : at + 1);
    else if (e.key === "ArrowUp") pick(at < 0 ? entries.length - 1 : at - 1);
    else if (e.key === "ArrowRight" && current?.isDir) {
      if (!current.expanded) void tree.expand(current.path);
      else pick(at + 1);
    } else if (e.key === "ArrowLeft" && current) {
      if (current.isDir && current.expanded) void tree.toggle(current.path);
      else if (parentPath(current.path) !== state.root) pick(entries.findIndex((r) => r.path === parentPath(current.path)));
    } else if (e.key === "Enter" && current) activate(current);
    else return;
    e.preventDefault();
  };

  const openMenu = (e: ReactMouseEvent, row: Extract<TreeRow, { kind: "entry" }> | null) => {
    e.preventDefault();
    e.stopPropagation();
    if (row) setSelected(row.path);
    setConfirmDelete(false);
    setMenu({ x: e.clientX, y: e.clientY, path: row?.path ?? null, isDir: row?.isDir ?? true });
  };

  const menuItems = (m: Menu): MenuItem[] => {
    const root = state.root ?? "";
    const folder = m.path ? (m.isDir ? m.path : parentPath(m.path)) : root;
    const target = m.path ?? root;
    const items: MenuItem[] = [];
    if (m.path && !m.isDir) items.push(["Open", () => onOpenFile(m.path!)]);
    items.push(["Open in Terminal", () => props.onRevealInTerminal?.(folder)]);
    items.push(["Reveal in File Manager", () => revealInFileManager(target)]);
    items.push(null, ["New File", () => void tree.beginCreate(folder, "file")], ["New Folder", () => void tree.beginCreate(folder, "dir")], null);
    items.push(["Copy Path", () => copyText(target)]);
    if (!m.path) return [...items, ["Refresh", () => void tree.refresh()]];
    items.push(["Copy Relative Path", () => copyText(relativePath(root, m.path!))]);
    items.push(["Duplicate", () => void duplicatePath(m.path!).then(() => tree.refresh(parentPath(m.path!)))]);
    items.push(["Attach to Agent", () => props.onAttachToAgent?.(m.path!)]);
    items.push(["Rename", () => tree.beginRename(m.path!)]);
    return [...items, null];
  };

  const rowView = (row: TreeRow) => {
    const pad = { paddingLeft: indentOf(row.depth) };
    if (row.kind === "status")
      return (
        <span className="tv-explorer-status" style={{ paddingLeft: indentOf(row.depth) + 22 }}>
          {row.text}
        </span>
      );
    if (row.kind === "pending")
      return (
        <div style={pad} className="tv-explorer-row-inner" data-explorer-pending>
          <NameEditor initial="" onCommit={(n) => void tree.commitCreate(n)} onCancel={tree.cancelCreate} />
        </div>
      );
    if (row.kind === "rename")
      return (
        <div style={pad} className="tv-explorer-row-inner">
          <NameEditor initial={row.name} onCommit={(n) => void tree.commitRename(n)} onCancel={tree.cancelRename} />
        </div>
      );
    const icon = row.isDir ? folderCustomIconUrl(row.name, row.expanded) : fileIconUrl(row.name);
    return (
      <>
        <span style={{ width: indentOf(row.depth) - 6, flex: "none" }} />
        <span className="tv-explorer-chevron" data-open={row.expanded || undefined}>
          {row.isDir ? "›" : ""}
        </span>
        {icon ? <img src={icon} alt="" /> : <span style={{ width: 16 }}>{row.isDir ? "📁" : ""}</span>}
        <span className="tv-explorer-name">{visibleName(row.name)}</span>
      </>
    );
  };

  if (!rootPath)
    return (
      <div className="tv-explorer tv-explorer-empty" data-file-explorer>
        <Icon name="folder" size={28} />
        <strong>No space open</strong>
        <span>Open a folder to get started</span>
        <button onClick={props.onOpenFolder}>Open Folder</button>
      </div>
    );

  return (
    <div className="tv-explorer" data-file-explorer data-context-menu-ignore>
      <div className="tv-explorer-header" data-explorer-header>
        {props.onCollapse ? (
          <button aria-label="Collapse file explorer" title="Collapse file explorer" onClick={props.onCollapse}>
            <Icon name="sidebar-close" />
          </button>
        ) : (
          <Icon name="folder" />
        )}
        <span className="tv-explorer-root" title={rootPath}>
          {baseName(rootPath) || rootPath}
        </span>
        <button aria-label="New file" title="New file" onClick={() => state.root && void tree.beginCreate(state.root, "file")}>
          <Icon name="file-plus" />
        </button>
        <button aria-label="New folder" title="New folder" onClick={() => state.root && void tree.beginCreate(state.root, "dir")}>
          <Icon name="folder-plus" />
        </button>
        <button aria-label="Refresh explorer" title="Refresh explorer" onClick={() => void tree.refresh()}>
          <Icon name="refresh" />
        </button>
      </div>
      <FileFilter
        root={state.root}
        inputRef={filterInput}
        onActiveChange={setFiltering}
        onOpenFile={onOpenFile}
        onRevealInTerminal={props.onRevealInTerminal}
        onAttachToAgent={props.onAttachToAgent}
      />
      {!filtering && (
        <div
          ref={scroller}
          className="tv-explorer-scroll"
          tabIndex={0}
          onKeyDown={onTreeKey}
          onContextMenu={(e) => openMenu(e, null)}
          data-explorer-tree
          data-drop-root={(dropFolder !== null && dropFolder === state.root) || undefined}
        >
          <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
            {virtualizer.getVirtualItems().map((item) => {
              const row = rows[item.index]!;
              const entry = row.kind === "entry" ? row : null;
              const code = entry ? codes.get(entry.path) : undefined;
              return (
                <div
                  key={row.kind === "pending" ? `+${row.parentPath}` : `${row.kind}:${row.path}`}
                  className="tv-explorer-row"
                  style={{ top: item.start }}
                  data-explorer-row={entry?.path}
                  data-dir={entry?.isDir || undefined}
                  data-selected={(entry && entry.path === selected) || undefined}
                  data-active-file={(entry && entry.path === props.activeFilePath) || undefined}
                  data-ignored={entry?.ignored || undefined}
                  data-drop-target={(entry && entry.isDir && entry.path === dropFolder) || undefined}
                  data-git={code}
                  // No path tooltip while the menu is open: it would stay over the menu.
                  title={menu ? undefined : entry?.path}
                  onPointerDown={(e) => entry && onRowPointerDown(e, entry)}
                  onClick={() => entry && activate(entry)}
                  onDoubleClick={() => entry && !entry.isDir && tree.beginRename(entry.path)}
                  onContextMenu={(e) => entry && openMenu(e, entry)}
                >
                  {rowView(row)}
                </div>
              );
            })}
          </div>
        </div>
      )}
      {drag && (
        <div className="tv-explorer-drag-label" style={{ left: drag.point.x + 12, top: drag.point.y + 8 }} data-explorer-drag-label>
          {visibleName(drag.name)}
        </div>
      )}
      {menu && (
        <ExplorerMenu x={menu.x} y={menu.y} items={menuItems(menu)} onClose={closeMenu}>
          {menu.path && (
            <button
              role="menuitem"
              data-explorer-delete
              onClick={() => {
                if (!confirmDelete) return setConfirmDelete(true);
                const path = menu.path!;
                closeMenu();
                void tree.deletePath(path);
              }}
            >
              {confirmDelete ? "Click again to confirm" : "Delete"}
            </button>
          )}
        </ExplorerMenu>
      )}
    </div>
  );
}
