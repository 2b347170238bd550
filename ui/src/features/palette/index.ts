// The command palette: its open state and the dialog the frame mounts.
export { openPalette, closePalette, usePaletteStore, type PaletteMode } from "./store";
