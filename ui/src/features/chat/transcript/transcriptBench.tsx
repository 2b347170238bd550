// In-page measurements of the chat column over a 10,000-message chat, each against a peer in
// the same page and run: the same messages as plain text rows in the same virtualiser. Also
// the reference it saves (every message rendered, no virtualiser), typing while a reply
// streams, and the `@` ranking per keystroke. Loaded by the views' test handle for
// bench/chat_transcript_bench.mjs.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";

import { getOrCreateChat } from "../engine/runtime";
import type { PageMessage } from "../engine/store/types";
import { native } from "../../../platform/native/native";
import { rankMentions } from "../composer/rules";
import { SafeMarkdown } from "../../../kit/markdown/SafeMarkdown";
import { ChatColumn } from "./ChatColumn";
import { textOfMessage } from "./rules";

const p95 = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))] ?? 0;
// The next painted frame, or after a second without one (a stalled page still answers).
const frame = () => new Promise<number>((r) => (requestAnimationFrame(r), setTimeout(() => r(performance.now()), 1000)));

export function benchMessages(n: number, tag = "b"): PageMessage[] {
  const out: PageMessage[] = [];
  for (let i = 0; i < n; i++) {
    if (i % 2 === 0)
      out.push({ id: `${tag}${i}`, role: "user", parts: [{ type: "text", text: `Question ${i}: how does module ${i % 97} handle retries?` }] } as PageMessage);
    else if (i % 6 === 1)
      out.push({
        id: `${tag}${i}`,
        role: "assistant",
        parts: [
          { type: "text", text: "Looking at the code." },
          { type: "tool-read_file", toolCallId: `c${i}a`, state: "output-available", input: { path: `src/m${i}.ts` }, output: "ok" },
          { type: "tool-grep", toolCallId: `c${i}b`, state: "output-available", input: { pattern: "retry" }, output: "3 hits" },
          { type: "text", text: `It retries three times.\n\n${"The details follow in a longer paragraph. ".repeat(6)}` },
        ],
      } as PageMessage);
    else
      out.push({
        id: `${tag}${i}`,
        role: "assistant",
        parts: [
          {
            type: "text",
            text: `## Answer ${i}\n\nSome **bold** text and \`code\`.\n\n\`\`\`ts\nconst retries = ${i % 5};\nexport function go() { return retries; }\n\`\`\`\n\n| a | b |\n|---|---|\n| ${i} | ${i + 1} |\n`,
          },
        ],
      } as PageMessage);
  }
  return out;
}

// The peer: plain text rows in the same virtualiser, set up as the column's (the bar in the
// leading padding, anchored to the end), with the same window and paging.
function PlainList({ messages }: { messages: PageMessage[] }) {
  const [start, setStart] = useState(Math.max(0, messages.length - 50));
  const ref = useRef<HTMLDivElement | null>(null);
  const shown = messages.slice(start);
  const bar = start > 0 ? 44 : 0;
  const v = useVirtualizer({
    count: shown.length,
    getScrollElement: () => ref.current,
    estimateSize: () => 60,
    overscan: 4,
    paddingStart: bar,
    anchorTo: "end",
    getItemKey: (i) => shown[i].id,
  });
  // The column opens at its end, as the chat does.
  const opened = useRef(false);
  useLayoutEffect(() => {
    if (opened.current || shown.length === 0) return;
    opened.current = true;
    v.scrollToIndex(shown.length - 1, { align: "end" });
  });
  return (
    <div ref={ref} data-transcript style={{ height: "100%", overflowY: "auto", overflowAnchor: "none" }}>
      <div style={{ height: v.getTotalSize(), position: "relative" }}>
        {bar > 0 && (
          <div className="tv-older" style={{ position: "absolute", top: 0, height: bar }}>
            <button onClick={() => setStart((s) => Math.max(0, s - 50))}>Load earlier messages</button>
          </div>
        )}
        {v.getVirtualItems().map((item) => (
          <div
            key={item.key}
            data-index={item.index}
            ref={v.measureElement}
            style={{ position: "absolute", top: 0, left: 0, width: "100%", transform: `translateY(${item.start}px)` }}
            id={`msg-${shown[item.index].id}`}
          >
            <div style={{ whiteSpace: "pre-wrap", padding: "6px 12px" }}>{textOfMessage(shown[item.index])}</div>
          </div>
        ))}
      </div>
    </div>
  );
}

