// The close guards of the frame: closing one tab, several tabs, the tabs of a deleted path,
// and the application. Clean tabs go at once; dirty editors and terminals with a running
// process wait for a dialog. Every close path ends in `disposeTabs`.
import { create } from "zustand";

import { leafCwd, leafIds } from "../../workspace/panes/paneTree";
import type { TabsModel } from "../../workspace/tabs/tabsModel";
import type { Tab } from "../../workspace/tabs/types";
import { busyTerminalsText, CLOSE_TEXTS, quitText, underPath, unsavedText } from "./rules";

export interface FrameDialog {
  title: string;
  text: string;
  confirmLabel: string;
  onConfirm(): void;
  // Told when the dialog goes without its confirmation (Cancel, Escape, a dialog put in its place).
  onCancel?(): void;
}

interface DialogState {
  dialog: FrameDialog | null;
  open(dialog: FrameDialog): void;
  // Cancels the open dialog.
  close(): void;
  confirm(): void;
}

export const useFrameDialog = create<DialogState>((set, get) => {
  const take = () => {
    const dialog = get().dialog;
    set({ dialog: null });
    return dialog;
  };
  return {
    dialog: null,
    open: (dialog) => {
      take()?.onCancel?.();
      set({ dialog });
    },
    close: () => take()?.onCancel?.(),
    confirm: () => take()?.onConfirm(),
  };
});

export interface GuardDeps {
  model(): TabsModel;
  // Whether the pane's terminal has a running foreground process.
  paneBusy(leafId: number): Promise<boolean>;
  // Remembers a closed terminal's folder as its space's last folder.
  setSpaceLastCwd(spaceId: string, folder: string): void;
  // Closes the window for good (no further asking).
  destroyWindow(): Promise<void>;
  dialogs?: { open(dialog: FrameDialog): void };
}

const dialogsOf = (deps: GuardDeps) => deps.dialogs ?? useFrameDialog.getState();

async function terminalBusy(deps: GuardDeps, tab: Tab): Promise<boolean> {
  if (tab.kind !== "terminal") return false;
  const answers = await Promise.all(leafIds(tab.paneTree).map((leaf) => deps.paneBusy(leaf).catch(() => false)));
  return answers.some(Boolean);
}

const isDirtyEditor = (tab: Tab) => tab.kind === "editor" && tab.dirty;

// Every close of the frame ends here: a terminal's folder is kept as its space's last folder,
// then the tabs model closes the tabs (and with them their terminal sessions).
export function disposeTabs(deps: GuardDeps, ids: readonly number[]): void {
  const model = deps.model();
  const closing = model.tabs.filter((t) => ids.includes(t.id));
  for (const tab of closing)
    if (tab.kind === "terminal") {
      const folder = leafCwd(tab.paneTree, tab.activeLeafId) ?? tab.cwd;
      if (folder) deps.setSpaceLastCwd(tab.spaceId, folder);
    }
  if (closing.length === 1) model.closeTab(closing[0].id);
  else if (closing.length > 1) model.closeTabs(closing.map((t) => t.id));
}

// Resolves true once the tab is closed, false when it stays (a cancelled dialog, or a tab that
// cannot close), so a caller changes its own view of the tab only after a close.
export async function requestCloseTab(deps: GuardDeps, id: number): Promise<boolean> {
  const tab = deps.model().tabs.find((t) => t.id === id);
  if (!tab || tab.kind === "agentic") return false;
  const dispose = () => disposeTabs(deps, [id]);
  const ask = (title: string, text: string) =>
    new Promise<boolean>((resolve) =>
      dialogsOf(deps).open({ title, text, confirmLabel: "Close Anyway", onConfirm: () => (dispose(), resolve(true)), onCancel: () => resolve(false) }),
    );
  if (isDirtyEditor(tab)) return ask(CLOSE_TEXTS.unsavedTitle, unsavedText([tab.title]));
  if (await terminalBusy(deps, tab)) return ask(CLOSE_TEXTS.terminalTitle, CLOSE_TEXTS.oneProcess);
  dispose();
  return true;
}

// Close others, close to the right, close all: clean tabs now, the rest after one dialog each
// for dirty editors and busy terminals.
export async function requestCloseTabs(deps: GuardDeps, ids: readonly number[]): Promise<void> {
  const tabs = deps.model().tabs.filter((t) => ids.includes(t.id) && t.kind !== "agentic");
  const dirty = tabs.filter(isDirtyEditor);
  const busyFlags = await Promise.all(tabs.map((t) => terminalBusy(deps, t)));
  const busy = tabs.filter((_, i) => busyFlags[i]);
  const clean = tabs.filter((t) => !dirty.includes(t) && !busy.includes(t));
  if (clean.length)
    disposeTabs(
      deps,
      clean.map((t) => t.id),
    );
  const askTerminals = () => {
    if (!busy.length) return;
    dialogsOf(deps).open({
      title: busy.length === 1 ? CLOSE_TEXTS.terminalTitle : CLOSE_TEXTS.terminalsTitle,
      text: busyTerminalsText(busy.length),
      confirmLabel: "Close Anyway",
      onConfirm: () =>
        disposeTabs(
          deps,
          busy.map((t) => t.id),
        ),
    });
  };
  if (dirty.length) {
    dialogsOf(deps).open({
      title: CLOSE_TEXTS.unsavedTitle,
      text: unsavedText(dirty.map((t) => t.title)),
      confirmLabel: "Close Anyway",
      onConfirm: () => {
        disposeTabs(
          deps,
          dirty.map((t) => t.id),
        );
        askTerminals();
      },
    });
    return;
  }
  askTerminals();
}

// A path deleted in the file explorer: its editor tabs (and those below it) close, the dirty
// ones after asking.
export function closeTabsOfDeletedPath(deps: GuardDeps, path: string): void {
  const tabs = deps.model().tabs.filter((t) => t.kind === "editor" && underPath(t.path, path));
  const dirty = tabs.filter(isDirtyEditor);
  const clean = tabs.filter((t) => !dirty.includes(t));
  if (clean.length)
    disposeTabs(
      deps,
      clean.map((t) => t.id),
    );
  if (!dirty.length) return;
  dialogsOf(deps).open({
    title: CLOSE_TEXTS.unsavedTitle,
    text: unsavedText(
      dirty.map((t) => t.title),
      true,
    ),
    confirmLabel: "Close Anyway",
    onConfirm: () =>
      disposeTabs(
        deps,
        dirty.map((t) => t.id),
      ),
  });
}

// The application's close guard. `onCloseRequested` calls it with the host's close request;
// it answers whether the close was held (a dialog is open, or the checks are still running).
export function createAppCloseGuard(deps: GuardDeps) {
  let confirmed = false;
  const quit = () => {
    confirmed = true;
    void deps.destroyWindow();
  };
  return {
    isConfirmed: () => confirmed,
    async onCloseRequested(event: { preventDefault(): void }): Promise<void> {
      if (confirmed) return;
      event.preventDefault();
      const tabs = deps.model().tabs;
      const dirty = tabs.filter(isDirtyEditor).length;
      const busyFlags = await Promise.all(tabs.map((t) => terminalBusy(deps, t)));
      const text = quitText(dirty, busyFlags.some(Boolean));
      if (text === null) return quit();
      dialogsOf(deps).open({ title: CLOSE_TEXTS.quitTitle, text, confirmLabel: "Quit Anyway", onConfirm: quit });
    },
  };
}
