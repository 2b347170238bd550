// An editor tab's view, wired to the tabs model: its dirty flag and the Markdown switch.
import { EditorPane } from "../../features/editor";
import type { TabsStore } from "../../workspace/tabs/tabsModel";
import type { EditorTab } from "../../workspace/tabs/types";

export function EditorTabView({ tab, tabs, active }: { tab: EditorTab; tabs: TabsStore; active: boolean }) {
  if (tab.cold) return null;
  return (
    <EditorPane
      tab={tab}
      active={active}
      onDirtyChange={(id, dirty) => tabs.getState().updateTab(id, { dirty })}
      onSetMarkdownView={(id, mode) => tabs.getState().setMarkdownView(id, mode)}
    />
  );
}
