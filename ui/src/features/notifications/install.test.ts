// @vitest-environment happy-dom
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { usePreferencesStore } from "../../platform/settings/preferences";
import { FakeHost, installFakeHost } from "../../platform/host/testing/fakeHost";
import { useAskUserStore, useChatStore, usePendingApprovalsStore } from "../chat";
import { resetDesktopAlerts } from "./desktop";
import { installNotifications } from "./install";
import { useNotificationsStore } from "./store";

vi.mock("sonner", () => ({ toast: () => {} }));

let stop: () => void;
const meta = (status: string, extra: Record<string, unknown> = {}) => ({ ...useChatStore.getState().sessionAgentMeta.c1, status, ...extra });
const setMeta = (m: object) => useChatStore.setState({ sessionAgentMeta: { c1: m } as never });

beforeEach(() => {
  localStorage.clear();
  useNotificationsStore.getState().clear();
  useChatStore.setState({
    sessions: [{ id: "c1", title: " Build fix ", spaceId: "sp", createdAt: 1, updatedAt: 1 }],
    activeSessionId: "c2",
    sessionAgentMeta: {},
  });
  useAskUserStore.setState({ pending: {} });
  usePendingApprovalsStore.setState({ pending: {} });
  stop = installNotifications({ chatVisible: () => true, openChat: () => {} });
});
afterEach(() => stop());

const kinds = () => useNotificationsStore.getState().list.map((n) => [n.kind, n.chatTitle, n.ref ?? null]);

test("a chat's first state says nothing; a finished turn and a failure after it each add an entry", () => {
  setMeta(meta("thinking"));
  expect(kinds()).toEqual([]);
  setMeta(meta("idle"));
  setMeta(meta("error", { error: "quota **exceeded**" }));
  expect(kinds()).toEqual([
    ["error", "Build fix", null],
    ["finished", "Build fix", null],
  ]);
  expect(useNotificationsStore.getState().list[0].body).toBe("quota exceeded");
});

test("a question and an approval raise entries that go once answered", () => {
  useAskUserStore.setState({
    pending: {
      "c1:q1": {
        id: "q1",
        sessionId: "c1",
        request: { questions: [{ id: "a", question: "Which port?", multiSelect: false }], allowCustom: true },
        createdAt: 1,
      } as never,
    },
  });
  setMeta(meta("awaiting-approval", { pendingApproval: { id: "ap1", tool: "run_command", target: "rm -rf dist", risk: "unsafe", reason: null } }));
  expect(kinds()).toEqual([
    ["permission", "Build fix", "ap1"],
    ["question", "Build fix", "q1"],
  ]);
  expect(useNotificationsStore.getState().list[0]).toMatchObject({
    title: "Torv needs permission (risky action)",
    body: "Run a command — rm -rf dist",
    action: "Review",
  });
  useAskUserStore.setState({ pending: {} });
  setMeta(meta("thinking", { pendingApproval: null }));
  expect(kinds()).toEqual([]);
});

test("in the desktop host: the shell's focus decides, the attention request goes on focus, a clicked alert opens its chat", async () => {
  stop();
  resetDesktopAlerts();
  const host = new FakeHost().withEvents();
  Object.assign(host.answers, { torv_notify_supported: true, torv_notify: { shown: true, hint: null } });
  installFakeHost(host);
  usePreferencesStore.setState({ agentNotifications: true, agentNotificationsOnFinish: true, agentAttentionFlash: true });
  const opened: string[] = [];
  stop = installNotifications({ chatVisible: () => true, openChat: (id) => opened.push(id) });
  const settle = () => new Promise((r) => setTimeout(r, 0));
  await settle();
  const focus = (focused: boolean) => host.deliver("torvanel://focus-changed", focused);
  const attention = () => host.calls.filter((c) => c.command === "plugin:window|request_user_attention").map((c) => (c.payload as { value: unknown }).value);
  try {
    focus(false);
    setMeta(meta("thinking"));
    setMeta(meta("idle"));
    await settle();
    const [entry] = useNotificationsStore.getState().list;
    expect(entry).toMatchObject({ kind: "finished", read: false });
    expect(host.calls.find((c) => c.command === "torv_notify")?.payload).toMatchObject({ payload: { id: entry.id, sessionId: "c1", body: "Build fix" } });
    expect(attention()).toEqual(["informational"]);
    focus(true);
    focus(true);
    expect(attention()).toEqual(["informational", null]);
    // Focused, another chat in view: a toast, no alert and no attention.
    setMeta(meta("thinking"));
    setMeta(meta("idle"));
    await settle();
    expect(host.commands().filter((c) => c === "torv_notify")).toHaveLength(1);
    host.deliver("torvanel:notification-activated", { id: entry.id, sessionId: "c1", kind: "finished" });
    expect(opened).toEqual(["c1"]);
    expect(useNotificationsStore.getState().list.find((n) => n.id === entry.id)?.read).toBe(true);
  } finally {
    installFakeHost(undefined);
  }
});
