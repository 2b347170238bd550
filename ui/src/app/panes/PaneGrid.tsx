// The workspace pane grid: the layout's panes, each with its tab strip and an outlet; and one
// content host per tab, laid over whichever outlet shows the tab. Hosts are never re-parented,
// so a terminal keeps its view and state while its tab moves between panes or hides.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

import { ChatSessions } from "../../features/chat/sessions/ChatSessions";
import { SideChatTab } from "../../features/chat/transcript/SideChat";
import { installLiveBridge } from "../frame/chatWiring";
import { requestTabClose } from "../../workspace/tabs/openers";
import { activeTabId, currentPane, groupOf, layoutOf, type TabsModel } from "../../workspace/tabs/tabsModel";
import { tabStripTitle, type Tab, type TerminalTab } from "../../workspace/tabs/types";
import { useTabs, tabsStore } from "../../workspace/tabs/useTabs";
import { slotOf, type PaneNode } from "../../workspace/panes/paneTree";
import { MarkdownStack } from "../../features/preview";
import { EditorTabView } from "./EditorTabView";
import { ArtifactsTabView, DatabaseTabView } from "../surface/ToolViews";
import { SplitGroup } from "./SplitGroup";
import { keepActiveInView, markHiddenEnds, onStripPanStart, onStripWheel } from "../../kit/controls/scrollStrip";

const bindPaneStrip = (el: HTMLDivElement | null) => {
  keepActiveInView(el);
  return markHiddenEnds(el);
};
import { TerminalPane } from "../../features/terminal/TerminalPane";
import { paneIds, type WsNode } from "../../workspace/panes/workspaceLayout";
import { visibleName } from "../../platform/strings";

const model = () => tabsStore.getState();

// Workspace panes are on unless the page says otherwise (`__panes`, or ?panes=0|false).
export function panesEnabled(): boolean {
  const flag = (globalThis as { __panes?: unknown }).__panes;
  if (flag === true) return true;
  if (flag === false) return false;
  const q = typeof location === "undefined" ? null : new URLSearchParams(location.search).get("panes");
  return q !== "0" && q !== "false";
}

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

// How a layout around the grid draws a tab's view; the grid itself knows the core kinds only.
export type RenderTab = (tab: Tab, shown: boolean) => React.ReactNode;

