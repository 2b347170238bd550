// Pure rules of the workspace database: how a SQL text is split into statements, how a
// statement or a shell command is named in the task list, and the texts the studio builds.

// Splits at semicolons outside single-quoted strings: a semicolon splits only when an even
// number of single quotes follows it. Quotes inside `--` comments or `$$` bodies count too,
// so such texts can mis-split; that is the rule's known limit.
export function splitStatements(sql: string): string[] {
  const pieces: string[] = [];
  let quotesAfter = 0;
  for (const ch of sql) if (ch === "'") quotesAfter++;
  let start = 0;
  for (let i = 0; i < sql.length; i++) {
    const ch = sql[i];
    if (ch === "'") quotesAfter--;
    else if (ch === ";" && quotesAfter % 2 === 0) {
      pieces.push(sql.slice(start, i));
      start = i + 1;
    }
  }
  pieces.push(sql.slice(start));
  return pieces.map((p) => p.trim()).filter(Boolean);
}

const withoutLineComments = (sql: string) =>
  sql
    .split("\n")
    .filter((line) => !line.trim().startsWith("--"))
    .join("\n")
    .trim();

export const isMigrationStatement = (sql: string) => /^(?:CREATE|ALTER|DROP|TRUNCATE|RENAME)\b/i.test(withoutLineComments(sql));

const NAME = String.raw`(?:"[^"]+"|\x60[^\x60]+\x60|[\w.]+)`;
const TITLE_PATTERNS = [
  String.raw`CREATE\s+TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?${NAME}`,
  String.raw`ALTER\s+TABLE\s+${NAME}`,
  String.raw`DROP\s+TABLE\s+(?:IF\s+EXISTS\s+)?${NAME}`,
  String.raw`CREATE\s+INDEX\s+(?:IF\s+NOT\s+EXISTS\s+)?${NAME}`,
  String.raw`SELECT\s+.*?\s+FROM\s+${NAME}`,
  String.raw`INSERT\s+INTO\s+${NAME}`,
  String.raw`UPDATE\s+${NAME}`,
  String.raw`DELETE\s+FROM\s+${NAME}`,
].map((p) => new RegExp(`^${p}`, "i"));

const cut = (text: string, max: number, keep: number) => (text.length > max ? `${text.slice(0, keep)}...` : text);

export function statementTitle(sql: string): string {
  const first = withoutLineComments(sql).split("\n")[0]?.trim() ?? "";
  for (const re of TITLE_PATTERNS) {
    const m = re.exec(first);
    if (m) return cut(m[0].replace(/\s+/g, " "), 40, 37);
  }
  return cut(first, 40, 37);
}

// Shell commands that change a database's schema or seed it.
const MIGRATION_COMMANDS =
  /\bprisma\s+(?:migrate|db\s+push|db\s+seed)\b|\bdrizzle-kit\s+(?:push|generate|migrate)\b|\balembic\s+(?:upgrade|downgrade|revision)\b|\bknex\s+(?:migrate|seed)|\brails\s+db:(?:migrate|seed|setup)\b|\bmanage\.py\s+(?:migrate|makemigrations)\b|\bsqlx\s+migrate\b|\bgoose\s+(?:up|down)\b|\bflyway\s+migrate\b|db:migrate/i;

export const isDatabaseMigrationCommand = (command: string) => MIGRATION_COMMANDS.test(command);

const COMMAND_TITLES: ReadonlyArray<readonly [RegExp, string]> = [
  [/prisma\s+migrate/i, "Prisma Migrate"],
  [/prisma\s+db\s+push/i, "Prisma DB Push"],
  [/drizzle-kit/i, "Drizzle Kit Migration"],
  [/alembic/i, "Alembic Migration"],
  [/knex/i, "Knex Migration"],
  [/rails\s+db:migrate/i, "Rails DB Migrate"],
  [/manage\.py\s+migrate/i, "Django Migrate"],
  [/sqlx\s+migrate/i, "SQLx Migrate"],
  [/goose/i, "Goose Migration"],
  [/db:migrate/i, "DB Migration"],
];

export function deriveDbCommandTitle(command: string): string {
  for (const [re, title] of COMMAND_TITLES) if (re.test(command)) return title;
  return cut(command.trim(), 30, 27);
}

