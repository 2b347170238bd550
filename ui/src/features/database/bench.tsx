// In-page measurements of the workspace database, for bench/database_bench.mjs: statements run
// through `executeSql` (task recording included) on a fresh in-memory engine, and the studio's
// grid of rows sorted and searched against a plain table of the same rows.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import { ResultTable } from "./DatabaseStudioPage";
import { closeAll, executeSql, getInstance } from "./localDb";
import { gridRows } from "./sqlRules";

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The statements the Node run of the same engine executes too.
export function insertStatement(rows: number): string {
  const values = Array.from({ length: rows }, (_, i) => `(${i}, 'name ${i}', ${(i * 7) % 1000}.5)`);
  return `CREATE TABLE bench_rows (id int primary key, name text, price numeric); INSERT INTO bench_rows VALUES ${values.join(", ")}`;
}

// The engine's start is timed on its own; the statements run on a started engine.
export async function benchInsertSelect(rows = 10000): Promise<{ startMs: number; insertMs: number; selectMs: number; selected: number }> {
  await closeAll();
  const started = performance.now();
  await getInstance("", { inMemory: true });
  const t0 = performance.now();
  await executeSql(insertStatement(rows), [], "", { inMemory: true });
  const t1 = performance.now();
  const back = await executeSql("SELECT * FROM bench_rows ORDER BY id", [], "", { inMemory: true });
  const t2 = performance.now();
  await closeAll();
  return { startMs: t0 - started, insertMs: t1 - t0, selectMs: t2 - t1, selected: back.rows.length };
}

// The same statements on the page's engine directly, without the layer: what the engine
// itself costs in this web view.
export async function benchEngine(rows = 10000): Promise<{ insertMs: number; selectMs: number; selected: number }> {
  await closeAll();
  const db = await getInstance("", { inMemory: true });
  const [create, insert] = insertStatement(rows).split("; ");
  const t0 = performance.now();
  await db.exec(create);
  await db.query(insert);
  const t1 = performance.now();
  const back = await db.query("SELECT * FROM bench_rows ORDER BY id");
  const t2 = performance.now();
  await closeAll();
  return { insertMs: t1 - t0, selectMs: t2 - t1, selected: back.rows.length };
}

const sampleRows = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ id: i, name: `user ${(i * 7919) % n}`, email: `u${i}@example.test`, score: i % 3 ? (i * 13) % 97 : null }));

function PlainTable({ rows }: { rows: readonly Record<string, unknown>[] }) {
  const columns = rows.length ? Object.keys(rows[0]) : [];
  return (
    <table>
      <tbody>
        {rows.map((r, i) => (
          <tr key={i}>
            {columns.map((c) => (
              <td key={c}>{String(r[c] ?? "")}</td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// Each run: sort by score, then search "user 1", rendered synchronously into a fresh root.
export function benchGrid(n = 500, runs = 9): { ours: number; plain: number; ratio: number } {
  const rows = sampleRows(n);
  const host = document.createElement("div");
  document.body.appendChild(host);
  const time = (render: (sorted: boolean) => React.ReactNode) => {
    const spent: number[] = [];
    for (let i = 0; i < runs; i++) {
      const root = createRoot(host);
      const t0 = performance.now();
      flushSync(() => root.render(render(true)));
      flushSync(() => root.render(render(false)));
      void host.offsetHeight;
      spent.push(performance.now() - t0);
      root.unmount();
    }
    return median(spent);
  };
  const ours = time((sorted) => (
    <ResultTable
      rows={gridRows(rows, sorted ? "" : "user 1", { column: "score", ascending: true })}
      numbered
      sort={{ column: "score", ascending: true }}
      onSort={() => {}}
    />
  ));
  const plain = time((sorted) => {
    const picked = sorted ? rows : rows.filter((r) => r.name.includes("user 1"));
    return <PlainTable rows={[...picked].sort((a, b) => (a.score ?? Infinity) - (b.score ?? Infinity))} />;
  });
  host.remove();
  return { ours, plain, ratio: ours / plain };
}
