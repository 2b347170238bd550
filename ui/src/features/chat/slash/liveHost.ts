// The built-in commands wired to this page: the chat store and runtime, tabs, settings,
// themes and the back end.
import { BUILTIN_THEMES } from "../../../kit/theme/builtins";
import { currentWindow } from "../../../platform/host";
import { native } from "../../../platform/native/native";
import { textOf as fileText } from "../../../platform/native/replies/files";
import { dispatch, menuAction } from "../../../workspace/actions/windowActions";
import { useManagedAgents } from "../../../workspace/agents/managedAgents";
import { openEditorFile, openSettingsTab, openTerminalTab } from "../../../workspace/tabs/openers";
import { DRAFT_PREFIX } from "../composer/rules";
import { buildHandoffPrompt } from "../engine/providerErrors";
import { contextLimitFor, MODEL_CATALOGUE, extraModelList } from "../engine/models/catalogue";
import { getAccountToken } from "../engine/models/keys";
import { permissionEngine } from "../engine/permissions/permissionEngine";
import { clearSessionMessages, getOrCreateChat, regenerateMessage, requestCompaction, revertToMessage, stopSession } from "../engine/runtime";
import { useChatStore } from "../engine/store";
import { ledgerTotals } from "../engine/store/run";
import { now } from "../../../platform/clock";
import { useMcpStore } from "../../mcp";
import { writeProjectBrief } from "./brief";
import type { CompactAnswer, HostMessage, SlashHost } from "./host";
import { usePlanMode } from "./planMode";

const store = () => useChatStore.getState();

function textOf(message: { parts?: readonly { type?: string; text?: unknown }[] }): string {
  return (message.parts ?? [])
    .filter((p) => p.type === "text" && typeof p.text === "string")
    .map((p) => p.text as string)
    .join("\n");
}

function modelList() {
  const seen = new Set<string>();
  return [...MODEL_CATALOGUE, ...extraModelList()].filter((m) => !seen.has(m.id) && (seen.add(m.id), true));
}

