// A bot's face: a rounded robot head in its shell's gradient, rimmed in the bot's colour, with
// a visor showing its expression and its headgear on top.
import { useId } from "react";

import { DEFAULT_FACE_COLOR, DEFAULT_VISOR_COLOR } from "./editorRules";
import { botLook, EXPRESSIONS, SHELLS } from "./look";

export interface AvatarParts {
  seed?: string;
  expression?: string | null;
  headgear?: string | null;
  shell?: string | null;
  color?: string | null;
  faceColor?: string | null;
  visorColor?: string | null;
}

// Eyes and mouth of each expression as small path pieces inside the visor (x 26–74, y 34–58).
function face(expression: string, led: string) {
  const i = Math.max(0, EXPRESSIONS.indexOf(expression as (typeof EXPRESSIONS)[number]));
  const eyeShape = i % 4;
  const mouthShape = Math.floor(i / 4) % 4;
  const eye = (cx: number) =>
    eyeShape === 0 ? (
      <circle key={cx} cx={cx} cy={44} r={4} fill={led} />
    ) : eyeShape === 1 ? (
      <rect key={cx} x={cx - 5} y={42} width={10} height={4} rx={2} fill={led} />
    ) : eyeShape === 2 ? (
      <path key={cx} d={`M${cx - 5} 46 Q${cx} 38 ${cx + 5} 46`} stroke={led} strokeWidth={2.5} fill="none" strokeLinecap="round" />
    ) : (
      <path key={cx} d={`M${cx - 4} 40 L${cx + 4} 48 M${cx + 4} 40 L${cx - 4} 48`} stroke={led} strokeWidth={2.5} strokeLinecap="round" />
    );
  const mouth = [
    <path key="m" d="M42 52 Q50 57 58 52" stroke={led} strokeWidth={2.5} fill="none" strokeLinecap="round" />,
    <rect key="m" x={44} y={51} width={12} height={3} rx={1.5} fill={led} />,
    <circle key="m" cx={50} cy={53} r={2.5} fill={led} />,
    <path key="m" d="M42 54 L46 51 L50 54 L54 51 L58 54" stroke={led} strokeWidth={2} fill="none" strokeLinecap="round" />,
  ][mouthShape];
  return (
    <>
      {eye(40)}
      {eye(60)}
      {mouth}
    </>
  );
}

function headgear(kind: string, rim: string) {
  const stroke = { stroke: rim, strokeWidth: 3, strokeLinecap: "round" as const, fill: "none" };
  switch (kind) {
    case "twin":
      return (
        <>
          <path d="M36 20 L30 6" {...stroke} />
          <path d="M64 20 L70 6" {...stroke} />
          <circle cx={30} cy={6} r={3} fill={rim} />
          <circle cx={70} cy={6} r={3} fill={rim} />
        </>
      );
    case "single-fin":
      return <path d="M44 20 Q50 0 56 20 Z" fill={rim} />;
    case "horns":
      return (
        <>
          <path d="M30 22 Q22 10 28 4" {...stroke} />
          <path d="M70 22 Q78 10 72 4" {...stroke} />
        </>
      );
    case "halo":
      return <ellipse cx={50} cy={8} rx={18} ry={4} {...stroke} />;
    case "earpods":
      return (
        <>
          <rect x={6} y={34} width={8} height={18} rx={4} fill={rim} />
          <rect x={86} y={34} width={8} height={18} rx={4} fill={rim} />
        </>
      );
    case "dish":
      return (
        <>
          <path d="M50 20 L50 10" {...stroke} />
          <path d="M38 10 Q50 0 62 10 Z" fill={rim} />
        </>
      );
    case "crown":
      return <path d="M34 20 L36 6 L43 14 L50 4 L57 14 L64 6 L66 20 Z" fill={rim} />;
    default:
      return <path d="M52 2 L44 14 L51 14 L47 22 L57 10 L50 10 Z" fill={rim} />;
  }
}

export function BotAvatar({ size = 24, active = false, title, ...parts }: AvatarParts & { size?: number; active?: boolean; title?: string }) {
  const gradient = useId();
  const look = botLook({ seed: parts.seed, expression: parts.expression, headgear: parts.headgear, shell: parts.shell });
  const [top, middle, bottom, rimFallback] = SHELLS[look.shell] ?? SHELLS.ceramic;
  const rim = parts.color || rimFallback;
  return (
    <svg
      className={`tv-bot-avatar${active ? " active" : ""}`}
      viewBox="0 0 100 78"
      width={size}
      height={(size * 78) / 100}
      role="img"
      aria-label={title}
      data-bot-avatar={`${look.expression}/${look.headgear}/${look.shell}`}
    >
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor={top} />
          <stop offset="0.55" stopColor={middle} />
          <stop offset="1" stopColor={bottom} />
        </linearGradient>
      </defs>
      {headgear(look.headgear, rim)}
      <rect x={14} y={20} width={72} height={54} rx={20} fill={`url(#${gradient})`} stroke={rim} strokeWidth={3} />
      <rect x={24} y={32} width={52} height={28} rx={12} fill={parts.visorColor || DEFAULT_VISOR_COLOR} />
      {face(look.expression, parts.faceColor || DEFAULT_FACE_COLOR)}
    </svg>
  );
}

export const avatarOf = (bot: {
  avatarSeed: string;
  avatarExpression: string | null;
  avatarHeadgear: string | null;
  avatarShell: string | null;
  color: string;
  avatarFaceColor: string | null;
  avatarVisorColor: string | null;
}): AvatarParts => ({
  seed: bot.avatarSeed,
  expression: bot.avatarExpression,
  headgear: bot.avatarHeadgear,
  shell: bot.avatarShell,
  color: bot.color,
  faceColor: bot.avatarFaceColor,
  visorColor: bot.avatarVisorColor,
});
