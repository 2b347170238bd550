// After a finished turn, a cheap model reads the new part of the conversation and names the
// durable facts worth keeping. One run per session at a time; the cursor moves only after a
// successful call, so a failed range is tried again after the next turn. The transcript is
// passed through the back end's redaction before it leaves the page.
import { generateText } from "ai";

import { isNativeHarnessAvailable, native } from "../../../../platform/native/native";
import { usePreferencesStore } from "../../../../platform/settings/preferences";
import { useSpacesStore } from "../../../../workspace/spaces/spacesStore";
import { loadModelClients } from "../models/clients";
import { buildConfiguredLanguageModel } from "../models/factory";
import { getByokEligibleModels, selectAutoModel } from "../router/router";
import { localSettingsOf } from "../runtime/request";
import { chatRegistry, useChatStore } from "../store";
import { asMessages } from "../store/sessions";
import { isGlobalSession, type PageMessage } from "../store/types";
import { EXTRACTION_SYSTEM_PROMPT, extractionTranscript, lastUserRequest, parseExtraction, rememberedContextBlock, type MemoryInput } from "./memoryRules";
import { useMemoryStore, type RememberCounts } from "./memoryStore";

export const EXTRACTION_DELAY_MS = 4000;
export const MIN_TRANSCRIPT_CHARS = 220;
export const GLOBAL_PROJECT_NAME = "Ask Torvanel";

export interface SessionPlace {
  scope: "project" | "global";
  projectKey: string;
  projectName: string;
}

export interface ExtractionDeps {
  messages(sessionId: string): Promise<PageMessage[]>;
  place(sessionId: string): SessionPlace;
  redact(text: string): Promise<string>;
  generate(system: string, prompt: string): Promise<string>;
}

// Where a session's memories belong: its space, or the global scope outside any project.
export function placeOfSession(sessionId: string): SessionPlace {
  const session = useChatStore.getState().sessions.find((s) => s.id === sessionId);
  if (!session || isGlobalSession(session) || !session.spaceId.trim()) return { scope: "global", projectKey: "global", projectName: GLOBAL_PROJECT_NAME };
  const space = useSpacesStore.getState().spaces.find((s) => s.id === session.spaceId);
  return { scope: "project", projectKey: session.spaceId, projectName: space?.name ?? session.spaceId };
}

// The cheapest usable model (ties: the least capable), else the router's pick for a light task.
async function extractionModel(): Promise<string> {
  const usable = getByokEligibleModels();
  if (usable.length) {
    const best = [...usable].sort((a, b) => b.capabilities.cost - a.capabilities.cost || a.capabilities.intelligence - b.capabilities.intelligence)[0];
    return best.id;
  }
  return selectAutoModel({ complexity: 0.15, needsTools: false });
}

export const defaultExtractionDeps: ExtractionDeps = {
  async messages(sessionId) {
    const live = chatRegistry.messagesOf(sessionId);
    if (live?.length) return live;
    try {
      return asMessages(await native.sessionLoadMessages(sessionId));
    } catch {
      return [];
    }
  },
  place: placeOfSession,
  async redact(text) {
    if (!isNativeHarnessAvailable()) return text;
    return native.harnessRedactSensitive(text);
  },
  async generate(system, prompt) {
    const modelId = await extractionModel();
    const { apiKeys, customEndpointKeys } = useChatStore.getState();
    const prefs = usePreferencesStore.getState() as unknown as Parameters<typeof localSettingsOf>[0];
    await loadModelClients();
    const model = buildConfiguredLanguageModel(modelId, apiKeys, { ...localSettingsOf(prefs), customEndpointKeys });
    const result = await generateText({ model, system, prompt, maxOutputTokens: 900 });
    return result.text;
  },
};

let deps: ExtractionDeps = defaultExtractionDeps;
const timers = new Map<string, ReturnType<typeof setTimeout>>();
const running = new Set<string>();

export function setExtractionDeps(next?: Partial<ExtractionDeps>): void {
  deps = { ...defaultExtractionDeps, ...next };
}

export function scheduleMemoryExtraction(sessionId: string): void {
  if (!useMemoryStore.getState().enabled || running.has(sessionId)) return;
  const pending = timers.get(sessionId);
  if (pending) clearTimeout(pending);
  timers.set(
    sessionId,
    setTimeout(() => {
      timers.delete(sessionId);
      void runMemoryExtraction(sessionId);
    }, EXTRACTION_DELAY_MS),
  );
}

const NOTHING: RememberCounts = { added: 0, reinforced: 0 };

// One extraction now; answers how many items it added and reinforced (none when nothing ran).
export async function runMemoryExtraction(sessionId: string): Promise<RememberCounts> {
  const store = useMemoryStore.getState();
  if (!store.enabled || !store.hydrated || running.has(sessionId)) return NOTHING;
  running.add(sessionId);
  try {
    const all = await deps.messages(sessionId);
    const cursor = store.getCursor(sessionId);
    const from = cursor ? all.findIndex((m) => m.id === cursor) + 1 : 0;
    const range = all.slice(from);
    if (!range.length) return NOTHING;
    const transcript = extractionTranscript(range);
    if (transcript.trim().length < MIN_TRANSCRIPT_CHARS) return NOTHING;
    const request = lastUserRequest(range);
    const prompt = [request ? `Last user request:\n${request}\n` : null, "Conversation:", transcript].filter((p) => p !== null).join("\n");
    const safe = await deps.redact(prompt);
    const items = parseExtraction(await deps.generate(EXTRACTION_SYSTEM_PROMPT, safe));
    const place = deps.place(sessionId);
    const messageIds = range.slice(-40).map((m) => m.id);
    const inputs: MemoryInput[] = items.map((item) => ({ ...item, ...place, sessionId, messageIds }));
    const counts = useMemoryStore.getState().rememberCounted(inputs);
    useMemoryStore.getState().setCursor(sessionId, range[range.length - 1].id);
    return counts;
  } catch {
    return NOTHING;
  } finally {
    running.delete(sessionId);
  }
}

// The remembered-context block of a turn: the readable items that fit the prompt.
export function rememberedContextFor(sessionId: string, prompt: string): string {
  const store = useMemoryStore.getState();
  if (!store.enabled || !store.hydrated) return "";
  const place = placeOfSession(sessionId);
  const readable = store.readableItems(place.scope === "global" ? null : place.projectKey);
  if (!readable.length) return "";
  const ids = new Set(readable.map((i) => i.id));
  const picked = store.search(prompt, { limit: 8, budget: 1600, candidateFilter: (i) => ids.has(i.id) });
  return rememberedContextBlock(picked, store.items);
}
