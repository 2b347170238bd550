// One space of the project grouping: its icon and name (an inline editor while renaming),
// the hover actions and options menu, its context menu, and its chats when unfolded. The
// active space unfolds by itself.
import { useEffect, useState, type ReactNode } from "react";

import { Popover, PopoverContent, PopoverTrigger } from "../../kit/controls/primitives";
import { Icon, type IconName } from "../../kit/icons";
import { revealItemInDir } from "../../platform/host/plugins/opener";
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import { newChatIn } from "./actions";
import { spaceColour, spaceIcon, type SpaceRow } from "./model";

const ICONS: Record<ReturnType<typeof spaceIcon>, IconName> = { research: "search", home: "page", folder: "folder" };

export function SpaceRowView({ space, position, active, children }: { space: SpaceRow; position: number; active: boolean; children: ReactNode }) {
  const [open, setOpen] = useState(active);
  const [renaming, setRenaming] = useState(false);
  const [menu, setMenu] = useState<"options" | "context" | null>(null);
  useEffect(() => {
    if (active) setOpen(true);
  }, [active]);
  const spaces = () => useSpacesStore.getState();
  const commit = (text: string) => {
    setRenaming(false);
    const name = text.trim();
    if (name && name !== space.name) spaces().rename(space.id, name);
  };
  const items: [string, (() => void) | null][] = [
    ["Rename…", () => setRenaming(true)],
    ["Show in Folder", space.root ? () => void revealItemInDir(space.root!).catch(() => {}) : null],
  ];
  if (menu === "context") items.push([space.archived ? "Unarchive Space" : "Archive Space", () => void spaces().setArchived(space.id, !space.archived)]);
  items.push(["Delete Workspace", () => void spaces().remove(space.id)]);

  return (
    <section className={`tv-space${active ? " active" : ""}`} data-space-row={space.id}>
      <Popover open={menu !== null} onOpenChange={(o) => !o && setMenu(null)}>
        <div className="tv-space-head" onClick={() => !renaming && setOpen(!open)} onContextMenu={(e) => (e.preventDefault(), setMenu("context"))}>
          <span style={active ? { color: spaceColour(space, position) } : undefined}>
            <Icon name={ICONS[spaceIcon(space.name)]} />
          </span>
          {renaming ? (
            <input
              className="tv-space-rename"
              autoFocus
              defaultValue={space.name}
              aria-label="Space name"
              onClick={(e) => e.stopPropagation()}
              onBlur={(e) => commit(e.currentTarget.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") commit(e.currentTarget.value);
                if (e.key === "Escape") setRenaming(false);
              }}
            />
          ) : (
            <span className="tv-space-name">{space.name}</span>
          )}
          <span className="tv-space-actions" onClick={(e) => e.stopPropagation()}>
            <button aria-label={`New session in ${space.name}`} title={`New session in ${space.name}`} onClick={() => void newChatIn(space.id)}>
              <Icon name="plus" size={14} />
            </button>
            <PopoverTrigger asChild>
              <button aria-label={`${space.name} options`} title={`${space.name} options`} onClick={() => setMenu("options")}>
                <Icon name="dots" size={14} />
              </button>
            </PopoverTrigger>
            <button aria-label={`${open ? "Collapse" : "Expand"} ${space.name}`} onClick={() => setOpen(!open)}>
              <Icon name={open ? "chevron-down" : "chevron-right"} size={14} />
            </button>
          </span>
        </div>
        <PopoverContent className="tv-sidebar-menu" role="menu" align="start">
          {items.map(([label, run], i) => (
            <div key={label}>
              {menu === "context" && i === items.length - 1 && <hr />}
              <button role="menuitem" disabled={!run} onClick={() => (setMenu(null), run?.())}>
                {label}
              </button>
            </div>
          ))}
        </PopoverContent>
      </Popover>
      {open && <div className="tv-space-chats">{children}</div>}
    </section>
  );
}