// `liveBridge` false: a layout around the grid already gives the agent its bridge to the page.
// `renderTab` draws every kind the way the unsplit surface does.
export function PaneGrid({ liveBridge = true, renderTab }: { liveBridge?: boolean; renderTab?: RenderTab } = {}) {
  const layout = useTabs((m) => (panesEnabled() ? layoutOf(m) : ({ kind: "leaf", id: 1, activeTabId: activeTabId(m) } as WsNode)));
  const tabs = useTabs((m) => m.tabs);
  const spaceId = useTabs((m) => m.newTabSpaceId);
  const focused = useTabs(currentPane);
  const grid = useRef<HTMLDivElement>(null);
  const outlets = useRef(new Map<number, HTMLElement>());
  useEffect(() => (liveBridge ? installLiveBridge({ tabs: tabsStore }) : undefined), [liveBridge]);
  const [boxes, setBoxes] = useState<Record<number, Box>>({});
  const multi = paneIds(layout).length > 1;

  const measure = useCallback(() => {
    const root = grid.current?.getBoundingClientRect();
    if (!root) return;
    const next: Record<number, Box> = {};
    for (const [id, el] of outlets.current) {
      const r = el.getBoundingClientRect();
      next[id] = { left: r.left - root.left, top: r.top - root.top, width: r.width, height: r.height };
    }
    setBoxes((old) => (JSON.stringify(old) === JSON.stringify(next) ? old : next));
  }, []);
  useLayoutEffect(measure);
  useLayoutEffect(() => {
    const observer = new ResizeObserver(measure);
    if (grid.current) observer.observe(grid.current);
    for (const el of outlets.current.values()) observer.observe(el);
    return () => observer.disconnect();
  }, [layout, measure]);

  const shownIn = new Map<number, number>();
  const walk = (n: WsNode) => (n.kind === "leaf" ? n.activeTabId !== null && shownIn.set(n.activeTabId, n.id) : n.children.forEach(walk));
  walk(layout);

  const renderNode = (node: WsNode): React.ReactNode => {
    if (node.kind === "split")
      return (
        <SplitGroup
          dir={node.dir}
          sizes={node.sizes}
          items={node.children.map((c) => ({ key: `ws-${c.id}`, node: renderNode(c) }))}
          onResized={(sizes) => model().resizePane(node.id, sizes)}
        />
      );
    const strip = tabs.filter((t) => t.spaceId === spaceId && (panesEnabled() ? groupOf(t) === node.id : true));
    return (
      <div
        className={`workspace-pane${multi && focused === node.id ? " focused" : ""}`}
        data-workspace-pane={node.id}
        onPointerDownCapture={() => model().focusWorkspacePane(node.id)}
      >
        <div
          className="workspace-pane-strip tv-scroll-strip"
          data-workspace-pane-strip
          role="tablist"
          ref={bindPaneStrip}
          onWheel={onStripWheel}
          onPointerDown={onStripPanStart}
        >
          {strip.map((t) => (
            <div
              key={t.id}
              role="tab"
              aria-selected={node.activeTabId === t.id}
              className={`tab${node.activeTabId === t.id ? " active" : ""}`}
              data-tab-id={t.id}
              data-dirty={(t.kind === "editor" && t.dirty) || undefined}
              onClick={() => model().setPaneActiveTab(node.id, t.id)}
            >
              <span className="tab-title">{visibleName(tabStripTitle(t))}</span>
              {t.kind !== "agentic" && (
                <button
                  className="tab-close"
                  aria-label={`Close ${t.title}`}
                  onClick={(e) => {
                    e.stopPropagation();
                    void requestTabClose(tabsStore, t.id);
                  }}
                >
                  ×
                </button>
              )}
            </div>
          ))}
        </div>
        <div
          className="workspace-pane-outlet"
          data-workspace-pane-outlet
          ref={(el) => {
            if (el) outlets.current.set(node.id, el);
            else outlets.current.delete(node.id);
          }}
        />
      </div>
    );
  };

  return (
    <div className="workspace-pane-grid" data-workspace-pane-grid data-pane-grid-multi={multi ? "true" : "false"} ref={grid}>
      {renderNode(layout)}
      {tabs.map((tab) => {
        const pane = tab.spaceId === spaceId ? shownIn.get(tab.id) : undefined;
        const box = pane !== undefined ? boxes[pane] : undefined;
        const shown = box !== undefined;
        return (
          <div
            key={tab.id}
            className="slot-host"
            data-slot-host={tab.id}
            style={{ ...(box ?? { left: 0, top: 0, width: 0, height: 0 }), visibility: shown ? "visible" : "hidden", pointerEvents: shown ? "auto" : "none" }}
            inert={!shown}
          >
            {tab.kind === "agentic" ? <ChatSessions /> : renderTab ? renderTab(tab, shown) : <TabContent tab={tab} shown={shown} />}
          </div>
        );
      })}
    </div>
  );
}

function TabContent({ tab, shown }: { tab: Tab; shown: boolean }) {
  if (tab.kind === "terminal") return tab.cold ? null : <TerminalTabView tab={tab} active={shown} />;
  if (tab.kind === "agentic") return <ChatSessions />;
  if (tab.kind === "session") return <SideChatTab conversationId={tab.conversationId} spaceId={tab.spaceId} />;
  if (tab.kind === "editor") return <EditorTabView tab={tab} tabs={tabsStore} active={shown} />;
  if (tab.kind === "markdown") return <MarkdownStack tabs={[tab]} activeId={tab.id} onSetMarkdownView={(id, mode) => model().setMarkdownView(id, mode)} />;
  if (tab.kind === "database") return <DatabaseTabView tab={tab} />;
  if (tab.kind === "artifacts") return <ArtifactsTabView tab={tab} />;
  // The other kinds get their views with their own features.
  return null;
}

export function TerminalTabView({ tab, active }: { tab: TerminalTab; active: boolean }) {
  const renderTree = (node: PaneNode): React.ReactNode => {
    if (node.kind === "leaf") return <TerminalPane tab={tab} leaf={node} visible={active} model={model} />;
    return <SplitGroup dir={node.dir} items={node.children.map((c) => ({ key: `pane-slot-${slotOf(c)}`, node: renderTree(c) }))} />;
  };
  return (
    <div className="terminal-tab" data-terminal-tab={tab.id} style={{ visibility: active ? "visible" : "hidden" }}>
      {renderTree(tab.paneTree)}
    </div>
  );
}

export type { TabsModel };
