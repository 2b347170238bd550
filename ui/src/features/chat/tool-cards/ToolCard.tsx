// A tool call in the transcript: a one-line card (icon, label, state, summary, line counts)
// that opens to its input and a formatted view of its output. Output text is shown as text:
// terminal colours become styled spans, and nothing from a tool is read as markup.
import { memo, useEffect, useState, type ReactNode } from "react";

import { useChatStore } from "../engine/store";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { editCallChange, editCallCounts } from "../../../kit/diff/diff";
import { PatchView } from "../../../kit/diff/PatchView";
import { WebSearchCard, type WebSource } from "./WebSearchCard";
import { AnsiOutput } from "./AnsiOutput";
import { delegateErrorText, formattedMore } from "./FormattedViews";
import { plainText } from "./ansi";
import {
  asObj,
  basename,
  canOpen,
  cleanBatchText,
  commandOutput,
  copyDiffText,
  EDIT_TOOLS,
  editPairs,
  inputCommand,
  isCommandTool,
  lineCount,
  parseMaybeJson,
  shouldCollapse,
  sizeText,
  STATE_WORDS,
  toolLook,
  toolPartName,
  toolSummary,
  type IconKind,
} from "./rules";
import "./toolCards.css";
import { Icon, type IconName } from "../../../kit/icons";
import { useKitActions } from "../../../kit/actions/KitActions";

type Obj = Record<string, unknown>;
export type ToolPart = Obj & { type: string };
const str = (v: unknown) => (typeof v === "string" ? v : "");
const pretty = (v: unknown) => (typeof v === "string" ? v : (JSON.stringify(v, null, 2) ?? ""));

export const ICONS: Record<IconKind, IconName> = {
  terminal: "terminal",
  folder: "folder",
  file: "file",
  pen: "edit",
  search: "search",
  globe: "globe",
  git: "git",
  tool: "tool",
  list: "list",
  agent: "agent",
  todo: "todo",
  question: "help",
  sql: "database",
  plug: "plug",
};

function copy(text: string) {
  void navigator.clipboard?.writeText(text).catch(() => undefined);
}

// A copy button that says "Copied" for a moment after its press.
function CopyButton({ label, title, text }: { label: string; title: string; text: () => string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);
  return (
    <button title={title} data-copy={label} onClick={() => (copy(text()), setCopied(true))}>
      {copied ? "Copied" : label}
    </button>
  );
}

function OpenInEditor({ path }: { path: string }) {
  const actions = useKitActions();
  if (!path) return null;
  return (
    <button title="Open file in editor" data-open-in-editor onClick={() => actions.openFileLink(actions.resolveFilePath(path))}>
      Open in Editor
    </button>
  );
}

const PREVIEW_LINES = 50;

// A read file's first 50 lines with their numbers, on request; the rest one more press away.
function FilePreview({ content }: { content: string }) {
  const [shown, setShown] = useState(false);
  const [all, setAll] = useState(false);
  const lines = content.split("\n");
  if (lines.length > 1 && lines.at(-1) === "") lines.pop();
  const rest = lines.length - PREVIEW_LINES;
  const visible = all ? lines : lines.slice(0, PREVIEW_LINES);
  return (
    <div data-file-preview>
      <button data-preview-toggle onClick={() => setShown(!shown)}>
        {shown ? "Hide preview" : "Preview file"}
      </button>
      {shown && (
        <>
          <pre className="tv-code tv-numbered">
            {visible.map((l, k) => (
              <div key={k}>
                <span className="tv-line-no">{k + 1}</span>
                {l}
              </div>
            ))}
          </pre>
          {rest > 0 && <button onClick={() => setAll(!all)}>{all ? `Show first ${PREVIEW_LINES} lines` : `Show remaining ${rest} lines`}</button>}
        </>
      )}
    </div>
  );
}

// Long output starts cut to 10 rem when the preference asks for it.
function Collapsible({ text, children }: { text: string; children: (cut: boolean) => ReactNode }) {
  const collapsePref = usePreferencesStore((s) => s.collapseLongToolOutputs);
  const long = collapsePref !== false && shouldCollapse(text);
  const [open, setOpen] = useState(false);
  const cut = long && !open;
  return (
    <div className="tv-collapsible" data-collapsed={cut || undefined}>
      {children(cut)}
      {long && <button onClick={() => setOpen(!open)}>{open ? "Collapse output" : `Show full output (${lineCount(text)} lines)`}</button>}
    </div>
  );
}

function TextOutput({ text }: { text: string }) {
  return <Collapsible text={text}>{(cut) => <AnsiOutput text={text} maxHeight={cut ? "10rem" : undefined} />}</Collapsible>;
}

