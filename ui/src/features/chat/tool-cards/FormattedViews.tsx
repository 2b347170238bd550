// Formatted output views of the git, search, SQL, process, browser and delegation tools.
import type { ReactNode } from "react";

import { useChatStore } from "../engine/store";
import { openSideThreadPanel } from "../side-threads/threads";
import { asObj, highlightPieces, logTint, parseMaybeJson } from "./rules";

type Obj = Record<string, unknown>;
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const str = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));
const plural = (n: number, w: string) => `${n} ${w}${n === 1 ? "" : "s"}`;
// Rows drawn of a list in a tool's output; the rest is counted, not drawn.
const ROWS_SHOWN = 500;
const SHORT = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });

function GitStatus({ o }: { o: Obj }) {
  const files = list(o.files ?? o.changes).map(asObj);
  const badge = (s: string) =>
    s.startsWith("?") || s === "untracked"
      ? ["U", "tv-ok"]
      : s.startsWith("D") || s === "deleted"
        ? ["D", "tv-bad"]
        : s.startsWith("M") || s === "modified"
          ? ["M", ""]
          : [s.charAt(0).toUpperCase(), ""];
  return (
    <div>
      <div>
        {str(o.branch) || "main"} {o.detached === true && <span className="tv-muted">detached</span>}{" "}
        {Number(o.ahead) > 0 && <span>{Number(o.ahead)} ahead</span>} {Number(o.behind) > 0 && <span>{Number(o.behind)} behind</span>}{" "}
        <span className="tv-muted">{files.length ? plural(files.length, "changed file") : "Clean"}</span>
      </div>
      {files.length === 0 && <div className="tv-muted">Working tree is clean. Nothing to commit.</div>}
      {files.slice(0, ROWS_SHOWN).map((f, i) => {
        const [letter, cls] = badge(str(f.status));
        return (
          <div key={i}>
            <span className={cls}>{letter}</span> {str(f.path)} {f.staged === true && <span className="tv-muted">staged</span>}
          </div>
        );
      })}
    </div>
  );
}

function GitLog({ o, raw }: { o: Obj; raw: unknown }) {
  const commits = list(Array.isArray(raw) ? raw : o.commits).map(asObj);
  if (!commits.length) return <div className="tv-muted">No commit history available.</div>;
  return (
    <div>
      <div>Commit History ({commits.length})</div>
      {commits.slice(0, ROWS_SHOWN).map((c, i) => {
        const d = new Date(str(c.date));
        return (
          <div key={i}>
            <code>{str(c.hash ?? c.sha).slice(0, 7)}</code> {str(c.message ?? c.subject)} <span className="tv-muted">{str(c.author)}</span>{" "}
            <span className="tv-muted">{Number.isNaN(d.getTime()) ? "" : SHORT.format(d)}</span>
            {c.additions !== undefined && <span className="tv-add"> +{str(c.additions)}</span>}
            {c.deletions !== undefined && <span className="tv-del"> −{str(c.deletions)}</span>}
          </div>
        );
      })}
    </div>
  );
}

function GrepView({ o, pattern }: { o: Obj; pattern: string }) {
  const hits = list(o.hits ?? o.matches).map(asObj);
  if (!hits.length) return <div className="tv-muted">no matches{o.files_scanned !== undefined ? ` · ${str(o.files_scanned)} files scanned` : ""}</div>;
  const files = new Set(hits.map((h) => str(h.rel ?? h.path ?? h.file)));
  return (
    <div>
      {hits.slice(0, 200).map((h, i) => (
        <div key={i} className="tv-code">
          <span className="tv-muted">
            {str(h.rel ?? h.path ?? h.file)}:{str(h.line ?? h.line_number)}
          </span>{" "}
          {highlightPieces(str(h.text ?? h.content), pattern).map((p, k) => (p.hit ? <mark key={k}>{p.text}</mark> : <span key={k}>{p.text}</span>))}
        </div>
      ))}
      <div className="tv-muted">
        {plural(hits.length, "hit")} · {files.size} files {o.truncated === true && "truncated"}
      </div>
    </div>
  );
}

