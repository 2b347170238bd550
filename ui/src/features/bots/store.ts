// The page's copy of the bot store. Every change shows at once and is then saved; a save that
// fails keeps the local copy, says so in a toast and marks the service unavailable, so an edit
// that will not survive a reload never looks kept.
import { toast } from "sonner";
import { create } from "zustand";

import { now } from "../../platform/clock";
import { LOCAL_KEYS, readLocal, removeLocal } from "../../platform/localState";
import { native } from "../../platform/native";
import type { BotRecord } from "../../platform/native/replies/bots";
import { errorText } from "../../platform/strings";
import { builtinBots, builtinDefault, DEFAULT_BOT_ID } from "./builtins";
import { botFromRecord, duplicateFields, isCustomised, mergeFields, newBot, newBotId, patchOf, type Bot, type BotFields } from "./model";

export type EditorTarget = string | "new" | null;

export interface BotsState {
  bots: Bot[];
  sharedMemory: string;
  hydrated: boolean;
  unavailable: boolean;
  editorTarget: EditorTarget;
  pickerOpen: boolean;
  hydrate(): Promise<void>;
  createBot(fields: BotFields): Bot;
  updateBot(id: string, fields: BotFields): void;
  setSharedMemory(text: string): void;
  resetBuiltinBot(id: string): void;
  deleteBot(id: string): void;
  duplicateBot(id: string): Bot | null;
  toggleBotEnabled(id: string): void;
  getBot(id: string | null | undefined): Bot | undefined;
  isBuiltinCustomized(id: string): boolean;
  openEditor(target: EditorTarget): void;
  setPickerOpen(open: boolean): void;
}

interface LegacyCopy {
  customBots: unknown[];
  sharedMemory: string;
}

function readLegacy(): LegacyCopy {
  try {
    const parsed = JSON.parse(readLocal(LOCAL_KEYS.botsLegacy) ?? "null") as Partial<LegacyCopy> | null;
    return {
      customBots: Array.isArray(parsed?.customBots) ? parsed.customBots : [],
      sharedMemory: typeof parsed?.sharedMemory === "string" ? parsed.sharedMemory : "",
    };
  } catch {
    return { customBots: [], sharedMemory: "" };
  }
}

interface Loaded {
  bots: Bot[];
  sharedMemory: string;
}

// The back end's order, with the orchestrator first: its store sorts the built-ins by id, which
// would put another built-in before it.
async function load(): Promise<Loaded> {
  const data = await native.botsLoad();
  const bots = data.bots.flatMap((record) => botFromRecord(record) ?? []);
  return { bots: [...bots.filter((b) => b.id === DEFAULT_BOT_ID), ...bots.filter((b) => b.id !== DEFAULT_BOT_ID)], sharedMemory: data.sharedMemory };
}

// The fields a legacy custom bot brings along.
function legacyPatch(raw: unknown): Record<string, unknown> | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== "string" || !r.id) return null;
  const patch: Record<string, unknown> = { id: r.id };
  for (const key of ["name", "role", "description", "systemPrompt", "memory", "iconId", "color"]) if (typeof r[key] === "string") patch[key] = r[key];
  if (Array.isArray(r.starterPrompts)) patch.starterPrompts = r.starterPrompts.filter((p) => typeof p === "string");
  return patch;
}

export const useBotsStore = create<BotsState>()((set, get) => {
  const replace = (id: string, record: BotRecord) => {
    const bot = botFromRecord(record);
    if (bot) set({ bots: get().bots.map((b) => (b.id === id ? bot : b)), unavailable: false });
    else set({ unavailable: false });
  };
  const failed = (error: unknown) => {
    set({ unavailable: true });
    toast.error(`Bot not saved: ${errorText(error)}`);
  };
  const save = (id: string, call: () => Promise<BotRecord>) =>
    void call().then(
      (record) => replace(id, record),
      (error) => failed(error),
    );

  return {
    bots: builtinBots(),
    sharedMemory: "",
    hydrated: false,
    unavailable: false,
    editorTarget: null,
    pickerOpen: false,

    async hydrate() {
      try {
        let loaded = await load();
        const legacy = readLegacy();
        let migrated = false;
        if (legacy.customBots.length && loaded.bots.length) {
          const known = new Set(loaded.bots.map((b) => b.id));
          for (const raw of legacy.customBots) {
            const patch = legacyPatch(raw);
            if (!patch || known.has(patch.id as string)) continue;
            migrated = true;
            await native.botsCreate(patch).catch(() => {});
          }
        }
        if (legacy.sharedMemory && !loaded.sharedMemory) {
          migrated = true;
          await native.botsSetSharedMemory(legacy.sharedMemory).catch(() => {});
        }
        if (migrated) loaded = await load();
        if (migrated || legacy.customBots.length || legacy.sharedMemory) removeLocal(LOCAL_KEYS.botsLegacy);
        set({ bots: loaded.bots, sharedMemory: loaded.sharedMemory, hydrated: true, unavailable: false });
      } catch {
        set({ hydrated: true, unavailable: true });
      }
    },

    createBot(fields) {
      const at = now();
      const bot = newBot(fields, newBotId(at), at);
      set({ bots: [...get().bots, bot] });
      // The back end stores what the page shows: the trimmed texts and the defaults filled in.
      const { name, role, description, systemPrompt, memory, starterPrompts } = bot;
      save(bot.id, () => native.botsCreate({ ...patchOf({ ...fields, name, role, description, systemPrompt, memory, starterPrompts }), id: bot.id }));
      return bot;
    },

    updateBot(id, fields) {
      const bot = get().getBot(id);
      if (!bot) return;
      set({ bots: get().bots.map((b) => (b.id === id ? mergeFields(b, fields, now()) : b)) });
      save(id, () => native.botsUpdate(id, patchOf(fields)));
    },

    setSharedMemory(text) {
      set({ sharedMemory: text });
      void native.botsSetSharedMemory(text).then(
        () => set({ unavailable: false }),
        (error) => failed(error),
      );
    },

    resetBuiltinBot(id) {
      const defaults = builtinDefault(id);
      if (!defaults) return;
      set({ bots: get().bots.map((b) => (b.id === id ? defaults : b)) });
      save(id, () => native.botsReset(id));
    },

    deleteBot(id) {
      if (id === DEFAULT_BOT_ID) return;
      set({ bots: get().bots.filter((b) => b.id !== id) });
      void native.botsDelete(id).then(
        (deleted) => (deleted ? set({ unavailable: false }) : void get().hydrate()),
        () => set({ unavailable: true }),
      );
    },

    duplicateBot(id) {
      const bot = get().getBot(id);
      return bot ? get().createBot(duplicateFields(bot)) : null;
    },

    toggleBotEnabled(id) {
      const bot = get().getBot(id);
      if (bot) get().updateBot(id, { enabled: !bot.enabled });
    },

    getBot: (id) => (id ? get().bots.find((b) => b.id === id) : undefined),
    isBuiltinCustomized(id) {
      const bot = get().getBot(id);
      return !!bot && isCustomised(bot, builtinDefault(id));
    },
    openEditor: (target) => set({ editorTarget: target }),
    setPickerOpen: (open) => set({ pickerOpen: open }),
  };
});
