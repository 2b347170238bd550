// The composer: a provider holding one chat's text, attachments and picked snippets/commands,
// the sending, steering and queueing of what was written, drafts, paste and drop rules, the
// `@` file and folder mentions, the queue tray and the card with its send/stop button.
import { useStartupPaintMark } from "../../../platform/startupMarks";
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { useStore } from "zustand";

import { getOrCreateChat, snapshotAnnotations, steerChatSession, stopSession } from "../engine/runtime";
import { currentWindow, dialog, toPagePoint } from "../../../platform/host";
import { useChatStore } from "../engine/store";
import { getByokEligibleModels } from "../engine/router/router";
import { openSettingsSection } from "../../../workspace/settingsPage";
import { AiInputBarConnect } from "../panels/AiInputBarConnect";
import { discoverProjectSkills, expandSkillMentions, type Skill } from "../engine/context/skills";
import { now } from "../../../platform/clock";
import { native } from "../../../platform/native/native";
import { textOf } from "../../../platform/native/replies/files";
import { base64Of } from "../voice/wav";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { registerPathDropTarget, type PagePoint, type PathDropTarget } from "../../../workspace/layout/pathDropTargets";
import { activeSpaceRoot, useSpacesStore } from "../../../workspace/spaces/spacesStore";
import { chatFolder, usePendingOpen } from "../../../workspace/spaces/pendingOpen";
import {
  buildMessage,
  commandMarker,
  DRAFT_PREFIX,
  DRAFT_SAVE_MS,
  findTrigger,
  folderContextText,
  insertAt,
  isImagePath,
  MAX_TEXT_FILE_BYTES,
  mediaTypeOf,
  mcpMentionText,
  mcpSuggestions,
  mentionText,
  pasteAsAttachment,
  pastedTextAttachment,
  promptLabel,
  randomTag,
  rankMentions,
  TOASTS,
  withCommandChip,
  asAttachment,
  type Attachment,
  type MessagePart,
  type Snippet,
  type Trigger,
} from "./rules";
import { useMcpStore } from "../../mcp";
import { getAccountToken } from "../engine/models/keys";
import { Icon } from "../../../kit/icons";
import "./commands.css";
import { ModelPicker } from "../model-picker/ModelPicker";
import { commandRegistry, COMMANDS_CHANGED_EVENT, forgetCommands, workspaceSkills } from "../slash/load";
import { useOverrideAsk } from "../slash/overrides";
import type { Skill as SlashSkill } from "../slash/registry";
import { searchCommands } from "../slash/search";
import { installSnippets, useSnippetsStore } from "../slash/snippets";
import type { SlashCommand, SlashResult } from "../slash/types";
import { DevicePermissionDialogs } from "../voice/PermissionDialog";
import { useVoice, type Voice } from "../voice/useVoice";
import { ACCESSORY_SLOTS, useComposerAccessory } from "./accessory";
import { ComposerChips } from "./ComposerChips";
import { adoptUnboundDraft, heldText, holdUnboundDraft, releaseUnboundDraft } from "./unboundDraft";
import { dropSkeleton, keepFirstSkeletonPlan, skeletonDraft } from "../../../platform/startSkeleton";

const BUSY = new Set(["thinking", "streaming", "retry"]);
export const isBusyStatus = (status: string | undefined) => !!status && BUSY.has(status);

// ---- sending without the composer ----

type ImageFile = { mediaType: string; url: string; filename: string };

// Sends one user message into a chat: meta reset, error cleared, the workspace snapshot
// attached to the message once it arrives. False when that chat is already running.
export async function sendParts(sessionId: string, parts: MessagePart[]): Promise<boolean> {
  const chat = getOrCreateChat(sessionId);
  if (chat.status === "submitted" || chat.status === "streaming") return false;
  const s = useChatStore.getState();
  s.patchAgentMeta({ hitStepCap: false, compactionNotice: null, compactionSkippedNotice: null, error: null, errorKind: null }, sessionId);
  chat.clearError();
  const createdAt = now();
  const annotations = snapshotAnnotations(sessionId).catch(() => []);
  const sent = chat.sendMessage({ role: "user", parts, createdAt } as never).catch((error: unknown) => {
    s.patchAgentMeta({ status: "error", error: error instanceof Error ? error.message : String(error) }, sessionId);
  });
  void annotations.then((list) => {
    if (!list.length) return;
    chat.messages = chat.messages.map((m) =>
      (m as { createdAt?: unknown }).createdAt === createdAt && m.role === "user" ? ({ ...m, annotations: list } as typeof m) : m,
    );
  });
  await Promise.resolve(sent);
  return true;
}

export function submitPromptDirect(sessionId: string, text: string, images: readonly unknown[] = []): Promise<boolean> {
  const parts: MessagePart[] = [];
  if (text.trim()) parts.push({ type: "text", text: text.trim() });
  for (const f of images as ImageFile[]) if (f && f.url) parts.push({ type: "file", mediaType: f.mediaType, url: f.url, filename: f.filename });
  if (parts.length === 0) return Promise.resolve(false);
  return sendParts(sessionId, parts);
}

// Queued prompts go out through the same send when the running turn ends.
export function installComposerDispatch(): () => void {
  useChatStore.getState().setPromptDispatcher((s, text, files) => submitPromptDirect(s, text, files ?? []));
  return () => useChatStore.getState().setPromptDispatcher(null);
}

// ---- the workspace's file list for `@`: 60 s per root, one request in flight ----

const LIST_TTL_MS = 60_000;
const fileLists = new Map<string, { at: number; paths: string[] }>();
const listing = new Map<string, Promise<string[]>>();

function relative(root: string, path: string): string {
  const base = root.endsWith("/") ? root : `${root}/`;
  return path.startsWith(base) ? path.slice(base.length) : path;
}

export function workspaceFiles(root: string): Promise<string[]> {
  const held = fileLists.get(root);
  if (held && now() - held.at < LIST_TTL_MS) return Promise.resolve(held.paths);
  const flying = listing.get(root);
  if (flying) return flying;
  const request = native
    .listFiles(root)
    .then((answer) => {
      const paths = answer.files.map((p) => relative(root, p)).filter(Boolean);
      fileLists.set(root, { at: now(), paths });
      return paths;
    })
    .finally(() => listing.delete(root));
  listing.set(root, request);
  return request;
}