function Reference({ messages }: { messages: PageMessage[] }) {
  return (
    <div style={{ height: "100%", overflowY: "auto" }}>
      {messages.map((m) => (
        <div key={m.id} id={`msg-${m.id}`}>
          {m.role === "user" ? textOfMessage(m) : <SafeMarkdown text={textOfMessage(m)} />}
        </div>
      ))}
    </div>
  );
}

export type TranscriptKind = "ours" | "peer" | "reference";
let held: { root: Root; host: HTMLElement; id: string; kind: TranscriptKind } | null = null;

function freshHost(): HTMLElement {
  const host = document.createElement("div");
  Object.assign(host.style, { position: "fixed", left: "0", top: "0", width: "900px", height: "700px", zIndex: "50", background: "#060613" });
  document.body.appendChild(host);
  return host;
}

export function closeTranscript(): void {
  held?.root.unmount();
  held?.host.remove();
  held = null;
}

// Opens the chat (stored through session_save_messages first) and answers the time until its
// last message is painted.
export async function openTranscript(kind: TranscriptKind, n = 10_000): Promise<{ paintMs: number; mounted: number }> {
  closeTranscript();
  const messages = benchMessages(n, `${kind}-${Date.now().toString(36)}-`);
  // A chat of its own that is never the active one: the window's own column would otherwise
  // show the same messages (and the last message would be found there, not in the bench's).
  const id = `bench-${kind}-${Date.now().toString(36)}`;
  await native.sessionSaveMessages(id, messages as never);
  const loaded = await native.sessionLoadMessages(id).catch(() => null);
  // A store that did not answer the list back leaves the generated one (both kinds alike).
  const stored = Array.isArray(loaded) && loaded.length === messages.length ? (loaded as PageMessage[]) : messages;
  const host = freshHost();
  const root = createRoot(host);
  held = { root, host, id, kind };
  const t0 = performance.now();
  if (kind === "ours") {
    getOrCreateChat(id).messages = stored;
    root.render(<ChatColumn sessionId={id} />);
  } else root.render(kind === "peer" ? <PlainList messages={stored} /> : <Reference messages={stored} />);
  const last = `msg-${stored[stored.length - 1].id}`;
  for (let i = 0; i < 600 && !host.querySelector(`[id="${last}"]`); i++) await frame();
  await frame();
  return { paintMs: performance.now() - t0, mounted: host.querySelectorAll('[id^="msg-"]').length };
}

// Paging back ("Load earlier messages" until the top, 200 pages for 10,000 messages) and
// scrolling to the bottom again, in steps a caller can spread over several calls: every frame
// between the first step and the figures is recorded (intervals, the most `msg-` rows mounted).
let recording: { intervals: number[]; maxMounted: number; pagesDone: number; stop: boolean } | null = null;

function record(host: HTMLElement) {
  const rec = { intervals: [] as number[], maxMounted: 0, pagesDone: 0, stop: false };
  let last = performance.now();
  const loop = (t: number) => {
    if (rec.stop) return;
    rec.intervals.push(t - last);
    last = t;
    rec.maxMounted = Math.max(rec.maxMounted, host.querySelectorAll('[id^="msg-"]').length);
    requestAnimationFrame(loop);
  };
  requestAnimationFrame((t) => ((last = t), requestAnimationFrame(loop)));
  return rec;
}

const scroller = () => held!.host.querySelector("[data-transcript]") as HTMLElement;

// Up to `pages` clicks of "Load earlier messages" from the top; `more` while the bar is there.
export async function pageTranscript(pages = 20): Promise<{ pagesDone: number; more: boolean }> {
  if (!held) throw new Error("no transcript open");
  recording ??= record(held.host);
  const bar = () => held!.host.querySelector(".tv-older button") as HTMLButtonElement | null;
  for (let k = 0; k < pages; k++) {
    scroller().scrollTop = 0;
    await frame();
    const button = bar();
    if (!button) break;
    const first = () => held!.host.querySelector('[id^="msg-"]')?.id;
    const before = first();
    button.click();
    recording.pagesDone++;
    // The page is in once rows above the old first one are mounted.
    for (let f = 0; f < 30 && first() === before; f++) await frame();
    await frame();
  }
  return { pagesDone: recording.pagesDone, more: !!bar() };
}

