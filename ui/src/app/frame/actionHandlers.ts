// The frame's handler for every window action. The table is typed over the action kinds, so
// adding an action without a handler here does not compile.
import { toast } from "sonner";

import { exportSessionToFile, useChatStore } from "../../features/chat";
import { openPalette } from "../../features/palette";
import { openSettingsSection } from "../../features/settings";
import { SET_THEME_EVENT } from "../../kit/theme/ThemeProvider";
import { refused, type ActionHandlers } from "../../workspace/actions/windowActions";
import { leftSidebar } from "../../workspace/layout/agenticLayout";
import { leafIds } from "../../workspace/panes/paneTree";
import { activeSpaceRoot } from "../../workspace/spaces/spacesStore";
import { tabActionHandlers, togglePanelTab } from "../../workspace/tabs/openers";
import { activeTabId, type TabsStore } from "../../workspace/tabs/tabsModel";
import { toggleBlockInput } from "./blockKeys";
import type { GuardDeps } from "./closeGuards";
import { requestCloseTab } from "./closeGuards";
import { openFileDialog, openFolderDialog, openPath } from "./opening";

export interface FrameActionDeps {
  tabs: TabsStore;
  guards: GuardDeps;
  openSpaces(): void;
  openNewFile(): void;
}

export function frameActionHandlers({ tabs, guards, openSpaces, openNewFile }: FrameActionDeps): ActionHandlers {
  const model = () => tabs.getState();
  return {
    ...tabActionHandlers(tabs),
    "open-agentic": () => void model().openAgenticTab(),
    "open-settings": (a) => openSettingsSection(a.section),
    "new-terminal": (a) => void model().newTab(a.cwd),
    "open-path": (a) => void openPath(tabs, a.path),
    "open-preview": (a) => void model().newPreviewTab(a.url),
    "show-diff": (a) => {
      if (a.repoRoot) model().openGitDiffTab({ path: a.path, repoRoot: a.repoRoot, mode: "+" });
      else openPath(tabs, a.path);
    },
    "rename-terminal": (a) => {
      const tab = model().tabs.find((t) => t.kind === "terminal" && leafIds(t.paneTree).includes(a.leafId));
      if (!tab) return refused("That terminal is gone.");
      model().updateTab(tab.id, { customTitle: a.title });
    },
    "open-palette": (a) => openPalette(a.mode),
    "open-file-picker": () => openFileDialog(tabs),
    "open-folder": () => openFolderDialog(tabs),
    "close-tab": () => {
      const id = activeTabId(model());
      if (id === null) return refused("No tab is open.");
      void requestCloseTab(guards, id);
    },
    "open-git-graph": () => {
      const root = activeSpaceRoot();
      if (!root) return refused("Open a folder first: the git history needs a repository.");
      model().openCommitHistoryTab({ repoRoot: root });
    },
    "open-source-control": () => void model().openPanelTab("source-control"),
    "new-editor": openNewFile,
    "toggle-sidebar": leftSidebar.toggle,
    "open-sessions": openSpaces,
    "toggle-context": () => togglePanelTab(tabs, "context"),
    "export-chat": async (a) => ((await exportSessionToFile(a.sessionId)) ? undefined : refused("The chat was not exported.")),
    "minimize-chat": () => {
      const chat = useChatStore.getState();
      if (!chat.mini.open || chat.mini.minimized) return refused("No floating chat is open; the run goes on where it is.");
      chat.minimizeMini();
    },
    "attach-file": (a) => {
      // The composer hears the file under this event's name; the chat then shows with its input.
      window.dispatchEvent(new CustomEvent("torvanel:ai-attach-file", { detail: a.path }));
      model().openAgenticTab();
      useChatStore.setState((s) => ({ focusSignal: s.focusSignal + 1 }));
    },
    "set-theme": (a) => void window.dispatchEvent(new CustomEvent(SET_THEME_EVENT, { detail: a.id })),
    "toggle-block-input": () => toggleBlockInput(tabs),
    toast: (a) => {
      if (a.tone === "error") toast.error(a.message);
      else if (a.tone === "success") toast.success(a.message);
      else toast(a.message);
    },
  };
}
