// The renderer of every `code` element of rendered Markdown: highlighted blocks, shell-command
// blocks that type into the active terminal, titled blocks that open their file, Mermaid
// diagrams, and inline code that opens a file reference or copies itself. Nothing here turns
// text into markup: tokens become text nodes; only the Mermaid SVG (sanitised by the library
// at its strict level) is inserted as markup.
import { createContext, isValidElement, useContext, useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent, type ReactNode } from "react";

import { native } from "../../platform/native";
import { parseFileLink } from "../actions/fileRefs";
import { useKitActions, type RunResult } from "../actions/KitActions";
import { highlightedLength, highlightTokens, knownTokens, MAX_HIGHLIGHT_CHARS, type Token } from "./highlight";
import { fenceTitle, normaliseBlockLanguage, resolveLanguage, shellPrompt } from "./languages";
import "./code.css";
import { Icon, type IconName } from "../icons";
import { errorText } from "../../platform/strings";

export interface CodeBlockContextValue {
  streaming: boolean;
  markdown: string | null;
}

// The reply's state as a small store rather than a context value: the reply's text changes on
// every streamed frame, and a context value that changed with it would re-render every code
// block of the reply each frame. A block reads only what it shows (am I the streaming one?)
// and re-renders only when that changes.
export interface CodeBlockState {
  get(): CodeBlockContextValue;
  // Takes the new value without telling anyone: the renderer sets it while rendering and
  // publishes it once the frame is committed.
  set(value: CodeBlockContextValue): void;
  publish(): void;
  subscribe(listener: () => void): () => void;
}

export function createCodeBlockState(initial: CodeBlockContextValue = { streaming: false, markdown: null }): CodeBlockState {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set: (next) => {
      value = next;
    },
    publish: () => listeners.forEach((l) => l()),
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export const CodeBlockContext = createContext<CodeBlockState>(createCodeBlockState());

function useCodeBlockState<T>(select: (value: CodeBlockContextValue) => T): T {
  const state = useContext(CodeBlockContext);
  return useSyncExternalStore(state.subscribe, () => select(state.get()));
}

// The children of an element as text: strings and numbers as they are, nothing for empty or
// boolean children, arrays joined, elements by their own children.
export function flattenText(node: ReactNode): string {
  if (node === null || node === undefined || typeof node === "boolean") return "";
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(flattenText).join("");
  if (isValidElement(node)) return flattenText((node.props as { children?: ReactNode }).children);
  return "";
}

const dropOneTrailingBreak = (text: string) => text.replace(/\r?\n$/, "");

// A block is streaming when it is the last thing of a reply that is still arriving.
export function isStreamingBlock(ctx: CodeBlockContextValue, text: string): boolean {
  if (!ctx.streaming || !ctx.markdown) return false;
  const body = text.trimEnd();
  return body !== "" && ctx.markdown.trimEnd().endsWith(body);
}

interface CodeElementProps {
  className?: string;
  children?: ReactNode;
  node?: { data?: { meta?: unknown }; properties?: Record<string, unknown> };
}

export function CodeElement({ className, children, node }: CodeElementProps) {
  const text = flattenText(children);
  const tag = /(?:^|\s)language-([A-Za-z0-9_]+)/.exec(className ?? "")?.[1];
  if (tag === undefined) {
    if (text.includes("\n")) return <CodeBlock text={dropOneTrailingBreak(text)} tag="" />;
    const ref = parseFileLink(text);
    if (ref) return <FileLinkButton path={ref.path} />;
    return <CopyChip text={text} />;
  }
  const body = dropOneTrailingBreak(text);
  if (tag.toLowerCase() === "mermaid") return <MermaidBlock code={body} />;
  const meta = typeof node?.data?.meta === "string" ? node.data.meta : null;
  const title = fenceTitle(meta);
  if (title) return <TitledBlock title={title} text={body} tag={tag} />;
  return <CodeBlock text={body} tag={tag} />;
}

// `pre` only wraps fenced code, which draws its own card.
export const PreElement = ({ children }: { children?: ReactNode }) => <>{children}</>;

function useCopied(ms: number): [boolean, (text: string) => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = (text: string) => {
    navigator.clipboard?.writeText(text).then(
      () => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), ms);
      },
      () => {},
    );
  };
  return [copied, copy];
}

function CopyButton({ text }: { text: string }) {
  const [copied, copy] = useCopied(1500);
  return (
    <button type="button" className="tv-code-action" aria-label="Copy code" title="Copy code" data-copied={copied || undefined} onClick={() => copy(text)}>
      {copied ? "✓" : "Copy"}
    </button>
  );
}

function StreamingMark() {
  return (
    <span className="tv-code-streaming">
      <span className="tv-code-dot" aria-hidden /> streaming…
    </span>
  );
}

