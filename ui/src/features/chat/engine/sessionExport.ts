// "Export session": the chat store's JSON of a session, written where the user chooses.
import { dialog } from "../../../platform/host";
import { native } from "../../../platform/native/native";
import { exportFileName } from "../../../workspace/spaces/spaceLook";
import { useChatStore, type ChatStore } from "./store";
import type { StoreApi } from "zustand";

export const EXPORT_DIALOG_TITLE = "Export session";

// True when a file was written; nothing happens when the session gives no JSON or the
// dialog is cancelled.
export async function exportSessionToFile(id: string, store: StoreApi<ChatStore> = useChatStore): Promise<boolean> {
  const text = await store.getState().exportSession(id);
  if (!text) return false;
  const title = store.getState().sessions.find((s) => s.id === id)?.title;
  try {
    const path = await dialog.save({
      title: EXPORT_DIALOG_TITLE,
      defaultPath: exportFileName(title),
      filters: [{ name: "Torvanel session", extensions: ["json"] }],
    });
    if (!path) return false;
    await native.writeFileLocal(path, text);
    return true;
  } catch (error) {
    console.error("Failed to export session:", error);
    return false;
  }
}