// ---- the provider ----

export interface ComposerValue {
  textareaRef: React.RefObject<HTMLTextAreaElement | null>;
  value: string;
  setValue(v: string): void;
  files: Attachment[];
  addAttachment(a: Attachment): void;
  attachFileByPath(path: string): Promise<void>;
  attachFilesByPaths(paths: readonly string[]): Promise<void>;
  attachTextContext(id: string, name: string, text: string, mediaType?: string): void;
  handlePaste(data: DataTransfer): boolean;
  removeFile(id: string): void;
  activeContext: Attachment | null;
  setActiveContext(a: Attachment | null): void;
  pickedSnippets: Snippet[];
  addSnippet(s: Snippet): void;
  removeSnippet(id: string): void;
  pickedCommands: string[];
  addCommand(name: string): void;
  removeCommand(name: string): void;
  runCommand(text: string): Promise<SlashResult>;
  voice: Voice;
  sessionId: string | null;
  isBusy: boolean;
  canSend: boolean;
  submit(prefix?: string): Promise<void>;
  steer(prefix?: string): Promise<void>;
  queue(prefix?: string): void;
  stop(): void;
}

const KEY = "__torvanelComposerCtx";
const holder = globalThis as unknown as Record<string, React.Context<ComposerValue | null> | undefined>;
const ComposerContext = (holder[KEY] ??= createContext<ComposerValue | null>(null));

export function useComposer(): ComposerValue {
  const value = useContext(ComposerContext);
  if (!value) throw new Error("useComposer must be used inside <AiComposerProvider>");
  return value;
}

const readDraft = (id: string) => {
  try {
    return localStorage.getItem(DRAFT_PREFIX + id) ?? "";
  } catch {
    return "";
  }
};
function writeDraft(id: string, text: string) {
  try {
    if (text) localStorage.setItem(DRAFT_PREFIX + id, text);
    else localStorage.removeItem(DRAFT_PREFIX + id);
  } catch {
    // storage full or off: the draft is only lost
  }
}

