// Small controls the behaviour and appearance pages share: a row of choice buttons, a select
// over a fixed list, and a switch bound to one setting.
import { Button } from "../../kit/controls/primitives";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue, Switch } from "../../kit/controls/controls";
import { usePreferencesStore, type PreferencesState } from "../../platform/settings/preferences";
import type { SettingKey, Settings } from "../../platform/settings/schema";
import { writeSetting } from "./write";

export function ChoiceButtons<T extends string | number>({
  value,
  choices,
  onChoose,
  label,
}: {
  value: T;
  choices: readonly (readonly [T, string])[];
  onChoose(value: T): void;
  label: string;
}) {
  return (
    <div className="tv-settings-choices" role="group" aria-label={label}>
      {choices.map(([id, text]) => (
        <Button key={String(id)} size="xs" variant={value === id ? "selectable" : "outline"} aria-pressed={value === id} onClick={() => onChoose(id)}>
          {text}
        </Button>
      ))}
    </div>
  );
}

export interface SelectChoice {
  value: string;
  label: string;
  disabled?: boolean;
}

export function ChoiceSelect({
  value,
  choices,
  onChoose,
  label,
  disabled,
}: {
  value: string;
  choices: readonly SelectChoice[];
  onChoose(value: string): void;
  label: string;
  disabled?: boolean;
}) {
  return (
    <Select value={value} onValueChange={onChoose} disabled={disabled}>
      <SelectTrigger size="sm" aria-label={label}>
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        {choices.map((c) => (
          <SelectItem key={c.value} value={c.value} disabled={c.disabled}>
            {c.label}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

type BooleanKey = { [K in SettingKey]: Settings[K] extends boolean ? K : never }[SettingKey];

export function SettingSwitch({ setting, label, disabled }: { setting: BooleanKey; label: string; disabled?: boolean }) {
  const on = usePreferencesStore((s) => (s as PreferencesState)[setting] as boolean);
  return <Switch checked={on} disabled={disabled} aria-label={label} onCheckedChange={(v) => writeSetting(setting, v)} />;
}
