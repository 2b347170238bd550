// The chat session record, the page message and the live chat as the session store sees them.
import type { UIMessage } from "ai";

export const ETERNAL_SESSION_ID = "ask-torvanel-eternal";
export const GLOBAL_SPACE_ID = "ask-torvanel-global";
export const DEFAULT_SPACE = "default";
export const NO_PARENT = "__global__";
export const TRANSCRIPT_PAGE_SIZE = 50;
export const LIVE_CHATS_KEPT = 8;
export const SESSIONS_PER_SPACE = 50;
export const MESSAGE_SAVE_DEBOUNCE_MS = 300;
export const SESSION_TOUCH_DEBOUNCE_MS = 1000;
export const DEFAULT_BOT_ID = "builtin:torv";

export const PLACEHOLDER_TITLES: ReadonlySet<string> = new Set(["", "Ask Torvanel", "New Project", "New Session", "New chat"]);

export interface SessionRecord {
  id: string;
  title: string;
  spaceId: string;
  createdAt: number;
  updatedAt: number;
  archived?: boolean;
  isSideThread?: boolean;
  parentSessionId?: string;
  readOnly?: boolean;
  botId?: string;
  worktreePath?: string;
  worktreeBranch?: string;
  deviceTarget?: string | null;
  deviceDistro?: string | null;
  aiTitledAt?: number; // memory only
}

export type PageMessage = UIMessage & { createdAt?: number; [extra: string]: unknown };

export type LiveChatStatus = "ready" | "submitted" | "streaming" | "error";

// The part of the runtime's live chat the store needs.
export interface LiveChat {
  messages: PageMessage[];
  status: LiveChatStatus;
  stop(): unknown;
  // Called on each change of the messages or the status; answers the unsubscribe.
  subscribe?(listener: () => void): () => void;
  // The user's (or a rule's) answer to an approval part of the stream.
  addToolApprovalResponse?(response: { id: string; approved: boolean }): unknown;
}

export const isGlobalSession = (s: Pick<SessionRecord, "id" | "spaceId">) => s.id === ETERNAL_SESSION_ID || s.spaceId === GLOBAL_SPACE_ID;
export const isSideThread = (s: Pick<SessionRecord, "isSideThread" | "title">) => s.isSideThread === true || s.title === "Side Thread";
export const isPlaceholderTitle = (title: string | undefined) => PLACEHOLDER_TITLES.has((title ?? "").trim());
