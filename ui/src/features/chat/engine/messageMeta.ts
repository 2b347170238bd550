// Which model wrote which assistant message, for the page's lifetime: written while a reply
// streams, read by the transcript to mark where the model changed.
export const messageMeta = new Map<string, string>();