export function AiComposerProvider({ sessionId: given, children }: { sessionId?: string | null; children: ReactNode }) {
  const activeId = useStore(useChatStore, (s) => s.activeSessionId);
  // `null` is the composer drawn before the chats are listed: it belongs to no chat.
  const unbound = given === null;
  const sessionId = unbound ? null : (given ?? activeId ?? null);
  const status = useStore(useChatStore, (s) => (sessionId ? s.sessionAgentMeta[sessionId]?.status : undefined));
  const isBusy = isBusyStatus(status);
  const textareaRef = useRef<HTMLTextAreaElement | null>(null);
  const adopt = () => (unbound || sessionId ? adoptUnboundDraft(sessionId ? readDraft(sessionId) : "") : { text: "", focus: false });
  const [start] = useState(() => {
    // Text typed into the document's own composer before the page loaded is handed over as the
    // placeholder composer's is.
    const early = skeletonDraft();
    if (early) holdUnboundDraft(early.text, early.box);
    return { ...adopt(), typed: heldText() };
  });
  const [value, setValueState] = useState(start.text);
  const [files, setFiles] = useState<Attachment[]>([]);
  const [activeContext, setActiveContext] = useState<Attachment | null>(null);
  const [pickedSnippets, setSnippets] = useState<Snippet[]>([]);
  const [pickedCommands, setCommands] = useState<string[]>([]);
  const valueRef = useRef(value);
  valueRef.current = value;
  const shown = useRef(sessionId);

  // The box scrolls only once its text outgrows it: the web view repaints the edge of a text
  // box that can scroll on every frame, for good (a placeholder that wraps past the two rows of a
  // narrow column is enough), which keeps the whole page drawing while idle and holds back
  // every keystroke's echo elsewhere in the window by a frame.
  useLayoutEffect(() => {
    const box = textareaRef.current;
    if (box) box.style.overflowY = value && box.scrollHeight > box.clientHeight ? "auto" : "hidden";
  }, [value]);

  useEffect(() => {
    if (unbound) holdUnboundDraft(value, textareaRef.current);
  }, [unbound, value]);
  useLayoutEffect(() => {
    if (!unbound && !sessionId) return;
    const box = textareaRef.current;
    // The render may have yielded to the page's events: keys that reached the box the text
    // was held in since it was read are taken too, before that box goes.
    if (heldText() !== start.typed) {
      const text = adopt().text;
      setValueState(text);
      if (box) box.value = text;
    }
    if (!unbound) releaseUnboundDraft();
    if (start.focus && box) {
      box.focus();
      box.setSelectionRange(box.value.length, box.value.length);
    }
    dropSkeleton();
    // Only the first chat composer after start-up adopts; later mounts find nothing held.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A session switch brings the new session's draft.
  useEffect(() => {
    if (shown.current === sessionId) return;
    shown.current = sessionId;
    setValueState(sessionId ? readDraft(sessionId) : "");
  }, [sessionId]);
  useEffect(() => {
    if (!sessionId) return;
    const timer = setTimeout(() => writeDraft(sessionId, value), DRAFT_SAVE_MS);
    return () => clearTimeout(timer);
  }, [sessionId, value]);

  const focusSignal = useStore(useChatStore, (s) => s.focusSignal);
  useEffect(() => {
    if (focusSignal) textareaRef.current?.focus();
  }, [focusSignal]);
  // A text another view hands over (a preview's runtime error, an edit made in a page) joins
  // the draft of the active chat's composer; nothing is sent.
  const pendingPrefill = useStore(useChatStore, (s) => s.pendingPrefill);
  useEffect(() => {
    if (pendingPrefill === null || sessionId !== activeId) return;
    const text = useChatStore.getState().consumePrefill();
    if (text) setValueState((draft) => (draft.trim() ? `${draft}\n\n${text}` : text));
  }, [pendingPrefill, sessionId, activeId]);
  // The text box is focused again when a run ends.
  const wasBusy = useRef(isBusy);
  useEffect(() => {
    if (wasBusy.current && !isBusy) textareaRef.current?.focus();
    wasBusy.current = isBusy;
  }, [isBusy]);

  const addAttachment = useCallback((a: Attachment) => setFiles((list) => (list.some((f) => f.id === a.id) ? list : [...list, a])), []);
  // Selections sent from a terminal or an editor arrive as attachments.
  const pendingSelections = useStore(useChatStore, (s) => s.pendingSelections);
  useEffect(() => {
    if (!pendingSelections.length) return;
    for (const p of useChatStore.getState().consumeSelections()) {
      const source = p.source === "terminal" ? "terminal" : "editor";
      addAttachment({
        id: p.id,
        name: source === "terminal" ? "Terminal selection" : "Editor selection",
        kind: "selection",
        mediaType: "text/plain",
        size: p.text.length,
        text: p.text,
        source,
      });
    }
  }, [pendingSelections, addAttachment]);
  // Attachments another view hands over (a page element, a page selection, a message's images
  // when it is edited again) join the active chat's composer.
  const pendingAttachments = useStore(useChatStore, (s) => s.pendingAttachments);
  useEffect(() => {
    if (!pendingAttachments.length || sessionId !== activeId) return;
    for (const a of useChatStore.getState().consumeAttachments()) {
      const handed = asAttachment(a);
      if (handed) addAttachment(handed);
    }
  }, [pendingAttachments, sessionId, activeId, addAttachment]);
  const clear = useCallback(() => {
    setValueState("");
    setFiles([]);
    setActiveContext(null);
    setSnippets([]);
    setCommands([]);
    if (sessionId) writeDraft(sessionId, "");
  }, [sessionId]);

  const attachFileByPath = useCallback(
    async (path: string) => {
      const name = path.slice(path.lastIndexOf("/") + 1);
      try {
        if (isImagePath(path)) {
          const bytes = await native.readFileBytes(path);
          const b64 = base64Of(Uint8Array.from(bytes.content));
          addAttachment({
            id: `path-${path}`,
            name,
            kind: "image",
            mediaType: mediaTypeOf(path),
            size: bytes.size,
            url: `data:${mediaTypeOf(path)};base64,${b64}`,
          });
        } else {
          const text = textOf(await native.readFile(path));
          if (text === null) return console.warn("[composer] not a text file:", path);
          if (text.length > MAX_TEXT_FILE_BYTES) return console.warn("[composer] file too large:", path);
          addAttachment({ id: `path-${path}`, name, kind: "text", mediaType: mediaTypeOf(path), size: text.length, text });
        }
        textareaRef.current?.focus();
      } catch (error) {
        console.warn("[composer] could not attach", path, error);
      }
    },
    [addAttachment],
  );

  const attachFilesByPaths = useCallback(
    async (paths: readonly string[]) => {
      for (const path of paths) await attachFileByPath(path);
    },
    [attachFileByPath],
  );

  const attachTextContext = useCallback(
    (id: string, name: string, text: string, mediaType = "text/plain") => addAttachment({ id, name, kind: "text", mediaType, size: text.length, text }),
    [addAttachment],
  );

  const handlePaste = useCallback(
    (data: DataTransfer) => {
      const images = Array.from(data.items ?? []).filter((i) => i.kind === "file" && i.type.startsWith("image/"));
      if (images.length) {
        for (const item of images) {
          const file = item.getAsFile();
          if (!file) continue;
          const reader = new FileReader();
          const name = `pasted-image-${now()}-${randomTag()}.png`;
          reader.onload = () =>
            addAttachment({ id: `${name}-${file.size}`, name, kind: "image", mediaType: file.type, size: file.size, url: String(reader.result) });
          reader.readAsDataURL(file);
        }
        return true;
      }
      const text = data.getData("text/plain");
      if (text && pasteAsAttachment(text, usePreferencesStore.getState().pasteLargeAsFile)) {
        addAttachment(pastedTextAttachment(text, now()));
        return true;
      }
      return false;
    },
    [addAttachment],
  );

  const queueText = useCallback((id: string, text: string, images: Attachment[]) => {
    useChatStore.getState().enqueuePrompt(id, {
      id: `q-${now()}-${randomTag()}`,
      text,
      createdAt: now(),
      files: images.map((f) => ({ mediaType: f.mediaType, url: f.url, filename: f.name })),
    });
  }, []);

  const knownSnippets = useStore(useSnippetsStore, (s) => s.snippets);
  useEffect(() => installSnippets(), []);
  // The workspace's skills, for "@skill" and "#skill" mentions in the text.
  const skills = useRef<Skill[]>([]);
  useEffect(() => {
    let live = true;
    void discoverProjectSkills(rootOfActiveSpace() ?? undefined).then(
      (found) => live && (skills.current = found),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [sessionId]);

  const compose = useCallback(
    (prefix?: string, command?: { prompt: string; name: string }) => {
      const typed = command ? command.prompt : valueRef.current.trim();
      const mentioned = expandSkillMentions(typed, skills.current);
      const body = mentioned.blocks.length ? mentioned.body : typed;
      const text = command ? body : withCommandChip(body, pickedCommands);
      const marker = command ? commandMarker(command.name) : null;
      return buildMessage({
        text,
        prefix,
        marker,
        files,
        activeContext,
        snippets: pickedSnippets,
        knownSnippets: [...pickedSnippets, ...knownSnippets],
        skillBlocks: mentioned.blocks,
      });
    },
    [pickedCommands, files, activeContext, pickedSnippets, knownSnippets],
  );

  // A `/` line: its reply shown, its text inserted, or its prompt handed back for sending.
  const runCommand = useCallback(
    async (text: string): Promise<SlashResult> => {
      const root = rootOfActiveSpace();
      const result = await (await commandRegistry(root)).run(text, { workspaceRoot: root });
      if (result.kind === "handled") {
        clear();
        if (result.toast) toast(result.toast);
      } else if (result.kind === "insert") {
        setValueState(result.text);
        requestAnimationFrame(() => {
          const box = textareaRef.current;
          box?.focus();
          box?.setSelectionRange(result.text.length, result.text.length);
          box?.dispatchEvent(new Event("torvanel:refresh-trigger"));
        });
      }
      return result;
    },
    [clear],
  );

  const queue = useCallback(
    (prefix?: string) => {
      const id = sessionId ?? useChatStore.getState().newSession();
      const built = compose(prefix);
      if (!built.text && !files.length) return;
      queueText(
        id,
        built.text,
        files.filter((f) => f.kind === "image"),
      );
      clear();
    },
    [sessionId, compose, files, queueText, clear],
  );

  const steer = useCallback(
    async (prefix?: string) => {
      if (!sessionId) return;
      const text = [prefix, valueRef.current.trim()].filter(Boolean).join("\n\n");
      if (!text && !files.length) return;
      if (files.length || pickedSnippets.length || pickedCommands.length || activeContext) {
        queue(prefix);
        toast(TOASTS.steerRefused);
        return;
      }
      clear();
      const answer = await steerWithNotice(sessionId, text);
      if (answer.status === "sent") return;
      queueText(sessionId, text, []);
      toast(answer.status === "turn-ended" ? TOASTS.turnEnded : TOASTS.steerFailed);
    },
    [sessionId, files, pickedSnippets, pickedCommands, activeContext, queue, clear, queueText],
  );

  const submit = useCallback(
    async (prefix?: string) => {
      // Before the chats are listed there is no chat to send to: the text stays and moves
      // to the chat that opens.
      if (unbound && !useChatStore.getState().sessionsHydrated) return;
      const typed = withCommandChip(valueRef.current.trim(), pickedCommands);
      let command: { prompt: string; name: string } | undefined;
      if (typed.startsWith("/")) {
        const result = await runCommand(typed);
        if (result.kind === "handled" || result.kind === "insert") return;
        if (result.kind === "send-prompt") command = { prompt: result.prompt, name: result.commandName };
      }
      if (isBusy && !command) return steer(prefix);
      const built = compose(prefix, command);
      if (isBusy && command) {
        if (sessionId) queueText(sessionId, built.text, []);
        clear();
        return;
      }
      if (built.parts.length === 0) return;
      const s = useChatStore.getState();
      if (built.text.trim() && !folderOfChat(sessionId)) {
        // Nothing is sent until the user says where the work lives.
        const images = files.filter((f) => f.kind === "image" && f.url).map((f) => ({ mediaType: f.mediaType, url: f.url, filename: f.name }));
        usePendingOpen.getState().ask(built.text, sessionId, images);
        clear();
        return;
      }
      if (sessionId) s.clearSteerNotices?.(sessionId);
      let id = sessionId;
      if (!id) {
        id = s.newSession();
        if (!s.activeSessionId) s.switchSession(id);
      }
      clear();
      textareaRef.current?.focus();
      await sendParts(id, built.parts);
    },
    [unbound, isBusy, steer, compose, sessionId, clear, pickedCommands, runCommand, queueText, files],
  );

  const addSnippet = useCallback((snippet: Snippet) => setSnippets((list) => (list.some((x) => x.id === snippet.id) ? list : [...list, snippet])), []);
  const removeSnippet = useCallback((id: string) => {
    setSnippets((list) => {
      const gone = list.find((x) => x.id === id);
      if (gone) setValueState((v) => v.replace(new RegExp(`(^|\\s)#${gone.handle.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}(?![A-Za-z0-9-]) ?`, "i"), "$1"));
      return list.filter((x) => x.id !== id);
    });
  }, []);
  const addCommand = useCallback((name: string) => setCommands((list) => (list.includes(name) ? list : [...list, name])), []);
  const removeCommand = useCallback((name: string) => setCommands((list) => list.filter((x) => x !== name)), []);

  const submitRef = useRef(submit);
  submitRef.current = submit;
  const voice = useVoice((text) => {
    const current = valueRef.current;
    const next = current && !/\s$/.test(current) ? `${current} ${text}` : current + text;
    valueRef.current = next;
    setValueState(next);
    if (usePreferencesStore.getState().voiceAutoSend) void submitRef.current();
    else textareaRef.current?.focus();
  });

  const stop = useCallback(() => {
    stopSession(sessionId ?? undefined);
    textareaRef.current?.focus();
  }, [sessionId]);

  const canSend = value.trim().length > 0 || !!activeContext || files.length > 0 || pickedSnippets.length > 0 || pickedCommands.length > 0;
  const ctx = useMemo<ComposerValue>(
    () => ({
      textareaRef,
      value,
      setValue: setValueState,
      files,
      addAttachment,
      attachFileByPath,
      attachFilesByPaths,
      attachTextContext,
      handlePaste,
      removeFile: (id) => setFiles((list) => list.filter((f) => f.id !== id)),
      activeContext,
      setActiveContext,
      pickedSnippets,
      addSnippet,
      removeSnippet,
      pickedCommands,
      addCommand,
      removeCommand,
      runCommand,
      voice,
      sessionId,
      isBusy,
      canSend,
      submit,
      steer,
      queue,
      stop,
    }),
    [
      addSnippet,
      removeSnippet,
      addCommand,
      removeCommand,
      runCommand,
      voice,
      value,
      files,
      addAttachment,
      attachFileByPath,
      attachFilesByPaths,
      attachTextContext,
      handlePaste,
      activeContext,
      pickedSnippets,
      pickedCommands,
      sessionId,
      isBusy,
      canSend,
      submit,
      steer,
      queue,
      stop,
    ],
  );

  useEffect(() => {
    const onAttach = (e: Event) => {
      const path = (e as CustomEvent).detail;
      if (typeof path === "string") void attachFileByPath(path);
    };
    const onClear = () => (setFiles([]), setActiveContext(null), setSnippets([]), setCommands([]));
    window.addEventListener("torvanel:ai-attach-file", onAttach);
    window.addEventListener("torvanel:ai-clear-context", onClear);
    return () => {
      window.removeEventListener("torvanel:ai-attach-file", onAttach);
      window.removeEventListener("torvanel:ai-clear-context", onClear);
    };
  }, [attachFileByPath]);

  return <ComposerContext.Provider value={ctx}>{children}</ComposerContext.Provider>;
}

// The system file chooser; every chosen file is attached as a dropped one would be.
// What the file chooser offers: images, source files and project docs.
const PICKER_EXTENSIONS = ["txt", "md", "json", "js", "jsx", "ts", "tsx", "html", "css", "scss", "svg", "png", "jpg", "jpeg", "webp", "gif"];

async function pickAttachments(c: Pick<ComposerValue, "attachFilesByPaths">): Promise<void> {
  const chosen = await dialog
    .open({ title: "Attach files", multiple: true, filters: [{ name: "Images, source files and docs", extensions: PICKER_EXTENSIONS }] })
    .catch(() => null);
  const paths = (Array.isArray(chosen) ? chosen : [chosen]).filter((p): p is string => typeof p === "string" && !!p);
  if (paths.length) await c.attachFilesByPaths(paths);
}

// ---- the view ----

type Suggestion =
  | { kind: "file" | "folder"; path: string }
  | { kind: "command"; command: SlashCommand }
  | { kind: "snippet"; snippet: Snippet }
  | { kind: "skill"; skill: SlashSkill }
  | { kind: "mcp"; name: string; description: string };

const SKILLS_IN_LIST = 8;
const keyOf = (item: Suggestion) =>
  item.kind === "command"
    ? `c:${item.command.id}`
    : item.kind === "snippet"
      ? `n:${item.snippet.id}`
      : item.kind === "skill"
        ? `s:${item.skill.id}`
        : item.kind === "mcp"
          ? `m:${item.name}`
          : `${item.kind}:${item.path}`;
const skillMatches = (skill: SlashSkill, q: string) => !q || skill.id.toLowerCase().includes(q) || skill.name.toLowerCase().includes(q);

function SuggestionRow({ item }: { item: Suggestion }) {
  if (item.kind === "command") {
    const c = item.command;
    return (
      <>
        <span className="tv-slash-name">/{c.name}</span>
        {c.argumentHint && <span className="tv-slash-hint">{c.argumentHint}</span>}
        <span className="tv-slash-desc">{c.description}</span>
        {c.source === "project" && (
          <span className="tv-slash-source" title={c.overrides ? `Redefines the built-in /${c.name}` : undefined}>
            project · {c.file}
          </span>
        )}
      </>
    );
  }
  if (item.kind === "snippet")
    return (
      <>
        <span className="tv-slash-name">#{item.snippet.handle}</span> <span className="tv-slash-desc">{item.snippet.description || item.snippet.name}</span>
      </>
    );
  if (item.kind === "skill")
    return (
      <>
        <span className="tv-slash-name">{item.skill.id}</span> <span className="tv-slash-desc">skill · {item.skill.description || item.skill.name}</span>
      </>
    );
  if (item.kind === "mcp")
    return (
      <>
        <span className="tv-slash-name">mcp:{item.name}</span> <span className="tv-slash-desc">MCP server · {item.description}</span>
      </>
    );
  return <>{item.kind === "folder" ? `${item.path}/` : item.path}</>;
}

// The configured MCP servers for an `@` list, only while signed in to the account.
function mcpItems(query: string): Suggestion[] {
  if (!getAccountToken()) return [];
  const { servers, connected } = useMcpStore.getState();
  return mcpSuggestions(Object.keys(servers), connected, query).map((m) => ({ kind: "mcp" as const, ...m }));
}

// The question a project command that redefines a built-in asks before its first run here.
function OverrideAsk() {
  const pending = useStore(useOverrideAsk, (s) => s.pending);
  if (!pending) return null;
  return (
    <div className="tv-dialog" role="dialog" aria-label="Project command" data-override-ask={pending.name}>
      <p>This project redefines /{pending.name}. Run its version?</p>
      <div className="tv-dialog-actions">
        <button onClick={() => pending.answer("builtin")}>Use built-in</button>
        <button onClick={() => pending.answer("project")}>Run</button>
      </div>
    </div>
  );
}

const folderOfChat = (sessionId: string | null) => {
  const spaces = useSpacesStore.getState();
  const spaceId = sessionId ? useChatStore.getState().sessions.find((x) => x.id === sessionId)?.spaceId : null;
  return chatFolder(spaces.spaces, spaceId, spaces.activeId);
};

const rootOfActiveSpace = () => activeSpaceRoot();

const NONE: never[] = [];

// A steer with its notice. The notice is there before the turn can read the text, so the
// turn's word that it read it always finds the notice, and a turn that ends first hands it
// back to the queue; a steer the turn refused takes its notice away again.
async function steerWithNotice(sessionId: string, text: string): ReturnType<typeof steerChatSession> {
  const id = `steer-${now()}-${randomTag()}`;
  useChatStore.getState().addSteerNotice(sessionId, { id, prompt: text, timestamp: now() });
  const answer = await steerChatSession(sessionId, text);
  if (answer.status !== "sent") {
    const s = useChatStore.getState();
    s.removeSteerNotice(sessionId, id);
    // A turn that ended meanwhile may already have queued it; the caller queues it once.
    for (const q of s.queuedPrompts[sessionId] ?? []) if (q.returnedSteer && q.id.endsWith(`-${id}`)) s.removeQueuedPrompt(sessionId, q.id);
  }
  return answer;
}

// A queued prompt steered into the running turn from the tray; back at the queue's front when
// the turn could not take it.
export async function steerQueuedPrompt(sessionId: string, id: string): Promise<void> {
  const s = useChatStore.getState();
  const prompt = (s.queuedPrompts[sessionId] ?? []).find((q) => q.id === id);
  if (!prompt) return;
  s.removeQueuedPrompt(sessionId, id);
  const answer = await steerWithNotice(sessionId, prompt.text);
  if (answer.status === "sent") return;
  useChatStore.getState().requeuePromptFront(sessionId, prompt);
  toast(answer.status === "turn-ended" ? TOASTS.steerBack : TOASTS.steerFailed);
}

type QueuedFile = { mediaType?: string; url?: string; filename?: string };

// Shown while no provider key, custom endpoint or local server makes any model usable.
function ConnectProviderBar() {
  useStore(useChatStore, (s) => s.apiKeys);
  useStore(useChatStore, (s) => s.customEndpointKeys);
  usePreferencesStore((s) => s);
  if (getByokEligibleModels().length > 0) return null;
  return <AiInputBarConnect onAdd={() => openSettingsSection("models")} />;
}

function QueueTray({ sessionId }: { sessionId: string }) {
  const notices = useStore(useChatStore, (s) => s.steerNotices[sessionId] ?? NONE);
  const queued = useStore(useChatStore, (s) => s.queuedPrompts[sessionId] ?? NONE);
  const running = useStore(useChatStore, (s) => isBusyStatus(s.sessionAgentMeta[sessionId]?.status));
  const composer = useComposer();
  const dragged = useRef<number | null>(null);
  const [over, setOver] = useState<number | null>(null);
  if (!notices.length && !queued.length) return null;
  const counts = [notices.length ? `${notices.length} steering` : "", queued.length ? `${queued.length} queued` : ""].filter(Boolean).join(" · ");
  return (
    <div className="tv-queue-tray" data-queue-tray>
      <div className="tv-queue-head">
        Up next <span>{notices.length + queued.length}</span> <span>{counts}</span>
      </div>
      {notices.map((n) => (
        <div key={n.id} className="tv-queue-row steer" data-steer-notice>
          → <span>{n.prompt}</span> <em>Steering the running turn</em>
          <button onClick={() => useChatStore.getState().removeSteerNotice?.(sessionId, n.id)}>Hide</button>
        </div>
      ))}
      {queued.map((q, i) => {
        const files = (q.files ?? []) as QueuedFile[];
        const label = promptLabel(q.text);
        return (
          <div
            key={q.id}
            className={`tv-queue-row${over === i ? " over" : ""}`}
            data-queued-prompt
            draggable
            title="Drag to reorder"
            onDragStart={(e) => {
              dragged.current = i;
              e.dataTransfer?.setData("text/x-torvanel-queued", q.id);
              if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
            }}
            onDragOver={(e) => {
              if (dragged.current === null) return;
              e.preventDefault();
              setOver(i);
            }}
            onDragLeave={() => setOver((o) => (o === i ? null : o))}
            onDrop={(e) => {
              e.preventDefault();
              const from = dragged.current;
              dragged.current = null;
              setOver(null);
              if (from !== null) useChatStore.getState().reorderQueuedPrompts(sessionId, from, i);
            }}
            onDragEnd={() => ((dragged.current = null), setOver(null))}
          >
            <span>{i + 1}</span> <span className="tv-queue-text">{label.text}</span>
            {q.returnedSteer && <em data-returned-steer>Not taken by the last turn</em>}
            {label.chips.map((name, k) => (
              <span key={`b${k}`} className="tv-chip" data-queued-chip>
                {name}
              </span>
            ))}
            {files.map((f, k) =>
              f.url && String(f.mediaType ?? "").startsWith("image/") ? (
                <img key={k} className="tv-queue-thumb" src={f.url} alt={f.filename ?? "image"} />
              ) : (
                <span key={k} className="tv-chip">
                  {f.filename ?? "file"}
                </span>
              ),
            )}
            <button
              onClick={() => {
                useChatStore.getState().dequeuePrompt(sessionId, q.id);
                composer.setValue(q.text);
                files.forEach((f, k) => {
                  if (f.url)
                    composer.addAttachment({
                      id: `queued-${q.id}-${k}`,
                      name: f.filename ?? "image",
                      kind: "image",
                      mediaType: f.mediaType ?? "image/png",
                      size: f.url.length,
                      url: f.url,
                    });
                });
                composer.textareaRef.current?.focus();
              }}
            >
              Edit in composer
            </button>
            <button onClick={() => useChatStore.getState().dequeuePrompt(sessionId, q.id)}>Remove</button>
            {running && (
              <button title="Steer this prompt into the running turn" onClick={() => void steerQueuedPrompt(sessionId, q.id)}>
                Steer
              </button>
            )}
          </div>
        );
      })}
    </div>
  );
}

// Files dragged onto the window from outside (the host reports the pointer in physical
// pixels), or explorer rows dragged inside the page: while the pointer is over this composer's
// area it is highlighted and an "Attach to chat" pill follows the pointer; a drop there
// flashes the area and attaches the paths.
function useFileDrop(area: React.RefObject<HTMLElement | null>, attach: (paths: readonly string[]) => Promise<void>, enabled: boolean) {
  const [pointer, setPointer] = useState<{ x: number; y: number } | null>(null);
  const [flash, setFlash] = useState(false);
  const attachRef = useRef(attach);
  attachRef.current = attach;
  useEffect(() => {
    if (!enabled) return;
    let stop: (() => void) | null = null;
    let gone = false;
    let flashTimer: ReturnType<typeof setTimeout> | undefined;
    const takes = (p: PagePoint) => !!area.current && document.elementFromPoint(p.x, p.y)?.closest("[data-ai-drop]") === area.current;
    const target: PathDropTarget = {
      takes,
      hover: (p) => setPointer(p && takes(p) ? p : null),
      drop: (paths, p) => {
        setPointer(null);
        if (!takes(p) || paths.length === 0) return;
        setFlash(true);
        clearTimeout(flashTimer);
        flashTimer = setTimeout(() => setFlash(false), 500);
        void attachRef.current(paths);
      },
    };
    const unregister = registerPathDropTarget(target);
    currentWindow()
      .onDragDropEvent(({ payload: e }) => {
        if (e.type === "leave") return target.hover(null);
        const p = toPagePoint(e.position, window.devicePixelRatio);
        if (e.type === "drop") target.drop(e.paths, p);
        else target.hover(p);
      })
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch((error) => console.warn("[composer] drop listen failed:", error));
    return () => {
      gone = true;
      clearTimeout(flashTimer);
      unregister();
      stop?.();
    };
  }, [area, enabled]);
  return { pointer, flash };
}

export function ComposerView({ readOnly = false }: { readOnly?: boolean }) {
  useStartupPaintMark("composer-painted");
  const c = useComposer();
  // The next start draws its outline where the start's first composer is drawn now: where the
  // page's own composer takes the outline's place then.
  useEffect(() => {
    if (!readOnly) keepFirstSkeletonPlan();
  }, [readOnly]);
  // An Enter pressed before this box was drawn was not meant for it. While the page's script
  // loads, WebKit delivers keys late (the ones held for the start's outline too); their time
  // stamp still says when they were pressed.
  const mountedAt = useRef(Number.POSITIVE_INFINITY);
  useLayoutEffect(() => {
    mountedAt.current = performance.now();
  }, []);
  const dropArea = useRef<HTMLDivElement | null>(null);
  const drop = useFileDrop(dropArea, c.attachFilesByPaths, !readOnly);
  const submitKey = usePreferencesStore((s) => s.submitKey);
  const accessories = useComposerAccessory((s) => s.views);
  const [trigger, setTrigger] = useState<Trigger | null>(null);
  const [items, setItems] = useState<Suggestion[] | null>(null);
  const [highlight, setHighlight] = useState(0);
  const pathsRef = useRef<string[]>([]);

  const asked = useRef(0);
  const refreshTrigger = (value: string, caret: number) => {
    const t = findTrigger(value, caret);
    setTrigger(t);
    setHighlight(0);
    const ask = ++asked.current;
    const show = (list: Suggestion[]) => ask === asked.current && setItems(list);
    const root = rootOfActiveSpace();
    if (!t || (t.kind === "/" && t.start !== 0)) return setItems(null);
    if (t.kind === "/") {
      void commandRegistry(root).then((reg) =>
        show(searchCommands(reg.commands, t.query, { workspaceRoot: root }).map((command) => ({ kind: "command" as const, command }))),
      );
      return;
    }
    if (t.kind === "#") {
      const q = t.query;
      const snippets = useSnippetsStore
        .getState()
        .snippets.filter((sn) => !q || sn.handle.toLowerCase().includes(q) || sn.name.toLowerCase().includes(q))
        .map((snippet) => ({ kind: "snippet" as const, snippet }));
      show(snippets);
      void workspaceSkills(root).then((skills) =>
        show([
          ...snippets,
          ...skills
            .filter((sk) => skillMatches(sk, q))
            .slice(0, SKILLS_IN_LIST)
            .map((skill) => ({ kind: "skill" as const, skill })),
        ]),
      );
      return;
    }
    const q = t.query.toLowerCase();
    void Promise.all([root ? workspaceFiles(root) : Promise.resolve([]), workspaceSkills(root)])
      .then(([paths, skills]) => {
        pathsRef.current = paths;
        const ranked = rankMentions(paths, t.query);
        show([
          ...ranked.files.map((path) => ({ kind: "file" as const, path })),
          ...ranked.folders.map((path) => ({ kind: "folder" as const, path })),
          ...skills
            .filter((sk) => skillMatches(sk, q))
            .slice(0, SKILLS_IN_LIST)
            .map((skill) => ({ kind: "skill" as const, skill })),
          ...mcpItems(t.query),
        ]);
      })
      .catch(() => show([]));
  };
  const refreshRef = useRef(refreshTrigger);
  refreshRef.current = refreshTrigger;
  // The command list follows changes to the workspace's command files and skills.
  useEffect(() => {
    const box = c.textareaRef.current;
    const again = () => box && refreshRef.current(box.value, box.selectionStart ?? box.value.length);
    const changed = () => forgetCommands();
    box?.addEventListener("torvanel:refresh-trigger", again);
    window.addEventListener(COMMANDS_CHANGED_EVENT, changed);
    window.addEventListener("focus", changed);
    return () => {
      box?.removeEventListener("torvanel:refresh-trigger", again);
      window.removeEventListener(COMMANDS_CHANGED_EVENT, changed);
      window.removeEventListener("focus", changed);
    };
  }, [c.textareaRef]);

  const place = (inserted: string) => {
    if (!trigger) return;
    asked.current++;
    const next = insertAt(c.value, trigger, inserted);
    c.setValue(next.value);
    setTrigger(null);
    setItems(null);
    requestAnimationFrame(() => {
      c.textareaRef.current?.focus();
      c.textareaRef.current?.setSelectionRange(next.caret, next.caret);
    });
  };

  const pick = (item: Suggestion) => {
    if (!trigger) return;
    if (item.kind === "command") {
      if (item.command.requiresArgs) return place(`/${item.command.name} `);
      setTrigger(null);
      setItems(null);
      c.setValue(`/${item.command.name}`);
      requestAnimationFrame(() => void c.submit());
      return;
    }
    if (item.kind === "snippet") {
      c.addSnippet(item.snippet);
      return place(`#${item.snippet.handle} `);
    }
    if (item.kind === "skill") return place(`${trigger.kind === "#" ? "#" : "@"}${item.skill.id} `);
    if (item.kind === "mcp") return place(`${mcpMentionText(item.name)} `);
    const root = rootOfActiveSpace();
    const inserted = mentionText(item.path, item.kind === "folder") + " ";
    const next = insertAt(c.value, trigger, inserted);
    c.setValue(next.value);
    setTrigger(null);
    setItems(null);
    if (item.kind === "file" && root) void c.attachFileByPath(`${root.replace(/\/$/, "")}/${item.path}`);
    if (item.kind === "folder") c.attachTextContext(`folder-${item.path}`, `${item.path}/`, folderContextText(item.path, pathsRef.current));
    requestAnimationFrame(() => c.textareaRef.current?.setSelectionRange(next.caret, next.caret));
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (trigger && items !== null) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        const max = Math.max(0, items.length - 1);
        setHighlight((h) => Math.min(max, Math.max(0, h + (e.key === "ArrowDown" ? 1 : -1))));
        return;
      }
      if ((e.key === "Enter" || e.key === "Tab") && items.length) {
        e.preventDefault();
        pick(items[highlight]);
        return;
      }
    }
    if (trigger && items !== null && e.key === "Escape") {
      e.preventDefault();
      asked.current++; // a list still on its way stays closed
      if (trigger.kind === "@") c.setValue(c.value.slice(0, trigger.start) + c.value.slice(trigger.end));
      setTrigger(null);
      setItems(null);
      return;
    }
    if (e.key !== "Enter" || e.shiftKey) return;
    if (e.nativeEvent.timeStamp < mountedAt.current) {
      e.preventDefault();
      return;
    }
    if (c.isBusy && e.altKey) {
      e.preventDefault();
      c.queue();
      return;
    }
    const mod = e.ctrlKey || e.metaKey;
    if (submitKey === "mod-enter" && !mod) return;
    e.preventDefault();
    void c.submit();
  };

  if (readOnly)
    return (
      <div className="tv-composer readonly">
        Read-only transcript. This side thread records the sub-agent&apos;s work — to follow up, ask in the main thread or start a new side thread.
      </div>
    );
  return (
    <div
      ref={dropArea}
      className={`tv-composer-wrap${drop.pointer ? " drag-over" : ""}${drop.flash ? " drop-flash" : ""}`}
      data-ai-drop
      data-drag-over={drop.pointer ? "" : undefined}
    >
      {drop.pointer && (
        <div className="tv-drop-pill" data-drop-pill style={{ position: "fixed", left: drop.pointer.x + 14, top: drop.pointer.y - 10, pointerEvents: "none" }}>
          Attach to chat
        </div>
      )}
      {c.sessionId && <QueueTray sessionId={c.sessionId} />}
      <ConnectProviderBar />
      {ACCESSORY_SLOTS.some((slot) => accessories[slot]) && (
        <div className="tv-composer-accessory" data-composer-accessory>
          {ACCESSORY_SLOTS.map((slot) => {
            const View = accessories[slot];
            return View ? <View key={slot} sessionId={c.sessionId} /> : null;
          })}
        </div>
      )}
      <div className="tv-composer" data-composer>
        {c.voice.state !== "idle" && (
          <div className="tv-composer-voice" data-voice-state={c.voice.state}>
            {c.voice.recording ? "Listening…" : "Transcribing…"}
          </div>
        )}
        <ComposerChips
          files={c.files}
          snippets={c.pickedSnippets}
          commands={c.pickedCommands.map((name) => ({ name, label: `/${name}` }))}
          context={c.activeContext}
          onRemoveFile={c.removeFile}
          onRemoveSnippet={c.removeSnippet}
          onRemoveCommand={c.removeCommand}
          onRemoveContext={() => c.setActiveContext(null)}
        />
        <textarea
          ref={c.textareaRef}
          aria-label="Message the agent"
          data-composer-input
          rows={2}
          value={c.value}
          placeholder={c.isBusy ? "Steer the running turn — Enter sends now, Alt+Enter queues…" : "Describe your idea — we will bring it to life..."}
          onChange={(e) => {
            c.setValue(e.target.value);
            refreshTrigger(e.target.value, e.target.selectionStart ?? e.target.value.length);
            e.target.style.height = "auto";
            e.target.style.height = `${Math.min(240, e.target.scrollHeight)}px`;
          }}
          onKeyDown={onKeyDown}
          onPaste={(e) => {
            if (c.handlePaste(e.clipboardData)) e.preventDefault();
          }}
        />
        <div className="tv-composer-actions">
          <button
            type="button"
            className={c.files.length ? "tv-attach active" : "tv-attach"}
            data-attach-button
            aria-label="Attach images or context"
            title="Attach images, source files, or project docs"
            onClick={() => void pickAttachments(c)}
          >
            <Icon name="plus" />
          </button>
          <ModelPicker sessionId={c.sessionId} />
          <button
            type="button"
            className={`tv-voice${c.voice.recording ? " on" : ""}`}
            data-voice-button
            aria-label={c.voice.recording ? "Stop dictation" : "Dictate"}
            title={c.voice.supported ? (c.voice.recording ? "Stop dictation" : "Dictate into the composer") : "Voice input is not available here"}
            disabled={c.voice.transcribing}
            aria-pressed={c.voice.recording}
            onClick={() => (c.voice.recording ? c.voice.stop() : void c.voice.start())}
          >
            <Icon name="mic" size={14} />
          </button>
          {c.isBusy ? (
            <button className="tv-send stop" aria-label="Stop generation" title="Click to stop generation" onClick={c.stop}>
              <Icon name="stop" size={14} />
            </button>
          ) : (
            c.canSend && (
              <button className="tv-send" aria-label="Send message" title="Send message (Enter)" onClick={() => void c.submit()}>
                <Icon name="send" />
              </button>
            )
          )}
        </div>
        {trigger && items !== null && (
          <div className="tv-mentions" role="listbox" data-mentions={trigger.kind}>
            <div className="tv-mentions-head">
              {trigger.query ? `“${trigger.query}”` : trigger.kind === "/" ? "Commands" : trigger.kind === "#" ? "Snippets and skills" : "Insert"}
            </div>
            {items.length === 0 ? (
              <div className="tv-mentions-empty">
                {trigger.kind === "/"
                  ? "No commands match."
                  : trigger.kind === "#"
                    ? "No snippets or skills match."
                    : "No files, folders, skills, or MCP servers match."}
              </div>
            ) : (
              items.map((item, i) => (
                <div
                  key={keyOf(item)}
                  role="option"
                  aria-selected={i === highlight}
                  data-mention={item.kind}
                  data-command={item.kind === "command" ? item.command.name : undefined}
                  className={i === highlight ? "active" : ""}
                  onMouseDown={(e) => (e.preventDefault(), pick(item))}
                >
                  <SuggestionRow item={item} />
                </div>
              ))
            )}
            <div className="tv-mentions-foot">Type to filter · ↑↓ ↵ esc</div>
          </div>
        )}
        <OverrideAsk />
        <DevicePermissionDialogs />
      </div>
    </div>
  );
}

export { commandMarker };
