// The pieces of a native turn's system prompt the page adds: its prefix, the grounding of a
// chat outside any project, and the remembered-context block.
import { now } from "../../../../platform/clock";
import { getGlobalWorkspace } from "../../../../platform/globalWorkspace";
import { usePreferencesStore } from "../../../../platform/settings/preferences";
import { useSpacesStore } from "../../../../workspace/spaces/spacesStore";
import { rememberedContextFor } from "../memory/extraction";
import { useChatStore } from "../store";
import { ETERNAL_SESSION_ID, GLOBAL_SPACE_ID, isGlobalSession } from "../store/types";
import { spaceLessGrounding } from "./grounding";
import { systemPromptPrefix, type PrefixPreferences } from "./prefix";

export function isSpaceLess(sessionId: string): boolean {
  if (sessionId === ETERNAL_SESSION_ID) return true;
  const session = useChatStore.getState().sessions.find((s) => s.id === sessionId);
  return session ? isGlobalSession(session) : false;
}

export function groundingFor(sessionId: string): string {
  if (!isSpaceLess(sessionId)) return "";
  const { spaces, activeId } = useSpacesStore.getState();
  const shown = spaces.filter((s) => s.id !== GLOBAL_SPACE_ID && !s.archived);
  return spaceLessGrounding({
    spaces: shown,
    sessions: useChatStore.getState().sessions.map((s) => ({ spaceId: s.spaceId, updatedAt: s.updatedAt, global: isGlobalSession(s) })),
    activeSpaceId: activeId,
    global: getGlobalWorkspace(),
    now: now(),
  });
}

// `botPrompt` leads the prefix in a bot's thread.
export async function systemPromptPieces(sessionId: string, prompt: string, botPrompt?: string | null): Promise<Array<string | null>> {
  const prefs = usePreferencesStore.getState() as unknown as PrefixPreferences;
  return [systemPromptPrefix(prefs, botPrompt) || null, groundingFor(sessionId) || null, rememberedContextFor(sessionId, prompt) || null];
}
