// The rail beside an unfolded space's chats: a thin line down to the last row's centre,
// filled down to a diamond at the active chat's centre. Centres are measured on layout and
// whenever the list resizes; the diamond glides between rows (CSS, off under reduced motion).
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";

export function ChatRail({ activeId, children }: { activeId: string | null; children: ReactNode }) {
  const list = useRef<HTMLDivElement>(null);
  const [m, setM] = useState<{ end: number; at: number | null }>({ end: 0, at: null });
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const measure = () => {
      const top = el.getBoundingClientRect().top;
      const rows = Array.from(el.querySelectorAll<HTMLElement>("[data-rail-row]"));
      const centre = (r: HTMLElement) => {
        const b = r.getBoundingClientRect();
        return b.top - top + b.height / 2;
      };
      const active = rows.find((r) => r.dataset.railRow === activeId);
      setM({ end: rows.length ? centre(rows[rows.length - 1]) : 0, at: active ? centre(active) : null });
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [activeId, children]);
  return (
    <div className="tv-rail" ref={list}>
      <span className="tv-rail-line" style={{ height: m.end }} aria-hidden />
      <span className="tv-rail-fill" style={{ height: m.at ?? 0 }} aria-hidden />
      <span className="tv-rail-diamond" data-rail-marker={activeId ?? undefined} style={{ top: m.at ?? 0, opacity: m.at === null ? 0 : 1 }} aria-hidden />
      {children}
    </div>
  );
}
