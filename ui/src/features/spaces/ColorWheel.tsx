// A custom colour: a 120 px wheel whose 7 px outer band sets the hue and whose inner square
// sets saturation and value, arrow keys for fine steps, and a hex field.
import { useState } from "react";

import { hexToHsv, hsvToHex, normaliseHex, wheelKey, wheelPick, WHEEL_SIZE, type Hsv } from "../../workspace/spaces/spaceLook";

export function ColorWheel({ value, onChange }: { value: string | null; onChange: (hex: string) => void }) {
  const [hsv, setHsv] = useState<Hsv>(() => hexToHsv(value ?? "") ?? { h: 270, s: 60, v: 70 });
  const [text, setText] = useState(() => (value ? (normaliseHex(value)?.slice(1) ?? "") : ""));
  const apply = (next: Hsv) => {
    setHsv(next);
    const hex = hsvToHex(next);
    setText(hex.slice(1));
    onChange(hex);
  };
  const pick = (e: React.PointerEvent<HTMLDivElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    const next = wheelPick(e.clientX - r.left, e.clientY - r.top, hsv);
    if (next) apply(next);
  };
  const commitText = () => {
    const hex = normaliseHex(text);
    if (!hex) return setText(hsvToHex(hsv).slice(1));
    setHsv(hexToHsv(hex)!);
    setText(hex.slice(1));
    onChange(hex);
  };
  return (
    <div className="color-wheel-box">
      <div
        className="color-wheel"
        role="slider"
        aria-label="Colour wheel"
        aria-valuetext={hsvToHex(hsv)}
        tabIndex={0}
        style={{ width: WHEEL_SIZE, height: WHEEL_SIZE, ["--hue" as string]: String(hsv.h) }}
        onPointerDown={pick}
        onPointerMove={(e) => e.buttons === 1 && pick(e)}
        onKeyDown={(e) => {
          const next = wheelKey(e.key, e.shiftKey, hsv);
          if (next) {
            e.preventDefault();
            apply(next);
          }
        }}
      />
      <input
        aria-label="Hex colour"
        maxLength={6}
        value={text}
        onChange={(e) => setText(e.target.value.replace(/[^0-9a-fA-F]/g, "").slice(0, 6))}
        onKeyDown={(e) => {
          if (e.key === "Enter") commitText();
          else if (e.key === "Escape") setText(hsvToHex(hsv).slice(1));
        }}
        onBlur={commitText}
      />
    </div>
  );
}
