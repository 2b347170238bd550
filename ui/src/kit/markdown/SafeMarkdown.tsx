// The one Markdown renderer of the page (chat replies, Markdown files): the streaming renderer
// with GFM, per-block memoisation and, while a reply streams, repair of unfinished Markdown;
// with our own code, table and link components. Its rehype chain is empty: no raw HTML step,
// so HTML in the source shows as text (see htmlAsText) and no element comes from the text.
import {
  createContext,
  memo,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ComponentProps,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from "react";
import remarkGfm from "remark-gfm";
import { defaultComponents, Streamdown } from "streamdown/core";

import { openUrl } from "../../platform/host/plugins/opener";
import { useKitActions } from "../actions/KitActions";
import { CodeBlockContext, CodeElement, createCodeBlockState, PreElement } from "../code/CodeRenderer";
import { MarkdownTable } from "../table/MarkdownTable";
import { hasDefinitions, settledChunks, streamChunks, type Chunk } from "./chunks";
import { htmlAsText } from "./htmlAsText";
import { boundMarkdown, LIMIT_NOTES, type BoundedText } from "./limits";
import { plainElements } from "./plainElements";
import { settledTrees } from "./settledTree";
import { linkTarget, safeUrl, type LinkTarget } from "./safeLinks";
import "./markdown.css";

// How an address outside the workspace is followed: on a click, or (chat replies, whose links
// the model wrote) only on Ctrl/Cmd+click.
export type ExternalLinks = "click" | "modifier";
const ExternalLinksContext = createContext<ExternalLinks>("click");

function follow(href: string | undefined, mode: ExternalLinks, openFileLink: (path: string) => void) {
  const target = linkTarget(href);
  const failed = (e: unknown) => console.warn(mode === "modifier" ? "[chat] failed to open link:" : "[markdown] opening a link failed:", e);
  try {
    if (target.kind === "external") void openUrl(target.url).catch(failed);
    else if (target.kind === "file") openFileLink(target.path);
  } catch (e) {
    failed(e);
  }
}

function linkTitle(target: LinkTarget, href: string | undefined, mode: ExternalLinks): string | undefined {
  if (target.kind === "none") return undefined;
  if (mode === "click") return href;
  return target.kind === "file" ? `Open ${target.path}` : `${href} (Ctrl+click to open)`;
}

// A link is a focusable span-like anchor without an href: the browser has nothing to follow,
// whatever button or key is used; only our handler acts.
function SafeLink({ href, children, node: _node, ...rest }: ComponentProps<"a"> & { node?: unknown }) {
  const target = linkTarget(href);
  const mode = useContext(ExternalLinksContext);
  const { openFileLink } = useKitActions();
  // A workspace file opens on a plain click; an outside address may want the modifier.
  const allowed = (e: { ctrlKey: boolean; metaKey: boolean }) => target.kind !== "external" || mode === "click" || e.ctrlKey || e.metaKey;
  const onClick = (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    if (e.button === 0 && allowed(e)) follow(href, mode, openFileLink);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    if (allowed(e)) follow(href, mode, openFileLink);
  };
  return (
    <a
      className="tv-md-link"
      role="link"
      tabIndex={0}
      title={rest.title ?? linkTitle(target, href, mode)}
      data-target={target.kind}
      onClick={onClick}
      onAuxClick={(e) => e.preventDefault()}
      onKeyDown={onKey}
    >
      {children}
    </a>
  );
}

// Images from untrusted text are not fetched: their alt text stands in, as a link when the
// address may be followed.
function SafeImage({ src, alt }: ComponentProps<"img"> & { node?: unknown }) {
  const label = `[image${alt ? `: ${alt}` : ""}]`;
  return typeof src === "string" && linkTarget(src).kind === "external" ? (
    <SafeLink href={src}>{label}</SafeLink>
  ) : (
    <span className="tv-md-image">{label}</span>
  );
}

const components = { code: CodeElement, pre: PreElement, table: MarkdownTable, a: SafeLink, img: SafeImage };
const remarkPlugins = [remarkGfm, htmlAsText];
const rehypePlugins: never[] = [];
// A finished text is drawn from its kept element tree, in the box the streaming renderer draws
// a finished text in, with the elements it would draw.
export const settledMarkdown = settledTrees({ components: { ...defaultComponents, ...plainElements, ...components }, remarkPlugins, urlTransform: safeUrl });
// What the streaming renderer is given; the settled trees are checked against it.
export const rendererOptions = { components, remarkPlugins, rehypePlugins, urlTransform: safeUrl };
const SETTLED_BOX = "space-y-4 whitespace-normal [&>*:first-child]:mt-0 [&>*:last-child]:mb-0";

export interface SafeMarkdownProps {
  text: string;
  // The reply is still arriving: unfinished Markdown is repaired and the last block may stream.
  streaming?: boolean;
  // Whether the reply's Markdown is given to its code blocks (chat replies); files give none.
  withContext?: boolean;
  className?: string;
  // How outside addresses are followed (default: on a click).
  externalLinks?: ExternalLinks;
  children?: ReactNode;
}

// One run of the renderer over one text, with the state its code blocks read.
const MarkdownBody = memo(function MarkdownBody({ text, streaming, withContext }: { text: string; streaming: boolean; withContext: boolean }) {
  const [blocks] = useState(createCodeBlockState);
  // Blocks rendering in this pass read the new value; memoised blocks hear of it once committed.
  blocks.set({ streaming, markdown: withContext ? text : null });
  useLayoutEffect(() => blocks.publish(), [blocks, streaming, withContext, text]);
  return (
    <CodeBlockContext.Provider value={blocks}>
      {streaming ? (
        <Streamdown
          mode="streaming"
          parseIncompleteMarkdown
          isAnimating
          controls={false}
          components={components}
          remarkPlugins={remarkPlugins}
          rehypePlugins={rehypePlugins}
          urlTransform={safeUrl}
          skipHtml={false}
        >
          {text}
        </Streamdown>
      ) : (
        <div className={SETTLED_BOX}>{settledMarkdown.tree(text)}</div>
      )}
    </CodeBlockContext.Provider>
  );
});

// A chunk and where it starts in the text: its key, which a settled chunk keeps while the
// reply grows.
interface Placed extends Chunk {
  at: number;
}

// Runs of chunks: a chunk that continues a paragraph line joins the run before it.
function runsOf(chunks: readonly Chunk[]): Placed[][] {
  const runs: Placed[][] = [];
  let at = 0;
  for (const chunk of chunks) {
    const placed = { ...chunk, at };
    if (chunk.inline && runs.length) runs[runs.length - 1].push(placed);
    else runs.push([placed]);
    at += chunk.text.length;
  }
  return runs;
}

// True while a list flies past its rows (each is likely gone by the next frame): a finished
// text whose Markdown is not parsed yet is drawn as plain text, and drawn fully once the list
// holds still. A text drawn fully once stays so.
export const SkimContext = createContext(false);

// Whether a finished text can be drawn without parsing anything.
function parsedAlready(text: string, withContext: boolean): boolean {
  if (!withContext || hasDefinitions(text)) return settledMarkdown.has(text);
  return settledChunks(text).every((chunk) => settledMarkdown.has(chunk));
}

// How long one render may spend parsing chunks not parsed before: the rest are drawn as plain
// text and parsed in the next frames, so a long text never holds the page for long.
const PARSE_BUDGET_MS = 12;
// The plain rest of a text past its bounds is drawn in pieces of this many characters, a few
// more each frame.
const PLAIN_PIECE = 32_768;

function clock(): number {
  return typeof performance === "undefined" ? Date.now() : performance.now();
}

// Parses (and keeps) chunks until the budget is spent, at least one per call, and adds them to
// `ready`; true when every chunk is ready.
function parseWithin(chunks: readonly string[], ready: Set<string>, budgetMs: number): boolean {
  const started = clock();
  for (const chunk of chunks) {
    if (ready.has(chunk)) continue;
    if (!settledMarkdown.has(chunk)) {
      if (clock() - started >= budgetMs) return false;
      settledMarkdown.tree(chunk);
    }
    ready.add(chunk);
  }
  return true;
}

// The part of a text past the renderer's bounds: a note, then the text itself, drawn in pieces.
function PlainRest({ bounded }: { bounded: BoundedText }) {
  const [pieces, setPieces] = useState(1);
  const total = Math.ceil(bounded.rest.length / PLAIN_PIECE);
  useEffect(() => {
    if (pieces >= total) return;
    const frame = requestAnimationFrame(() => setPieces((n) => n + 4));
    return () => cancelAnimationFrame(frame);
  }, [pieces, total]);
  if (!bounded.reason) return null;
  return (
    <>
      <div className="tv-md-limit" role="note" data-md-limit={bounded.reason}>
        {LIMIT_NOTES[bounded.reason]}
      </div>
      <div className="tv-md-plain" data-md-plain>
        {Array.from({ length: Math.min(pieces, total) }, (_, i) => (
          <span key={i}>{bounded.rest.slice(i * PLAIN_PIECE, (i + 1) * PLAIN_PIECE)}</span>
        ))}
      </div>
    </>
  );
}

// A reply is drawn in settled chunks (each drawn once) and its streaming tail; a file, or a
// reply with link or footnote definitions (which reach across the whole text), is drawn whole.
// The pieces of one paragraph line run on inline in one paragraph box. Past its bounds (see
// limits) a text is drawn as plain text.
export function SafeMarkdown({ text: whole, streaming = false, withContext = true, className, externalLinks = "click" }: SafeMarkdownProps) {
  const bounded = useMemo(() => boundMarkdown(whole), [whole]);
  const text = bounded.markdown;
  // The chunks of the last streamed text: the next text is read again from its tail only.
  const streamed = useRef<Chunk[] | undefined>(undefined);
  const skim = useContext(SkimContext);
  const drawn = useRef(false);
  // Settled chunks this text has parsed (drawn as Markdown from then on), and whether some
  // are still waiting for a later frame.
  const ready = useRef(new Set<string>());
  const pending = useRef(false);
  const [, setFrame] = useState(0);
  useEffect(() => {
    if (!pending.current) return;
    const frame = requestAnimationFrame(() => setFrame((n) => n + 1));
    return () => cancelAnimationFrame(frame);
  });
  const boxClass = className ? `tv-md ${className}` : "tv-md";
  pending.current = false;
  if (!drawn.current && skim && !streaming && !parsedAlready(text, withContext))
    return (
      <div className={boxClass} data-slot="markdown" data-skimmed>
        <div className="tv-md-skim">{whole}</div>
      </div>
    );
  drawn.current = true;
  let chunks: Chunk[];
  if (!withContext || hasDefinitions(text)) chunks = [{ text, inline: false }];
  else if (streaming) chunks = streamed.current = streamChunks(text, undefined, streamed.current);
  else chunks = settledChunks(text).map((chunk) => ({ text: chunk, inline: false }));
  if (!streaming) streamed.current = undefined;
  // A settled text is parsed within a budget per frame; chunks not parsed yet show as text.
  if (!streaming) {
    if (ready.current.size > chunks.length * 2) ready.current = new Set();
    pending.current = !parseWithin(
      chunks.map((c) => c.text),
      ready.current,
      PARSE_BUDGET_MS,
    );
  }
  const last = chunks.length - 1;
  let index = 0;
  const body = (chunk: Placed) => {
    const isStreaming = index++ === last && streaming;
    if (!streaming && !ready.current.has(chunk.text))
      return (
        <div key={chunk.at} className="tv-md-skim" data-md-pending>
          {chunk.text}
        </div>
      );
    return <MarkdownBody key={chunk.at} text={chunk.text} streaming={isStreaming} withContext={withContext} />;
  };
  return (
    <ExternalLinksContext.Provider value={externalLinks}>
      <div className={boxClass} data-slot="markdown">
        {runsOf(chunks).map((run) =>
          run.length === 1 ? (
            body(run[0])
          ) : (
            <div key={`run-${run[0].at}`} className="tv-md-run" data-md-run>
              {run.map(body)}
            </div>
          ),
        )}
        <PlainRest bounded={bounded} />
      </div>
    </ExternalLinksContext.Provider>
  );
}