// Plain text until the tokens are ready; a newer text or language drops an older result, and a
// failure leaves the plain text. Only the block's start up to `head` is highlighted.
function useHighlight(text: string, tag: string): { tokens: Token[] | null; head: number } {
  const language = resolveLanguage(tag);
  const key = language ? `${language.family}:${language.name}` : "";
  const head = language ? highlightedLength(text, language) : text.length;
  const source = head < text.length ? text.slice(0, head) : text;
  const [result, setResult] = useState<{ text: string; key: string; tokens: Token[] } | null>(() => {
    const tokens = language && knownTokens(source, language);
    return tokens ? { text: source, key, tokens } : null;
  });
  useEffect(() => {
    if (!language || (result?.text === source && result.key === key)) return;
    let live = true;
    highlightTokens(source, language).then(
      (tokens) => live && setResult({ text: source, key, tokens }),
      () => {},
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [source, key]);
  return { tokens: result && result.text === source && result.key === key ? result.tokens : null, head };
}

function HighlightedBody({ text, tag, caret }: { text: string; tag: string; caret: boolean }) {
  const { tokens, head } = useHighlight(text, tag);
  const cut = head < text.length;
  return (
    <>
      <pre className="tv-code-body" data-highlighted={tokens ? "true" : "false"}>
        <code>
          {tokens
            ? tokens.map((t, i) =>
                t === "\n" ? (
                  "\n"
                ) : t.cls ? (
                  <span key={i} className={t.cls}>
                    {t.text}
                  </span>
                ) : (
                  t.text
                ),
              )
            : text.slice(0, head)}
          {cut && text.slice(head)}
          {caret && <span className="tv-code-caret" aria-hidden />}
        </code>
      </pre>
      {cut && tokens && (
        <div className="tv-code-limit" role="note" data-code-limit>
          Highlighting stops at line {text.slice(0, head).split("\n").length}: the rest is shown as plain text.
        </div>
      )}
    </>
  );
}

export function CodeBlock({ text, tag }: { text: string; tag: string }) {
  const label = normaliseBlockLanguage(tag);
  const streaming = useCodeBlockState((ctx) => isStreamingBlock(ctx, text));
  // A shell block draws a row per line: a very long one is drawn as a plain block.
  if (shellPrompt(label) && text.length <= MAX_HIGHLIGHT_CHARS) return <ShellBlock text={text} label={label} streaming={streaming} />;
  return (
    <div className="tv-code" data-slot="code-block" data-language={label} data-streaming={streaming || undefined}>
      <div className="tv-code-header">
        <span className="tv-code-lang">{label}</span>
        {streaming && <StreamingMark />}
        <span className="tv-code-actions">
          <CopyButton text={text} />
        </span>
      </div>
      <HighlightedBody text={text} tag={tag} caret={streaming} />
    </div>
  );
}

export type { RunResult };

function ShellBlock({ text, label, streaming }: { text: string; label: string; streaming: boolean }) {
  const prompt = shellPrompt(label)!;
  const [sent, setSent] = useState(false);
  const [refused, setRefused] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const { pasteIntoTerminal } = useKitActions();
  useEffect(() => () => clearTimeout(timer.current), []);
  const run = () => {
    const result: RunResult = pasteIntoTerminal(text);
    if (result.ok) {
      setRefused(null);
      setSent(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setSent(false), 1500);
    } else setRefused(result.reason);
  };
  const lines = text.split("\n");
  return (
    <div className="tv-code tv-code-shell" data-slot="shell-block" data-language={label} data-streaming={streaming || undefined}>
      <div className="tv-code-header">
        <span className="tv-code-lang">{label}</span>
        {streaming && <StreamingMark />}
        <span className="tv-code-actions">
          {!streaming && (
            <button type="button" className="tv-code-action" aria-label="Run in active terminal" title="Run in active terminal" onClick={run}>
              {sent ? "✓ Sent" : "Run"}
            </button>
          )}
          <CopyButton text={text} />
        </span>
      </div>
      {refused && (
        <div className="tv-code-refused" role="status">
          {refused}
        </div>
      )}
      <pre className={lines.length > 1 ? "tv-code-body tv-code-lines" : "tv-code-body tv-code-wrap"}>
        {lines.map((line, i) => (
          <div key={i} className="tv-code-line">
            <span className="tv-code-prompt" aria-hidden>
              {prompt}{" "}
            </span>
            {line}
            {streaming && i === lines.length - 1 && <span className="tv-code-caret" aria-hidden />}
          </div>
        ))}
      </pre>
    </div>
  );
}

const TEXT_EXT = new Set(["md", "mdx", "txt", "rst"]);
const PAGE_EXT = new Set(["html", "htm"]);
const IMAGE_EXT = new Set(["svg", "png", "jpg", "jpeg", "webp", "gif"]);
const SOURCE_EXT = new Set("ts tsx js jsx mjs cjs json css scss sass py rs go java kt swift rb php sh ps1 sql yaml yml toml".split(" "));

export function titleIcon(title: string): "text" | "page" | "image" | "source" | "file" {
  const ext = /\.([A-Za-z0-9]+)$/.exec(title)?.[1]?.toLowerCase() ?? "";
  if (TEXT_EXT.has(ext)) return "text";
  if (PAGE_EXT.has(ext)) return "page";
  if (IMAGE_EXT.has(ext)) return "image";
  if (SOURCE_EXT.has(ext)) return "source";
  return "file";
}
const ICON_OF = { text: "text", page: "page", image: "image", source: "code", file: "file" } as const satisfies Record<string, IconName>;

// Whether the title names an existing file of the active space; an answer for an older
// title is dropped.
function useFileExists(title: string): boolean {
  const [answer, setAnswer] = useState<{ title: string; ok: boolean } | null>(null);
  const { resolveFilePath } = useKitActions();
  useEffect(() => {
    if (!/\.[A-Za-z0-9]+$/.test(title)) return;
    let live = true;
    native.stat(resolveFilePath(title)).then(
      () => live && setAnswer({ title, ok: true }),
      () => live && setAnswer({ title, ok: false }),
    );
    return () => {
      live = false;
    };
  }, [title, resolveFilePath]);
  return answer?.title === title && answer.ok;
}

function TitledBlock({ title, text, tag }: { title: string; text: string; tag: string }) {
  const streaming = useCodeBlockState((ctx) => ctx.streaming);
  const exists = useFileExists(title);
  const { openFileLink } = useKitActions();
  const icon = titleIcon(title);
  return (
    <div className="tv-code" data-slot="titled-block" data-language={normaliseBlockLanguage(tag)} data-streaming={streaming || undefined}>
      <div className="tv-code-header">
        <span className="tv-code-icon" data-icon={icon} aria-hidden>
          <Icon name={ICON_OF[icon]} size={14} />
        </span>
        <span className="tv-code-title" title={title}>
          {title}
        </span>
        <span className="tv-code-lang">{normaliseBlockLanguage(tag)}</span>
        <span className="tv-code-actions">
          {exists && (
            <button
              type="button"
              className="tv-code-action"
              aria-label={`Open ${title} in editor`}
              title={`Open ${title} in editor`}
              onClick={() => openFileLink(title)}
            >
              Open
            </button>
          )}
          <CopyButton text={text} />
        </span>
      </div>
      <HighlightedBody text={text} tag={tag} caret={streaming} />
    </div>
  );
}

function FileLinkButton({ path }: { path: string }) {
  const { openFileLink } = useKitActions();
  return (
    <button
      type="button"
      className="tv-file-link"
      data-slot="file-link"
      title={`Open ${path}`}
      onClick={(e) => {
        e.preventDefault();
        e.stopPropagation();
        openFileLink(path);
      }}
    >
      {path}
    </button>
  );
}

function CopyChip({ text }: { text: string }) {
  const [copied, copy] = useCopied(1200);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      copy(text);
    }
  };
  return (
    <code
      role="button"
      tabIndex={0}
      className="tv-copy-chip"
      data-slot="copy-chip"
      data-copied={copied || undefined}
      title={copied ? "Copied!" : "Click to copy"}
      onClick={() => copy(text)}
      onKeyDown={onKey}
    >
      <span aria-hidden className="tv-copy-chip-icon">
        <Icon name={copied ? "check" : "copy"} size={12} />
      </span>
      {text}
    </code>
  );
}

