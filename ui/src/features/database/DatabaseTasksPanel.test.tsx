// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test } from "vitest";

import { DatabaseTasksPanel } from "./DatabaseTasksPanel";
import { useDatabaseTasksStore, type NewDbTask } from "./tasks";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let box: HTMLElement;
let opened = 0;
const task = (workspaceId: string, statement: string, extra: Partial<NewDbTask> = {}): NewDbTask => ({
  type: "query",
  title: statement.split("\n")[0],
  statement,
  status: "success",
  durationMs: 3,
  rowCount: 1,
  agentName: "Agent",
  workspaceId,
  ...extra,
});
const buttons = () => [...box.querySelectorAll("button")];
const press = (text: string) =>
  act(() =>
    buttons()
      .find((b) => b.textContent === text)!
      .click(),
  );

beforeEach(() => {
  useDatabaseTasksStore.getState().clearTasks();
  opened = 0;
  box = document.createElement("div");
  document.body.appendChild(box);
  root = createRoot(box);
});
afterEach(() => {
  act(() => root.unmount());
  box.remove();
});

const render = () => act(() => root.render(<DatabaseTasksPanel workspaceId="ws" onOpenFullPage={() => opened++} />));

test("empty, the panel says so and still opens the studio", () => {
  render();
  expect(box.textContent).toContain("No database tasks yet");
  press("Open Database Studio");
  expect(opened).toBe(1);
});

test("lists this workspace's tasks; Clear keeps the other workspace's; a long statement expands", () => {
  const add = useDatabaseTasksStore.getState().addTask;
  add(task("other", "SELECT 'elsewhere'"));
  add(task("ws", "CREATE TABLE t (\n a int,\n b int,\n c int\n)", { type: "migration", status: "error", error: "boom", rowCount: 0 }));
  add(task("ws", "SELECT 1"));
  render();
  expect(box.querySelectorAll("[data-db-task]")).toHaveLength(2);
  expect(box.textContent).toContain("Agent Database Tasks (2)");
  expect(box.textContent).toContain("boom");
  expect(box.textContent).toContain("1 row");
  expect(box.textContent).toContain("0 rows");
  press("Show full statement");
  expect(box.querySelector(".tv-db-statement:not(.clamped)")).not.toBeNull();
  press("Studio");
  expect(opened).toBe(1);
  press("Clear");
  expect(box.textContent).toContain("No database tasks yet");
  expect(useDatabaseTasksStore.getState().tasks.map((t) => t.workspaceId)).toEqual(["other"]);
});
