// What the kit's views ask of the product: opening a file reference in the editor, resolving
// one against the active workspace, and putting a command on the active terminal's command
// line. The app provides them; without a provider nothing opens and nothing is sent.
import { createContext, useContext, type ReactNode } from "react";

export type RunResult = { ok: true } | { ok: false; reason: string | null };

export interface KitActions {
  openFileLink(path: string): void;
  resolveFilePath(path: string): string;
  // The paste form: the text sits in the line editor and nothing runs, whatever its lines.
  pasteIntoTerminal(text: string): RunResult;
}

const NO_ACTIONS: KitActions = {
  openFileLink: () => {},
  resolveFilePath: (path) => path,
  pasteIntoTerminal: () => ({ ok: false, reason: null }),
};

const KitActionsContext = createContext<KitActions>(NO_ACTIONS);

export function KitActionsProvider({ actions, children }: { actions: KitActions; children: ReactNode }) {
  return <KitActionsContext.Provider value={actions}>{children}</KitActionsContext.Provider>;
}

export function useKitActions(): KitActions {
  return useContext(KitActionsContext);
}
