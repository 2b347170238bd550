// @vitest-environment happy-dom
// The workspace database on the real engine (PGlite in Node, IndexedDB from fake-indexeddb).
import "fake-indexeddb/auto";
import { afterAll, beforeEach, describe, expect, test } from "vitest";

import { LOCAL_KEYS } from "../../platform/localState";
import { closeAll, executeSql, executeSqlTool, exec, getTableSchema, listTables, seedSampleTables } from "./localDb";
import { readTasks, useDatabaseTasksStore, workspaceTasks } from "./tasks";

const KEY = "_tmp_ws";
const tasks = () => useDatabaseTasksStore.getState().tasks;

beforeEach(() => useDatabaseTasksStore.getState().clearTasks());
afterAll(() => closeAll());

describe("executeSql", () => {
  test("a quoted semicolon does not split; the last statement's rows come back", async () => {
    const r = await executeSql("SELECT 'a;b' AS x; SELECT 2 AS y", [], KEY);
    expect(r.rows).toEqual([{ y: 2 }]);
    expect(r.fields).toEqual([{ name: "y" }]);
    expect(tasks()[0]).toMatchObject({ type: "query", status: "success", workspaceId: KEY, source: "agent", rowCount: 1 });
  });

  test("two statements with parameters go to the engine as one query, which refuses them", async () => {
    await expect(executeSql("SELECT $1::int; SELECT 2", [1], KEY)).rejects.toThrow();
    expect(tasks()[0]).toMatchObject({ status: "error", statement: "SELECT $1::int; SELECT 2" });
    expect(tasks()[0].error).toBeTruthy();
  });

  test("a CREATE TABLE after a comment is a migration titled after the table; the table lists", async () => {
    await executeSql("-- set up\nCREATE TABLE IF NOT EXISTS notes (id serial primary key, body text NOT NULL)", [], KEY);
    expect(tasks()[0]).toMatchObject({ type: "migration", title: "CREATE TABLE IF NOT EXISTS notes" });
    await executeSql("INSERT INTO notes (body) VALUES ($1), ($2)", ["one", "two"], KEY, { recordTask: false });
    expect(tasks()).toHaveLength(1);
    expect(await listTables(KEY)).toContainEqual({ tableName: "notes", rowCount: 2 });
    expect(await getTableSchema("notes", KEY)).toEqual([
      { column_name: "id", data_type: "integer", is_nullable: "NO" },
      { column_name: "body", data_type: "text", is_nullable: "NO" },
    ]);
  });

  test("the quick statements run on a table whose name holds a double quote", async () => {
    const { quickStatements } = await import("./sqlRules");
    await exec('CREATE TABLE "we""ird" (v int); INSERT INTO "we""ird" VALUES (7);', KEY, { recordTask: false });
    const [select, count, explain] = quickStatements('we"ird');
    expect((await executeSql(select.sql, [], KEY)).rows).toEqual([{ v: 7 }]);
    expect((await executeSql(count.sql, [], KEY)).rows).toEqual([{ total: 1 }]);
    expect((await executeSql(explain.sql, [], KEY)).rows.length).toBeGreaterThan(0);
  });

  test("seeding twice leaves five users and five products", async () => {
    await seedSampleTables(KEY);
    await seedSampleTables(KEY);
    const listed = await listTables(KEY);
    expect(listed).toContainEqual({ tableName: "users", rowCount: 5 });
    expect(listed).toContainEqual({ tableName: "products", rowCount: 5 });
    expect(tasks()).toHaveLength(0);
  });

  test("a failing script is a failed migration task and rethrows", async () => {
    await expect(exec("CREATE TABLE broken (", KEY)).rejects.toThrow();
    expect(tasks()[0]).toMatchObject({ type: "migration", status: "error" });
  });
});

describe("the agent's tool", () => {
  test.each([[{}], [{ sql: "   " }], [{ query: "" }]])("%j answers the missing argument", async (args) => {
    expect(await executeSqlTool(args)).toEqual({ success: false, error: 'Missing required argument: "sql"' });
  });

  test("runs with the tool source and the agent name default", async () => {
    const answer = await executeSqlTool({ query: "SELECT 1 AS one", workspaceId: KEY });
    expect(answer).toEqual({ success: true, result: { rows: [{ one: 1 }], fields: [{ name: "one" }], affectedRows: 0 } });
    expect(tasks()[0]).toMatchObject({ source: "tool", agentName: "Agent", workspaceId: KEY });
  });
});

describe("the task history", () => {
  const add = (workspaceId: string, n: number) =>
    useDatabaseTasksStore.getState().addTask({ type: "query", title: `t${n}`, statement: `SELECT ${n}`, status: "success", durationMs: 1, workspaceId });

  test("the 101st task drops the oldest and the list is written back", () => {
    for (let i = 1; i <= 101; i++) add("a", i);
    expect(tasks()).toHaveLength(100);
    expect(tasks()[0].title).toBe("t101");
    expect(tasks().at(-1)!.title).toBe("t2");
    expect(readTasks().map((t) => t.title)).toEqual(tasks().map((t) => t.title));
    expect(tasks()[0].id).toMatch(/^task_\d+_[0-9a-z]{5}$/);
  });

  test("clearing one workspace keeps the others' tasks; the panel shows its own and unassigned ones", () => {
    add("a", 1);
    add("b", 2);
    add("", 3);
    expect(workspaceTasks(tasks(), "a").map((t) => t.title)).toEqual(["t3", "t1"]);
    useDatabaseTasksStore.getState().clearTasks("a");
    expect(tasks().map((t) => t.title)).toEqual(["t3", "t2"]);
  });

  test.each(["{not json", '{"a":1}', "[1, null, {}]"])("a damaged entry %j reads as empty", (text) => {
    localStorage.setItem(LOCAL_KEYS.dbTasks, text);
    expect(readTasks()).toEqual([]);
  });
});
