// Tool output with terminal colours, drawn through a virtualiser: only the lines in view are
// mounted, so a very large output opens at once. Each token is a text span; no markup is
// ever built from the output.
import { useVirtualizer } from "@tanstack/react-virtual";
import { memo, useMemo, useRef, type CSSProperties } from "react";

import { AnsiLines, type AnsiToken } from "./ansi";

export const LINE_HEIGHT = 18;

function tokenStyle(t: AnsiToken): CSSProperties | undefined {
  if (!t.color && !t.background && !t.bold && !t.dim && !t.italic && !t.underline && !t.strike) return undefined;
  return {
    color: t.color,
    background: t.background,
    fontWeight: t.bold ? 700 : undefined,
    opacity: t.dim ? 0.65 : undefined,
    fontStyle: t.italic ? "italic" : undefined,
    textDecoration: [t.underline && "underline", t.strike && "line-through"].filter(Boolean).join(" ") || undefined,
  };
}

const Line = memo(function Line({ tokens }: { tokens: AnsiToken[] }) {
  return (
    <>
      {tokens.map((t, i) => (
        <span key={i} style={tokenStyle(t)}>
          {t.text}
        </span>
      ))}
    </>
  );
});

// `maxHeight` bounds the scroll box (the cut view passes 10 rem).
export function AnsiOutput({ text, maxHeight = "min(60vh, 480px)" }: { text: string; maxHeight?: string }) {
  const lines = useMemo(() => new AnsiLines(text), [text]);
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const virtualizer = useVirtualizer({
    count: lines.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => LINE_HEIGHT,
    overscan: 20,
  });
  return (
    <div className="tv-ansi" ref={scrollRef} style={{ maxHeight, height: lines.length * LINE_HEIGHT + 12 }} data-ansi-output data-lines={lines.length}>
      <div style={{ height: virtualizer.getTotalSize(), position: "relative", minWidth: "100%" }}>
        {virtualizer.getVirtualItems().map((v) => (
          <div
            key={v.key}
            className="tv-ansi-line"
            style={{ position: "absolute", top: 0, left: 0, height: LINE_HEIGHT, transform: `translateY(${v.start}px)` }}
          >
            <Line tokens={lines.tokens(v.index)} />
          </div>
        ))}
      </div>
    </div>
  );
}
