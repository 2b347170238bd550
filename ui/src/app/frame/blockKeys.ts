// The toggle between a block terminal's shell input and the AI input, raised by the
// `terminal.toggleInput` shortcut: it moves the focus to the other input.
import { useChatStore } from "../../features/chat";
import { focusInput } from "../../features/terminal";
import { activeTabId, type TabsStore } from "../../workspace/tabs/tabsModel";

const TOGGLE_EVENT = "torvanel:toggle-block-input";

function activeBlockLeaf(tabs: TabsStore): string | null {
  const m = tabs.getState();
  const active = m.tabs.find((t) => t.id === activeTabId(m));
  return active?.kind === "terminal" && active.blocks ? String(active.activeLeafId) : null;
}

function toggleInput(tabs: TabsStore) {
  const leaf = activeBlockLeaf(tabs);
  const inShellInput = !!(document.activeElement as HTMLElement | null)?.closest?.("[data-shell-input]");
  if (leaf && !inShellInput) focusInput(leaf);
  else useChatStore.setState((s) => ({ focusSignal: s.focusSignal + 1 }));
}

export function installBlockKeys(tabs: TabsStore): () => void {
  const onToggle = () => toggleInput(tabs);
  window.addEventListener(TOGGLE_EVENT, onToggle);
  return () => window.removeEventListener(TOGGLE_EVENT, onToggle);
}
