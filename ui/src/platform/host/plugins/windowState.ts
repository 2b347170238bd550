import { invoke } from "../invoke";

export type StateFlag = "size" | "position" | "maximized" | "decorations" | "fullscreen" | "visible";

export const filename = () => invoke<string>("plugin:window-state|filename");
export const saveWindowState = (flags: StateFlag[]) => invoke<void>("plugin:window-state|save_window_state", { flags });
export const restoreState = (label: string, flags: StateFlag[]) => invoke<void>("plugin:window-state|restore_state", { label, flags });
