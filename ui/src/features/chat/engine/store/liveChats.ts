// The live chats of one store in recency order, the messages seeded for chats not made yet,
// the pending message saves and the pending session touches.
import type { LiveChat, PageMessage } from "./types";
import { LIVE_CHATS_KEPT } from "./types";

export interface PendingSave {
  messages: PageMessage[];
  timer: ReturnType<typeof setTimeout>;
}

export class LiveChatRegistry {
  readonly chats = new Map<string, LiveChat>();
  readonly seeds = new Map<string, PageMessage[]>();
  readonly pendingSaves = new Map<string, PendingSave>();
  readonly pendingTouches = new Map<string, ReturnType<typeof setTimeout>>();

  // Messages of a session held in memory: the live chat's, else the seeds.
  messagesOf(id: string): PageMessage[] | undefined {
    const chat = this.chats.get(id);
    if (chat && chat.messages.length) return chat.messages;
    return this.seeds.get(id) ?? chat?.messages;
  }

  // Messages waiting for their debounced save count too: such a chat is not untouched.
  isEmpty(id: string): boolean {
    return !(this.chats.get(id)?.messages.length || this.seeds.get(id)?.length || this.pendingSaves.get(id)?.messages.length);
  }

  // Hands loaded messages to the live chat while it is still empty, else keeps them as seeds.
  give(id: string, messages: PageMessage[]): void {
    const chat = this.chats.get(id);
    if (chat) {
      if (chat.messages.length === 0) chat.messages = messages;
    } else this.seeds.set(id, messages);
  }

  takeSeeds(id: string): PageMessage[] | undefined {
    const seeded = this.seeds.get(id);
    this.seeds.delete(id);
    return seeded;
  }

  // Stops and forgets a session's chat, seeds and timers (the pending save is dropped, not written).
  drop(id: string): void {
    const chat = this.chats.get(id);
    if (chat) {
      try {
        chat.stop();
      } catch {
        // a chat that cannot stop is dropped all the same
      }
      this.chats.delete(id);
    }
    this.seeds.delete(id);
    const pending = this.pendingSaves.get(id);
    if (pending) clearTimeout(pending.timer);
    this.pendingSaves.delete(id);
    const touch = this.pendingTouches.get(id);
    if (touch) clearTimeout(touch);
    this.pendingTouches.delete(id);
  }

  // (Re)inserts the chat as the most recent; evicts the oldest beyond the limit, never the
  // given, active, open or running ones. `flush` writes an evicted chat's pending save.
  touch(id: string, chat: LiveChat, keep: ReadonlySet<string>, flush: (id: string) => void): void {
    this.chats.delete(id);
    this.chats.set(id, chat);
    if (this.chats.size <= LIVE_CHATS_KEPT) return;
    for (const [other, live] of [...this.chats]) {
      if (this.chats.size <= LIVE_CHATS_KEPT) break;
      if (other === id || keep.has(other) || live.status === "submitted" || live.status === "streaming") continue;
      flush(other);
      try {
        live.stop();
      } catch {
        // evicted all the same
      }
      this.chats.delete(other);
    }
  }
}
