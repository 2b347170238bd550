// Whether the command palette shows, and in which mode it opened.
import { create } from "zustand";

export type PaletteMode = "commands" | "content";

interface PaletteState {
  open: boolean;
  mode: PaletteMode;
  headlessOpen: boolean;
}

export const usePaletteStore = create<PaletteState>(() => ({ open: false, mode: "commands", headlessOpen: false }));

export const openPalette = (mode: PaletteMode = "commands") => usePaletteStore.setState({ open: true, mode });
export const closePalette = () => usePaletteStore.setState({ open: false });
