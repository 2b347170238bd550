// The workspace's private PostgreSQL database, PGlite kept in IndexedDB under the workspace
// key, opened on first use and kept for the page's life. Every statement run through
// `executeSql` or `exec` is recorded as a task unless the caller says otherwise; an engine
// error is recorded as a failed task and rethrown.
import type { PGlite } from "@electric-sql/pglite";

import { workspaceDbName } from "../../platform/localState";
import { isMigrationStatement, quoteIdent, splitStatements, statementTitle } from "./sqlRules";
import { useDatabaseTasksStore } from "./tasks";
import { errorText } from "../../platform/strings";

export interface QueryResult {
  rows: Record<string, unknown>[];
  fields: { name: string }[];
  affectedRows?: number;
}

export interface RunOptions {
  recordTask?: boolean;
  agentName?: string;
  source?: string;
  inMemory?: boolean;
}

const MEMORY_KEY = "__memory__";
const instances = new Map<string, Promise<PGlite>>();

export function getInstance(key: string, options: { inMemory?: boolean } = {}): Promise<PGlite> {
  const memory = options.inMemory || !key;
  const id = memory ? MEMORY_KEY : key;
  let db = instances.get(id);
  if (!db) {
    db = import("@electric-sql/pglite").then(async ({ PGlite }) => {
      const pg = new PGlite(memory ? "memory://" : `idb://${workspaceDbName(key)}`);
      await pg.waitReady;
      return pg;
    });
    // A database that fails to open is tried again on the next use.
    db.catch(() => instances.delete(id));
    instances.set(id, db);
  }
  return db;
}

function record(statement: string, key: string, options: RunOptions, started: number, outcome: { rowCount?: number; error?: string }) {
  if (options.recordTask === false) return;
  useDatabaseTasksStore.getState().addTask({
    type: isMigrationStatement(statement) ? "migration" : "query",
    title: statementTitle(statement),
    statement,
    status: outcome.error === undefined ? "success" : "error",
    durationMs: Math.round(performance.now() - started),
    rowCount: outcome.rowCount,
    error: outcome.error,
    agentName: options.agentName,
    workspaceId: key,
    source: options.source,
  });
}

export async function executeSql(sql: string, params: unknown[] = [], key = "", options: RunOptions = {}): Promise<QueryResult> {
  const started = performance.now();
  try {
    const db = await getInstance(key, options);
    const pieces = splitStatements(sql);
    let result;
    if (pieces.length > 1 && params.length === 0) {
      await db.exec(pieces.slice(0, -1).join(";\n"));
      result = await db.query<Record<string, unknown>>(pieces[pieces.length - 1]);
    } else {
      result = await db.query<Record<string, unknown>>(sql, params);
    }
    const answer: QueryResult = { rows: result.rows, fields: result.fields.map((f) => ({ name: f.name })), affectedRows: result.affectedRows };
    record(sql, key, options, started, { rowCount: result.rows.length || result.affectedRows || 0 });
    return answer;
  } catch (error) {
    record(sql, key, options, started, { error: errorText(error) });
    throw error;
  }
}

export async function exec(script: string, key = "", options: RunOptions = {}): Promise<void> {
  const started = performance.now();
  const title = statementTitle(script) || "SQL Migration Script";
  const add = (error?: string) =>
    options.recordTask !== false &&
    useDatabaseTasksStore.getState().addTask({
      type: "migration",
      title,
      statement: script,
      status: error === undefined ? "success" : "error",
      durationMs: Math.round(performance.now() - started),
      error,
      agentName: options.agentName,
      workspaceId: key,
      source: options.source,
    });
  try {
    await (await getInstance(key, options)).exec(script);
    add();
  } catch (error) {
    add(errorText(error));
    throw error;
  }
}