function CommandView({ output }: { output: unknown }) {
  const o = commandOutput(output);
  const [tab, setTab] = useState<"stdout" | "stderr">(o.stdout || !o.stderr ? "stdout" : "stderr");
  const text = tab === "stdout" ? o.stdout : o.stderr;
  return (
    <div className="tv-command-out" data-command-output>
      <div className="tv-out-bar">
        <button disabled={!o.stdout} className={tab === "stdout" ? "active" : ""} onClick={() => setTab("stdout")}>
          stdout {o.stdout.length}
        </button>
        <button disabled={!o.stderr} className={tab === "stderr" ? "active" : ""} onClick={() => setTab("stderr")}>
          stderr {o.stderr.length}
        </button>
        {o.exitCode !== null && (
          <span className={o.exitCode === 0 ? "tv-ok" : "tv-bad"} data-exit-code={o.exitCode}>
            exit {o.exitCode}
          </span>
        )}
        {o.timedOut && <span className="tv-bad">timed out</span>}
        {o.truncated && <span className="tv-muted">truncated</span>}
        <button onClick={() => copy(plainText(text))}>Copy output</button>
      </div>
      {!o.stdout && !o.stderr ? <div className="tv-muted">Command produced no output (exit code {o.exitCode ?? 0})</div> : <TextOutput key={tab} text={text} />}
      {o.cwdAfter && <div className="tv-muted">cwd → {o.cwdAfter}</div>}
    </div>
  );
}

// "Insert" puts the command on the active terminal's line without running it: no CR ever,
// controls removed, several lines only inside bracketed paste; otherwise nothing is written
// and the button says why.
function SuggestView({ input, output }: { input: unknown; output: unknown }) {
  const i = asObj(parseMaybeJson(input));
  const o = asObj(parseMaybeJson(output));
  const command = str(o.command) || str(i.command);
  const explanation = str(o.explanation) || str(i.explanation) || str(i.description);
  const [state, setState] = useState<{ done: boolean; reason: string | null }>({ done: false, reason: null });
  return (
    <div className="tv-suggest" data-suggest>
      {explanation && <div>{explanation}</div>}
      <pre className="tv-code">{command}</pre>
      <button
        aria-label="Insert into active terminal"
        disabled={!command}
        onClick={() => {
          const answer = useChatStore.getState().live.pasteIntoActivePty(command);
          if (answer && typeof answer === "object" && "ok" in answer && answer.ok) setState({ done: true, reason: null });
          else setState({ done: false, reason: (answer as { reason?: string | null })?.reason || "No active terminal to insert into." });
        }}
      >
        {state.done ? "Inserted" : "Insert"}
      </button>
      {state.reason && (
        <div className="tv-bad" data-insert-refused role="status">
          {state.reason}
        </div>
      )}
    </div>
  );
}

function webSources(output: unknown): WebSource[] {
  const o = parseMaybeJson(output);
  const list = Array.isArray(o)
    ? o
    : Array.isArray(asObj(o).results)
      ? (asObj(o).results as unknown[])
      : Array.isArray(asObj(o).sources)
        ? (asObj(o).sources as unknown[])
        : [];
  return list.map((r) => {
    const x = asObj(r);
    return { title: str(x.title), url: str(x.url) || str(x.link), snippet: str(x.snippet) || str(x.description) };
  });
}

// The formatted view of an output, when the tool has one.
function formatted(name: string, input: unknown, output: unknown, state: string): ReactNode | null {
  const o = asObj(parseMaybeJson(output));
  if (isCommandTool(name) && name !== "bash_background") return <CommandView output={output} />;
  const more = formattedMore(name, input, output);
  if (more) return more;
  switch (name) {
    case "suggest_command":
      return <SuggestView input={input} output={output} />;
    case "web_search":
      return (
        <WebSearchCard
          query={str(asObj(parseMaybeJson(input)).query)}
          sources={webSources(output)}
          searching={state === "input-available" || state === "input-streaming"}
        />
      );
    case "git_diff":
      return (
        <PatchView
          unstagedDiff={str(o.unstaged_diff)}
          stagedDiff={str(o.staged_diff)}
          diffText={str(o.diffText)}
          targetPath={str(o.path) || null}
          truncated={o.truncated === true}
        />
      );
    case "bash_background":
      return (
        <div>
          #{String(o.handle ?? o.id ?? "")} <span className="tv-muted">running in background</span> <code>{inputCommand(input, name).command}</code>
        </div>
      );
    case "read_file": {
      const content = str(o.content) || str(o.text);
      if (!content) return null;
      return (
        <div>
          <div className="tv-muted">
            read {str(o.path) || str(asObj(parseMaybeJson(input)).path)} ({lineCount(content)} lines, {sizeText(new TextEncoder().encode(content).length)})
          </div>
          <FilePreview content={content} />
        </div>
      );
    }
    case "batch": {
      if (typeof parseMaybeJson(output) === "string") return <div>{cleanBatchText(String(output))}</div>;
      const results = Array.isArray(o.results) ? (o.results as unknown[]).map(asObj) : [];
      const failed = results.filter((r) => r.ok === false || r.error).length;
      return (
        <div>
          <div>
            {failed ? `Executed ${results.length - failed}/${results.length} tools (${failed} failed)` : `Executed all ${results.length} tools successfully`}
          </div>
          {results.map((r, k) => (
            <div key={k}>
              <span className={r.ok === false || r.error ? "tv-bad" : "tv-ok"}>●</span> {String(r.tool ?? r.name ?? "tool")} {r.error ? String(r.error) : ""}
            </div>
          ))}
        </div>
      );
    }
  }
  return null;
}

