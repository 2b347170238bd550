// The command palette: its open state, the items the frame fills it with, and its dialogs
// (heavy: load them through `loadPaletteViews`).
export { openPalette, closePalette, usePaletteStore, type PaletteMode } from "./store";
export { commandItems, type CommandActions, type CommandItem, type CommandState } from "./commands";
export const loadPaletteViews = () => import("./views");
