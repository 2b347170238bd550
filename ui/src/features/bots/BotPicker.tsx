// The bot chip above the composer (the chat's bot, a menu to switch bots, configure this one
// or create one) and the "Start a Bot Chat" dialog.
import { useEffect, useState } from "react";
import { useStore } from "zustand";

import { Popover, PopoverContent, PopoverTrigger } from "../../kit/controls/primitives";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle, Input } from "../../kit/controls/controls";
import { useChatStore } from "../chat";
import { avatarOf, BotAvatar } from "./BotAvatar";
import type { Bot } from "./model";
import { useBotsStore } from "./store";
import "./bots.css";

// The store loads once a view that lists bots first mounts.
export function useBotsHydrated(): void {
  useEffect(() => {
    const s = useBotsStore.getState();
    if (!s.hydrated) void s.hydrate();
  }, []);
}

const openThread = (bot: Bot) => useChatStore.getState().openBotThread(bot.id, bot.name);

export function BotChip({ sessionId }: { sessionId: string | null }) {
  useBotsHydrated();
  const botId = useStore(useChatStore, (s) => s.sessions.find((x) => x.id === sessionId)?.botId);
  const bots = useStore(useBotsStore, (s) => s.bots);
  const [open, setOpen] = useState(false);
  // Every chat has the chip: a chat without a bot offers the bots from it.
  const bot = botId ? bots.find((b) => b.id === botId) : undefined;
  const choose = (run: () => void) => (setOpen(false), run());
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <button className="tv-bot-chip" data-bot-chip={botId ?? ""} title={bot ? `${bot.name} — ${bot.role}` : undefined}>
          {bot && <BotAvatar size={18} {...avatarOf(bot)} />}
          <span>{bot?.name ?? "No Bot"}</span>
        </button>
      </PopoverTrigger>
      <PopoverContent align="start" className="tv-bot-menu" data-bot-menu>
        <h3>{bot ? `${bot.name} · ${bot.role}` : "Select a Bot"}</h3>
        {bots
          .filter((b) => b.enabled)
          .map((b) => (
            <button key={b.id} data-bot-choice={b.id} aria-current={b.id === botId || undefined} onClick={() => choose(() => openThread(b))}>
              <BotAvatar size={16} {...avatarOf(b)} />
              <span>{b.name}</span>
            </button>
          ))}
        <hr />
        {bot && (
          <button data-bot-configure onClick={() => choose(() => useBotsStore.getState().openEditor(bot.id))}>
            Configure {bot.name}…
          </button>
        )}
        <button data-bot-create onClick={() => choose(() => useBotsStore.getState().openEditor("new"))}>
          Create New Bot…
        </button>
      </PopoverContent>
    </Popover>
  );
}

export function matchingBots(bots: readonly Bot[], query: string): Bot[] {
  const q = query.trim().toLowerCase();
  return bots.filter((b) => b.enabled && (!q || [b.name, b.role, b.description].some((t) => t.toLowerCase().includes(q))));
}

export function StartBotChatDialog() {
  const open = useStore(useBotsStore, (s) => s.pickerOpen);
  const bots = useStore(useBotsStore, (s) => s.bots);
  const sessions = useStore(useChatStore, (s) => s.sessions);
  const [query, setQuery] = useState("");
  useEffect(() => {
    if (open) {
      setQuery("");
      const s = useBotsStore.getState();
      if (!s.hydrated) void s.hydrate();
    }
  }, [open]);
  if (!open) return null;
  const close = () => useBotsStore.getState().setPickerOpen(false);
  const shown = matchingBots(bots, query);
  const active = new Set(sessions.filter((s) => s.botId && !s.isSideThread).map((s) => s.botId));
  return (
    <Dialog open onOpenChange={(next) => !next && close()}>
      <DialogContent className="tv-bot-picker" data-bot-picker>
        <DialogHeader>
          <DialogTitle>Start a Bot Chat</DialogTitle>
          <DialogDescription>Each Bot has one permanent thread. Pick an existing Bot or create a new one.</DialogDescription>
        </DialogHeader>
        <Input autoFocus placeholder="Search bots…" aria-label="Search bots" value={query} onChange={(e) => setQuery(e.target.value)} />
        <div className="tv-bot-picker-list">
          {shown.map((b) => (
            <button key={b.id} data-bot-pick={b.id} onClick={() => (close(), openThread(b))}>
              <BotAvatar size={28} {...avatarOf(b)} />
              <span className="tv-bot-picker-name">
                <strong>{b.name}</strong>
                <span className="tv-muted">{b.role}</span>
              </span>
              {active.has(b.id) && <span className="tv-bot-badge">Active</span>}
            </button>
          ))}
          {shown.length === 0 && <p className="tv-muted">No bots match &quot;{query}&quot;</p>}
        </div>
        <button className="tv-bot-picker-create" onClick={() => (close(), useBotsStore.getState().openEditor("new"))}>
          + Create New Bot
        </button>
      </DialogContent>
    </Dialog>
  );
}