function EditBody({ name, input, output, errorText }: { name: string; input: unknown; output: unknown; errorText: string }) {
  const change = editCallChange(name, input);
  const o = asObj(parseMaybeJson(output));
  if (!change) return <pre className="tv-code">{pretty(input)}</pre>;
  return (
    <div>
      <div className="tv-muted tv-edit-head">
        {change.path} (
        {name === "write_file" ? `${change.lines.length} lines` : `${editPairs(name, input).length} change${editPairs(name, input).length === 1 ? "" : "s"}`})
        <OpenInEditor path={change.path} />
        {name === "write_file" ? (
          <CopyButton label="Copy" title="Copy file content" text={() => str(asObj(parseMaybeJson(input)).content)} />
        ) : (
          <CopyButton label="Copy Diff" title="Copy Diff" text={() => copyDiffText(name, input)} />
        )}
      </div>
      <div className="tv-diff">
        {change.lines.slice(0, 400).map((l, i) => (
          <div key={i} className={`tv-diff-line ${l.type}`}>
            <span className="tv-sign">{l.type === "add" ? "+" : l.type === "del" ? "−" : " "}</span>
            <span>{l.text}</span>
          </div>
        ))}
      </div>
      {errorText ? (
        <div className="tv-bad">{errorText}</div>
      ) : o.ok || o.replacements || o.bytesWritten ? (
        <div className="tv-ok">{name === "write_file" ? "✓ Successfully wrote file" : "✓ Changes applied successfully"}</div>
      ) : null}
    </div>
  );
}

function TodoBody({ input }: { input: unknown }) {
  const todos = (Array.isArray(asObj(parseMaybeJson(input)).todos) ? (asObj(parseMaybeJson(input)).todos as unknown[]) : []).map(asObj);
  if (!todos.length) return <div className="tv-muted">No todos in list</div>;
  return (
    <div>
      <div className="tv-muted">
        {todos.filter((t) => t.status === "completed").length} of {todos.length} completed
      </div>
      {todos.map((t, i) => (
        <div key={i} className={`tv-todo ${String(t.status ?? "")}`}>
          {String(t.title ?? t.content ?? "")}
        </div>
      ))}
    </div>
  );
}

function InputSection({ name, input }: { name: string; input: unknown }) {
  if (isCommandTool(name)) {
    const { command, cwd } = inputCommand(input, name);
    return (
      <div className="tv-tool-input">
        {cwd && <div className="tv-muted">{cwd}</div>}
        <pre className="tv-code">$ {command}</pre>
        <button onClick={() => copy(command)}>Copy command</button>
      </div>
    );
  }
  const i = asObj(parseMaybeJson(input));
  if (["read_file", "read_image", "list_directory", "create_directory", "open_preview"].includes(name))
    return <div className="tv-code">{toolSummary(name, input)}</div>;
  if (name === "web_search" || name === "code_search") return <div>Query: "{toolSummary(name, input)}"</div>;
  if (name === "web_fetch") return <div className="tv-code">{str(i.url)}</div>;
  return <pre className="tv-code">{pretty(parseMaybeJson(input))}</pre>;
}

// A refusal or an error message reads as wrapped text; only a long one (a trace) takes the
// virtualised output view, whose rows cannot wrap.
const WRAPPED_ERROR_MAX = 4000;
function ErrorText({ text }: { text: string }) {
  if (text.length > WRAPPED_ERROR_MAX || text.split("\n").length > 40) return <TextOutput text={text} />;
  return <pre className="tv-error-text">{plainText(text)}</pre>;
}

