// @vitest-environment happy-dom
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { useAskUserStore, useChatStore, usePendingApprovalsStore } from "../chat";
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