// ---- texts the studio builds ----

// A table name as a quoted identifier; a double quote inside it is doubled.
export const quoteIdent = (name: string) => `"${name.replace(/"/g, '""')}"`;

export function quickStatements(table: string | null): { label: string; sql: string }[] {
  if (!table)
    return [
      { label: "SELECT *", sql: "SELECT * FROM information_schema.tables;" },
      { label: "COUNT(*)", sql: "SELECT COUNT(*) FROM information_schema.tables;" },
      { label: "EXPLAIN", sql: "EXPLAIN SELECT 1;" },
    ];
  const t = quoteIdent(table);
  return [
    { label: "SELECT *", sql: `SELECT * FROM ${t} LIMIT 25;` },
    { label: "COUNT(*)", sql: `SELECT COUNT(*) AS total FROM ${t};` },
    { label: "EXPLAIN", sql: `EXPLAIN ANALYZE SELECT * FROM ${t};` },
  ];
}

export const selectRowsStatement = (table: string, limit: number) => `SELECT * FROM ${quoteIdent(table)} LIMIT ${limit};`;
export const insertRowTemplate = (table: string) => `INSERT INTO ${quoteIdent(table)} DEFAULT VALUES;`;
export const NEW_TABLE_TEMPLATE = `CREATE TABLE my_table (
  id SERIAL PRIMARY KEY,
  title VARCHAR(200) NOT NULL,
  status VARCHAR(50) DEFAULT 'open',
  created_at TIMESTAMP DEFAULT NOW()
);`;

export interface ColumnInfo {
  column_name: string;
  data_type: string;
  is_nullable: string;
}

export function tableDdl(table: string | null, columns: readonly ColumnInfo[]): string {
  if (!table) return "-- Select a table to view DDL";
  const lines = columns.map((c) => `  ${quoteIdent(c.column_name)} ${c.data_type.toUpperCase()}${c.is_nullable === "NO" ? " NOT NULL" : ""}`);
  return `CREATE TABLE ${quoteIdent(table)} (\n${lines.join(",\n")}\n);`;
}

// Export as CSV: the first row's keys as header, every value quoted with quotes doubled,
// null and undefined as an empty field.
export function rowsToCsv(rows: readonly Record<string, unknown>[]): string {
  if (!rows.length) return "";
  const keys = Object.keys(rows[0]);
  const field = (v: unknown) => {
    if (v === null || v === undefined) return "";
    const text = typeof v === "object" && !(v instanceof Date) ? JSON.stringify(v) : v instanceof Date ? v.toISOString() : String(v);
    return `"${text.replace(/"/g, '""')}"`;
  };
  return [keys.map((k) => field(k)).join(","), ...rows.map((r) => keys.map((k) => field(r[k])).join(","))].join("\n");
}

// The studio's grid: rows containing the search text in any cell, sorted by one column
// with nulls last either way.
export function gridRows<T extends Record<string, unknown>>(rows: readonly T[], search: string, sort: { column: string; ascending: boolean } | null): T[] {
  const needle = search.trim().toLowerCase();
  const cell = (v: unknown) => (v === null || v === undefined ? "" : typeof v === "object" ? JSON.stringify(v) : String(v)).toLowerCase();
  const hit = needle ? rows.filter((r) => Object.values(r).some((v) => cell(v).includes(needle))) : [...rows];
  if (!sort) return hit;
  const { column, ascending } = sort;
  return hit.sort((a, b) => {
    const x = a[column];
    const y = b[column];
    if (x === null || x === undefined) return y === null || y === undefined ? 0 : 1;
    if (y === null || y === undefined) return -1;
    const order = typeof x === "number" && typeof y === "number" ? x - y : String(x).localeCompare(String(y), undefined, { numeric: true });
    return ascending ? order : -order;
  });
}

// The workspace's database key: the root path with every character outside
// ASCII letters, digits, "_" and "-" replaced by "_".
export const workspaceDbKey = (root: string | null | undefined) => (root ? root.replace(/[^A-Za-z0-9_-]/g, "_") : "");

// The major version out of `SHOW server_version` ("18.6" or "16.4 (…)").
export const majorVersion = (serverVersion: string) => /^(\d+)/.exec(serverVersion.trim())?.[1] ?? "";
