// @vitest-environment happy-dom
// The frame's wiring of the chat store over a recorded facade: hydration waits for the spaces,
// the conversation follows the workspace session and is recorded for it, a space switch shows
// the space's chat (not while a global chat is shown), and the live bridge reads the workspace.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { createChatStore, type ChatStoreHandle } from "../../features/chat/engine/store";
import { ETERNAL_SESSION_ID, type SessionRecord } from "../../features/chat/engine/store/types";
import { installHostBridge, type RecordingBridge } from "../../platform/testing/hostBridge";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import { useWorkspaceSessionsStore } from "../../workspace/spaces/workspaceSessions";
import { createTabsModel, type TabsStore } from "../../workspace/tabs/tabsModel";
import type { TerminalTab } from "../../workspace/tabs/types";
import { useFrameEnvStore } from "../../platform/frameEnv";
import { installChatWiring, liveBridge } from "./chatWiring";

// The bridge is given its terminal operations; the engine itself needs a real web view.
vi.mock("../../features/terminal/engine", () => ({ writeToLeaf: () => false, getBuffer: () => "", getSelection: () => null }));

const rec = (id: string, spaceId: string, updatedAt: number): SessionRecord => ({ id, title: `T ${id}`, spaceId, createdAt: updatedAt, updatedAt });
const space = (id: string, root: string | null = null) => ({ id, name: id, root, env: { kind: "local" } }) as never;

let bridge: RecordingBridge;
let chat: ChatStoreHandle;
let tabs: TabsStore;
let stop: () => void;
const state = () => chat.store.getState();
const settle = async () => {
  for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(0);
};

