// Which tabs a strip's "Close Others", "Close to the Right" and "Close All" reach: the strip's
// own tabs, minus the chat tab and pinned tabs, as the tabs model closes a space's tabs.
import { isPinned, type Tab } from "./types";

export type TabMenuClose = "others" | "right" | "all";

const closable = (t: Tab) => t.kind !== "agentic" && !isPinned(t);

export function tabsToClose(which: TabMenuClose, id: number, strip: readonly Tab[]): number[] {
  const at = strip.findIndex((t) => t.id === id);
  const reach = which === "right" ? (at < 0 ? [] : strip.slice(at + 1)) : which === "others" ? strip.filter((t) => t.id !== id) : strip;
  return reach.filter(closable).map((t) => t.id);
}
