// The user's answer, per workspace root, to a project command that redefines a built-in.
import { create } from "zustand";

import type { OverrideDecision, OverrideGate } from "./registry";

export const OVERRIDES_KEY = "torvanel.slash.project-overrides.v1";
const GLOBAL = "__global__";

type Stored = Record<string, Record<string, OverrideDecision>>;

function read(): Stored {
  try {
    const raw = JSON.parse(localStorage.getItem(OVERRIDES_KEY) ?? "{}") as unknown;
    return raw && typeof raw === "object" ? (raw as Stored) : {};
  } catch {
    return {};
  }
}

export function storedDecision(root: string | null, name: string): OverrideDecision | undefined {
  const v = read()[root ?? GLOBAL]?.[name];
  return v === "project" || v === "builtin" ? v : undefined;
}

export function rememberDecision(root: string | null, name: string, decision: OverrideDecision): void {
  const all = read();
  all[root ?? GLOBAL] = { ...all[root ?? GLOBAL], [name]: decision };
  try {
    localStorage.setItem(OVERRIDES_KEY, JSON.stringify(all));
  } catch {
    // storage off: the question comes again next time
  }
}

// The question waiting for the user, shown by the composer.
interface PendingAsk {
  name: string;
  answer(decision: OverrideDecision): void;
}
export const useOverrideAsk = create<{ pending: PendingAsk | null }>(() => ({ pending: null }));

// Asks through `ask` only when nothing is remembered for the root, then remembers the answer.
export function overrideGate(ask: (name: string) => Promise<OverrideDecision>): OverrideGate {
  return {
    async decide(root, name) {
      const known = storedDecision(root, name);
      if (known) return known;
      const decision = await ask(name);
      rememberDecision(root, name, decision);
      return decision;
    },
  };
}

export const askInComposer = (name: string) =>
  new Promise<OverrideDecision>((resolve) => {
    useOverrideAsk.getState().pending?.answer("builtin");
    useOverrideAsk.setState({
      pending: {
        name,
        answer(decision) {
          useOverrideAsk.setState({ pending: null });
          resolve(decision);
        },
      },
    });
  });
