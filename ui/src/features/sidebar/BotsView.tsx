// The Bots view: the enabled bots matching the search, each with its actions menu and its
// chats sorted as chosen, "New Custom Bot", and the disabled bots behind a Show / Hide toggle.
import { useEffect, useState } from "react";
import { useStore } from "zustand";

import { Popover, PopoverContent, PopoverTrigger } from "../../kit/controls/primitives";
import { Icon } from "../../kit/icons";
import { avatarOf, BotAvatar, DEFAULT_BOT_ID, useBotsStore, type Bot } from "../bots";
import { useChatStore } from "../chat";
import { ChatRowView } from "./ChatRowView";
import { listBots, sortChats, type DisplayOptions } from "./model";

const openThread = (b: Bot) => void useChatStore.getState().openBotThread(b.id, b.name);

export function BotsView({ query, display }: { query: string; display: DisplayOptions }) {
  const bots = useStore(useBotsStore, (s) => s.bots);
  const sessions = useStore(useChatStore, (s) => s.sessions);
  const activeId = useStore(useChatStore, (s) => s.activeSessionId);
  const [showDisabled, setShowDisabled] = useState(false);
  useEffect(() => {
    const s = useBotsStore.getState();
    if (!s.hydrated) void s.hydrate();
  }, []);
  const chats = sessions.filter((s) => s.botId && !s.isSideThread && !!s.archived === display.archivedOnly);
  const { enabled, disabled } = listBots(bots, chats, query);
  const activeBot = sessions.find((s) => s.id === activeId)?.botId;
  const empty = query.trim() ? "No bots match your search" : display.archivedOnly ? "No disabled bots" : "No enabled bots";
  return (
    <div className="tv-bots-view" data-bots-view>
      {enabled.length === 0 && <p className="tv-sidebar-empty">{empty}</p>}
      {enabled.map((b) => (
        <section key={b.id} className="tv-bot" data-bot={b.id}>
          <div className={`tv-bot-row${b.id === activeBot ? " active" : ""}`} data-bot-row={b.id}>
            <button className="tv-bot-row-open" onClick={() => openThread(b)}>
              <BotAvatar size={32} {...avatarOf(b)} />
              <span className="tv-bot-row-text">
                <strong>
                  {b.name}
                  {!b.builtin && <span className="tv-bot-badge">custom</span>}
                </strong>
                <span className="tv-muted">{b.role}</span>
              </span>
            </button>
            <BotMenu bot={b} />
          </div>
          <div className="tv-bot-chats" data-bot-chats={b.id}>
            {sortChats(
              chats.filter((c) => c.botId === b.id),
              display.sessionsSortBy,
            ).map((c) => (
              <ChatRowView key={c.id} chat={c} active={c.id === activeId} />
            ))}
          </div>
        </section>
      ))}
      <button className="tv-sidebar-start" onClick={() => useBotsStore.getState().openEditor("new")}>
        <Icon name="plus" size={14} /> New Custom Bot
      </button>
      {disabled.length > 0 && (
        <div className="tv-bots-disabled">
          <button className="tv-sidebar-more" onClick={() => setShowDisabled(!showDisabled)}>
            Disabled Bots ({disabled.length}) <span className="tv-muted">{showDisabled ? "Hide" : "Show"}</span>
          </button>
          {showDisabled &&
            disabled.map((b) => (
              <div key={b.id} className="tv-bot-row disabled">
                <button className="tv-bot-row-open" onClick={() => useBotsStore.getState().openEditor(b.id)}>
                  {b.name}
                </button>
                <button onClick={() => useBotsStore.getState().toggleBotEnabled(b.id)}>Enable</button>
              </div>
            ))}
        </div>
      )}
    </div>
  );
}

function BotMenu({ bot }: { bot: Bot }) {
  const [open, setOpen] = useState(false);
  const store = () => useBotsStore.getState();
  const items: [string, () => void][] = [
    [`Open ${bot.name}`, () => openThread(bot)],
    ["Configure Bot…", () => store().openEditor(bot.id)],
    [bot.pinnedTab ? "Unpin from Header" : "Pin to Header Tab", () => store().updateBot(bot.id, { pinnedTab: !bot.pinnedTab })],
    [
      "Duplicate Bot",
      () => {
        const copy = store().duplicateBot(bot.id);
        if (copy) store().openEditor(copy.id);
      },
    ],
    [bot.enabled ? "Disable Bot" : "Enable Bot", () => store().toggleBotEnabled(bot.id)],
  ];
  if (bot.builtin && store().isBuiltinCustomized(bot.id)) items.push(["Reset to Default", () => store().resetBuiltinBot(bot.id)]);
  if (bot.id !== DEFAULT_BOT_ID) items.push(["Delete Bot", () => store().deleteBot(bot.id)]);
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <button aria-label={`Actions for ${bot.name}`} title={`Actions for ${bot.name}`}>
          <Icon name="dots" size={14} />
        </button>
      </PopoverTrigger>
      <PopoverContent className="tv-sidebar-menu" role="menu" align="end">
        {items.map(([label, run]) => (
          <button key={label} role="menuitem" onClick={() => (setOpen(false), run())}>
            {label}
          </button>
        ))}
      </PopoverContent>
    </Popover>
  );
}