export async function listTables(key: string): Promise<{ tableName: string; rowCount: number }[]> {
  const db = await getInstance(key);
  const { rows } = await db.query<{ table_schema: string; table_name: string }>(
    "SELECT table_schema, table_name FROM information_schema.tables WHERE table_schema NOT IN ('pg_catalog', 'information_schema') AND table_type = 'BASE TABLE' ORDER BY table_name",
  );
  return Promise.all(
    rows.map(async (r) => {
      const from = r.table_schema === "public" ? quoteIdent(r.table_name) : `${quoteIdent(r.table_schema)}.${quoteIdent(r.table_name)}`;
      try {
        const count = await db.query<{ n: number }>(`SELECT COUNT(*)::int AS n FROM ${from}`);
        return { tableName: r.table_name, rowCount: count.rows[0]?.n ?? 0 };
      } catch {
        return { tableName: r.table_name, rowCount: 0 };
      }
    }),
  );
}

export async function getTableSchema(table: string, key: string): Promise<{ column_name: string; data_type: string; is_nullable: string }[]> {
  const db = await getInstance(key);
  const { rows } = await db.query<{ column_name: string; data_type: string; is_nullable: string }>(
    "SELECT column_name, data_type, is_nullable FROM information_schema.columns WHERE table_schema = 'public' AND table_name = $1 ORDER BY ordinal_position",
    [table],
  );
  return rows;
}

// The major version the engine reports.
export async function serverVersion(key: string): Promise<string> {
  const { rows } = await (await getInstance(key)).query<{ server_version: string }>("SHOW server_version");
  return rows[0]?.server_version ?? "";
}

const SAMPLE_SCHEMA = `
CREATE TABLE IF NOT EXISTS users (
  id SERIAL PRIMARY KEY,
  name VARCHAR(100) NOT NULL,
  email VARCHAR(150) UNIQUE NOT NULL,
  role VARCHAR(50) DEFAULT 'developer',
  created_at TIMESTAMP DEFAULT NOW()
);
CREATE TABLE IF NOT EXISTS products (
  id SERIAL PRIMARY KEY,
  title VARCHAR(150) NOT NULL,
  price NUMERIC(10,2) NOT NULL,
  category VARCHAR(80),
  in_stock BOOLEAN DEFAULT TRUE,
  created_at TIMESTAMP DEFAULT NOW()
);
INSERT INTO users (name, email, role) VALUES
  ('Ada Byrne', 'ada@example.test', 'admin'),
  ('Bo Lindqvist', 'bo@example.test', 'developer'),
  ('Cyra Moss', 'cyra@example.test', 'designer'),
  ('Dev Okafor', 'dev@example.test', 'developer'),
  ('Eli Park', 'eli@example.test', 'product_manager')
ON CONFLICT DO NOTHING;
INSERT INTO products (id, title, price, category, in_stock) VALUES
  (1, 'Mechanical Keyboard', 29.99, 'hardware', TRUE),
  (2, 'Noise-Cancelling Headset', 99.00, 'hardware', TRUE),
  (3, 'Standing Desk Mat', 49.50, 'office', TRUE),
  (4, 'USB-C Hub', 19.00, 'hardware', TRUE),
  (5, 'Cable Ties (50)', 9.99, 'office', FALSE)
ON CONFLICT DO NOTHING;
SELECT setval(pg_get_serial_sequence('products', 'id'), GREATEST((SELECT MAX(id) FROM products), 1));
`;

// Demo tables, not recorded as a task.
export async function seedSampleTables(key: string): Promise<void> {
  await (await getInstance(key)).exec(SAMPLE_SCHEMA);
}

export async function closeAll(): Promise<void> {
  const open = [...instances.values()];
  instances.clear();
  await Promise.all(open.map((db) => db.then((pg) => pg.close()).catch(() => undefined)));
}

// The `execute_sql` / `run_sql` tool of the agent.
export async function executeSqlTool(args: Record<string, unknown>): Promise<{ success: true; result: QueryResult } | { success: false; error: string }> {
  const sql = typeof args.sql === "string" ? args.sql : typeof args.query === "string" ? args.query : "";
  if (!sql.trim()) return { success: false, error: 'Missing required argument: "sql"' };
  const params = Array.isArray(args.params) ? args.params : [];
  const key = typeof args.workspaceId === "string" ? args.workspaceId : "";
  const agentName = typeof args.agentName === "string" && args.agentName ? args.agentName : "Agent";
  const result = await executeSql(sql, params, key, { agentName, source: "tool", recordTask: true });
  return { success: true, result: { rows: result.rows, fields: result.fields.map((f) => ({ name: f.name })), affectedRows: result.affectedRows } };
}
