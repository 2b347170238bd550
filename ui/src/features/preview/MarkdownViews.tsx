// Markdown files shown rendered: the read-only view of one file, the stack of rendered tabs
// and the Rendered/Raw switch shared with the editor.
import { useEffect, useState } from "react";

import { SafeMarkdown } from "../../kit/markdown/SafeMarkdown";
import { native } from "../../platform/native";
import type { ReadText } from "../../platform/native/replies/files";
import type { MarkdownTab } from "../../workspace/tabs/types";
import "./markdownViews.css";

export type RenderedState =
  | { kind: "loading" }
  | { kind: "ready"; content: string }
  | { kind: "binary" }
  | { kind: "toolarge"; size: number; limit: number }
  | { kind: "error"; message: string };

export function renderedStateOf(answer: ReadText): RenderedState {
  switch (answer.kind) {
    case "text":
      return { kind: "ready", content: answer.content };
    case "binary":
      return { kind: "binary" };
    case "toolarge":
      return { kind: "toolarge", size: answer.size, limit: answer.limit };
  }
}

export function stateSentence(state: RenderedState): string | null {
  switch (state.kind) {
    case "loading":
      return "Loading…";
    case "binary":
      return "Binary file — cannot render as markdown.";
    case "toolarge":
      return `File is ${state.size} bytes; limit ${state.limit}.`;
    case "error":
      return `Failed to read file: ${state.message}`;
    default:
      return null;
  }
}

export function RenderedMarkdownView({ path }: { path: string }) {
  const [state, setState] = useState<{ path: string; value: RenderedState }>({ path, value: { kind: "loading" } });
  useEffect(() => {
    let live = true;
    setState({ path, value: { kind: "loading" } });
    native.readFile(path).then(
      (answer) => live && setState({ path, value: renderedStateOf(answer) }),
      (error: unknown) => live && setState({ path, value: { kind: "error", message: String(error instanceof Error ? error.message : error) } }),
    );
    return () => {
      live = false;
    };
  }, [path]);
  const value = state.path === path ? state.value : { kind: "loading" as const };
  const sentence = stateSentence(value);
  return (
    <div className="tv-md-view" data-slot="markdown-view" data-state={value.kind}>
      {value.kind === "ready" ? <SafeMarkdown text={value.content} withContext={false} /> : <p className="tv-md-view-state">{sentence}</p>}
    </div>
  );
}

export type MarkdownMode = "rendered" | "raw";

export function MarkdownViewSwitch({
  mode,
  onChange,
  renderedDisabled = false,
  renderedHint,
}: {
  mode: MarkdownMode;
  onChange: (mode: MarkdownMode) => void;
  renderedDisabled?: boolean;
  renderedHint?: string;
}) {
  return (
    <div className="tv-md-switch" role="group" aria-label="Markdown view" data-slot="markdown-switch">
      <button
        type="button"
        aria-pressed={mode === "rendered"}
        disabled={mode !== "rendered" && renderedDisabled}
        title={mode !== "rendered" && renderedDisabled ? renderedHint : undefined}
        onClick={() => mode !== "rendered" && onChange("rendered")}
      >
        Rendered
      </button>
      <button type="button" aria-pressed={mode === "raw"} onClick={() => mode !== "raw" && onChange("raw")}>
        Raw
      </button>
    </div>
  );
}

// Every Markdown tab that is not cold, stacked; only the active one is visible and takes input.
export function MarkdownStack({
  tabs,
  activeId,
  onSetMarkdownView,
}: {
  tabs: readonly MarkdownTab[];
  activeId: number | null;
  onSetMarkdownView: (tabId: number, mode: MarkdownMode) => void;
}) {
  return (
    <div className="tv-md-stack" data-slot="markdown-stack">
      {tabs
        .filter((t) => !t.cold)
        .map((tab) => {
          const active = tab.id === activeId;
          return (
            <div
              key={tab.id}
              className="tv-md-stack-item"
              data-tab-id={tab.id}
              data-active={active || undefined}
              hidden={!active}
              aria-hidden={!active || undefined}
            >
              <MarkdownViewSwitch mode="rendered" onChange={(mode) => onSetMarkdownView(tab.id, mode)} />
              <RenderedMarkdownView path={tab.path} />
            </div>
          );
        })}
    </div>
  );
}
