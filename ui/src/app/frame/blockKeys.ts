// The toggle between a block terminal's shell input and the AI input, the window action of the
// `terminal.toggleInput` shortcut: it moves the focus to the other input.
import { useChatStore } from "../../features/chat";
import { focusInput } from "../../features/terminal";
import { activeTabId, type TabsStore } from "../../workspace/tabs/tabsModel";

function activeBlockLeaf(tabs: TabsStore): string | null {
  const m = tabs.getState();
  const active = m.tabs.find((t) => t.id === activeTabId(m));
  return active?.kind === "terminal" && active.blocks ? String(active.activeLeafId) : null;
}

export function toggleBlockInput(tabs: TabsStore) {
  const leaf = activeBlockLeaf(tabs);
  const inShellInput = !!(document.activeElement as HTMLElement | null)?.closest?.("[data-shell-input]");
  if (leaf && !inShellInput) focusInput(leaf);
  else useChatStore.setState((s) => ({ focusSignal: s.focusSignal + 1 }));
}
