// How much of a result the workspace database hands over: at most a number of rows and of
// bytes, cut with a note saying so. A statement that yields rows is wrapped so that the engine
// itself stops one row past the limit, however many rows the statement would make (an endless
// recursive query included); only what is kept is ever built.

export interface Limits {
  maxRows: number;
  maxBytes: number;
}

export interface BoundedResult {
  rows: Record<string, unknown>[];
  fields: { name: string }[];
  affectedRows?: number;
  // Set when rows were left out.
  truncated?: string;
}

// What the studio shows, and what the agent's tool hands the model.
export const STUDIO_LIMITS: Limits = { maxRows: 10_000, maxBytes: 16 << 20 };
export const TOOL_LIMITS: Limits = { maxRows: 500, maxBytes: 256 << 10 };

// The engine's query, as both the in-page engine and the worker's have it.
export interface QueryEngine {
  query<T>(sql: string, params?: unknown[]): Promise<{ rows: T[]; fields: { name: string }[]; affectedRows?: number }>;
}

const leadingComments = /^(?:\s+|--[^\n]*(?:\n|$)|\/\*[\s\S]*?\*\/)*/;
const ROW_STATEMENT = /^(?:SELECT|WITH|VALUES|TABLE)\b/i;

// The statement with a limit the engine applies, or null for one that yields no rows of its own
// (INSERT, UPDATE ... whose RETURNING rows are cut after the fact).
export function limitedStatement(sql: string, maxRows: number): string | null {
  const body = sql.replace(leadingComments, "");
  if (!ROW_STATEMENT.test(body)) return null;
  // The newline ends a trailing line comment before the wrapper's own text.
  const inner = sql.replace(/;\s*$/, "");
  return `SELECT * FROM (\n${inner}\n) AS torvanel_result LIMIT ${maxRows + 1}`;
}

// Errors of the wrapper, not of the statement (SELECT ... INTO, a WITH that changes data):
// the statement then runs as it was written.
const WRAPPER_REFUSED = new Set(["42601", "0A000"]);

function sizeOf(row: Record<string, unknown>): number {
  let extra = 0;
  const text = JSON.stringify(row, (_key, value: unknown) => {
    if (typeof value === "bigint") return value.toString();
    if (value instanceof Uint8Array) {
      extra += value.byteLength;
      return null;
    }
    return value;
  });
  return (text?.length ?? 0) + extra;
}

// The rows kept: at most `maxRows`, and no more than fit in `maxBytes`.
export function cutRows(rows: Record<string, unknown>[], limits: Limits): { rows: Record<string, unknown>[]; truncated?: string } {
  let kept = Math.min(rows.length, limits.maxRows);
  let bytes = 0;
  for (let i = 0; i < kept; i++) {
    bytes += sizeOf(rows[i]);
    if (bytes > limits.maxBytes) {
      kept = i;
      break;
    }
  }
  if (kept === rows.length) return { rows };
  const why =
    kept < Math.min(rows.length, limits.maxRows) ? `the rows past them would pass ${limits.maxBytes} bytes` : `the result has more than ${limits.maxRows} rows`;
  return { rows: rows.slice(0, kept), truncated: `Only the first ${kept} rows are shown: ${why}.` };
}

export async function runBounded(db: QueryEngine, sql: string, params: unknown[], limits: Limits): Promise<BoundedResult> {
  const limited = limitedStatement(sql, limits.maxRows);
  let result;
  if (limited) {
    try {
      result = await db.query<Record<string, unknown>>(limited, params);
    } catch (error) {
      const code = (error as { code?: unknown } | null)?.code;
      if (typeof code !== "string" || !WRAPPER_REFUSED.has(code)) throw error;
      result = await db.query<Record<string, unknown>>(sql, params);
    }
  } else {
    result = await db.query<Record<string, unknown>>(sql, params);
  }
  const cut = cutRows(result.rows, limits);
  const answer: BoundedResult = { rows: cut.rows, fields: result.fields.map((f) => ({ name: f.name })), affectedRows: result.affectedRows };
  if (cut.truncated) answer.truncated = cut.truncated;
  return answer;
}