function shownModel(): string {
  const s = store();
  const id = (s.activeSessionId && s.sessionModel[s.activeSessionId]) || (s.modelMode === "specific" ? s.selectedModelId : s.modelMode);
  if (id === "auto") return "Auto";
  if (id === "max") return "Max";
  return modelList().find((m) => m.id === id)?.label ?? id;
}

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function liveHost(skills: () => { id: string }[]): SlashHost {
  return {
    now,
    activeSessionId: () => store().activeSessionId ?? null,
    sessionTitle: (id) => store().sessions.find((s) => s.id === id)?.title ?? null,
    agentStatus: (id) => store().sessionAgentMeta[id]?.status,
    messages: (id): HostMessage[] => getOrCreateChat(id).messages.map((m) => ({ id: m.id, role: m.role, text: textOf(m as never) })),
    revert: async (id, messageId, restoreCode) => !!(await revertToMessage(id, messageId, { restoreCode })),
    resend: async (id, text) => {
      const chat = getOrCreateChat(id);
      await chat.sendMessage({ role: "user", parts: [{ type: "text", text }] } as never);
      return true;
    },
    regenerate: async (id, messageId) => !!(await regenerateMessage(id, messageId)),
    stop: (id) => stopSession(id ?? undefined),
    clearChat: async (id) => void (await clearSessionMessages(id)),
    newChat: () => {
      const id = store().newSession();
      store().switchSession(id);
      return id;
    },
    focusComposer: () => useChatStore.setState({ focusSignal: store().focusSignal + 1 }),
    fork: (id) => store().forkSession(id),
    rename: (id, title) => store().renameSession(id, title),
    sessions: () => store().sessions.filter((s) => !s.archived),
    switchSession: (id) => store().switchSession(id),
    archive: (id) => store().archiveSession(id, true),
    exportJson: (id) => store().exportSession(id),
    openExport: (id) => dispatch({ kind: "export-chat", sessionId: id }),
    copy: copyText,
    compact: async (id): Promise<CompactAnswer> => {
      const answer = await requestCompaction(id);
      if (answer.status === "skipped") return { status: "skipped", reason: answer.reason };
      if (answer.status === "failed") return { status: "failed", message: answer.message };
      return answer.status === "no-session" ? { status: "no-session" } : { status: "requested" };
    },
    models: () => modelList().map((m) => ({ id: m.id, label: m.label })),
    modelLabel: shownModel,
    setModelMode: (mode) => store().setModelMode(mode),
    selectModel: (id) => {
      store().setModelMode("specific");
      store().setSelectedModelId(id);
      const session = store().activeSessionId;
      if (session) store().setSessionModel(session, id);
    },
    tokens: (id) => {
      const t = store().sessionAgentMeta[id]?.tokens;
      return { input: t?.inputTokens ?? 0, output: t?.outputTokens ?? 0 };
    },
    contextWindow: (id) => contextLimitFor(store().sessionModel[id] ?? store().selectedModelId),
    cost: (id) => {
      const ledger = store().ledgers[id];
      return ledger && ledger.length ? ledgerTotals(ledger).costUsd : null;
    },
    agentName: () => store().agentMeta.agentName ?? store().agentMeta.agentId ?? "torv (primary)",
    managedAgents: () => useManagedAgents.getState().agents,
    readFile: async (path) => {
      try {
        return fileText(await native.readFile(path));
      } catch {
        return null;
      }
    },
    openTerminal: (cwd, command, title) => void openTerminalTab({ cwd: cwd || undefined, command, title }),
    uiAction: (detail) => {
      const action = menuAction(detail.action, detail.mode);
      return action ? dispatch(action) : Promise.resolve({ ok: false, reason: `Unknown window action “${detail.action}”.` });
    },
    openSettings: (section) => openSettingsTab(section),
    themes: () => BUILTIN_THEMES.map((t) => ({ id: t.id, name: t.name })),
    setTheme: (id) => void dispatch({ kind: "set-theme", id }),
    openFile: (path) => void openEditorFile(path),
    openPreview: (url) => dispatch({ kind: "open-preview", url: url ?? "" }),
    closeWindow: () => void currentWindow().close(),
    openNewWindow: async () => void (await native.openNewWindow()),
    writeBrief: writeProjectBrief,
    setPlanMode: (on) => {
      const plan = usePlanMode.getState();
      if (on === null) plan.toggle();
      else if (on) plan.enable();
      else plan.disable();
      return usePlanMode.getState().active;
    },
    skills,
    permissionRules: () => permissionEngine.getGlobalRules().map((r) => `${r.action}:${r.tool}:${r.pattern}`),
    resetPermissionRules: () => {
      const rules = permissionEngine.getGlobalRules();
      for (const r of rules) void permissionEngine.removeGlobalRule(r.id);
      return rules.length;
    },
    signedIn: () => !!getAccountToken(),
    mcpStatuses: async () => {
      const running = (await native.mcpServerStatuses()).map((s) => ({ name: s.server, connected: s.connected }));
      // Configured servers that are not running are listed too, as off.
      const configured = Object.keys(useMcpStore.getState().servers)
        .filter((name) => !running.some((r) => r.name === name))
        .map((name) => ({ name, connected: false }));
      return [...running, ...configured];
    },
    mcpConnect: async (name) => {
      const store = useMcpStore.getState();
      if (!store.servers[name]) return { known: false, connected: false };
      await store.connectServer(name);
      const s = useMcpStore.getState();
      return { known: true, connected: !!s.connected[name], error: s.errors[name] };
    },
    mcpDisconnect: async (name) => {
      await native.mcpDisconnect(name);
      return true;
    },
    handoffText: (id) => buildHandoffPrompt(getOrCreateChat(id).messages as never),
    openHandoff: (text) => {
      const id = store().newSession();
      try {
        localStorage.setItem(DRAFT_PREFIX + id, text);
      } catch {
        // the new chat opens empty
      }
      store().switchSession(id);
    },
    minimizeChat: () => dispatch({ kind: "minimize-chat" }),
    toggleContext: () => dispatch({ kind: "toggle-context" }),
  };
}
