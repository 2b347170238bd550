// What a change of the active space does once the tabs are restored: new tabs go to it, it
// gets a chat tab, the frame adopts its environment and authorises its root, and its chat
// tab (else its first tab) becomes the active tab.
import { adoptWorkspaceEnv } from "../../platform/frameEnv";
import { native } from "../../platform/native/native";
import type { TabsStore } from "../tabs/tabsModel";
import { useSpacesStore } from "./spacesStore";

export function installSpaceSwitching(tabs: TabsStore): () => void {
  let last = useSpacesStore.getState().activeId;
  return useSpacesStore.subscribe((s) => {
    if (s.activeId === last) return;
    last = s.activeId;
    const space = s.spaces.find((x) => x.id === s.activeId);
    if (!space || !tabs.getState().booted) return;
    const model = tabs.getState();
    model.setActiveSpaceForNewTabs(space.id);
    const chat = model.ensureAgenticTab(space.id);
    void adoptWorkspaceEnv(space.env).then(() => {
      if (space.root) native.workspaceAuthorize(space.root, space.env).catch(() => {});
    });
    const first = tabs.getState().tabs.find((t) => t.spaceId === space.id);
    tabs.getState().activateTab(chat ?? first?.id);
  });
}

// "Next space" and "Previous space": a cyclic step through the list.
export function stepSpace(delta: number): void {
  const { spaces, activeId, setActive } = useSpacesStore.getState();
  if (spaces.length < 2) return;
  const at = Math.max(
    0,
    spaces.findIndex((s) => s.id === activeId),
  );
  setActive(spaces[(at + delta + spaces.length) % spaces.length].id);
}
