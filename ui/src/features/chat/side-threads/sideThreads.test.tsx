// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { installHostBridge, type RecordingBridge } from "../../../platform/testing/hostBridge";
import { useChatStore } from "../engine/store";
import type { SubagentRecord } from "../engine/store/run";
import type { SessionRecord } from "../engine/store/types";
import { sideThreadsOf, subagentCountText, subagentMessages, subagentReport } from "./rules";
import { ThreadSwitcher } from "./SideThreadPanel";
import { openSubagentTranscript, SIDE_THREAD_SELECT_EVENT, useShownThreads } from "./threads";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const run = (extra: Partial<SubagentRecord> = {}): SubagentRecord => ({
  subagentId: "a1",
  role: "explorer",
  objective: "Map the auth flow",
  status: "completed",
  startedAt: 100,
  endedAt: 200,
  ...extra,
});
const steps = [
  { callId: "c1", status: "completed", startedAt: 1, label: "Read config", detail: "src/auth.ts\nline 2" },
  { callId: "c2", status: "failed", startedAt: 2, tool: "grep" },
  { callId: "c3", status: "running", startedAt: 3 },
];
const textOf = (m: { parts: unknown[] }) => (m.parts[0] as { text: string }).text;

describe("sub-agent transcript", () => {
  const head = "### Steps Executed (3)\n- **✓ Read config**\n  src/auth.ts\n  line 2\n- **✗ grep**\n- **• Step**\n\n";
  test.each([
    ["outcome", { summary: "Auth lives in src/auth.ts." }, `${head}### Outcome\nAuth lives in src/auth.ts.`],
    ["error", { status: "failed" as const, error: "refused\nby provider" }, `${head}### Execution Error\n> refused\n> by provider`],
    ["running", { status: "running" as const, endedAt: undefined }, `${head}*Sub-agent is actively running...*`],
  ])("%s", (_name, extra, body) => {
    expect(subagentReport(run({ steps, ...extra }))).toBe(body);
    const messages = subagentMessages(run({ steps, ...extra }), 999);
    expect(messages.map((m) => [m.id, m.role, textOf(m)])).toEqual([
      ["prompt_a1", "user", "Map the auth flow"],
      ["result_a1", "assistant", body],
    ]);
  });

  test("a kept child history becomes the messages; system entries speak as the assistant", () => {
    const messages = subagentMessages(
      run({
        objective: "",
        childHistory: [
          { role: "system", content: "boot" },
          { role: "user", content: "go" },
          { role: "assistant", content: "done" },
        ],
      }),
      1,
    );
    expect(messages.map((m) => [m.id, m.role, textOf(m)])).toEqual([
      ["prompt_a1", "user", "Run delegated sub-agent task"],
      ["child_msg_a1_0", "assistant", "boot"],
      ["child_msg_a1_1", "user", "go"],
      ["child_msg_a1_2", "assistant", "done"],
    ]);
  });

  test.each([
    [[], ""],
    [["completed"], ""],
    [["running", "running", "completed"], "2 running"],
    [["failed"], "1 failed"],
    [["running", "failed", "completed"], "1 running, 1 failed"],
  ] as const)("button text of %j is %j", (statuses, text) => {
    expect(subagentCountText(statuses.map((status) => ({ status })))).toBe(text);
  });
});

describe("opening a sub-agent run", () => {
  let bridge: RecordingBridge;
  beforeEach(() => {
    bridge = installHostBridge();
    useChatStore.setState({ sessions: [{ id: "main", title: "Main", spaceId: "sp1", createdAt: 1, updatedAt: 1 }] });
    useShownThreads.setState({ shown: {} });
  });
  afterEach(() => bridge.remove());

  test("the same run opened twice reuses side_sub_<id> and builds its messages once", () => {
    const selected: unknown[] = [];
    const onSelect = (e: Event) => selected.push((e as CustomEvent).detail);
    window.addEventListener(SIDE_THREAD_SELECT_EVENT, onSelect);
    const seed = vi.spyOn(useChatStore.getState(), "seedMessages");
    const openPanel = vi.fn();
    try {
      const first = openSubagentTranscript("main", run({ status: "failed", error: "no" }), openPanel);
      const second = openSubagentTranscript("main", run({ status: "failed", error: "changed" }), openPanel);
      expect([first, second]).toEqual(["side_sub_a1", "side_sub_a1"]);
      const records = useChatStore.getState().sessions;
      expect(records.map((s) => s.id)).toEqual(["side_sub_a1", "main"]);
      expect(records[0]).toMatchObject({
        title: "Explorer: a1",
        spaceId: "sp1",
        isSideThread: true,
        parentSessionId: "main",
        readOnly: true,
        createdAt: 100,
        updatedAt: 200,
      });
      expect(seed).toHaveBeenCalledTimes(1);
      expect(openPanel).toHaveBeenCalledTimes(2);
      expect(useShownThreads.getState().shown).toEqual({ main: "side_sub_a1" });
      expect(selected).toEqual([
        { parentKey: "main", sessionId: "side_sub_a1" },
        { parentKey: "main", sessionId: "side_sub_a1" },
      ]);
    } finally {
      window.removeEventListener(SIDE_THREAD_SELECT_EVENT, onSelect);
      seed.mockRestore();
    }
  });
});

