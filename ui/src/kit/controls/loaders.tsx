// The grid spinner, the AI status orb built from it, and the boot loader.
import { useEffect, useState, type CSSProperties } from "react";

import { useReducedMotion } from "./hooks";
import {
  gradientAt,
  ORB_GLOWS,
  ORB_GRADIENTS,
  ORB_LABELS,
  ORB_SIZES,
  orbGeometry,
  spinnerCells,
  type OrbStatus,
  type SpinPattern,
  type Stop,
} from "./spinnerMath";

export const GRADIENTS: Record<string, Stop[]> = {
  sunrise: [
    { color: "#B6D3EF", at: 0 },
    { color: "#C6CDE0", at: 0.1 },
    { color: "#D5C6D0", at: 0.2 },
    { color: "#E2BFBF", at: 0.3 },
    { color: "#EBB8AC", at: 0.4 },
    { color: "#EDB185", at: 0.505 },
    { color: "#F1A98A", at: 0.6 },
    { color: "#F4A190", at: 0.7 },
    { color: "#F69896", at: 0.8 },
    { color: "#F7909B", at: 0.9 },
    { color: "#F888A0", at: 1 },
  ],
  bubble: [
    { color: "#ff3cac", at: 0 },
    { color: "#784ba0", at: 0.5 },
    { color: "#2b86c5", at: 1 },
  ],
  peach: [
    { color: "#ffecd2", at: 0 },
    { color: "#fcb69f", at: 1 },
  ],
  tonic: [
    { color: "#a1c4fd", at: 0 },
    { color: "#c2e9fb", at: 1 },
  ],
  mint: [
    { color: "#d4fc79", at: 0 },
    { color: "#96e6a1", at: 1 },
  ],
  spring: [
    { color: "#84fab0", at: 0 },
    { color: "#8fd3f4", at: 1 },
  ],
  twilight: [
    { color: "#a18cd1", at: 0 },
    { color: "#fbc2eb", at: 1 },
  ],
  bay: [
    { color: "#4facfe", at: 0 },
    { color: "#00f2fe", at: 1 },
  ],
};

const STYLE_ID = "gradient-spin-styles";

function ensureKeyframes(): void {
  if (typeof document === "undefined" || document.getElementById(STYLE_ID)) return;
  const style = document.createElement("style");
  style.id = STYLE_ID;
  style.textContent = "@keyframes tv-grid-pulse { 0% { opacity: 1; } 45% { opacity: var(--tv-dim); } 92% { opacity: var(--tv-dim); } 100% { opacity: 1; } }";
  document.head.appendChild(style);
}

export interface GridSpinnerProps {
  rows?: number;
  cols?: number;
  cell?: number;
  gap?: number;
  corner?: number;
  periodMs?: number;
  dim?: number;
  pattern?: SpinPattern;
  colorBy?: "row" | "path";
  gradient?: keyof typeof GRADIENTS | Stop[];
  label?: string;
  respectReducedMotion?: boolean;
  opacity?: number;
  style?: CSSProperties;
}

export function GridSpinner({
  rows = 3,
  cols = 3,
  cell = 4,
  gap = 2,
  corner = 1,
  periodMs = 750,
  dim = 0.1,
  pattern = "arrow-up",
  colorBy = "row",
  gradient = "sunrise",
  label = "Loading",
  respectReducedMotion = true,
  opacity = 1,
  style,
}: GridSpinnerProps) {
  const reduced = useReducedMotion() && respectReducedMotion;
  useEffect(ensureKeyframes, []);
  const stops = typeof gradient === "string" ? (GRADIENTS[gradient] ?? []) : gradient;
  return (
    <span
      role="status"
      aria-label={label}
      data-slot="grid-spinner"
      style={{ display: "inline-grid", gridTemplateColumns: `repeat(${cols}, ${cell}px)`, gap, opacity, ...style }}
    >
      {spinnerCells(pattern, rows, cols, colorBy).map((c) => (
        <span
          key={`${c.row}-${c.col}`}
          data-phase={c.phase}
          style={{
            width: cell,
            height: cell,
            borderRadius: corner,
            background: gradientAt(stops, c.position) ?? "currentColor",
            ...(reduced
              ? { opacity: 0.6 }
              : ({ "--tv-dim": dim, animation: `tv-grid-pulse ${periodMs}ms linear ${(c.phase - 1) * periodMs}ms infinite` } as CSSProperties)),
          }}
        />
      ))}
    </span>
  );
}

export function StatusOrb({
  size = "sm",
  status = "idle",
  generating = false,
  glow = true,
}: {
  size?: keyof typeof ORB_SIZES | number;
  status?: OrbStatus;
  generating?: boolean;
  glow?: boolean;
}) {
  const px = typeof size === "number" ? size : ORB_SIZES[size];
  const s: OrbStatus = generating ? "streaming" : status;
  const g = orbGeometry(px);
  const streaming = s === "streaming";
  return (
    <span
      data-slot="status-orb"
      data-status={s}
      style={{
        display: "inline-flex",
        width: px,
        height: px,
        alignItems: "center",
        justifyContent: "center",
        filter: glow ? `drop-shadow(0 0 ${Math.max(4, Math.round(px / 5))}px ${ORB_GLOWS[s]})` : undefined,
      }}
    >
      <GridSpinner
        rows={g.cells}
        cols={g.cells}
        cell={g.cell}
        gap={g.gap}
        corner={g.corner}
        pattern="ripple"
        colorBy="path"
        gradient={ORB_GRADIENTS[s]}
        periodMs={streaming ? 900 : 1400}
        dim={streaming ? 0.12 : 0.2}
        opacity={streaming ? 1 : 0.9}
        label={ORB_LABELS[s]}
      />
    </span>
  );
}

const BOOT_MESSAGES = ["Initializing Torvanel core…", "Connecting to AI gateway…", "Preparing workspace…", "Loading neural models…"];
const MARK_HEIGHT = { sm: 28, md: 44, lg: 64, fullscreen: 56 } as const;

export function BootLoader({
  size = "md",
  message,
  detail,
  progress = false,
}: {
  size?: keyof typeof MARK_HEIGHT;
  message?: string;
  detail?: string;
  progress?: boolean;
}) {
  const [step, setStep] = useState(0);
  useEffect(() => {
    if (message) return;
    const id = setInterval(() => setStep((n) => (n + 1) % BOOT_MESSAGES.length), 2400);
    return () => clearInterval(id);
  }, [message]);
  return (
    <div data-slot="boot-loader" className={size === "fullscreen" ? "tv-boot tv-boot-fullscreen" : "tv-boot"}>
      <img src="/brand/mark.svg" alt="Torvanel" style={{ height: MARK_HEIGHT[size] }} />
      {progress && (
        <div className="tv-boot-progress">
          <span className="tv-boot-streak" />
        </div>
      )}
      <div className="tv-boot-message">{message ?? BOOT_MESSAGES[step]}</div>
      {detail && <div className="tv-boot-detail">{detail}</div>}
    </div>
  );
}
