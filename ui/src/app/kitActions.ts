// The product actions the kit's views ask for: a file reference opens as a pinned editor tab
// of the active space, and "run in terminal" pastes into the chat's active terminal.
import { useChatStore } from "../features/chat/engine/store";
import type { KitActions } from "../kit/actions/KitActions";
import { openFileLink, resolveInActiveSpace } from "../workspace/tabs/fileLinks";

export const appKitActions: KitActions = {
  openFileLink,
  resolveFilePath: resolveInActiveSpace,
  pasteIntoTerminal: (text) => useChatStore.getState().live.pasteIntoActivePty(text),
};