beforeEach(() => {
  vi.useFakeTimers({ now: 1_700_000_000_000 });
  vi.spyOn(console, "error").mockImplementation(() => {});
  localStorage.clear();
  usePreferencesStore.setState({ autoArchiveQuietDays: 0, permanentDefaultBotEnabled: false });
  useWorkspaceSessionsStore.setState({
    sessions: [
      { id: "ws-a", spaceId: "a" },
      { id: "ws-b", spaceId: "b" },
    ],
    activeBySpace: {},
    activeConversationBySession: {},
    hydrated: true,
  });
  useSpacesStore.setState({ spaces: [space("a", "/work/a"), space("b")], activeId: "a", hydrated: false });
  bridge = installHostBridge({
    answers: {
      session_load_all: () => ({ sessions: [rec("s-a1", "a", 10), rec("s-a2", "a", 20), rec("s-b1", "b", 30)], actives: [], legacyActiveId: null }),
      session_load_messages: () => [],
    },
  });
  chat = createChatStore();
  tabs = createTabsModel({ terminal: { open: vi.fn(), dispose: vi.fn() } as never });
  tabs.setState({ activeSessionId: "ws-a" });
  stop = installChatWiring({ tabs, chat: chat.store });
});
afterEach(() => {
  stop();
  bridge.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("chat wiring", () => {
  test("hydration starts only once the spaces are back, then shows the active space's chat", async () => {
    await settle();
    expect(bridge.calls.some((c) => c.command === "session_load_all")).toBe(false);
    useSpacesStore.setState({ hydrated: true });
    await settle();
    expect(state().sessionsHydrated).toBe(true);
    expect(state().activeSessionId).toBe("s-a2");
  });

  test("conversation sync: the recorded chat of a workspace session is switched to; a chat switched to is recorded", async () => {
    useWorkspaceSessionsStore.setState({ activeConversationBySession: { "ws-b": "s-b1" } });
    useSpacesStore.setState({ hydrated: true });
    await settle();
    state().switchSession("s-a1");
    expect(useWorkspaceSessionsStore.getState().activeConversationBySession["ws-a"]).toBe("s-a1");
    // the chat hydration showed first, then the one switched to
    expect(bridge.calls.filter((c) => c.command === "workspace_session_set_active_conversation").map((c) => c.args)).toEqual([
      { workspaceSessionId: "ws-a", conversationId: "s-a2" },
      { workspaceSessionId: "ws-a", conversationId: "s-a1" },
    ]);
    tabs.setState({ activeSessionId: "ws-b" });
    expect(state().activeSessionId).toBe("s-b1");
    // a global chat is not recorded for the space's workspace session
    state().switchGlobalChat(ETERNAL_SESSION_ID);
    await settle();
    expect(useWorkspaceSessionsStore.getState().activeConversationBySession["ws-b"]).toBe("s-b1");
  });

  test("a space switch shows that space's chat, but not while a global chat is shown", async () => {
    useSpacesStore.setState({ hydrated: true });
    await settle();
    useSpacesStore.setState({ activeId: "b" });
    await settle();
    expect(state().activeSessionId).toBe("s-b1");
    state().switchGlobalChat(ETERNAL_SESSION_ID);
    useSpacesStore.setState({ activeId: "a" });
    await settle();
    expect(state().activeSessionId).toBe(ETERNAL_SESSION_ID);
  });

  test("pending message saves are written when the page goes", async () => {
    useSpacesStore.setState({ hydrated: true });
    await settle();
    state().persistMessages("s-a1", [{ id: "m1", role: "user", parts: [{ type: "text", text: "keep me" }] }]);
    window.dispatchEvent(new Event("pagehide"));
    await settle();
    expect(bridge.calls.filter((c) => c.command === "session_save_messages").map((c) => c.args.id)).toEqual(["s-a1"]);
  });
});

describe("live bridge", () => {
  const terminal = (extra: Partial<TerminalTab> = {}): TerminalTab => ({
    id: 7,
    kind: "terminal",
    spaceId: "a",
    title: "zsh",
    paneTree: { kind: "leaf", id: 3, cwd: "/work/a/src" } as never,
    activeLeafId: 3,
    ...extra,
  });
  const engine = () => ({ writeToLeaf: vi.fn(() => true), getBuffer: vi.fn(() => "$ ls"), getSelection: vi.fn(() => null) });

  test.each([
    ["a terminal tab", false, "/work/a/src", true, { leafId: 3, cwd: "/work/a/src", buffer: "$ ls", selection: null }],
    ["a private terminal", true, "/work/a/src", true, null],
  ])("%s", (_name, priv, cwd, injected, context) => {
    const term = engine();
    tabs.setState({ tabs: [...tabs.getState().tabs, terminal({ private: priv })] });
    tabs.getState().activateTab(7);
    const live = liveBridge({ tabs, terminal: term });
    expect(live.getCwd!()).toBe(cwd);
    expect(live.getWorkspaceRoot!()).toBe("/work/a");
    expect(live.isActiveTerminalPrivate!()).toBe(priv);
    expect(live.getTerminalContext!()).toEqual(context);
    expect(live.injectIntoActivePty!("echo hi\r")).toBe(injected);
    expect(term.writeToLeaf).toHaveBeenCalledWith("3", "echo hi\r");
    expect(live.readLeafBuffer!(3, 10)).toBe(priv ? null : "$ ls");
  });

  test("the agent's folders: a pane outside the root gives the root; a space rooted at home gives none", () => {
    tabs.setState({ tabs: [...tabs.getState().tabs, terminal({ paneTree: { kind: "leaf", id: 3, cwd: "/elsewhere" } as never })] });
    tabs.getState().activateTab(7);
    const live = liveBridge({ tabs, terminal: engine() });
    expect(live.getCwd!()).toBe("/work/a");
    useFrameEnvStore.setState({ home: "/work/a/" });
    try {
      expect(live.getWorkspaceRoot!()).toBe(null);
      expect(live.getCwd!()).toBe(null);
    } finally {
      useFrameEnvStore.setState({ home: null });
    }
  });

  test("without a terminal: the space's root, nothing to inject into", () => {
    const live = liveBridge({ tabs, terminal: engine() });
    expect(live.getCwd!()).toBe("/work/a");
    expect(live.injectIntoActivePty!("x")).toBe(false);
    expect(live.pasteIntoActivePty!("x")).toEqual({ ok: false, reason: null });
    expect(live.getTerminalContext!()).toBe(null);
  });

  test("a code block's Run goes to the active terminal in the paste form", () => {
    const paste = vi.fn((_leaf: string, text: string) =>
      text.includes("\n") ? ({ ok: false, reason: "refused" } as const) : ({ ok: true, data: text } as const),
    );
    tabs.setState({ tabs: [...tabs.getState().tabs, terminal()] });
    tabs.getState().activateTab(7);
    const live = liveBridge({ tabs, terminal: { ...engine(), pasteIntoLeaf: paste } });
    expect(live.pasteIntoActivePty!("ls")).toEqual({ ok: true });
    expect(live.pasteIntoActivePty!("a\nb")).toEqual({ ok: false, reason: "refused" });
    expect(paste).toHaveBeenCalledWith("3", "ls");
  });

  test("the agent reads the last 300 lines of a pane with secrets masked", () => {
    const screen = "$ export OPENAI_API_KEY='abc123secret'\n$ curl -H 'Authorization: Bearer abcdefghijklmnopqrstuvwxyz'";
    const term = { ...engine(), getBuffer: vi.fn(() => screen), getSelection: vi.fn(() => "key sk-ant-0123456789abcdefghijABCD") };
    tabs.setState({ tabs: [...tabs.getState().tabs, terminal()] });
    tabs.getState().activateTab(7);
    const live = liveBridge({ tabs, terminal: term });
    const masked = "$ export OPENAI_API_KEY='<REDACTED>'\n$ curl -H 'Authorization: <REDACTED:bearer>'";
    expect(live.readLeafBuffer!(3)).toBe(masked);
    expect(live.getTerminalContext!()).toMatchObject({ buffer: masked, selection: "key <REDACTED:anthropic-key>" });
    expect(term.getBuffer.mock.calls).toEqual([
      ["3", 300],
      ["3", 300],
    ]);
    expect(live.readLeafBuffer!(99)).toBe(null);
  });
});
