import { describe, expect, test } from "vitest";

import {
  deriveDbCommandTitle,
  gridRows,
  isDatabaseMigrationCommand,
  isMigrationStatement,
  majorVersion,
  quickStatements,
  rowsToCsv,
  splitStatements,
  statementTitle,
  tableDdl,
  workspaceDbKey,
} from "./sqlRules";

describe("splitting statements", () => {
  test.each([
    ["SELECT 'a;b'; SELECT 2", ["SELECT 'a;b'", "SELECT 2"]],
    ["SELECT 1;;  ;SELECT 2;", ["SELECT 1", "SELECT 2"]],
    ["INSERT INTO t VALUES ('it''s; fine'); SELECT 1", ["INSERT INTO t VALUES ('it''s; fine')", "SELECT 1"]],
    // The rule's known limit: a quote in a comment is counted, so this stays one piece.
    ["SELECT 1; -- it's\nSELECT 2", ["SELECT 1; -- it's\nSELECT 2"]],
    ["", []],
  ])("%j", (sql, pieces) => expect(splitStatements(sql)).toEqual(pieces));
});

describe("statement kinds and titles", () => {
  test.each([
    ["-- users\nCREATE TABLE IF NOT EXISTS users (id int)", true, "CREATE TABLE IF NOT EXISTS users"],
    ['alter   table\t"Orders" add x int', true, 'alter table "Orders"'],
    ["drop table if exists `old`", true, "drop table if exists `old`"],
    ["TRUNCATE t", true, "TRUNCATE t"],
    ["SELECT id, name FROM users WHERE x = 1", false, "SELECT id, name FROM users"],
    ["insert into logs values (1)", false, "insert into logs"],
    ["DELETE FROM sessions WHERE old", false, "DELETE FROM sessions"],
    ["WITH x AS (SELECT 1) SELECT * FROM x", false, "WITH x AS (SELECT 1) SELECT * FROM x"],
    ["SELECT 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10", false, "SELECT 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 ..."],
  ])("%j", (sql, migration, title) => {
    expect(isMigrationStatement(sql)).toBe(migration);
    expect(statementTitle(sql)).toBe(title);
  });

  test("a title over 40 characters keeps 37 and an ellipsis", () => {
    const head = `CREATE TABLE ${"t".repeat(32)}`;
    expect(head.length).toBe(45);
    const title = statementTitle(`${head} (id int)`);
    expect(title).toBe(`${head.slice(0, 37)}...`);
    expect(title.length).toBe(40);
  });
});

describe("migration commands", () => {
  test.each([
    ["npx prisma migrate dev --name init", true, "Prisma Migrate"],
    ["prisma db push", true, "Prisma DB Push"],
    ["pnpm drizzle-kit push", true, "Drizzle Kit Migration"],
    ["python manage.py migrate", true, "Django Migrate"],
    ["npm run db:migrate", true, "DB Migration"],
    ["alembic upgrade head", true, "Alembic Migration"],
    ["bin/rails db:migrate", true, "Rails DB Migrate"],
    ["goose up", true, "Goose Migration"],
    ["npm test", false, "npm test"],
    ["  echo a fairly long command line here  ", false, "echo a fairly long command ..."],
  ])("%j", (command, migration, title) => {
    expect(isDatabaseMigrationCommand(command)).toBe(migration);
    expect(deriveDbCommandTitle(command)).toBe(title);
  });
});

describe("studio texts", () => {
  test("quick statements double a quote inside the table name", () => {
    expect(quickStatements('we"ird').map((q) => q.sql)).toEqual([
      'SELECT * FROM "we""ird" LIMIT 25;',
      'SELECT COUNT(*) AS total FROM "we""ird";',
      'EXPLAIN ANALYZE SELECT * FROM "we""ird";',
    ]);
    expect(quickStatements(null)[0].sql).toBe("SELECT * FROM information_schema.tables;");
  });

  test("CSV quotes every value, doubles quotes and leaves null empty", () => {
    expect(rowsToCsv([{ id: 1, note: 'say "hi"', gone: null, tags: { a: 1 } }])).toBe('"id","note","gone","tags"\n"1","say ""hi""",,"{""a"":1}"');
    expect(rowsToCsv([])).toBe("");
  });

  test("DDL from the columns", () => {
    expect(
      tableDdl("t", [
        { column_name: "id", data_type: "integer", is_nullable: "NO" },
        { column_name: "note", data_type: "text", is_nullable: "YES" },
      ]),
    ).toBe('CREATE TABLE "t" (\n  "id" INTEGER NOT NULL,\n  "note" TEXT\n);');
    expect(tableDdl(null, [])).toBe("-- Select a table to view DDL");
  });

  test("grid search and sort keep nulls last both ways", () => {
    const rows = [
      { n: 2, s: "Beta" },
      { n: null, s: "alpha" },
      { n: 10, s: "gamma" },
    ];
    expect(gridRows(rows, "", { column: "n", ascending: true }).map((r) => r.n)).toEqual([2, 10, null]);
    expect(gridRows(rows, "", { column: "n", ascending: false }).map((r) => r.n)).toEqual([10, 2, null]);
    expect(gridRows(rows, "ALP", null)).toEqual([{ n: null, s: "alpha" }]);
  });

  test.each([
    ["/home/me/my app", "_home_me_my_app"],
    ["C:\\src\\x-y_z", "C__src_x-y_z"],
    ["", ""],
  ])("workspace key of %j", (root, key) => expect(workspaceDbKey(root)).toBe(key));

  test.each([
    ["18.6", "18"],
    ["16.4 (Debian)", "16"],
    ["", ""],
  ])("major version of %j", (v, major) => expect(majorVersion(v)).toBe(major));
});
