// One chat of the sidebar: its title (an AI-given title types itself in once, keyed by the
// time it was given), the space's name under it where the list mixes spaces, and the archive
// button on hover. Enter or Space opens it, as a click does.
import { memo } from "react";

import { Icon } from "../../kit/icons";
import { TypewriterTitle } from "../../kit/controls/TypewriterTitle";
import { useChatStore } from "../chat";
import { openChatRow } from "./actions";
import { chatTitle, type ChatRow } from "./model";

// Memoised: a search keystroke or a change of the active chat redraws only the rows whose
// props changed, not every row of a long list.
export const ChatRowView = memo(function ChatRowView({ chat, active, spaceName }: { chat: ChatRow; active: boolean; spaceName?: string }) {
  const open = () => openChatRow(chat);
  return (
    <div
      role="button"
      tabIndex={0}
      className={`tv-chat-row${active ? " active" : ""}`}
      aria-current={active || undefined}
      data-chat-row={chat.id}
      data-rail-row={chat.id}
      onClick={open}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          open();
        }
      }}
    >
      <span className="tv-chat-row-title">
        <TypewriterTitle text={chatTitle(chat)} streamKey={chat.aiTitledAt} />
        {spaceName !== undefined && <span className="tv-chat-row-space">{spaceName}</span>}
      </span>
      <button
        className="tv-chat-row-archive"
        aria-label={chat.archived ? "Unarchive chat" : "Archive chat"}
        title={chat.archived ? "Unarchive chat" : "Archive chat"}
        onClick={(e) => (e.stopPropagation(), useChatStore.getState().archiveSession(chat.id))}
      >
        <Icon name="archive" size={14} />
      </button>
    </div>
  );
});
