import { describe, expect, it } from "vitest";

import type { Question } from "../engine/permissions/askUserStore";
import { answeredSummary, answersOf, approvalView, firstUnanswered, initialDrafts, pick, shownLabel, typeCustom } from "./questionRules";
import { avatarHue, groupByFolder, openableUrl, searchProgress, siteLabel, sortTasks, taskHeader, visibleTasks } from "./progressRules";

const single: Question = {
  id: "a",
  question: "Which?",
  multiSelect: false,
  options: [{ label: "One" }, { label: "Two (Recommended)" }, { label: "Three ( suggested )" }],
};
const multi: Question = {
  id: "b",
  question: "Which all?",
  multiSelect: true,
  options: [{ label: "X (recommended)" }, { label: "Y" }, { label: "Z (suggested)" }],
};
const open: Question = { id: "c", question: "Say", multiSelect: false };

describe("question card rules", () => {
  it("preselects recommended options: the first for single, all for multi; labels lose the mark", () => {
    expect(initialDrafts([single, multi, open]).map((d) => d.selected)).toEqual([["Two (Recommended)"], ["X (recommended)", "Z (suggested)"], []]);
    expect(["Two (Recommended)", "Three ( suggested )", "Plain"].map(shownLabel)).toEqual(["Two", "Three", "Plain"]);
  });
  it("picking, typing and the answers sent", () => {
    let [a, b, c] = initialDrafts([single, multi, open]);
    a = typeCustom(single, a, "my own");
    expect(a.selected).toEqual([]);
    const picked = pick(single, a, "One");
    expect(picked).toMatchObject({ advance: true, draft: { selected: ["One"], custom: "" } });
    b = pick(multi, b, "X (recommended)").draft;
    b = typeCustom(multi, b, " extra ");
    expect(firstUnanswered([picked.draft, b, c])).toBe(2);
    c = { ...c, skipped: true };
    expect(answersOf([single, multi, open], [picked.draft, b, c])).toEqual([
      { id: "a", selected: ["One"] },
      { id: "b", selected: ["Z (suggested)"], custom: "extra" },
      { id: "c", selected: [] },
    ]);
    expect(answersOf([single], [typeCustom(single, picked.draft, "typed")])).toEqual([{ id: "a", selected: [], custom: "typed" }]);
  });
  it.each([
    [
      {
        answers: [
          { id: "a", selected: ["One"] },
          { id: "b", selected: [], custom: "hi" },
          { id: "c", selected: [] },
        ],
      },
      "Questions",
      "3 answered",
      ["One", '"hi"', "Skipped"],
    ],
    [{ question: "q", selected: "Yes" }, "Question", "1 answered", ["Yes"]],
    [{ rejected: true, answers: [{ id: "a" }] }, "Question", "Dismissed", ["Dismissed"]],
  ])("answered summary %#", (output, title, status, rows) => {
    const s = answeredSummary(output);
    expect([s.title, s.status, s.rows.map((r) => r.text)]).toEqual([title, status, rows]);
  });
  it("approval texts", () => {
    expect(approvalView("run_command", { command: "rm -rf build" })).toMatchObject({ label: "Run command", subject: "rm -rf build", isCommand: true });
    expect(approvalView("edit", { path: "a", old_string: "x", new_string: "y\nz" }).detail).toBe("−1 / +2 lines · review in diff");
    expect(approvalView("write_file", { path: "a", content: "1" }).detail).toBe("1 line · review in diff");
    expect(approvalView("multi_edit", { path: "a", edits: [{}, {}] })).toMatchObject({ label: "Edit file (batch)", detail: "2 edits · review in diff" });
    expect(approvalView("mcp_call", { a: 1 }).subject).toBe('{"a":1}');
  });
});

describe("progress rules", () => {
  const tasks = (n: number, status: string) => Array.from({ length: n }, (_, i) => ({ title: `${status} ${i}`, status: status as never }));
  it("nine completed and one pending: the pending one, two completed and 7 more", () => {
    const sorted = sortTasks([...tasks(9, "completed"), ...tasks(1, "pending")]);
    const v = visibleTasks(sorted, false);
    expect(v.shown.map((t) => t.title)).toEqual(["pending 0", "completed 0", "completed 1"]);
    expect(v.hiddenCompleted).toBe(7);
    expect(visibleTasks(sorted, true).shown).toHaveLength(10);
    expect(taskHeader(sorted)).toEqual({ current: "pending 0", status: "In progress", count: "9/10", percent: 90 });
    expect(visibleTasks(sortTasks([...tasks(6, "completed"), ...tasks(2, "pending")]), false).hiddenCompleted).toBe(0);
  });
  it("order and header states", () => {
    expect(sortTasks([...tasks(1, "cancelled"), ...tasks(1, "failed"), ...tasks(1, "in_progress"), ...tasks(1, "backlog")]).map((t) => t.status)).toEqual([
      "in_progress",
      "backlog",
      "failed",
      "cancelled",
    ]);
    expect(taskHeader(tasks(2, "completed"))).toMatchObject({ current: "All completed", status: "Done" });
    expect(taskHeader([...tasks(1, "completed"), ...tasks(1, "failed")]).status).toBe("1 failed");
  });
  it.each([
    [0, 0.08],
    [1, 0.3],
    [2, 0.51],
    [4, 0.7599],
  ])("web progress with %i sources", (n, want) => expect(searchProgress(n)).toBeCloseTo(want, 4));
  it("sites, hues and which links open", () => {
    expect(siteLabel("https://www.docs.example.com/x")).toBe("example");
    expect(avatarHue("example")).toBe(avatarHue("example"));
    expect(avatarHue("a")).toBe(0xe40c292c % 360);
    expect(["javascript:alert(1)", "file:///etc/passwd", "data:text/html,x", " https://ok.test/a ", "http://x.test", 7].map(openableUrl)).toEqual([
      null,
      null,
      null,
      "https://ok.test/a",
      "http://x.test/",
      null,
    ]);
  });
  it("changed files per folder", () => {
    const c = (path: string, additions: number, deletions: number) => ({ path, additions, deletions, isNew: false, lines: [] });
    expect(
      groupByFolder([c("src/a.ts", 2, 1), c("src/b.ts", 3, 0), c("README.md", 1, 1)]).map((g) => [g.folder, g.additions, g.deletions, g.files.length]),
    ).toEqual([
      ["src", 5, 1, 2],
      [".", 1, 1, 1],
    ]);
  });
});
