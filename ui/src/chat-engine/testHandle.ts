// What end-to-end tests drive of the chat engine, under the page's test handle as "chat".
import { addToTestHandle } from "../foundation/testHandle";
import * as keys from "./models/keys";
import { localProxyFetch } from "./models/proxyFetch";
import { exportSessionToFile } from "./sessionExport";
import { useChatStore } from "./store";

export function installChatTestHandle(): void {
  addToTestHandle("chat", {
    store: useChatStore,
    state: () => {
      const s = useChatStore.getState();
      return { sessions: s.sessions, activeSessionId: s.activeSessionId, unavailable: s.sessionsUnavailable, hydrated: s.sessionsHydrated };
    },
    exportSessionToFile,
    keys,
    localProxyFetch,
  });
}
