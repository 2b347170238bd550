// In-page measurements of the shared views against their peers in the same page and run:
// our highlighter against highlight.js, and the safe renderer against plain react-markdown
// with remark-gfm. Loaded only by the views' test handle, for bench/views_bench.mjs.
import type React from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import { highlightTokens } from "../../kit/code/highlight";
import { resolveLanguage } from "../../kit/code/languages";
import { SafeMarkdown } from "../../kit/markdown/SafeMarkdown";
import { replyText } from "../../kit/markdown/sampleReply";

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

export function tsSource(lines: number): string {
  const out: string[] = [];
  for (let i = 0; out.length < lines; i++)
    out.push(
      `export interface Item${i} { id: number; name: string; tags?: string[] }`,
      `export function make${i}(id: number, name = "item-${i}"): Item${i} {`,
      `  // a comment on line ${i}`,
      `  return { id: id * ${i} + 1, name: \`\${name}-\${id}\`, tags: [/* none */] };`,
      `}`,
    );
  return out.slice(0, lines).join("\n");
}

export async function benchHighlight(lines = 2000, runs = 7): Promise<{ ours: number; hljs: number; ratio: number }> {
  const text = tsSource(lines);
  const language = resolveLanguage("ts")!;
  const [{ default: hljs }, { default: typescript }] = await Promise.all([import("highlight.js/lib/core"), import("highlight.js/lib/languages/typescript")]);
  hljs.registerLanguage("typescript", typescript);
  await highlightTokens(text, language); // the chunk is loaded once, outside the timing
  hljs.highlight(text, { language: "typescript" });
  const ours: number[] = [];
  const peer: number[] = [];
  for (let i = 0; i < runs; i++) {
    let t = performance.now();
    await highlightTokens(text, language);
    ours.push(performance.now() - t);
    t = performance.now();
    hljs.highlight(text, { language: "typescript" });
    peer.push(performance.now() - t);
  }
  return { ours: median(ours), hljs: median(peer), ratio: median(ours) / median(peer) };
}

export type ReplyMeasure = "first-ours" | "first-peer" | "stream-ours" | "stream-peer";

// One measure of a reply of `bytes` characters per call, so that each stays within one
// WebDriver script call however slow the peer is: its first render, or the 95th percentile
// of its streamed frames (a frame's worth of characters at a time, 2,000 characters a second
// at 60 frames, over the reply's last part, after the part before it has been drawn once).
export async function benchReply(measure: ReplyMeasure, bytes = 200_000, frames = 24, streamRate = 2000): Promise<number> {
  const { default: ReactMarkdown } = await import("react-markdown");
  const { default: remarkGfm } = await import("remark-gfm");
  const text = replyText(bytes);
  const ours = measure.endsWith("ours");
  const render = (t: string, streaming: boolean): React.JSX.Element =>
    ours ? <SafeMarkdown text={t} streaming={streaming} /> : <ReactMarkdown remarkPlugins={[remarkGfm]}>{t}</ReactMarkdown>;
  const host = document.createElement("div");
  Object.assign(host.style, { position: "fixed", left: "-10000px", top: "0", width: "800px" });
  document.body.appendChild(host);
  const root = createRoot(host);
  const timed = (element: React.JSX.Element) => {
    const t = performance.now();
    flushSync(() => root.render(element));
    return performance.now() - t;
  };
  try {
    if (measure.startsWith("first")) return timed(render(text, false));
    const step = Math.max(1, Math.round(streamRate / 60));
    const start = Math.max(0, text.length - step * frames);
    timed(render(text.slice(0, start), true));
    const per: number[] = [];
    for (let f = 0; f < frames; f++) per.push(timed(render(text.slice(0, start + step * (f + 1)), true)));
    return p95(per);
  } finally {
    root.unmount();
    host.remove();
  }
}