type MermaidApi = typeof import("mermaid").default;
let mermaidLoad: Promise<MermaidApi> | null = null;

function loadMermaid(): Promise<MermaidApi> {
  mermaidLoad ??= import("mermaid").then(({ default: mermaid }) => {
    mermaid.initialize({ startOnLoad: false, theme: "dark", securityLevel: "strict", suppressErrorRendering: true });
    return mermaid;
  });
  mermaidLoad.catch(() => (mermaidLoad = null));
  return mermaidLoad;
}

function MermaidBlock({ code }: { code: string }) {
  const [state, setState] = useState<{ code: string; svg?: string; error?: string } | null>(null);
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let live = true;
    loadMermaid()
      .then((mermaid) => mermaid.render(`mermaid-${crypto.randomUUID()}`, code))
      .then(
        ({ svg }) => live && setState({ code, svg }),
        (error: unknown) => live && setState({ code, error: errorText(error) }),
      );
    return () => {
      live = false;
    };
  }, [code]);
  const current = state?.code === code ? state : null;
  useEffect(() => {
    // The one place markup is inserted: the library's own sanitised SVG.
    if (host.current && current?.svg) host.current.innerHTML = current.svg;
  }, [current?.svg]);
  if (!current) return <div className="tv-mermaid-placeholder" data-slot="mermaid" data-state="loading" />;
  if (current.error !== undefined)
    return (
      <div className="tv-mermaid-error" data-slot="mermaid" data-state="error">
        Mermaid error: {current.error}
      </div>
    );
  return <div className="tv-mermaid" data-slot="mermaid" data-state="ready" ref={host} />;
}
