// The pieces every settings page is built from: the page frame, a section, a group box and
// the row, which carries `data-settings-row` so that the search can find and flash it.
import { Children, type ReactNode } from "react";

import { Icon } from "../../kit/icons";

export function PageFrame({ title, description, trailing, children }: { title: string; description?: ReactNode; trailing?: ReactNode; children?: ReactNode }) {
  return (
    <div className="tv-settings-page">
      <header className="tv-settings-page-header">
        <div>
          <h2 className="settings-page-title">{title}</h2>
          {description && <p className="tv-settings-page-description">{description}</p>}
        </div>
        {trailing && <div className="tv-settings-page-trailing">{trailing}</div>}
      </header>
      {children}
    </div>
  );
}

export function Section({ title, description, children }: { title: string; description?: ReactNode; children?: ReactNode }) {
  return (
    <section className="tv-settings-section" aria-label={title}>
      <h3 className="tv-settings-section-title">{title}</h3>
      {description && <p className="tv-settings-section-description">{description}</p>}
      {children}
    </section>
  );
}

// Children one under another with a divider between consecutive ones; empty ones are dropped.
export function GroupBox({ children }: { children?: ReactNode }) {
  const shown = Children.toArray(children).filter((c) => c !== "");
  return (
    <div className="tv-settings-group">
      {shown.map((child, i) => (
        <div key={i} className="tv-settings-group-item">
          {child}
        </div>
      ))}
    </div>
  );
}

export interface RowProps {
  title: ReactNode;
  description?: ReactNode;
  control?: ReactNode;
  value?: ReactNode;
  rowKey?: string;
  onClick?(): void;
  selected?: boolean;
  disabled?: boolean;
  stacked?: boolean;
}

export function Row({ title, description, control, value, rowKey, onClick, selected, disabled, stacked }: RowProps) {
  const className = ["tv-settings-row", selected && "selected", disabled && "disabled", stacked && "stacked"].filter(Boolean).join(" ");
  const body = (
    <>
      <div className="tv-settings-row-text">
        <div className="tv-settings-row-title">{title}</div>
        {description && <div className="tv-settings-row-description">{description}</div>}
      </div>
      {control && <div className="tv-settings-row-control">{control}</div>}
      {value !== undefined && value !== null && <div className="tv-settings-row-value">{value}</div>}
      {onClick && <Icon name="chevron-right" />}
    </>
  );
  if (onClick)
    return (
      <button type="button" className={className} data-settings-row={rowKey} aria-pressed={!!selected} disabled={disabled} onClick={onClick}>
        {body}
      </button>
    );
  return (
    <div className={className} data-settings-row={rowKey} aria-disabled={disabled || undefined}>
      {body}
    </div>
  );
}
