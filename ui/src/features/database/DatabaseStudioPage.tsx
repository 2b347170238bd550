// The Local Database Studio: the workspace database's tables, a SQL runner, a data grid with
// export, and each table's schema and DDL.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { downloadText } from "./download";
import { executeSql, getTableSchema, listTables, seedSampleTables, serverVersion } from "./localDb";
import {
  gridRows,
  insertRowTemplate,
  majorVersion,
  NEW_TABLE_TEMPLATE,
  quickStatements,
  rowsToCsv,
  selectRowsStatement,
  tableDdl,
  type ColumnInfo,
} from "./sqlRules";
import "./database.css";
import { errorText } from "../../platform/strings";

const INITIAL_SQL = "SELECT * FROM information_schema.tables LIMIT 10;";
const LIMITS = [25, 50, 100, 500] as const;
type StudioTab = "query" | "data" | "schema";
type Row = Record<string, unknown>;

// A cell's content: null in italics, objects as JSON. A plain function, not a component: the
// grid draws thousands of cells.
function cell(value: unknown) {
  if (value === null || value === undefined) return <i className="tv-muted">null</i>;
  if (value instanceof Date) return value.toISOString();
  return typeof value === "object" ? JSON.stringify(value) : String(value);
}

export function ResultTable({
  rows,
  numbered,
  sort,
  onSort,
}: {
  rows: readonly Row[];
  numbered?: boolean;
  sort?: { column: string; ascending: boolean } | null;
  onSort?(column: string): void;
}) {
  const columns = rows.length ? Object.keys(rows[0]) : [];
  return (
    <div className="tv-db-table-wrap">
      <table className="tv-db-table">
        <thead>
          <tr>
            {numbered && <th>#</th>}
            {columns.map((c) => (
              <th key={c} onClick={onSort ? () => onSort(c) : undefined} data-column={c}>
                {c}
                {sort?.column === c ? (sort.ascending ? " ▲" : " ▼") : ""}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((r, i) => (
            <tr key={i}>
              {numbered && <td className="tv-muted">{i + 1}</td>}
              {columns.map((c) => (
                <td key={c}>{cell(r[c])}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export function DatabaseStudioPage({ workspaceId, initialTable }: { workspaceId: string; initialTable?: string }) {
  const [tables, setTables] = useState<{ tableName: string; rowCount: number }[]>([]);
  const [filter, setFilter] = useState("");
  const [selected, setSelected] = useState<string | null>(initialTable ?? null);
  const [tab, setTab] = useState<StudioTab>("query");
  const [sql, setSql] = useState(INITIAL_SQL);
  const [recent, setRecent] = useState<string[]>([INITIAL_SQL]);
  const [result, setResult] = useState<{ rows: Row[]; line: string; failed: boolean } | null>(null);
  const [rows, setRows] = useState<Row[]>([]);
  const [schema, setSchema] = useState<ColumnInfo[]>([]);
  const [limit, setLimit] = useState<number>(50);
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<{ column: string; ascending: boolean } | null>(null);
  const [version, setVersion] = useState("");
  const [copied, setCopied] = useState(false);
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  // A statement to show instead of the selected table's default one (after seeding).
  const nextSql = useRef<string | null>(null);

  useEffect(() => {
    if (initialTable) setSelected(initialTable);
  }, [initialTable]);

  const refreshTables = useCallback(async () => {
    try {
      const listed = await listTables(workspaceId);
      setTables(listed);
      if (!selectedRef.current && listed.length) setSelected(listed[0].tableName);
    } catch (error) {
      console.error("Failed to list tables from local DB:", error);
    }
  }, [workspaceId]);

  const loadTable = useCallback(
    async (table: string, rowLimit: number) => {
      try {
        const [columns, data] = await Promise.all([getTableSchema(table, workspaceId), executeSql(selectRowsStatement(table, rowLimit), [], workspaceId)]);
        if (selectedRef.current !== table) return;
        setSchema(columns);
        setRows(data.rows);
      } catch (error) {
        console.error("Failed to load table data:", error);
      }
    },
    [workspaceId],
  );

  useEffect(() => {
    void refreshTables();
    serverVersion(workspaceId)
      .then((v) => setVersion(majorVersion(v)))
      .catch(() => undefined);
  }, [refreshTables, workspaceId]);

  useEffect(() => {
    setSort(null);
    setSearch("");
    if (!selected) return (setSchema([]), setRows([]));
    setSql(nextSql.current ?? selectRowsStatement(selected, 50));
    nextSql.current = null;
    void loadTable(selected, limit);
    // The row limit reloads separately, keeping the statement the user may have edited.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- limit changes are handled below
  }, [selected, loadTable]);

  const run = async () => {
    const text = sql.trim();
    if (!text) return;
    setRecent((r) => [text, ...r.filter((x) => x !== text)].slice(0, 10));
    const started = performance.now();
    try {
      const r = await executeSql(text, [], workspaceId);
      const ms = Math.round(performance.now() - started);
      const affected = r.affectedRows ? ` • ${r.affectedRows} affected` : "";
      const cut = r.truncated ? ` • ${r.truncated}` : "";
      setResult({ rows: r.rows, line: `✓ Success: ${r.rows.length} rows returned (${ms}ms)${affected}${cut}`, failed: false });
    } catch (error) {
      setResult({ rows: [], line: `Error: ${errorText(error)}`, failed: true });
    }
    await refreshTables();
    if (selectedRef.current) await loadTable(selectedRef.current, limit);
  };

  const seed = async () => {
    try {
      await seedSampleTables(workspaceId);
      await refreshTables();
      nextSql.current = "SELECT * FROM users LIMIT 10;";
      setSelected("users");
      if (selectedRef.current === "users") {
        setSql(nextSql.current);
        nextSql.current = null;
      }
      setTab("data");
    } catch (error) {
      console.error("Failed to seed sample tables:", error);
    }
  };

  const shownTables = tables.filter((t) => t.tableName.toLowerCase().includes(filter.trim().toLowerCase()));
  const totalRecords = tables.reduce((n, t) => n + t.rowCount, 0);
  const grid = useMemo(() => gridRows(rows, search, sort), [rows, search, sort]);
  // An export holds every row of the table, in the order the grid sorts them.
  const exported = () => gridRows(rows, "", sort);
  const ddl = tableDdl(selected, schema);
  const toQuery = (text: string) => (setSql(text), setTab("query"));

  return (
    <div className="tv-db-studio" data-db-studio>
      <header className="tv-db-header">
        <h2>
          Local Database Studio <span className="tv-muted">/ {selected ?? "SQL Runner"}</span>
        </h2>
        <span className="tv-db-badge" data-db-engine>
          PGlite WASM (PostgreSQL{version ? ` ${version}` : ""})
        </span>
        <span className="tv-db-badge">In-Memory Isolated</span>
        <span className="tv-db-spacer" />
        <button title="Seed demo users & products tables" onClick={() => void seed()}>
          Seed Demo Data
        </button>
        <button title="Refresh database tables" aria-label="Refresh database tables" onClick={() => void refreshTables()}>
          ⟳
        </button>
      </header>
      <div className="tv-db-body">
        <aside className="tv-db-tables">
          <h3>Tables</h3>
          <input placeholder="Filter tables..." value={filter} onChange={(e) => setFilter(e.target.value)} />
          {tables.length === 0 ? (
            <div className="tv-db-empty">
              <p>No tables found.</p>
              <button onClick={() => void seed()}>Seed Demo Tables</button>
            </div>
          ) : shownTables.length === 0 ? (
            <p className="tv-db-empty">No matching tables</p>
          ) : (
            <ul>
              {shownTables.map((t) => (
                <li key={t.tableName}>
                  <button className={t.tableName === selected ? "active" : ""} onClick={() => setSelected(t.tableName)} data-db-table={t.tableName}>
                    <span>{t.tableName}</span>
                    <span className="tv-muted">{t.rowCount}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
          <button onClick={() => toQuery(NEW_TABLE_TEMPLATE)}>+ New Table Template</button>
          <dl className="tv-db-totals">
            <dt>Total Tables:</dt>
            <dd>{tables.length}</dd>
            <dt>Total Records:</dt>
            <dd>{totalRecords}</dd>
            <dt>Engine:</dt>
            <dd>PGlite (WASM)</dd>
          </dl>
        </aside>
        <main className="tv-db-main">
          <div className="tv-db-tabs" role="tablist">
            {(
              [
                ["query", "SQL Query Runner"],
                ["data", "Table Data Grid"],
                ["schema", "Schema & DDL"],
              ] as const
            ).map(([id, label]) => (
              <button key={id} role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
                {label}
              </button>
            ))}
          </div>
          {tab === "query" && (
            <section className="tv-db-query">
              <label htmlFor="tv-db-sql">SQL Statement (Ctrl+Enter to Execute)</label>
              <textarea
                id="tv-db-sql"
                value={sql}
                spellCheck={false}
                placeholder="Type PostgreSQL statement here... (e.g. SELECT * FROM users;)"
                onChange={(e) => setSql(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                    e.preventDefault();
                    void run();
                  }
                }}
              />
              <div className="tv-db-row">
                {quickStatements(selected).map((q) => (
                  <button key={q.label} onClick={() => setSql(q.sql)}>
                    {q.label}
                  </button>
                ))}
                <span className="tv-db-spacer" />
                <button onClick={() => setSql("")}>Clear</button>
                <button className="tv-db-primary" onClick={() => void run()}>
                  Execute Query
                </button>
              </div>
              <div className="tv-db-row tv-db-recent">
                <span className="tv-muted">Recent:</span>
                {recent.map((r) => (
                  <button key={r} title={r} onClick={() => setSql(r)}>
                    {r.length > 40 ? `${r.slice(0, 40)}…` : r}
                  </button>
                ))}
              </div>
              {result && (
                <p className={result.failed ? "tv-db-error" : "tv-db-ok"} data-db-result>
                  {result.line}
                </p>
              )}
              {result?.rows.length ? (
                <ResultTable rows={result.rows} />
              ) : (
                <div className="tv-db-empty">
                  <p>{result?.failed ? "Query encountered an error. Check the syntax above." : "Execute a SQL statement above to view results here."}</p>
                  <p className="tv-muted">Standard PostgreSQL syntax supported: SELECT, INSERT, UPDATE, DELETE, CREATE TABLE, ALTER, and EXPLAIN.</p>
                </div>
              )}
            </section>
          )}
          {tab === "data" && (
            <section className="tv-db-data">
              <div className="tv-db-row">
                <input placeholder="Search rows..." value={search} onChange={(e) => setSearch(e.target.value)} />
                <select
                  aria-label="Row limit"
                  value={limit}
                  onChange={(e) => (setLimit(Number(e.target.value)), selected && void loadTable(selected, Number(e.target.value)))}
                >
                  {LIMITS.map((n) => (
                    <option key={n} value={n}>
                      {n}
                    </option>
                  ))}
                </select>
                <span className="tv-db-spacer" />
                <button
                  disabled={!selected}
                  onClick={() => selected && downloadText(`${selected}.json`, JSON.stringify(exported(), null, 2), "application/json")}
                >
                  JSON
                </button>
                <button disabled={!selected} onClick={() => selected && downloadText(`${selected}.csv`, rowsToCsv(exported()), "text/csv")}>
                  CSV
                </button>
              </div>
              {selected && rows.length === 0 ? (
                <div className="tv-db-empty">
                  <p>Table &quot;{selected}&quot; has no records.</p>
                  <button onClick={() => toQuery(insertRowTemplate(selected))}>Insert Row Template</button>
                </div>
              ) : (
                <ResultTable
                  rows={grid}
                  numbered
                  sort={sort}
                  onSort={(column) => setSort((s) => (s?.column === column ? { column, ascending: !s.ascending } : { column, ascending: true }))}
                />
              )}
            </section>
          )}
          {tab === "schema" && (
            <section className="tv-db-schema">
              <h4>Table Columns &amp; Types: {selected ?? ""}</h4>
              <table className="tv-db-table">
                <thead>
                  <tr>
                    <th>Column</th>
                    <th>Data Type</th>
                    <th>Nullable</th>
                  </tr>
                </thead>
                <tbody>
                  {schema.map((c) => (
                    <tr key={c.column_name}>
                      <td>{c.column_name}</td>
                      <td>{c.data_type}</td>
                      <td>{c.is_nullable === "YES" ? "YES" : "NO (Required)"}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
              <div className="tv-db-row">
                <h4>PostgreSQL DDL Definition</h4>
                <span className="tv-db-spacer" />
                <button
                  onClick={() =>
                    void navigator.clipboard?.writeText(ddl).then(() => {
                      setCopied(true);
                      setTimeout(() => setCopied(false), 1500);
                    })
                  }
                >
                  {copied ? "Copied DDL" : "Copy"}
                </button>
              </div>
              <pre className="tv-db-ddl">{ddl}</pre>
            </section>
          )}
        </main>
      </div>
    </div>
  );
}
