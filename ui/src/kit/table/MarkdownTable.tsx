// Every rendered Markdown table: a card with a copy button (Markdown, plus the table's HTML
// where rich clipboard items exist) and a CSV download.
import { useEffect, useRef, useState, type ComponentProps } from "react";

import { downloadBlob } from "../../platform/download";
import { csvFileName, readCells, tableToCsv, tableToMarkdown } from "./tableText";

async function writeTable(markdown: string, html: string): Promise<void> {
  const clip = navigator.clipboard;
  if (typeof ClipboardItem !== "undefined" && clip?.write) {
    try {
      await clip.write([
        new ClipboardItem({
          "text/plain": new Blob([markdown], { type: "text/plain" }),
          "text/html": new Blob([html], { type: "text/html" }),
        }),
      ]);
      return;
    } catch {
      // fall back to plain text below
    }
  }
  await clip?.writeText(markdown);
}

// Saves through the page's download; the host puts it in the download folder.
export function downloadCsv(csv: string, now = Date.now()): string {
  const name = csvFileName(now);
  downloadBlob(name, new Blob([csv], { type: "text/csv;charset=utf-8;" }));
  return name;
}

export function MarkdownTable({ children, node: _node, ...props }: ComponentProps<"table"> & { node?: unknown }) {
  const table = useRef<HTMLTableElement>(null);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const cells = () => (table.current ? readCells(table.current) : []);
  const copy = async () => {
    const rows = cells();
    if (rows.length === 0) return;
    const markdown = tableToMarkdown(rows);
    await writeTable(markdown, table.current?.outerHTML ?? "").catch(() => navigator.clipboard?.writeText(markdown).catch(() => {}));
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), 2000);
  };
  const download = () => {
    const rows = cells();
    if (rows.length > 0) downloadCsv(tableToCsv(rows));
  };
  return (
    <div className="tv-table" data-slot="markdown-table">
      <div className="tv-table-actions">
        <button
          type="button"
          className="tv-code-action"
          title={copied ? "Copied to clipboard" : "Copy table (Markdown)"}
          aria-label="Copy table (Markdown)"
          onClick={() => void copy()}
        >
          {copied ? "✓" : "Copy"}
        </button>
        <button type="button" className="tv-code-action" title="Download as CSV" aria-label="Download as CSV" onClick={download}>
          CSV
        </button>
      </div>
      <div className="tv-table-scroll">
        <table ref={table} {...props}>
          {children}
        </table>
      </div>
    </div>
  );
}
