// A chat's title that types itself in once when the chat is first named: from a
// placeholder to a real title, or when the naming time changes. Reduced motion shows it at once.
import { useEffect, useRef, useState } from "react";

export const TYPE_MS = 32;
const PLACEHOLDERS = new Set(["Ask Torvanel", "New Project", "New Session", "New chat"]);
const isPlaceholder = (t: string) => PLACEHOLDERS.has(t.trim());

export function typesIn(before: { text: string; key?: number }, after: { text: string; key?: number }, reducedMotion: boolean): boolean {
  if (reducedMotion || isPlaceholder(after.text) || !after.text) return false;
  if (after.key !== undefined && after.key !== before.key) return true;
  return isPlaceholder(before.text) && before.text !== after.text;
}

// The system's wish, or the app's own "reduce motion" setting (a class on the root element).
const prefersReducedMotion = () =>
  (typeof document !== "undefined" && document.documentElement.classList.contains("tv-reduce-motion")) ||
  (typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches);

export function TypewriterTitle({ text, streamKey }: { text: string; streamKey?: number }) {
  const last = useRef({ text, key: streamKey });
  const [shown, setShown] = useState(text.length);
  useEffect(() => {
    const before = last.current;
    last.current = { text, key: streamKey };
    // The motion query only when a title would type in: a long list mounts without asking it
    // once per row.
    if (!typesIn(before, { text, key: streamKey }, false) || prefersReducedMotion()) {
      setShown(text.length);
      return;
    }
    setShown(0);
    let n = 0;
    const timer = setInterval(() => {
      n += 1;
      setShown(n);
      if (n >= text.length) clearInterval(timer);
    }, TYPE_MS);
    return () => clearInterval(timer);
  }, [text, streamKey]);
  const typing = shown < text.length;
  return (
    <span className="tv-typewriter" data-typing={typing || undefined}>
      {text.slice(0, shown)}
      {typing && <span className="tv-typewriter-caret" aria-hidden />}
    </span>
  );
}
