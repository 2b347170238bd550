// The filter button and its menu of display options; every change is written at once.
import { useState } from "react";

import { Popover, PopoverContent, PopoverTrigger } from "../../kit/controls/primitives";
import { Icon } from "../../kit/icons";
import { CHOICES, DEFAULT_DISPLAY, differsFromDefault, type DisplayOptions } from "./model";

const SUBMENUS = [
  ["groupBy", "Group By"],
  ["sessionsSortBy", "Sort Conversations"],
  ["sortBy", "Sort Projects"],
] as const;

export function DisplayMenu({ options, onChange }: { options: DisplayOptions; onChange(o: DisplayOptions): void }) {
  const [sub, setSub] = useState<(typeof SUBMENUS)[number][0] | null>(null);
  const set = (patch: Partial<DisplayOptions>) => onChange({ ...options, ...patch });
  return (
    <Popover onOpenChange={() => setSub(null)}>
      <PopoverTrigger asChild>
        <button className="tv-sidebar-filter" aria-label="Filter and display options" title="Filter and display options">
          <Icon name="list" size={14} />
          {differsFromDefault(options) && <span className="tv-sidebar-filter-dot" data-options-changed />}
        </button>
      </PopoverTrigger>
      <PopoverContent className="tv-sidebar-menu" role="menu" align="end">
        {SUBMENUS.map(([key, label]) => {
          const current = CHOICES[key].find(([v]) => v === options[key])?.[1];
          return (
            <div key={key}>
              <button role="menuitem" aria-expanded={sub === key} onClick={() => setSub(sub === key ? null : key)}>
                {label} <span className="tv-muted">{current}</span>
              </button>
              {sub === key && (
                <div role="group" aria-label={label} className="tv-sidebar-submenu">
                  {CHOICES[key].map(([value, text]) => (
                    <button key={value} role="menuitemradio" aria-checked={options[key] === value} onClick={() => set({ [key]: value })}>
                      {text}
                    </button>
                  ))}
                </div>
              )}
            </div>
          );
        })}
        <hr />
        <span className="tv-sidebar-menu-label">Display</span>
        <button role="menuitemcheckbox" aria-checked={options.showEmptySpaces} onClick={() => set({ showEmptySpaces: !options.showEmptySpaces })}>
          Show Empty Spaces
        </button>
        <button role="menuitemcheckbox" aria-checked={options.compactView} onClick={() => set({ compactView: !options.compactView })}>
          Compact View
        </button>
        <hr />
        <button role="menuitemcheckbox" aria-checked={options.archivedOnly} onClick={() => set({ archivedOnly: !options.archivedOnly })}>
          Archived Only
        </button>
        <button role="menuitem" onClick={() => onChange({ ...DEFAULT_DISPLAY })}>
          Reset to Defaults
        </button>
      </PopoverContent>
    </Popover>
  );
}
