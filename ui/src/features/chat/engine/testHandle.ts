// What end-to-end tests drive of the chat engine, under the page's test handle as "chat".
import { catalogueEntry } from "./models/catalogue";
import { streamText } from "ai";

import { addToTestHandle } from "../../../platform/testHandle";
import { loadModelClients } from "./models/clients";
import * as keys from "./models/keys";
import { localProxyFetch } from "./models/proxyFetch";
import { exportSessionToFile } from "./sessionExport";
import { useAskUserStore } from "./permissions/askUserStore";
import { permissionEngine } from "./permissions/permissionEngine";
import { usePendingApprovalsStore } from "./permissions/permissionRequestsStore";
import * as permissionState from "./permissions/permissionState";
import { benchPermissionRules } from "./permissions/rulesBench";
import { useMemoryStore } from "./memory/memoryStore";
import { useChatStore } from "./store";
import { useTodosStore } from "./store/todos";
import { beginMutationTurn, latestMutationTurn, rollbackMutationTurn } from "./journal/mutationJournal";
import * as runtime from "./runtime";
import { DesktopToolExecutor } from "./tools/DesktopToolExecutor";

// One chat-completions turn through the AI SDK over the guarded proxy: the text deltas in the
// order they came, or the error the stream ended with.
async function streamThroughProxy(baseURL: string, model: string): Promise<{ deltas: string[]; error: string | null }> {
  const { createOpenAI } = await loadModelClients();
  const provider = createOpenAI({ baseURL, apiKey: "sk-test-proxy", fetch: localProxyFetch });
  const deltas: string[] = [];
  let error: string | null = null;
  const result = streamText({
    model: provider.chat(model),
    prompt: "Say hello.",
    maxRetries: 0,
    onError: ({ error: e }) => void (error = e instanceof Error ? e.message : String(e)),
  });
  for await (const delta of result.textStream) deltas.push(delta);
  return { deltas, error };
}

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
    streamThroughProxy,
    permissionEngine,
    approvals: usePendingApprovalsStore,
    questions: useAskUserStore,
    permissionState,
    todos: useTodosStore,
    // The notes the memory panel lists.
    memory: useMemoryStore,
    benchPermissionRules,
    // The page's own tool rows, called as the runtime calls them.
    tools: DesktopToolExecutor,
    // The edit engine alone, for the bench that compares it with the same code under Node.
    editBench: () => import("./tools/editBench"),
    journal: { beginMutationTurn, latestMutationTurn, rollbackMutationTurn },
    // The turn runtime, until the composer and transcript drive it.
    runtime,
    lastTtft: () => window.__torvanelLastTtft ?? null,
    agentMeta: (id: string) => useChatStore.getState().sessionAgentMeta[id] ?? null,
    messages: (id: string) => runtime.getOrCreateChat(id).messages,
    chatStatus: (id: string) => runtime.getOrCreateChat(id).status,
    // What the catalogue holds for an id, the models found at run time included.
    catalogueEntry,
  });
}
