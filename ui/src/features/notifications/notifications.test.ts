import { describe, expect, test } from "vitest";

import { alertBody, alertLimiter, attentionLevel, counters, delivery, NOTICE_MAX_AGE_MS, pushNotice, readNotices, type Notice, type NoticeKind } from "./list";
import { phaseEvents, phaseOf } from "./watch";
import { errorText, finishedText, permissionText, questionText, reviewPrompt, shorten, stripMarkdown, toolVerb } from "./texts";

const T0 = 1_800_000_000_000;

describe("list", () => {
  // Two events of one kind for one chat, `gap` ms apart: merged into one entry or kept as two.
  test.each([
    ["finished", 30_000, 1],
    ["finished", 50_000, 2],
    ["error", 19_000, 1],
    ["error", 21_000, 2],
    ["question", 14_000, 1],
    ["permission", 16_000, 2],
  ] as const)("%s events %i ms apart leave %i entries", (kind, gap, count) => {
    let { list } = pushNotice([], { kind, sessionId: "c1", title: "first" }, T0);
    list = list.map((n) => ({ ...n, read: true }));
    const second = pushNotice(list, { kind, sessionId: "c1", title: "second" }, T0 + gap);
    expect(second.list).toHaveLength(count);
    expect(second.list[0]).toMatchObject({ title: "second", at: T0 + gap, read: false, chatTitle: "Chat", action: "Open" });
    if (count === 1) expect(second.entry.id).toBe(list[0].id);
  });

  test("another chat or kind never merges; the list keeps the newest 50", () => {
    let list: Notice[] = [];
    for (let i = 0; i < 60; i++) list = pushNotice(list, { kind: "finished", sessionId: `c${i}` }, T0 + i).list;
    expect(list).toHaveLength(50);
    expect(list[0].sessionId).toBe("c59");
    expect(pushNotice(list, { kind: "error", sessionId: "c59" }, T0 + 61).list).toHaveLength(50);
    expect(new Set(list.map((n) => n.id)).size).toBe(50);
  });

  test("a reload drops entries over 7 days old, unknown kinds and malformed ones", () => {
    const stored = [
      { id: "a", kind: "finished", sessionId: "c1", at: T0 - 1000, read: true, title: "" },
      { id: "b", kind: "finished", sessionId: "c1", at: T0 - NOTICE_MAX_AGE_MS - 1 },
      { id: "c", kind: "party", sessionId: "c1", at: T0 },
      { id: "", kind: "error", sessionId: "c1", at: T0 },
      { id: "d", kind: "error", sessionId: "c2", at: Number.NaN },
      { id: "e", kind: "question", sessionId: "c2", at: T0, read: "yes", chatTitle: "Build" },
    ];
    expect(readNotices(stored, T0)).toEqual([
      {
        id: "a",
        kind: "finished",
        sessionId: "c1",
        chatTitle: "Chat",
        title: "Chat",
        body: undefined,
        action: "Open",
        ref: undefined,
        at: T0 - 1000,
        read: true,
      },
      { id: "e", kind: "question", sessionId: "c2", chatTitle: "Build", title: "Build", body: undefined, action: "Open", ref: undefined, at: T0, read: false },
    ]);
    expect(readNotices("nope", T0)).toEqual([]);
    expect(counters(readNotices(stored, T0))).toEqual({ badge: 1, needsYou: 1, unread: 1 });
  });
});

describe("dispatch", () => {
  const on = { enabled: true, onFinish: true };
  test.each([
    // kind, focused, visible, what it reaches
    ["finished", true, true, "nothing"],
    ["error", true, true, "nothing"],
    ["permission", true, true, "entry"],
    ["question", true, true, "entry"],
    ["finished", true, false, "toast"],
    ["question", true, false, "toast"],
    ["finished", false, true, "alert"],
    ["error", false, false, "alert"],
  ] as const)("%s focused=%s visible=%s → %s", (kind, focused, visible, expected) => {
    expect(delivery(kind, focused, visible, on)).toBe(expected);
  });

  test("switched off: nothing at all; finished turns alone can be muted", () => {
    expect(delivery("question", false, false, { enabled: false, onFinish: true })).toBe("nothing");
    expect(delivery("finished", false, false, { enabled: true, onFinish: false })).toBe("nothing");
    expect(delivery("error", false, false, { enabled: true, onFinish: false })).toBe("alert");
  });

  test("a second error alert for one chat within 20 s is refused; other chats and kinds are not", () => {
    const allow = alertLimiter();
    expect(allow("c1", "error", T0)).toBe(true);
    expect(allow("c1", "error", T0 + 19_999)).toBe(false);
    expect(allow("c2", "error", T0 + 1)).toBe(true);
    expect(allow("c1", "finished", T0 + 2)).toBe(true);
    expect(allow("c1", "error", T0 + 20_000)).toBe(true);
  });

  test("alert texts and attention", () => {
    expect(alertBody({ chatTitle: "Build", body: "Done." }, false)).toBe("Build — Done.");
    expect(alertBody({ chatTitle: "Build" }, false)).toBe("Build");
    expect(alertBody({ chatTitle: "Build", body: "Done." }, true)).toBe("Done.");
    expect((["question", "permission", "error", "finished"] as NoticeKind[]).map(attentionLevel)).toEqual([
      "critical",
      "critical",
      "critical",
      "informational",
    ]);
  });
});

