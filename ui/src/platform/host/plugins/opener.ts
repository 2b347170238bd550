import { invoke } from "../invoke";

// Opens an http(s), mailto or tel address with the user's default application.
export const openUrl = (url: string) => invoke<void>("plugin:opener|open_url", { url });
// Shows the file (or files) selected in the file manager.
export const revealItemInDir = (paths: string | string[]) =>
  invoke<void>("plugin:opener|reveal_item_in_dir", { paths: Array.isArray(paths) ? paths : [paths] });