// Down by 2,000 px a frame for at most `steps` frames or `budgetMs`; `atBottom` once there.
export async function scrollTranscriptDown(steps = 300, budgetMs = 20_000): Promise<{ atBottom: boolean; scrollTop: number; scrollHeight: number }> {
  if (!held) throw new Error("no transcript open");
  recording ??= record(held.host);
  const el = scroller();
  const bottom = () => el.scrollTop + el.clientHeight >= el.scrollHeight - 2;
  const started = performance.now();
  for (let i = 0; i < steps && !bottom() && performance.now() - started < budgetMs; i++) {
    el.scrollTop += 2000;
    await frame();
  }
  return { atBottom: bottom(), scrollTop: Math.round(el.scrollTop), scrollHeight: el.scrollHeight };
}

export function pagingFigures(): { frameP95: number; longestFrame: number; maxMounted: number; pagesDone: number } {
  const rec = recording;
  recording = null;
  if (!rec) throw new Error("nothing recorded");
  rec.stop = true;
  return { frameP95: p95(rec.intervals), longestFrame: Math.max(...rec.intervals), maxMounted: rec.maxMounted, pagesDone: rec.pagesDone };
}

// A reply streaming at `rate` characters a second at the bottom of the open chat (ours) while
// keys are typed, in turns, into the composer and into a plain text box of the same page (the
// peer): the time from each key to the next painted frame, and how far the shown reply fell
// behind the stream at the end.
export async function typeWhileStreaming(seconds = 5, rate = 2000): Promise<{ keyP95: number; plainKeyP95: number; ratio: number; backlogChars: number }> {
  if (!held || held.kind !== "ours") throw new Error("open ours first");
  const chat = getOrCreateChat(held.id);
  const box = held.host.querySelector("[data-composer-input]") as HTMLTextAreaElement;
  const plain = document.createElement("textarea");
  Object.assign(plain.style, { position: "fixed", right: "0", bottom: "0", width: "200px", height: "40px", zIndex: "60" });
  document.body.appendChild(plain);
  const base = chat.messages;
  const reply = { id: "bench-stream", role: "assistant", parts: [{ type: "text", text: "" }] } as unknown as PageMessage;
  const full = "Streaming words of a long reply, with `code` and **bold** now and then. ".repeat(Math.ceil((seconds * rate) / 70) + 10);
  const started = performance.now();
  let sent = 0;
  const timer = setInterval(() => {
    sent = Math.min(full.length, Math.round(((performance.now() - started) / 1000) * rate));
    chat.messages = [...base, { ...reply, parts: [{ type: "text", text: full.slice(0, sent) }] } as PageMessage];
  }, 16);
  const keys: number[] = [];
  const plainKeys: number[] = [];
  const type = async (target: HTMLTextAreaElement, into: number[]) => {
    target.focus();
    const t = performance.now();
    flushSync(() => {
      target.setRangeText("x", target.value.length, target.value.length, "end");
      target.dispatchEvent(new InputEvent("input", { bubbles: true, data: "x", inputType: "insertText" }));
    });
    await frame();
    into.push(performance.now() - t);
    await new Promise((r) => setTimeout(r, 60));
  };
  try {
    while (performance.now() - started < seconds * 1000) {
      await type(box, keys);
      await type(plain, plainKeys);
    }
  } finally {
    clearInterval(timer);
    plain.remove();
  }
  await frame();
  const shownText = document.getElementById("msg-bench-stream")?.innerText.length ?? 0;
  const keyP95 = p95(keys);
  const plainKeyP95 = p95(plainKeys);
  return { keyP95, plainKeyP95, ratio: keyP95 / Math.max(1, plainKeyP95), backlogChars: Math.max(0, sent - shownText - 200) };
}

export function benchPaths(n = 10_000): string[] {
  const out: string[] = [];
  for (let i = 0; i < n; i++) out.push(`packages/pkg${i % 50}/src/${["components", "lib", "utils", "store"][i % 4]}/file${i}.ts`);
  return out;
}

// Each keystroke of `query` ranked over the paths: the slowest and the 95th percentile.
export function benchRanking(query = "src/utils/file12", n = 10_000): { worstMs: number; p95Ms: number; keys: number } {
  const paths = benchPaths(n);
  const per: number[] = [];
  for (let k = 1; k <= query.length; k++) {
    const t = performance.now();
    rankMentions(paths, query.slice(0, k));
    per.push(performance.now() - t);
  }
  return { worstMs: Math.max(...per), p95Ms: p95(per), keys: per.length };
}
