// Text fields that write when the user leaves them, and the masked-or-typed key field.
import { useEffect, useState, type ReactNode } from "react";

import { Button } from "../../../kit/controls/primitives";
import { Input } from "../../../kit/controls/controls";
import { maskKey } from "./rules";

// `commit` gets the typed text on leaving; the field then shows the stored value again, so a
// value the commit refuses reverts.
export function BlurField({
  label,
  value,
  placeholder,
  commit,
  mono,
  after,
  name,
}: {
  label: string;
  value: string;
  placeholder?: string;
  commit(text: string): void;
  mono?: boolean;
  after?: ReactNode;
  name?: string;
}) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  return (
    <label className="tv-settings-field">
      <span>{label}</span>
      <span className="tv-settings-inline">
        <Input
          value={text}
          name={name}
          placeholder={placeholder}
          className={mono ? "tv-settings-mono" : undefined}
          onChange={(e) => setText(e.target.value)}
          onBlur={() => {
            commit(text);
            setText(value);
          }}
        />
        {after}
      </span>
    </label>
  );
}

// A stored key shows masked with its remove button; without one, a password field and Save.
export function KeyField({
  stored,
  onSave,
  onRemove,
  placeholder = "Paste API key",
}: {
  stored: string | null;
  onSave(key: string): Promise<string | null>;
  onRemove(): void;
  placeholder?: string;
}) {
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  if (stored)
    return (
      <div className="tv-settings-inline">
        <span className="tv-settings-mono" data-masked-key>
          {maskKey(stored)}
        </span>
        <Button variant="ghost" size="xs" onClick={onRemove}>
          Remove key
        </Button>
      </div>
    );
  const save = async () => {
    if (!text.trim()) return;
    const problem = await onSave(text);
    setError(problem);
    if (!problem) setText("");
  };
  return (
    <div className="tv-settings-field">
      <span>API key</span>
      <span className="tv-settings-inline">
        <Input
          type="password"
          value={text}
          placeholder={placeholder}
          aria-label="API key"
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && void save()}
        />
        <Button size="xs" onClick={() => void save()}>
          Save
        </Button>
      </span>
      {error && <span className="tv-settings-status error">{error}</span>}
    </div>
  );
}
