export { CommandPalette, PALETTE_INPUT_ID } from "./CommandPalette";
export { RunHeadlessDialog } from "./RunHeadlessDialog";
