// The bot editor: four tabs over one form (identity with the avatar editor, standing
// instructions, memories, model and access); saving creates the bot and opens its thread, or
// stores what changed.
import { useEffect, useState, type ReactNode } from "react";
import { useStore } from "zustand";

import { Button } from "../../kit/controls/primitives";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  Dialog,
  DialogContent,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Input,
  Switch,
  Textarea,
} from "../../kit/controls/controls";
import { now } from "../../platform/clock";
import { useChatStore } from "../chat";
import { BotAvatar } from "./BotAvatar";
import { BOT_PALETTE } from "./builtins";
import {
  DEFAULT_FACE_COLOR,
  DEFAULT_VISOR_COLOR,
  editorOffers,
  editorTitle,
  faceColoursAtDefaults,
  fieldsToSave,
  formChanged,
  formFor,
  shuffledLook,
  type EditorForm,
} from "./editorRules";
import { EXPRESSIONS, HEADGEAR, SHELL_NAMES } from "./look";
import { useBotsStore } from "./store";
import "./bots.css";

const TABS = ["Identity", "Instructions", "Memory", "Model & Access"] as const;
type TabName = (typeof TABS)[number];

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="tv-bot-field">
      <span>{label}</span>
      {children}
    </label>
  );
}

function SwitchRow({ label, checked, onChange }: { label: string; checked: boolean; onChange(v: boolean): void }) {
  return (
    <label className="tv-bot-switch-row">
      <Switch checked={checked} onCheckedChange={onChange} aria-label={label} />
      <span>{label}</span>
    </label>
  );
}

function Choice({ label, value, options, onChange }: { label: string; value: string; options: readonly string[]; onChange(v: string): void }) {
  return (
    <Field label={label}>
      <select value={value} onChange={(e) => onChange(e.target.value)} aria-label={label}>
        {options.map((o) => (
          <option key={o} value={o}>
            {o}
          </option>
        ))}
      </select>
    </Field>
  );
}

function AvatarEditor({ form, set }: { form: EditorForm; set(patch: Partial<EditorForm>): void }) {
  const shuffle = () => {
    const look = shuffledLook(now());
    set({
      avatarExpression: look.expression,
      avatarHeadgear: look.headgear,
      avatarShell: look.shell,
      color: BOT_PALETTE[Math.floor(Math.random() * BOT_PALETTE.length)],
    });
  };
  return (
    <fieldset className="tv-bot-avatar-editor" data-avatar-editor>
      <legend>TorvBot Face &amp; Silhouette</legend>
      <div className="tv-bot-avatar-preview">
        <BotAvatar
          size={72}
          expression={form.avatarExpression}
          headgear={form.avatarHeadgear}
          shell={form.avatarShell}
          color={form.color}
          faceColor={form.faceColor}
          visorColor={form.visorColor}
        />
        <span className="tv-muted">16 faces · 8 antennae · 6 shells</span>
        <Button size="sm" variant="outline" onClick={shuffle}>
          Shuffle
        </Button>
      </div>
      <Choice label="Visor Expression" value={form.avatarExpression} options={EXPRESSIONS} onChange={(v) => set({ avatarExpression: v })} />
      <Choice label="Antennae & Headgear" value={form.avatarHeadgear} options={HEADGEAR} onChange={(v) => set({ avatarHeadgear: v })} />
      <Choice label="Shell Finish" value={form.avatarShell} options={SHELL_NAMES} onChange={(v) => set({ avatarShell: v })} />
      <div className="tv-bot-colours">
        <span>Rim</span>
        {BOT_PALETTE.map((c) => (
          <button
            key={c}
            aria-label={`Rim ${c}`}
            aria-pressed={form.color === c}
            className="tv-bot-swatch"
            style={{ background: c }}
            onClick={() => set({ color: c })}
          />
        ))}
      </div>
      <div className="tv-bot-colours">
        <label>
          LED Face <input type="color" aria-label="LED Face" value={form.faceColor} onChange={(e) => set({ faceColor: e.target.value })} />
        </label>
        <label>
          Visor <input type="color" aria-label="Visor" value={form.visorColor} onChange={(e) => set({ visorColor: e.target.value })} />
        </label>
        <Button
          size="xs"
          variant="ghost"
          disabled={faceColoursAtDefaults(form)}
          onClick={() => set({ faceColor: DEFAULT_FACE_COLOR, visorColor: DEFAULT_VISOR_COLOR })}
        >
          Reset
        </Button>
      </div>
    </fieldset>
  );
}

