// The workspace's private PostgreSQL database, PGlite kept in IndexedDB under the workspace
// key, opened on first use and kept for the page's life. The engine runs in a worker of its
// own, so a long statement never holds the window's input; each statement has a time limit
// after which it is cancelled, and a result is cut at a row and byte limit with a note saying
// so. Every statement run through `executeSql` or `exec` is recorded as a task unless the
// caller says otherwise; an engine error is recorded as a failed task and rethrown.
import { workspaceDbName } from "../../platform/localState";
import { runBounded, STUDIO_LIMITS, TOOL_LIMITS, type BoundedResult, type Limits } from "./boundedQuery";
import { isMigrationStatement, quoteIdent, splitStatements, statementTitle } from "./sqlRules";
import { useDatabaseTasksStore } from "./tasks";
import { errorText } from "../../platform/strings";
import { STATEMENT_TIME_LIMIT_MS, startEngineWorker, WorkerEngine } from "./workerEngine";

export type QueryResult = BoundedResult;

export interface RunOptions {
  recordTask?: boolean;
  agentName?: string;
  source?: string;
  inMemory?: boolean;
  limits?: Limits;
}

// One open database: its statements, bounded, and its end.
export interface Engine {
  query(sql: string, params?: unknown[], limits?: Limits): Promise<BoundedResult>;
  exec(sql: string): Promise<void>;
  close(): Promise<void>;
}

const MEMORY_KEY = "__memory__";
const instances = new Map<string, Promise<Engine>>();
let timeLimitMs = STATEMENT_TIME_LIMIT_MS;

// What the end-to-end tests drive: a shorter limit (0 restores it).
export const databaseTestHandle = { setStatementTimeLimit: (ms: number) => void (timeLimitMs = ms > 0 ? ms : STATEMENT_TIME_LIMIT_MS) };

// The page has a worker; the unit tests' Node runs the engine on its own thread instead.
const inWorker = () => typeof Worker === "function" && import.meta.env.MODE !== "test";

async function openEngine(dataDir: string): Promise<Engine> {
  if (inWorker()) {
    const worker = new WorkerEngine(dataDir, startEngineWorker, () => timeLimitMs);
    return {
      query: (sql, params = [], limits = STUDIO_LIMITS) => worker.query(sql, params, limits),
      exec: (sql) => worker.exec(sql),
      close: () => worker.close(),
    };
  }
  const { PGlite } = await import("@electric-sql/pglite");
  const pg = new PGlite(dataDir);
  await pg.waitReady;
  return {
    query: (sql, params = [], limits = STUDIO_LIMITS) => runBounded(pg, sql, params, limits),
    exec: async (sql) => void (await pg.exec(sql)),
    close: () => pg.close(),
  };
}

export function getInstance(key: string, options: { inMemory?: boolean } = {}): Promise<Engine> {
  const memory = options.inMemory || !key;
  const id = memory ? MEMORY_KEY : key;
  let db = instances.get(id);
  if (!db) {
    db = openEngine(memory ? "memory://" : `idb://${workspaceDbName(key)}`);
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
    const limits = options.limits ?? STUDIO_LIMITS;
    let result;
    if (pieces.length > 1 && params.length === 0) {
      await db.exec(pieces.slice(0, -1).join(";\n"));
      result = await db.query(pieces[pieces.length - 1], [], limits);
    } else {
      result = await db.query(sql, params, limits);
    }
    record(sql, key, options, started, { rowCount: result.rows.length || result.affectedRows || 0 });
    return result;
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
  const { rows } = await db.query(
    "SELECT table_schema, table_name FROM information_schema.tables WHERE table_schema NOT IN ('pg_catalog', 'information_schema') AND table_type = 'BASE TABLE' ORDER BY table_name",
  );
  return Promise.all(
    rows.map(async (r) => {
      const [schema, table] = [String(r.table_schema), String(r.table_name)];
      const from = schema === "public" ? quoteIdent(table) : `${quoteIdent(schema)}.${quoteIdent(table)}`;
      try {
        const count = await db.query(`SELECT COUNT(*)::int AS n FROM ${from}`);
        return { tableName: table, rowCount: Number(count.rows[0]?.n ?? 0) };
      } catch {
        return { tableName: table, rowCount: 0 };
      }
    }),
  );
}

export async function getTableSchema(table: string, key: string): Promise<{ column_name: string; data_type: string; is_nullable: string }[]> {
  const db = await getInstance(key);
  const { rows } = await db.query(
    "SELECT column_name, data_type, is_nullable FROM information_schema.columns WHERE table_schema = 'public' AND table_name = $1 ORDER BY ordinal_position",
    [table],
  );
  return rows as { column_name: string; data_type: string; is_nullable: string }[];
}

// The major version the engine reports.
export async function serverVersion(key: string): Promise<string> {
  const { rows } = await (await getInstance(key)).query("SHOW server_version");
  return String(rows[0]?.server_version ?? "");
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
  await Promise.all(open.map((db) => db.then((engine) => engine.close()).catch(() => undefined)));
}

// The `execute_sql` / `run_sql` tool of the agent, on the database of the session's workspace
// (`key`): the model's arguments never choose another one.
export async function executeSqlTool(
  args: Record<string, unknown>,
  key: string,
): Promise<{ success: true; result: QueryResult } | { success: false; error: string }> {
  const sql = typeof args.sql === "string" ? args.sql : typeof args.query === "string" ? args.query : "";
  if (!sql.trim()) return { success: false, error: 'Missing required argument: "sql"' };
  const params = Array.isArray(args.params) ? args.params : [];
  const agentName = typeof args.agentName === "string" && args.agentName ? args.agentName : "Agent";
  const result = await executeSql(sql, params, key, { agentName, source: "tool", recordTask: true, limits: TOOL_LIMITS });
  return { success: true, result };
}