describe("texts", () => {
  test.each([
    ["short  text\n here", 20, "short text here"],
    // The last blank (at 15) lies after 60 % of 20: cut back to it.
    ["alpha beta gamma deltaepsilon", 20, "alpha beta gamma…"],
    // The only blank (at 5) lies before 60 % of 20: cut at 20.
    ["alpha betagammadeltaepsilonzeta", 20, "alpha betagammadelta…"],
  ])("shorten %j to %i", (text, limit, expected) => expect(shorten(text, limit)).toBe(expected));

  test("Markdown stripping", () => {
    expect(stripMarkdown("# Done\n- **Fixed** `a.ts` see [docs](http://x) ![img](y.png)\n> quoted\n```ts\ncode\n```")).toBe(
      "Done\nFixed a.ts see docs \nquoted\ncode block ",
    );
    expect(finishedText("## Summary\n\n* Updated `main.ts`").body).toBe("Summary Updated main.ts");
    expect(finishedText("")).toEqual({ title: "Torv finished", body: undefined, action: "Open" });
    expect(errorText("Rate limited by **provider**")).toEqual({ title: "Torv hit an error", body: "Rate limited by provider", action: "Open" });
  });

  test.each([
    ["run_command", "run a command"],
    ["bash_background", "run a command in the background"],
    ["multi_edit", "edit files"],
    ["mcp_github_create_issue", "call github create issue"],
    ["custom_tool", "custom tool"],
    [null, "use a tool"],
  ])("verb of %j", (tool, verb) => expect(toolVerb(tool)).toBe(verb));

  test("permission texts: the risky title, the verb and target, a request's own message", () => {
    expect(permissionText({ tool: "write_file", target: "src/a.ts", risk: "unsafe" }, "approval")).toEqual({
      title: "Torv needs permission (risky action)",
      body: "Write a file — src/a.ts",
      action: "Review",
    });
    expect(permissionText({ tool: "mcp_db_drop", risk: "high" }, "approval")).toEqual({
      title: "Torv needs permission",
      body: "Call db drop",
      action: "Review",
    });
    expect(permissionText({ message: "Allow network?", risk: "high" }, "request").title).toBe("Torv needs permission (risky action)");
  });

  test("question texts", () => {
    expect(questionText([{ header: "Stack", question: "Use **Vite**?" }, { question: "b" }, { question: "c" }])).toEqual({
      title: "Torv has a question",
      body: "Stack: Use Vite? (+2 more)",
      action: "Answer all",
    });
    expect(questionText([])).toEqual({ title: "Torv has a question", body: "Torv is waiting on your answer.", action: "Answer" });
  });

  test("the review prompt of round 2 of 3 has the last-round line; round 1 of 3 does not", () => {
    const head = "The Claude Code agent you are supervising has finished its turn on:\n\n> fix the build\n\nCall read_agent_output";
    expect(reviewPrompt("fix the build", 2, 3)).toMatch(
      new RegExp(`^${head}[\\s\\S]*send_to_agent with one precise follow-up\\. This is the last automatic review round, so make any follow-up count\\.$`),
    );
    expect(reviewPrompt("fix the build", 1, 3)).toMatch(/one precise follow-up\.$/);
  });
});

describe("watching agent phases", () => {
  test.each([
    ["thinking", "idle", "finished"],
    ["awaiting-question", "idle", "finished"],
    ["streaming", "error", "error"],
    ["idle", "error", "error"],
    ["error", "error", null],
    ["idle", "idle", null],
    ["error", "idle", null],
    [undefined, "idle", null],
    [undefined, "error", null],
  ] as const)("%s → %s raises %s", (from, to, kind) => {
    const before = new Map(from === undefined ? [] : [["c1", phaseOf(from)]]);
    const events = phaseEvents(before, new Map([["c1", phaseOf(to)]]));
    expect(events).toEqual(kind ? [{ sessionId: "c1", kind }] : []);
  });
});