export function BotEditorDialog() {
  const target = useStore(useBotsStore, (s) => s.editorTarget);
  const bot = useStore(useBotsStore, (s) => (target && target !== "new" ? s.getBot(target) : undefined)) ?? null;
  const customised = useStore(useBotsStore, (s) => (bot ? s.isBuiltinCustomized(bot.id) : false));
  const [tab, setTab] = useState<TabName>("Identity");
  const [opened, setOpened] = useState<EditorForm | null>(null);
  const [form, setForm] = useState<EditorForm | null>(null);
  const [askDiscard, setAskDiscard] = useState(false);

  // Opening fills the form from the bot (or a new bot's defaults) and the shared memory.
  useEffect(() => {
    if (!target) return setForm(null);
    const s = useBotsStore.getState();
    const filled = formFor(target === "new" ? null : (s.getBot(target) ?? null), s.sharedMemory, now());
    setOpened(filled);
    setForm(filled);
    setTab("Identity");
    setAskDiscard(false);
  }, [target]);

  const close = () => useBotsStore.getState().openEditor(null);
  if (!target || !form || !opened || (target !== "new" && !bot)) return null;
  const set = (patch: Partial<EditorForm>) => setForm({ ...form, ...patch });
  const offers = editorOffers(bot, customised);
  const isNew = target === "new";

  const save = () => {
    const store = useBotsStore.getState();
    if (form.sharedMemory !== opened.sharedMemory) store.setSharedMemory(form.sharedMemory);
    const fields = fieldsToSave(form, opened, target);
    if (isNew) {
      const created = store.createBot(fields);
      useChatStore.getState().openBotThread(created.id, created.name);
    } else if (Object.keys(fields).length) store.updateBot(target, fields);
    close();
  };

  return (
    <Dialog open onOpenChange={(open) => !open && close()}>
      <DialogContent
        className="tv-bot-editor"
        data-bot-editor={target}
        aria-describedby={undefined}
        onPointerDownOutside={(e) => {
          // A press beside the dialog is easily made by mistake: a new bot the user has started
          // is not thrown away without asking.
          if (!isNew || !formChanged(form, opened)) return;
          e.preventDefault();
          setAskDiscard(true);
        }}
      >
        <DialogHeader>
          <DialogTitle>
            {editorTitle(bot)}
            {bot?.builtin && <span className="tv-bot-badge">Built-in</span>}
          </DialogTitle>
        </DialogHeader>
        <div role="tablist" className="tv-bot-tabs">
          {TABS.map((t) => (
            <button key={t} role="tab" aria-selected={tab === t} data-bot-tab={t} onClick={() => setTab(t)}>
              {t}
            </button>
          ))}
        </div>
        <div className="tv-bot-tab-body" role="tabpanel">
          {tab === "Identity" && (
            <>
              <Field label="Name">
                <Input required value={form.name} placeholder="e.g. DuskBot" onChange={(e) => set({ name: e.target.value })} />
              </Field>
              <Field label="Role / Job">
                <Input value={form.role} placeholder="e.g. PR Reviewer & QA" onChange={(e) => set({ role: e.target.value })} />
              </Field>
              <Field label="Description">
                <Input
                  value={form.description}
                  placeholder="Short summary of what this bot specializes in"
                  onChange={(e) => set({ description: e.target.value })}
                />
              </Field>
              <Field label="Starter Prompts (one per line)">
                <Textarea rows={3} value={form.starterPrompts} onChange={(e) => set({ starterPrompts: e.target.value })} />
              </Field>
              <SwitchRow label="Pin as permanent header tab (stays visible in Spaces)" checked={form.pinnedTab} onChange={(v) => set({ pinnedTab: v })} />
              <AvatarEditor form={form} set={set} />
            </>
          )}
          {tab === "Instructions" && (
            <Field label="Standing Instructions (read at the start of every turn, kept separate from Memory)">
              <Textarea
                rows={10}
                value={form.systemPrompt}
                placeholder="Tell this Bot how to work in your own words: tone, workflows, rules, and constraints…"
                onChange={(e) => set({ systemPrompt: e.target.value })}
              />
            </Field>
          )}
          {tab === "Memory" && (
            <>
              <Field label={`${form.name.trim() || "Bot"} Memory (Markdown — private to this Bot)`}>
                <Textarea rows={6} className="tv-mono" value={form.memory} onChange={(e) => set({ memory: e.target.value })} />
              </Field>
              <Field label="Shared Memory (Markdown — read by all Bots)">
                <Textarea rows={6} className="tv-mono" value={form.sharedMemory} onChange={(e) => set({ sharedMemory: e.target.value })} />
              </Field>
            </>
          )}
          {tab === "Model & Access" && (
            <>
              <Field label="Default Model (optional)">
                <Input value={form.modelId} placeholder="Inherit Auto / Active" onChange={(e) => set({ modelId: e.target.value })} />
              </Field>
              <Field label="Permission Policy">
                <select
                  aria-label="Permission Policy"
                  value={form.permission}
                  onChange={(e) => set({ permission: e.target.value as EditorForm["permission"] })}
                >
                  <option value="inherit">Inherit global</option>
                  <option value="full">Full access</option>
                  <option value="ask">Ask before edits/shell</option>
                  {opened.permission === "approve-safe" && <option value="approve-safe">Approve safe edits</option>}
                </select>
              </Field>
              <SwitchRow label="Allow this bot to spawn subagents / team lanes" checked={form.teamEnabled} onChange={(v) => set({ teamEnabled: v })} />
              {offers.enableSwitch && (
                <SwitchRow label="Bot enabled in sidebar & composer picker" checked={form.enabled} onChange={(v) => set({ enabled: v })} />
              )}
            </>
          )}
        </div>
        <DialogFooter>
          {offers.deleteBot && bot && (
            <Button variant="destructive" onClick={() => (useBotsStore.getState().deleteBot(bot.id), close())}>
              Delete Bot
            </Button>
          )}
          {offers.resetDefaults && bot && (
            <Button
              variant="outline"
              onClick={() => {
                useBotsStore.getState().resetBuiltinBot(bot.id);
                const s = useBotsStore.getState();
                const filled = formFor(s.getBot(bot.id) ?? null, s.sharedMemory, now());
                setOpened(filled);
                setForm(filled);
              }}
            >
              Reset Defaults
            </Button>
          )}
          <span className="tv-spacer" />
          <Button variant="ghost" onClick={close}>
            Cancel
          </Button>
          <Button onClick={save} data-bot-save>
            {isNew ? "Create Bot" : "Save Changes"}
          </Button>
        </DialogFooter>
        <AlertDialog open={askDiscard} onOpenChange={setAskDiscard}>
          <AlertDialogContent size="sm" data-discard-bot>
            <AlertDialogHeader>
              <AlertDialogTitle>Discard this new bot?</AlertDialogTitle>
              <AlertDialogDescription>It has not been created yet. What you entered will be lost.</AlertDialogDescription>
            </AlertDialogHeader>
            <AlertDialogFooter>
              <AlertDialogCancel>Keep editing</AlertDialogCancel>
              <AlertDialogAction variant="destructive" onClick={close}>
                Discard
              </AlertDialogAction>
            </AlertDialogFooter>
          </AlertDialogContent>
        </AlertDialog>
      </DialogContent>
    </Dialog>
  );
}
