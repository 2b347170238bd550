// What the workspace-opening dialog does once the user has chosen: open a folder or a clone as
// a space, move the waiting prompt's chat there and send it, or send it without a space.
import { DEFAULT_BOT_ID, isGlobalSession, submitPromptDirect, useChatStore } from "../chat";
import { dialog } from "../../platform/host";
import { native } from "../../platform/native/native";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { currentEnv } from "../../platform/workspaceEnv";
import { chatFolder, usePendingOpen } from "../../workspace/spaces/pendingOpen";
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import {
  CLONE_TIMEOUT_SECS,
  cloneCommand,
  cloneOutcome,
  cloneTarget,
  GH_LIST_COMMAND,
  GH_LIST_TIMEOUT_SECS,
  ghListOutcome,
  type CloneOutcome,
  type CommandAnswer,
  type GhListOutcome,
} from "./cloneRules";

export interface OpenWorkspaceSeams {
  // Opens a folder as a space (an existing one of the same root is reused); answers its id.
  openFolder(folder: string): string;
  pickFolder(title: string): Promise<string | null>;
  runCommand(command: string, cwd: string | undefined, timeoutSecs: number): Promise<CommandAnswer>;
  cloneTimeoutSecs: number;
}

const pickWithChooser = async (title: string): Promise<string | null> => {
  const chosen = await dialog.open({ title, directory: true, multiple: false });
  const folder = Array.isArray(chosen) ? chosen[0] : chosen;
  return typeof folder === "string" && folder ? folder : null;
};

export const seams: OpenWorkspaceSeams = {
  openFolder: () => "",
  pickFolder: pickWithChooser,
  runCommand: (command, cwd, timeoutSecs) => native.runCommand(command, cwd, timeoutSecs),
  cloneTimeoutSecs: CLONE_TIMEOUT_SECS,
};

// The frame hands over how a folder becomes a space; tests may replace the chooser or the limit.
export function configureOpenWorkspace(given: Partial<OpenWorkspaceSeams>): void {
  Object.assign(seams, given);
}

const authorize = (folder: string) => native.workspaceAuthorize(folder, currentEnv()).catch(() => {});

// The waiting prompt continues in the space: its own chat moves there when it can, else a new
// chat of that space takes it.
export async function continueInSpace(spaceId: string): Promise<void> {
  const { text, chatId, files } = usePendingOpen.getState().take();
  const chats = useChatStore.getState();
  const chat = chatId ? chats.sessions.find((s) => s.id === chatId) : undefined;
  let id: string;
  if (chat && !isGlobalSession(chat)) {
    chats.setSessionSpace(chat.id, spaceId);
    chats.switchSession(chat.id);
    id = chat.id;
  } else id = chats.newSession(spaceId);
  if (text || files.length) await submitPromptDirect(id, text, files);
}

// An existing space: with a waiting prompt the chat moves there; without, it just becomes active.
export async function chooseSpace(spaceId: string): Promise<void> {
  if (usePendingOpen.getState().text) return continueInSpace(spaceId);
  usePendingOpen.getState().close();
  useSpacesStore.getState().setActive(spaceId);
}

export async function openFolder(folder: string): Promise<void> {
  const spaceId = seams.openFolder(folder);
  if (usePendingOpen.getState().text) await continueInSpace(spaceId);
  else usePendingOpen.getState().close();
}

export async function pickAndOpenFolder(): Promise<void> {
  const folder = await seams.pickFolder("Open Folder");
  if (folder) await openFolder(folder);
}

// Clones `url` into a folder the user picks; on success the clone opens as a space. A cancelled
// chooser answers null and changes nothing.
export async function cloneAndOpen(url: string): Promise<CloneOutcome | null> {
  const parent = await seams.pickFolder(`Choose where to clone ${url}`);
  if (!parent) return null;
  const target = cloneTarget(parent, url);
  await authorize(parent);
  let outcome: CloneOutcome;
  try {
    outcome = cloneOutcome(await seams.runCommand(cloneCommand(url, target), parent, seams.cloneTimeoutSecs), target);
  } catch (error) {
    outcome = { ok: false, error: error instanceof Error ? error.message : String(error) };
  }
  if (outcome.ok) await openFolder(target);
  return outcome;
}

export async function listGithubRepos(): Promise<GhListOutcome> {
  try {
    return ghListOutcome(await seams.runCommand(GH_LIST_COMMAND, undefined, GH_LIST_TIMEOUT_SECS));
  } catch (error) {
    return { ok: false, error: `${error instanceof Error ? error.message : String(error)} — use Git URL instead.` };
  }
}

// Sending without a space: a brand-new empty chat without a folder goes away, and the prompt
// goes to Torv's thread or to a new global chat.
export async function skipSpace(): Promise<void> {
  const { text, chatId, files } = usePendingOpen.getState().take();
  const chats = useChatStore.getState();
  const chat = chatId ? chats.sessions.find((s) => s.id === chatId) : undefined;
  const spaces = useSpacesStore.getState();
  if (chat && !chatFolder(spaces.spaces, chat.spaceId, spaces.activeId) && chats.isSessionEmpty(chat.id) && !chat.botId) chats.deleteSession(chat.id);
  const id = usePreferencesStore.getState().permanentDefaultBotEnabled ? chats.openBotThread(DEFAULT_BOT_ID, "Torv") : chats.newGlobalChat();
  if (text || files.length) await submitPromptDirect(id, text, files);
}
