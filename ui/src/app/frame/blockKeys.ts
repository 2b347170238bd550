// Two shortcuts of the block terminals, bound on the window until the shortcut table binds
// them: Mod+Shift+T opens a Blocks terminal in the folder the active tab works in, and Mod+U
// raises the toggle between the block input and the AI input, which moves the focus.
import { useChatStore } from "../../features/chat";
import { focusInput } from "../../features/terminal";
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import { activeTabId, type TabsStore } from "../../workspace/tabs/tabsModel";

const TOGGLE_EVENT = "torvanel:toggle-block-input";

function modOnly(e: KeyboardEvent, key: string, shift: boolean): boolean {
  const mod = /Mac/i.test(navigator.platform) ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
  return mod && e.shiftKey === shift && !e.altKey && e.key.toLowerCase() === key;
}

function inheritedFolder(tabs: TabsStore): string | undefined {
  const m = tabs.getState();
  const active = m.tabs.find((t) => t.id === activeTabId(m));
  if (active?.kind === "terminal" && active.cwd) return active.cwd;
  const spaces = useSpacesStore.getState();
  return spaces.spaces.find((s) => s.id === spaces.activeId)?.root ?? undefined;
}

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
  const onKey = (e: KeyboardEvent) => {
    if (modOnly(e, "t", true)) {
      e.preventDefault();
      tabs.getState().newBlockTab(inheritedFolder(tabs));
    } else if (modOnly(e, "u", false)) {
      e.preventDefault();
      window.dispatchEvent(new CustomEvent(TOGGLE_EVENT));
    }
  };
  const onToggle = () => toggleInput(tabs);
  // Captured: the editor of the block input would take Mod+U for itself.
  window.addEventListener("keydown", onKey, true);
  window.addEventListener(TOGGLE_EVENT, onToggle);
  return () => {
    window.removeEventListener("keydown", onKey, true);
    window.removeEventListener(TOGGLE_EVENT, onToggle);
  };
}