describe("a finished run's transcript loads the child's own history first", () => {
  let bridge: RecordingBridge;
  beforeEach(() => {
    bridge = installHostBridge();
    useChatStore.setState({ sessions: [{ id: "main", title: "Main", spaceId: "sp1", createdAt: 1, updatedAt: 1 }], sessionSubagents: {} });
    useShownThreads.setState({ shown: {} });
  });
  afterEach(() => {
    useChatStore.getState().setChildSessionApi(null);
    bridge.remove();
  });
  const history = [
    { role: "user", content: "look" },
    { role: "assistant", content: "found it" },
  ];
  const report = "### Steps Executed (0)\n\n### Execution Error\n> refused";
  test.each([
    {
      name: "the child's history",
      id: "h1",
      extra: { status: "completed" as const, error: undefined },
      answer: { ok: true, child: { id: "h1", status: "completed", history } },
      loads: 1,
      texts: ["look", "found it"],
    },
    {
      name: "a failed child's history: its task once, then the report with the error",
      id: "h6",
      extra: { objective: "look" },
      answer: { ok: true, child: { id: "h6", status: "error", error: "refused", history: [{ role: "user", content: "look" }] } },
      loads: 1,
      texts: [report],
    },
    { name: "a failed load keeps the report", id: "h2", extra: {}, answer: { ok: false, error: "gone" }, loads: 1, texts: [report] },
    { name: "no session keeps the report", id: "h3", extra: {}, answer: null, loads: 1, texts: [report] },
    {
      name: "a held history needs no load",
      id: "h4",
      extra: { childHistory: [{ role: "assistant", content: "held" }] },
      answer: null,
      loads: 0,
      texts: ["held", report],
    },
    {
      name: "a running run is not loaded",
      id: "h5",
      extra: { status: "running" as const, error: undefined },
      answer: null,
      loads: 0,
      texts: ["### Steps Executed (0)\n\n*Sub-agent is actively running...*"],
    },
  ])("$name", async ({ id, extra, answer, loads, texts }) => {
    const load = vi.fn(async () => answer as never);
    useChatStore.getState().setChildSessionApi({ load, followUp: vi.fn(), cancel: vi.fn() });
    const record = run({ subagentId: id, status: "failed", error: "refused", childSessionId: id, ...extra });
    useChatStore.getState().upsertSubagent(record, "main");
    const seed = vi.spyOn(useChatStore.getState(), "seedMessages");
    try {
      // The panel shows the transcript only once it is built: each open sees the seeded messages.
      const seenAtOpen: number[] = [];
      const openPanel = () => void seenAtOpen.push(seed.mock.calls.length);
      openSubagentTranscript("main", record, openPanel);
      openSubagentTranscript("main", record, openPanel);
      await vi.waitFor(() => expect(seenAtOpen).toEqual([1, 1]));
      expect(seed).toHaveBeenCalledTimes(1);
      expect(load).toHaveBeenCalledTimes(loads);
      if (loads) expect(load).toHaveBeenCalledWith(id);
      const messages = seed.mock.calls[0][1];
      expect(messages.slice(1).map(textOf)).toEqual(texts);
    } finally {
      seed.mockRestore();
    }
  });
});

describe("thread switcher", () => {
  let host: HTMLElement;
  let root: Root;
  beforeEach(() => {
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });
  const thread = (id: string, updatedAt: number, parentSessionId = "main"): SessionRecord => ({
    id,
    title: "Side Thread",
    spaceId: "sp1",
    createdAt: 1,
    updatedAt,
    isSideThread: true,
    parentSessionId,
  });

  test("is there over one side thread too (its only way to a new one), listing the parent's threads newest first", () => {
    useChatStore.setState({ sessions: [thread("t1", 5), thread("other", 9, "elsewhere")] });
    act(() => root.render(<ThreadSwitcher parentId="main" currentId="t1" />));
    expect(host.querySelector("[data-side-thread-switcher]")?.textContent).toBe("Side Thread");
    act(() => useChatStore.setState({ sessions: [thread("t1", 5), thread("t2", 7), thread("other", 9, "elsewhere")] }));
    expect(host.querySelector("[data-side-thread-switcher]")?.textContent).toBe("Side Thread");
    expect(sideThreadsOf(useChatStore.getState().sessions, "main").map((s) => s.id)).toEqual(["t2", "t1"]);
  });
});
