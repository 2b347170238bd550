// The reasoning-effort slider: a track of levels with a thumb that follows a damped spring,
// driven by pointer and keys; the last level glows.
import { useEffect, useRef, useState, type ReactNode } from "react";

import { levelForKey, levelLabel, levelPosition, nearestLevel, RECOMMENDED_LEVEL, SLIDER_LEVELS, sliderTexts, type EffortLevel } from "./rules";

export interface EffortSliderProps {
  value?: EffortLevel;
  defaultValue?: EffortLevel;
  onValueChange?(level: EffortLevel): void;
  onValueInput?(level: EffortLevel): void;
  onCommit?(level: EffortLevel): void;
  recommended?: EffortLevel;
  lang?: string;
  disabled?: boolean;
  embedded?: boolean;
  header?: ReactNode;
}

const reducedMotion = () => typeof window !== "undefined" && !!window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;

export function EffortSlider(props: EffortSliderProps) {
  const { lang, disabled = false, embedded = false, recommended = RECOMMENDED_LEVEL } = props;
  const t = sliderTexts(lang);
  const levels = SLIDER_LEVELS;
  const count = levels.length;
  const [own, setOwn] = useState<EffortLevel>(props.defaultValue ?? "ultracode");
  const value = props.value ?? own;
  const index = Math.max(0, levels.indexOf(value));
  const track = useRef<HTMLDivElement | null>(null);
  const [width, setWidth] = useState(240);
  const [x, setX] = useState<number | null>(null);
  const target = useRef(0);
  const dragging = useRef(false);
  const [about, setAbout] = useState(false);

  useEffect(() => {
    const el = track.current;
    if (!el) return;
    const measure = () => setWidth(el.clientWidth || 240);
    measure();
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);

  // The thumb glides to its target; with reduced motion it jumps.
  useEffect(() => {
    if (!dragging.current) target.current = levelPosition(index, count, width);
    if (reducedMotion()) return setX(target.current);
    let frame = 0;
    let velocity = 0;
    const step = () => {
      setX((current) => {
        const at = current ?? target.current;
        velocity = (velocity + (target.current - at) * 0.2) * 0.62;
        const next = at + velocity;
        if (Math.abs(target.current - next) < 0.3 && Math.abs(velocity) < 0.3) return target.current;
        frame = requestAnimationFrame(step);
        return next;
      });
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [index, count, width]);

  const set = (i: number, commit: boolean) => {
    const level = levels[i];
    setOwn(level);
    props.onValueChange?.(level);
    if (commit) props.onCommit?.(level);
  };
  const pointAt = (clientX: number) => {
    const rect = track.current?.getBoundingClientRect();
    return rect ? Math.max(8, Math.min(width - 8, clientX - rect.left)) : 8;
  };

  const isDefault = value === "default";
  const glowing = value === "ultracode";
  return (
    <div className={`tv-effort${embedded ? " embedded" : ""}${disabled ? " disabled" : ""}`} data-effort-slider>
      {props.header}
      {!embedded && (
        <div className="tv-effort-head">
          <span>{t.effort}</span>
          <span className={isDefault ? "dim" : ""}>{isDefault ? t.default : levelLabel(value, lang)}</span>
          <button type="button" aria-pressed={isDefault} onClick={() => set(0, true)}>
            {t.default}
          </button>
          <button type="button" onClick={() => setAbout((a) => !a)}>
            {t.about}
          </button>
        </div>
      )}
      {!embedded && about && <p className="tv-effort-note">{t.note}</p>}
      <div
        ref={track}
        className="tv-effort-track"
        role="slider"
        tabIndex={disabled ? -1 : 0}
        aria-label={t.effort}
        aria-valuemin={0}
        aria-valuemax={count - 1}
        aria-valuenow={index}
        aria-valuetext={levelLabel(value, lang)}
        aria-disabled={disabled || undefined}
        onKeyDown={(e) => {
          if (disabled) return;
          const next = levelForKey(e.key, index, count);
          if (next === null) return;
          e.preventDefault();
          e.stopPropagation();
          set(next, true);
        }}
        onPointerDown={(e) => {
          if (disabled || e.button !== 0) return;
          e.currentTarget.focus();
          e.currentTarget.setPointerCapture?.(e.pointerId);
          dragging.current = true;
          target.current = pointAt(e.clientX);
          props.onValueInput?.(levels[nearestLevel(target.current, count, width)]);
        }}
        onPointerMove={(e) => {
          if (!dragging.current) return;
          target.current = pointAt(e.clientX);
          setX((v) => v ?? target.current);
          props.onValueInput?.(levels[nearestLevel(target.current, count, width)]);
        }}
        onPointerUp={(e) => {
          if (!dragging.current) return;
          dragging.current = false;
          const i = nearestLevel(pointAt(e.clientX), count, width);
          target.current = levelPosition(i, count, width);
          set(i, true);
        }}
      >
        {levels.map((l, i) => (
          <span key={l} className={`tv-effort-tick${l === recommended ? " recommended" : ""}`} style={{ left: levelPosition(i, count, width) }} />
        ))}
        {isDefault && !embedded && <span className="tv-effort-default">{t.modelDefault}</span>}
        <span
          className={`tv-effort-thumb${glowing ? " glow" : ""}`}
          data-effort-level={value}
          style={{ left: (x ?? levelPosition(index, count, width)) - 8 }}
        />
        {glowing && !reducedMotion() && <span className="tv-effort-burst" aria-hidden />}
      </div>
      <div className="tv-effort-ends">
        <span>{t.faster}</span>
        {!embedded && <span style={{ left: levelPosition(levels.indexOf(recommended), count, width) }}>{t.recommended}</span>}
        <span>{t.smarter}</span>
      </div>
    </div>
  );
}
