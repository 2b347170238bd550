// The chat tab's own list is as wide as CHAT_LIST_WIDTH; the chat beside it keeps at least
// CHAT_COLUMN_MIN so the composer's placeholder, chips and buttons stay whole. In a chat tab
// narrower than both together the list folds behind a "Show chats" button and opens over the
// chat when asked.
export const CHAT_LIST_WIDTH = 260;
export const CHAT_COLUMN_MIN = 360;
// A tab not laid out (hidden, width 0) keeps its list.
export const chatListFolds = (tabWidth: number) => tabWidth > 0 && tabWidth < CHAT_LIST_WIDTH + CHAT_COLUMN_MIN;
