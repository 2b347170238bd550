// The command palette and the "Run headless" dialog as the frame shows them: the palette's
// items are built from the window's state each time it opens.
import { useStore } from "zustand";

import { useChatStore } from "../../features/chat";
import { commandItems, loadPaletteViews, usePaletteStore, type CommandActions, type CommandState } from "../../features/palette";
import * as engine from "../../features/terminal/engine";
import { lazyView } from "../../kit/controls/lazyView";
import { native } from "../../platform/native/native";
import { dispatch } from "../../workspace/actions/windowActions";
import { leafIds } from "../../workspace/panes/paneTree";
import { resolveExplorerRoot } from "../../workspace/spaces/explorerRoot";
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import { gotoLineInTab } from "../../workspace/tabs/editorHandles";
import { activeTabId, type TabsStore } from "../../workspace/tabs/tabsModel";
import type { TerminalTab } from "../../workspace/tabs/types";
import { aiAction } from "./aiGate";
import type { GuardDeps } from "./closeGuards";
import { activeTerminal, askAboutSelection, closeTabOrPane, focusFindBox, inheritedFolder, showChat, toggleFileExplorer } from "./frameShortcuts";
import { newSpace } from "./opening";

const CommandPalette = lazyView(() => loadPaletteViews().then((m) => ({ default: m.CommandPalette })));
const RunHeadlessDialog = lazyView(() => loadPaletteViews().then((m) => ({ default: m.RunHeadlessDialog })));

export interface PaletteHostProps {
  tabs: TabsStore;
  guards: GuardDeps;
  home: string | null;
  toggleSidebar(): void;
  openSidebar(): void;
  openSpaces(): void;
  openNewFile(): void;
}

function paletteActions(p: PaletteHostProps, root: string | null): CommandActions {
  const { tabs } = p;
  const m = () => tabs.getState();
  return {
    openSettings: (section) => void dispatch({ kind: "open-settings", section }),
    newWindow: () => void native.openNewWindow().catch(() => {}),
    openSpaces: p.openSpaces,
    newSpace: () => void newSpace(tabs),
    switchSpace: (id) => useSpacesStore.getState().setActive(id),
    newTerminal: (kind) => {
      const folder = inheritedFolder(tabs);
      if (kind === "block") m().newBlockTab(folder);
      else if (kind === "private") m().newPrivateTab(folder);
      else m().newTab(folder);
    },
    newEditor: p.openNewFile,
    newPreview: () => void m().newPreviewTab(""),
    closeTabOrPane: () => closeTabOrPane(p),
    splitPane: (dir) => {
      const terminal = activeTerminal(tabs);
      if (terminal) m().splitActivePane(terminal.id, dir);
    },
    splitEditorRight: () => {
      const id = activeTabId(m());
      if (id !== null) m().splitPaneWith(id, "row");
    },
    openGitGraph: () => void (root && m().openCommitHistoryTab({ repoRoot: root })),
    toggleSourceControl: () => void m().openPanelTab("source-control"),
    focusFind: () => setTimeout(focusFindBox, 0),
    searchExplorer: p.openSidebar,
    toggleExplorer: () => toggleFileExplorer(p.tabs),
    toggleAi: aiAction(() => showChat(tabs)),
    askSelection: aiAction(() => askAboutSelection(tabs)),
    newChat: aiAction(() => {
      useChatStore.getState().newSession(useSpacesStore.getState().activeId ?? undefined);
      showChat(tabs);
    }),
    slashCommand: aiAction(() => showChat(tabs, "/")),
    runHeadless: () => usePaletteStore.setState({ headlessOpen: true }),
  };
}

export function PaletteHost(p: PaletteHostProps) {
  const palette = usePaletteStore();
  const allTabs = useStore(p.tabs, (m) => m.tabs);
  const activeId = useStore(p.tabs, activeTabId);
  const spaces = useSpacesStore((s) => s.spaces);
  const activeSpaceId = useSpacesStore((s) => s.activeId);
  const active = allTabs.find((t) => t.id === activeId) ?? null;
  const space = spaces.find((s) => s.id === activeSpaceId);
  const root = resolveExplorerRoot({
    activeTab: active,
    home: p.home,
    spaceId: activeSpaceId,
    spaceRoot: space?.root ?? null,
    spaceLastCwd: space?.lastCwd ?? null,
  }).explorerRoot;
  const terminal = active?.kind === "terminal" ? (active as TerminalTab) : null;

  // Rebuilt on every render while open: a few dozen items, so the list always follows the window.
  const state: CommandState = {
    spaces: spaces.map((s) => ({ id: s.id, name: s.name })),
    activeSpaceId,
    explorerRoot: root,
    home: p.home,
    tabCount: allTabs.filter((t) => t.spaceId === activeSpaceId).length,
    terminalPanes: terminal ? leafIds(terminal.paneTree).length : null,
    searchable: !!active && (active.kind === "terminal" || active.kind === "editor" || active.kind === "git-history"),
  };
  const items = palette.open ? commandItems(state, paletteActions(p, root)) : [];

  const insertCommand = terminal ? (text: string) => void engine.pasteIntoLeaf(String(terminal.activeLeafId), text) : null;

  return (
    <>
      {palette.open && (
        <CommandPalette
          open
          onOpenChange={(open) => usePaletteStore.setState({ open })}
          initialMode={palette.mode}
          commandItems={items}
          workspaceRoot={root}
          onOpenContentHit={(path, line) => gotoLineInTab(p.tabs.getState().openFileTab(path.replace(/\\/g, "/"), true), line)}
          insertCommand={insertCommand}
        />
      )}
      {palette.headlessOpen && <RunHeadlessDialog open cwd={root} onOpenChange={(open) => usePaletteStore.setState({ headlessOpen: open })} />}
    </>
  );
}
