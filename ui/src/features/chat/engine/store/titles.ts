// The title a chat gets from its first user message: context blocks and Markdown removed,
// greetings and filler dropped, the first sentence shortened to 42 characters. Pure.

export const NEW_CHAT_TITLE = "New chat";
export const TITLE_MAX = 42;

const CONTEXT_BLOCKS: readonly RegExp[] = [
  /<terminal-context\b[^>]*>[\s\S]*?<\/terminal-context>/gi,
  /<selection\b[^>]*>[\s\S]*?<\/selection>/gi,
  /<file\b[^>]*>[\s\S]*?<\/file>/gi,
  /<skill\b[^>]*>[\s\S]*?<\/skill>/gi,
  /<snippet\b[^>]*>[\s\S]*?<\/snippet>/gi,
  /<torvanel-command\b[^>]*\/>/gi,
  /<([a-z0-9_]+(?:-[a-z0-9_]+)*-context)\b[^>]*>[\s\S]*?<\/\1>/gi,
];

export function stripContextBlocks(text: string): string {
  let out = text;
  for (const pattern of CONTEXT_BLOCKS) out = out.replace(pattern, " ");
  return out;
}

export function stripMarkdown(text: string): string {
  let out = text
    .replace(/```[\s\S]*?(```|$)/g, " ") // fenced code, also an unclosed fence
    .replace(/~~~[\s\S]*?(~~~|$)/g, " ")
    .replace(/`([^`\n]*)`/g, "$1")
    .replace(/!\[[^\]]*\]\([^)]*\)/g, " ")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1");
  out = out
    .split(/\r?\n/)
    .map((line) => line.replace(/^ {0,3}(?:#{1,6}(?=\s|$)|[-*+](?=\s)|\d+\.(?=\s)|>)\s*/, ""))
    .join(" ");
  return out
    .replace(/[*_~]+/g, "")
    .replace(/\s+/g, " ")
    .trim();
}

const CHATTER = new RegExp(
  "^(?:are you there|you there|you around|there|anyone|hi+|hey+|hello+|yo+|sup|hola|namaste|thanks|thank you|thx|ok|okay|k|cool|nice|great|yes|no|yep|nope|sure|lol|hmm+|test|testing|ping|continue|go on|go ahead|next)\\s*[!.?]*$",
  "i",
);

export function isChatter(text: string): boolean {
  return CHATTER.test(text.trim());
}

// Leading filler, each followed by optional spaces, commas, colons or dashes.
const FILLER = new RegExp(
  "^(?:" +
    [
      "hey",
      "hi",
      "hello",
      "yo",
      "hola",
      "namaste",
      "ok",
      "okay",
      "so",
      "alright",
      "now",
      "and",
      "but",
      "also",
      "torv",
      "bro",
      "dude",
      "buddy",
      "man",
      "yaar",
      "macha",
      "dada",
      "mama",
      "please",
      "pls",
      "plz",
      "kindly",
      "just",
      "quickly",
      "actually",
      "(?:can|could|would|will) you(?: please)?",
      "i (?:want|need|would like)(?: you)?(?: to)?",
      "help me(?: to)?",
      "let's",
      "lets",
      "let us",
      "we need to",
      "we should",
      "i'd like to",
      "work on",
      "go ahead and",
      "try to",
      "make sure to",
    ].join("|") +
    ")(?![\\w'])[\\s,:\\-–—]*",
  "i",
);

const TRAILING = /[\s\p{P}]+$/u;

function firstSentence(text: string): string {
  const match = /[.!?](?=\s)/.exec(text);
  return match ? text.slice(0, match.index + 1) : text;
}

export function shortenTitle(text: string, max = TITLE_MAX): string {
  if (text.length <= max) return text;
  const piece = text.slice(0, max + 1);
  let cut = -1;
  for (const sep of [", ", "; ", " — ", " – "]) cut = Math.max(cut, piece.lastIndexOf(sep));
  let end: number;
  if (cut >= 0.55 * max) end = cut;
  else {
    const space = piece.lastIndexOf(" ");
    end = space >= 0.5 * max ? space : piece.length;
  }
  return piece.slice(0, end).replace(TRAILING, "") + "…";
}

// The title one message gives, or null when it gives none.
export function titleFromText(raw: string): string | null {
  const text = stripMarkdown(stripContextBlocks(raw));
  if (!text || isChatter(text)) return null;
  if (/^[/#]\S*$/.test(text)) return text;
  let sentence = firstSentence(text);
  for (let i = 0; i < 8; i++) {
    const next = sentence.replace(FILLER, "");
    if (next === sentence) break;
    sentence = next;
  }
  sentence = sentence.replace(TRAILING, "");
  if (sentence.length < 2 || isChatter(sentence)) return null;
  const short = shortenTitle(sentence);
  return short.charAt(0).toUpperCase() + short.slice(1);
}

interface TextPart {
  type: string;
  text?: unknown;
}
interface MessageLike {
  role?: unknown;
  parts?: readonly TextPart[];
  content?: unknown;
}

export function messageText(message: MessageLike): string {
  if (Array.isArray(message.parts))
    return message.parts
      .filter((part) => part && part.type === "text" && typeof part.text === "string")
      .map((part) => part.text as string)
      .join("\n");
  return typeof message.content === "string" ? message.content : "";
}

// The title of a chat: from the first user message that yields one, else "New chat".
export function deriveTitle(messages: readonly MessageLike[]): string {
  for (const message of messages) {
    if (message.role !== "user") continue;
    const title = titleFromText(messageText(message));
    if (title) return title;
  }
  return NEW_CHAT_TITLE;
}
