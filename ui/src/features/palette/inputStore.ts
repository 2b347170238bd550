// The palette's text and, outside the commands mode, cmdk's chosen row: kept in a store of the
// palette's own so a keystroke reaches the input and the part that lists for it, not the
// dialog around them; the dialog follows the text only where the text picks what it shows.
import { createStore, type StoreApi } from "zustand/vanilla";

import { readInput } from "./mode";

export interface PaletteInputState {
  input: string;
  // The row cmdk shows as chosen in the modes it lists; the commands mode keeps its own.
  selected: string;
}

export type PaletteInputStore = StoreApi<PaletteInputState>;

export const createPaletteInput = (input = ""): PaletteInputStore => createStore<PaletteInputState>(() => ({ input, selected: "" }));

// Whether the dialog itself has to follow the text: everywhere but the commands mode of the
// root view, where only the commands list does.
export const shellFollows = (input: string, inThemes: boolean) => inThemes || readInput(input).mode !== "commands";
