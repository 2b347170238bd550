// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test } from "vitest";

import { installHostBridge, type RecordingBridge } from "../../../platform/testing/hostBridge";
import { useSidePaneStore } from "../../../workspace/layout/sidePaneStore";
import { registerTabsModel } from "../../../workspace/tabs/openers";
import type { TabsStore } from "../../../workspace/tabs/tabsModel";
import { useChatStore } from "../engine/store";
import { delegateErrorText } from "./FormattedViews";
import { ToolBody, type ToolPart } from "./ToolCard";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const delegated = (extra: Partial<ToolPart>): ToolPart => ({
  type: "dynamic-tool",
  toolName: "delegate_task",
  toolCallId: "call_1",
  input: { role: "explorer", objective: "Map the auth flow" },
  ...extra,
});

describe("the delegated run's card", () => {
  let root: Root;
  let host: HTMLElement;
  let bridge: RecordingBridge;
  const opened: string[] = [];
  beforeEach(() => {
    bridge = installHostBridge();
    host = document.body.appendChild(document.createElement("div"));
    root = createRoot(host);
    opened.length = 0;
    registerTabsModel({ getState: () => ({ openPanelTab: (view: string) => (opened.push(view), 7) }) } as unknown as TabsStore);
    useChatStore.setState({ activeSessionId: "main" });
    useSidePaneStore.setState({ bySession: {} });
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    registerTabsModel(null);
    bridge.remove();
  });
  const show = (part: ToolPart) => act(() => root.render(<ToolBody part={part} />));

  test("a finished run: role, steps and tools, the summary; its link opens the side threads in the chat's pane", () => {
    show(
      delegated({
        state: "output-available",
        output: { role: "explorer", status: "completed", summary: "Auth lives in src/auth.ts.", iterations: 3, totalToolCalls: 5 },
      }),
    );
    expect(host.querySelector("[data-delegate-report]")?.textContent).toBe("explorer 3 steps · 5 tools Open side thread →Auth lives in src/auth.ts.");
    const link = [...host.querySelectorAll("button")].find((b) => b.textContent === "Open side thread →")!;
    act(() => link.click());
    expect(opened).toEqual(["side-thread"]);
    expect(useSidePaneStore.getState().get("main")).toMatchObject({ open: true, activeTabId: 7, tabs: [7] });
  });

  // The error text is drawn by a virtualised view that mounts no lines without layout, so the
  // failure's wording is checked on its own.
  test.each([
    ["the role names the failure", { role: "explorer" }, "explorer: The provider refused the request."],
    ["no role: the error alone", {}, "The provider refused the request."],
    ["input as JSON text", JSON.stringify({ role: "auditor" }), "auditor: The provider refused the request."],
  ])("a failed run: %s", (_name, input, shown) => {
    expect(delegateErrorText(input, "The provider refused the request.")).toBe(shown);
  });
});
