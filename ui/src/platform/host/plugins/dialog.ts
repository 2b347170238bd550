import { invoke } from "../invoke";

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}
export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}
export interface MessageDialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
}

// The chosen path(s), or null when the dialog was cancelled.
export const open = (options: OpenDialogOptions = {}) => invoke<string | string[] | null>("plugin:dialog|open", { options });
export const save = (options: SaveDialogOptions = {}) => invoke<string | null>("plugin:dialog|save", { options });
export const message = (text: string, options: MessageDialogOptions = {}) => invoke<void>("plugin:dialog|message", { message: text, ...options });