function OutputSection({ name, input, output, errorText, state }: { name: string; input: unknown; output: unknown; errorText: string; state: string }) {
  const [raw, setRaw] = useState(false);
  if (errorText)
    return (
      <div className="tv-tool-error">
        <strong>Error</strong>
        <ErrorText text={name === "delegate_task" ? delegateErrorText(input, errorText) : errorText} />
      </div>
    );
  const view = formatted(name, input, output, state);
  const rawText = pretty(parseMaybeJson(output));
  return (
    <div className="tv-tool-output">
      {view && (
        <button className="tv-raw-toggle" title={raw ? "View Formatted UI" : "View Raw JSON Payload"} onClick={() => setRaw(!raw)}>
          {raw ? "Formatted" : "Raw JSON"}
        </button>
      )}
      {view && !raw ? view : <TextOutput text={rawText} />}
    </div>
  );
}

// A call's full inline body: its own body for file-writing, editing and todo calls, else the
// input and output sections. The card shows it when open; the trace chain offers it per node.
export function ToolBody({ part }: { part: ToolPart }) {
  const name = toolPartName(part);
  const state = String(part.state ?? "");
  const errorText = str(part.errorText);
  const hasInput = part.input !== undefined && part.input !== null && part.input !== "";
  const hasOutput = part.output !== undefined && part.output !== null;
  if (name === "todo_write") return <TodoBody input={part.input} />;
  if (EDIT_TOOLS.has(name) || name === "write_file" || name === "create_directory")
    return <EditBody name={name} input={part.input} output={part.output} errorText={errorText} />;
  return (
    <>
      {hasInput && (
        <section>
          <div className="tv-section-title">Input</div>
          <InputSection name={name} input={part.input} />
        </section>
      )}
      {(hasOutput || errorText) && (
        <section>
          <div className="tv-section-title">Output</div>
          <OutputSection name={name} input={part.input} output={part.output} errorText={errorText} state={state} />
        </section>
      )}
    </>
  );
}

export const ToolCard = memo(function ToolCard({ part, defaultOpen = false }: { part: ToolPart; defaultOpen?: boolean }) {
  const name = toolPartName(part);
  const state = String(part.state ?? "");
  const { label, icon } = toolLook(name);
  const summary = toolSummary(name, part.input, part.output);
  // A write's counts wait for its answer: until then it is not known whether it replaces a file.
  const counts = EDIT_TOOLS.has(name) || (name === "write_file" && part.output != null) ? editCallCounts(name, part.input, part.output) : null;
  const openable = canOpen(name);
  const [open, setOpen] = useState(defaultOpen && canOpen(name));
  return (
    <div className={`tv-tool-card${open ? " open" : ""}`} data-tool-card={name} data-state={state} data-open={open || undefined}>
      <button className="tv-tool-head" disabled={!openable} aria-expanded={openable ? open : undefined} onClick={() => openable && setOpen(!open)}>
        <span className={`tv-tool-icon${state === "output-error" ? " tv-bad" : ""}`} data-icon={icon}>
          <Icon name={ICONS[icon]} size={14} />
        </span>
        <span className="tv-tool-label">
          {label}
          {STATE_WORDS[state] ? `, ${STATE_WORDS[state]}` : ""}
        </span>
        {summary && (
          <span className="tv-tool-summary" title={summary}>
            {summary}
          </span>
        )}
        {counts && (
          <span className="tv-tool-counts">
            <span className="tv-add">+{counts.additions}</span> <span className="tv-del">−{counts.deletions}</span>
          </span>
        )}
        {state === "approval-responded" && <span className="tv-muted">approved</span>}
        {state === "output-error" && <span className="tv-bad">failed</span>}
        {openable && <Icon name={open ? "chevron-down" : "chevron-right"} size={12} className="tv-chevron" />}
      </button>
      {open && (
        <div className="tv-tool-body">
          <ToolBody part={part} />
        </div>
      )}
    </div>
  );
}, sameCard);

// Redrawn only when what the card shows changes.
export function sameCard(a: { part: ToolPart; defaultOpen?: boolean }, b: { part: ToolPart; defaultOpen?: boolean }): boolean {
  const x = a.part;
  const y = b.part;
  if (x.type !== y.type || x.toolName !== y.toolName || x.state !== y.state || x.errorText !== y.errorText || x.output !== y.output) return false;
  if (toolPartName(x) === "run_subagent") return toolSummary("run_subagent", x.input, x.output) === toolSummary("run_subagent", y.input, y.output);
  return x.input === y.input;
}

export { basename };
