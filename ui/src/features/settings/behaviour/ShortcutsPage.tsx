// The Shortcuts page: every action of the shortcut table with its binding, recording a new
// binding, and resetting or clearing one or all.
import { useEffect, useMemo, useState } from "react";

import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  Input,
} from "../../../kit/controls/controls";
import { Button, Kbd } from "../../../kit/controls/primitives";
import { isMac } from "../../../platform/platform";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { bindingsOf, formatBinding, readOverrides, type Binding } from "../../../workspace/shortcuts/bindings";
import { SHORTCUT_GROUP_ORDER, SHORTCUTS, type ShortcutDefinition } from "../../../workspace/shortcuts/table";
import { GroupBox, PageFrame, Row, Section } from "../blocks";
import { writeSetting } from "../write";
import { recordKey } from "./rules";

const LISTED = SHORTCUTS.filter((d) => d.id !== "tab.selectByIndex");

function storeOverride(id: string, bindings: Binding[] | null) {
  const next = { ...usePreferencesStore.getState().shortcuts };
  if (bindings === null) delete next[id];
  else next[id] = bindings;
  writeSetting("shortcuts", next);
}

function Keycaps({ parts }: { parts: string[] }) {
  return (
    <span className="tv-settings-keycaps">
      {parts.map((p, i) => (
        <Kbd key={i}>{p}</Kbd>
      ))}
    </span>
  );
}

// While recording, every key goes to the recorder first, before any shortcut or field sees it.
function useRecorder(recording: string | null, stop: () => void) {
  const [held, setHeld] = useState<Binding>({ key: "" });
  useEffect(() => {
    if (!recording) return;
    setHeld({ key: "" });
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      const modifiers = { key: "", ctrl: event.ctrlKey, shift: event.shiftKey, alt: event.altKey, meta: event.metaKey };
      if (event.type === "keyup") return setHeld(modifiers);
      const step = recordKey(event);
      if (step.kind === "cancel") return stop();
      if (step.kind === "modifiers") return setHeld(modifiers);
      if (step.kind === "accept") {
        storeOverride(recording, [step.binding]);
        stop();
      }
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("keyup", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("keyup", onKey, true);
    };
  }, [recording, stop]);
  return held;
}

function ShortcutRow({ def, recording, onRecord, held }: { def: ShortcutDefinition; recording: boolean; onRecord(): void; held: Binding }) {
  const stored = usePreferencesStore((s) => s.shortcuts);
  const overrides = useMemo(() => readOverrides(stored), [stored]);
  const first = bindingsOf(def.id, overrides, isMac)[0];
  const overridden = Object.hasOwn(overrides, def.id);
  const heldParts = formatBinding(held, isMac).slice(0, -1);
  return (
    <Row
      rowKey={`shortcut-${def.id}`}
      title={def.label}
      control={
        <span className="tv-settings-shortcut" data-shortcut={def.id}>
          <Button size="xs" variant={recording ? "selectable" : "outline"} aria-label={`Change shortcut for ${def.label}`} onClick={onRecord}>
            {recording ? (
              <>
                {heldParts.length > 0 && <Keycaps parts={heldParts} />} Recording... <span className="tv-settings-hint">(Esc to cancel)</span>
              </>
            ) : first ? (
              <Keycaps parts={formatBinding(first, isMac)} />
            ) : (
              "Unassigned"
            )}
          </Button>
          {overridden && (
            <Button size="xs" variant="ghost" onClick={() => storeOverride(def.id, null)}>
              Reset to default
            </Button>
          )}
          {first && (
            <Button size="xs" variant="ghost" className="tv-settings-hover-only" onClick={() => storeOverride(def.id, [])}>
              Clear shortcut
            </Button>
          )}
        </span>
      }
    />
  );
}

export function ShortcutsPage() {
  const [query, setQuery] = useState("");
  const [recording, setRecording] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const stop = useMemo(() => () => setRecording(null), []);
  const held = useRecorder(recording, stop);
  const q = query.trim().toLowerCase();
  const shown = LISTED.filter((d) => !q || d.label.toLowerCase().includes(q) || d.group.toLowerCase().includes(q));
  return (
    <PageFrame
      title="Shortcuts"
      description="View and customize keyboard shortcuts."
      trailing={
        <Button size="xs" variant="outline" onClick={() => setAsking(true)}>
          Reset All
        </Button>
      }
    >
      <Input aria-label="Search shortcuts" placeholder="Search shortcuts..." value={query} onChange={(e) => setQuery(e.target.value)} />
      {SHORTCUT_GROUP_ORDER.map((group) => {
        const rows = shown.filter((d) => d.group === group);
        if (rows.length === 0) return null;
        return (
          <Section key={group} title={group}>
            <GroupBox>
              {rows.map((def) => (
                <ShortcutRow key={def.id} def={def} recording={recording === def.id} held={held} onRecord={() => setRecording(def.id)} />
              ))}
            </GroupBox>
          </Section>
        );
      })}
      <AlertDialog open={asking} onOpenChange={setAsking}>
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>Reset all shortcuts?</AlertDialogTitle>
            <AlertDialogDescription>
              This will revert all your custom keyboard shortcuts to their factory defaults. This action cannot be undone.
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>Cancel</AlertDialogCancel>
            <AlertDialogAction onClick={() => writeSetting("shortcuts", {})}>Reset All</AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </PageFrame>
  );
}
