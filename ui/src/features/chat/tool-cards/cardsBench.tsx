// In-page measurements of a chat of 300 tool cards with mixed outputs (2 MB of coloured
// stdout among them), all opened, against a peer in the same page: the same outputs as plain
// preformatted text. Also how long expanding the 2 MB output takes to paint. Loaded by the
// views' test handle for bench/chat_cards_bench.mjs.
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";

import { ToolCard, type ToolPart } from "./ToolCard";
import { commandOutput } from "./rules";

const frame = () => new Promise<number>((r) => requestAnimationFrame(r));
const BIG_LINE = "\x1b[33mwarning\x1b[0m: \x1b[1mstep\x1b[0m compiled with a long line of build output text here ";

export function benchParts(n: number): ToolPart[] {
  const parts: ToolPart[] = [];
  for (let i = 0; i < n; i++) {
    const id = `c${i}`;
    if (i === 150) {
      const stdout = Array.from({ length: Math.ceil((2 * 1024 * 1024) / BIG_LINE.length) }, (_, k) => `${BIG_LINE}${k}`).join("\n");
      parts.push({
        type: "tool-run_command",
        toolCallId: id,
        state: "output-available",
        input: { command: "make all" },
        output: { stdout, stderr: "", exit_code: 0 },
      });
    } else if (i % 3 === 0)
      parts.push({
        type: "tool-run_command",
        toolCallId: id,
        state: "output-available",
        input: { command: `npm test -- ${i}` },
        output: { stdout: Array.from({ length: 8 }, (_, k) => `\x1b[32m✓\x1b[0m test ${i}.${k}`).join("\n"), stderr: "", exit_code: 0 },
      });
    else if (i % 3 === 1)
      parts.push({
        type: "tool-read_file",
        toolCallId: id,
        state: "output-available",
        input: { path: `src/m${i}.ts` },
        output: { path: `src/m${i}.ts`, content: Array.from({ length: 30 }, (_, k) => `export const v${k} = ${k};`).join("\n") },
      });
    else
      parts.push({
        type: "tool-grep",
        toolCallId: id,
        state: "output-available",
        input: { pattern: "retry" },
        output: Array.from({ length: 5 }, (_, k) => `src/f${k}.ts:${k}: retry()`).join("\n"),
      });
  }
  return parts;
}

const outputText = (p: ToolPart) => {
  const o = p.output as Record<string, unknown> | string;
  if (typeof o === "string") return o;
  if (p.type === "tool-run_command") return commandOutput(o).stdout;
  return String((o as Record<string, unknown>).content ?? "");
};

let root: Root | null = null;
let host: HTMLElement | null = null;

export async function openCards(kind: "ours" | "peer", n = 300): Promise<{ renderMs: number; elements: number }> {
  closeCards();
  const parts = benchParts(n);
  host = document.createElement("div");
  Object.assign(host.style, { position: "fixed", left: "0", top: "0", width: "900px", height: "600px", overflow: "auto", zIndex: "40", background: "#060613" });
  host.setAttribute("data-cards-bench", kind);
  document.body.appendChild(host);
  root = createRoot(host);
  await frame();
  const t0 = performance.now();
  flushSync(() =>
    root!.render(
      kind === "ours" ? (
        <div>
          {parts.map((p) => (
            <ToolCard key={String(p.toolCallId)} part={p} defaultOpen />
          ))}
        </div>
      ) : (
        <div>
          {parts.map((p) => (
            <pre key={String(p.toolCallId)} style={{ margin: 4 }}>
              {outputText(p)}
            </pre>
          ))}
        </div>
      ),
    ),
  );
  await frame();
  await frame();
  return { renderMs: Math.round(performance.now() - t0), elements: host.querySelectorAll("*").length };
}

// Expands the cut 2 MB output: the time until the second painted frame after it, the part of
// that spent in React and layout, and two frames of the unchanged page for comparison.
export async function expandBig(): Promise<{ expandMs: number; renderMs: number; layoutMs: number; idleFramesMs: number; linesMounted: number }> {
  const card = host?.querySelector('[data-tool-card="run_command"] [data-lines]:not([data-lines="8"])')?.closest("[data-tool-card]");
  const button = card?.querySelector(".tv-collapsible > button") as HTMLButtonElement | null;
  if (!button) throw new Error("no big output");
  // Two frames of the page as it stands: what the display itself costs, without the expand.
  const i0 = performance.now();
  await frame();
  await frame();
  const idleFramesMs = Math.round(performance.now() - i0);
  const t0 = performance.now();
  flushSync(() => button.click());
  const renderMs = Math.round(performance.now() - t0);
  // Reading a size lays the page out: React's work plus the layout, before any paint.
  void host!.scrollHeight;
  const layoutMs = Math.round(performance.now() - t0);
  await frame();
  await frame();
  return { expandMs: Math.round(performance.now() - t0), renderMs, layoutMs, idleFramesMs, linesMounted: card!.querySelectorAll(".tv-ansi-line").length };
}

export function closeCards(): void {
  root?.unmount();
  host?.remove();
  root = null;
  host = null;
}