function SqlView({ o }: { o: Obj }) {
  const rows = list(o.rows).map(asObj);
  const fields = list(o.fields).map((f) => str(asObj(f).name ?? f));
  const cols = fields.length ? fields : Object.keys(rows[0] ?? {});
  const affected = Number(o.rowsAffected ?? o.affected ?? 0);
  if (!rows.length) return <div className="tv-muted">no rows returned{affected ? ` · ${plural(affected, "row")} affected` : ""}</div>;
  const cell = (v: unknown) => (v === null || v === undefined || v === "" ? "null" : typeof v === "object" ? JSON.stringify(v) : String(v));
  return (
    <div>
      <table className="tv-sql">
        <thead>
          <tr>
            {cols.map((c) => (
              <th key={c}>{c}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.slice(0, 200).map((r, i) => (
            <tr key={i}>
              {cols.map((c) => (
                <td key={c}>{cell(r[c])}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      <div className="tv-muted">
        {plural(rows.length, "row")}
        {affected ? ` · ${affected} affected` : ""}
        {rows.length > 200 ? ` · showing first 200 of ${rows.length} rows` : ""}
      </div>
    </div>
  );
}

function LogsView({ o }: { o: Obj }) {
  const text = str(o.output ?? o.logs ?? o.text);
  const lines = text ? text.split("\n") : [];
  const errors = lines.filter((l) => logTint(l) === "error").length;
  return (
    <div>
      <div className="tv-muted">
        process {str(o.id ?? o.processId)} · {plural(lines.length, "line")} · {plural(errors, "error")}
        <button onClick={() => void navigator.clipboard?.writeText(text).catch(() => undefined)}>Copy logs</button>
      </div>
      {lines.length === 0 && <div className="tv-muted">No output yet from this process.</div>}
      {lines.slice(-ROWS_SHOWN).map((l, i) => (
        <div key={i} className={`tv-log ${logTint(l)}`}>
          {l}
        </div>
      ))}
      {lines.length > ROWS_SHOWN && (
        <div className="tv-muted">
          showing the last {ROWS_SHOWN} of {lines.length} lines
        </div>
      )}
      {o.nextOffset !== undefined && <div className="tv-muted">next offset {str(o.nextOffset)}</div>}
    </div>
  );
}

// A delegated run's report: who ran it, how long it went, and the way to its transcript.
function DelegateView({ o, i }: { o: Obj; i: Obj }) {
  const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  const summary = str(o.summary ?? o.result);
  return (
    <div data-delegate-report>
      <div>
        <strong>{str(o.role ?? i.role)}</strong>{" "}
        <span className="tv-muted">
          {count(o.iterations)} steps · {count(o.totalToolCalls)} tools
        </span>{" "}
        <button onClick={() => openSideThreadPanel(useChatStore.getState().activeSessionId)}>Open side thread →</button>
      </div>
      {summary && <div>{summary}</div>}
    </div>
  );
}

// A failed delegation names the role that failed.
export function delegateErrorText(input: unknown, errorText: string): string {
  const role = str(asObj(parseMaybeJson(input)).role);
  return role ? `${role}: ${errorText}` : errorText;
}

// The formatted view of these tools' outputs, or null.
export function formattedMore(name: string, input: unknown, output: unknown): ReactNode | null {
  const raw = parseMaybeJson(output);
  const o = asObj(raw);
  const i = asObj(parseMaybeJson(input));
  switch (name) {
    case "git_status":
      return <GitStatus o={o} />;
    case "git_log":
      return <GitLog o={o} raw={raw} />;
    case "grep":
    case "grep_search":
      return typeof raw === "string" ? null : <GrepView o={o} pattern={str(i.pattern ?? i.query)} />;
    case "glob":
    case "find_by_name": {
      const paths = list(o.matches ?? o.paths ?? o.hits).map(str);
      return paths.length ? <div className="tv-code">{paths.slice(0, 300).join("\n")}</div> : <div className="tv-muted">no matches</div>;
    }
    case "execute_sql":
    case "run_sql":
      return <SqlView o={o} />;
    case "bash_logs":
      return <LogsView o={o} />;
    case "bash_kill":
      return <div>■ process {str(o.id ?? i.id ?? i.processId)} terminated</div>;
    case "git_stage": {
      const files = list(o.files ?? o.paths ?? i.paths).map(str);
      return (
        <div>
          Staged {plural(files.length, "file")} <span className="tv-muted">{files.join(", ")}</span>
        </div>
      );
    }
    case "git_commit":
      return (
        <div>
          [{(str(o.sha) || "HEAD").slice(0, 7)}] {str(o.message) || "Commit successful"}
        </div>
      );
    case "delegate_task":
      return <DelegateView o={o} i={i} />;
    case "browser":
      return (
        <div>
          <div>
            {str(o.action ?? i.action)} <strong>{str(o.title)}</strong> <span className="tv-muted">{str(o.url ?? i.url)}</span>
          </div>
          <div className="tv-code">{str(o.text ?? o.result).slice(0, 4000)}</div>
        </div>
      );
  }
  return null;
}
