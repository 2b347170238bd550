// A rendered table's cells as text: copied as a Markdown table, downloaded as CSV.

export type CellMatrix = string[][];

// Every row of the table element in document order, each cell's visible text trimmed with
// its line breaks turned into spaces.
export function readCells(table: Element): CellMatrix {
  const rows: CellMatrix = [];
  for (const row of Array.from(table.querySelectorAll("tr"))) {
    const cells = Array.from(row.children).filter((c) => c.tagName === "TH" || c.tagName === "TD");
    rows.push(cells.map((c) => (c.textContent ?? "").replace(/\r?\n/g, " ").trim()));
  }
  return rows;
}

// Columns are the first row's cells; each column is as wide as its longest cell, at least 3;
// missing cells are empty and cells past the column count are dropped.
export function tableToMarkdown(rows: CellMatrix): string {
  if (rows.length === 0) return "";
  const columns = rows[0].length;
  const widths = Array.from({ length: columns }, (_, c) => Math.max(3, ...rows.map((r) => (r[c] ?? "").length)));
  const line = (cells: string[]) => `| ${widths.map((w, c) => (cells[c] ?? "").padEnd(w)).join(" | ")} |`;
  return [line(rows[0]), line(widths.map((w) => "-".repeat(w))), ...rows.slice(1).map(line)].join("\n");
}

// A cell holding a comma or a double quote is quoted, its quotes doubled.
export function tableToCsv(rows: CellMatrix): string {
  const cell = (text: string) => (/[",]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text);
  return rows.map((r) => r.map(cell).join(",")).join("\n");
}

export const csvFileName = (nowMs: number) => `table-${nowMs}.csv`;
