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
    expect(await executeSqlTool(args, KEY)).toEqual({ success: false, error: 'Missing required argument: "sql"' });
  });

  test("runs with the tool source and the agent name default", async () => {
    const answer = await executeSqlTool({ query: "SELECT 1 AS one" }, KEY);
    expect(answer).toEqual({ success: true, result: { rows: [{ one: 1 }], fields: [{ name: "one" }], affectedRows: 0 } });
    expect(tasks()[0]).toMatchObject({ source: "tool", agentName: "Agent", workspaceId: KEY });
  });

  test("the database is the session's workspace's: a workspaceId argument names none", async () => {
    await executeSqlTool({ sql: "CREATE TABLE IF NOT EXISTS tool_only (v int)", workspaceId: "_elsewhere" }, KEY);
    expect((await listTables(KEY)).map((t) => t.tableName)).toContain("tool_only");
    expect((await listTables("_elsewhere")).map((t) => t.tableName)).not.toContain("tool_only");
    expect(tasks()[0]).toMatchObject({ workspaceId: KEY });
  });
});

describe("bounds", () => {
  const tool = async (sql: string) => {
    const answer = await executeSqlTool({ sql }, KEY);
    if (!answer.success) throw new Error(answer.error);
    return answer.result;
  };
  test.each([
    ["five million rows", "SELECT n FROM generate_series(1, 5000000) AS n", 500, "Only the first 500 rows are shown: the result has more than 500 rows."],
    [
      "a recursion with no end",
      "WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t) SELECT n FROM t",
      500,
      "Only the first 500 rows are shown: the result has more than 500 rows.",
    ],
    [
      "rows too large together",
      "-- wide\nSELECT repeat('x', 100000) AS wide FROM generate_series(1, 50);",
      2,
      "Only the first 2 rows are shown: the rows past them would pass 262144 bytes.",
    ],
    [
      "RETURNING rows, cut after the fact",
      "INSERT INTO bounded_rows SELECT generate_series(1, 600) RETURNING v",
      500,
      "Only the first 500 rows are shown: the result has more than 500 rows.",
    ],
    ["a data-changing WITH, run as written", "WITH d AS (DELETE FROM bounded_rows WHERE v <= 3 RETURNING v) SELECT v FROM d ORDER BY v", 3, undefined],
  ])("%s", async (_name, sql, rows, note) => {
    await exec("CREATE TABLE IF NOT EXISTS bounded_rows (v int)", KEY, { recordTask: false });
    const started = performance.now();
    const result = await tool(sql);
    expect(result.rows).toHaveLength(rows);
    expect(result.truncated).toBe(note);
    expect(performance.now() - started).toBeLessThan(10_000);
  });

  test("rows keep their order, and a statement's own error is its own", async () => {
    expect((await tool("SELECT n FROM generate_series(3, 1, -1) AS n")).rows).toEqual([{ n: 3 }, { n: 2 }, { n: 1 }]);
    await expect(tool("SELECT FROM WHERE")).rejects.toThrow(/syntax error at or near "WHERE"/);
  });

  test("the studio's limits are larger", async () => {
    const result = await executeSql("SELECT n FROM generate_series(1, 20000) AS n", [], KEY);
    expect(result.rows).toHaveLength(10000);
    expect(result.truncated).toBe("Only the first 10000 rows are shown: the result has more than 10000 rows.");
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
