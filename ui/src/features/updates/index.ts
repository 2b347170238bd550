// Checking for a newer release of the desktop app, and the dialog that offers it.
export { aboutButton, statusLine, useUpdater } from "./updaterStore";
export { buildLine } from "./updateRules";
export { UpdateDialog } from "./UpdateDialog";
