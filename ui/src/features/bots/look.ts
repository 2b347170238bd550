// The parts a bot's avatar is drawn from: chosen from its seed unless the bot names them.
import { fnv1a32 } from "../../platform/ids";

export const EXPRESSIONS = [
  "torv",
  "compass",
  "kinetic",
  "radar",
  "shield",
  "check",
  "spark",
  "happy",
  "wink",
  "cool",
  "hyped",
  "zen",
  "curious",
  "glitch",
  "owl",
  "zenith",
] as const;
export const HEADGEAR = ["twin", "single-fin", "horns", "halo", "earpods", "dish", "crown", "bolt"] as const;

// Gradient stops top, middle, bottom and the rim used when the bot has no colour.
export const SHELLS: Readonly<Record<string, readonly [string, string, string, string]>> = {
  ceramic: ["#FEFEFF", "#F3EEFF", "#E5D9FF", "#CDA9FF"],
  obsidian: ["#26233A", "#181528", "#0F0D1B", "#8D5EF2"],
  lilac: ["#EDE4FF", "#D8C7FF", "#B89BFF", "#E9D5FF"],
  mint: ["#ECFFF8", "#C8FCEA", "#8BE8C9", "#6EE7B7"],
  peach: ["#FFF5ED", "#FFE2CC", "#FFC099", "#FDBA74"],
  chrome: ["#F1F5F9", "#CBD5E1", "#94A3B8", "#E2E8F0"],
};
export const SHELL_NAMES = Object.keys(SHELLS);

export interface BotLook {
  expression: string;
  headgear: string;
  shell: string;
}

export function botLook({
  seed = "Torv",
  expression,
  headgear,
  shell,
}: {
  seed?: string;
  expression?: string | null;
  headgear?: string | null;
  shell?: string | null;
}): BotLook {
  const h = fnv1a32(seed);
  return {
    expression: expression || EXPRESSIONS[h % EXPRESSIONS.length],
    headgear: headgear || HEADGEAR[(h >>> 5) % HEADGEAR.length],
    shell: shell || SHELL_NAMES[(h >>> 10) % SHELL_NAMES.length],
  };
}
