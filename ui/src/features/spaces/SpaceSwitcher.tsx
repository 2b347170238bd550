// The space switcher: a button with the active space, opening the "Spaces" popover with one
// row per space (drag to reorder, rename inline, new tab, delete) and a context menu per row
// (rename, colour, thumbnail, delete); an expanded row lists the space's chats.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import { useStore } from "zustand";

import { FloatingLayer } from "../../kit/controls/FloatingLayer";
import { SpaceChatList } from "../chat";
import { convertFileSrc, dialog } from "../../platform/host";
import type { TabsStore } from "../../workspace/tabs/tabsModel";
import { ColorWheel } from "./ColorWheel";
import type { SpaceRecord } from "../../workspace/spaces/spacesFile";
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import { avatarLetter, isDrag, PRESET_COLORS, spaceColor, THUMBNAIL_DIALOG } from "../../workspace/spaces/spaceLook";
import { Icon } from "../../kit/icons";

export function deleteSpace(tabs: TabsStore, id: string): void {
  const next = useSpacesStore.getState().remove(id);
  tabs.getState().removeTabsForSpace(id, next);
}

function Avatar({ space }: { space: SpaceRecord }) {
  if (space.thumbnail) return <img className="space-avatar" src={convertFileSrc(space.thumbnail)} alt="" />;
  return (
    <span className="space-avatar" aria-hidden style={{ background: spaceColor(space) }}>
      {avatarLetter(space.name)}
    </span>
  );
}

// Open by its own button, or by the frame (`open`/`onOpenChange`) for the overview shortcut.
export function SpaceSwitcher({
  tabs,
  shortcutLabel = "",
  open: openProp,
  onOpenChange,
}: {
  tabs: TabsStore;
  shortcutLabel?: string;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
}) {
  const spaces = useSpacesStore((s) => s.spaces);
  const activeId = useSpacesStore((s) => s.activeId);
  const [ownOpen, setOwnOpen] = useState(false);
  const open = openProp ?? ownOpen;
  const setOpen = (next: boolean) => (onOpenChange ? onOpenChange(next) : setOwnOpen(next));
  const button = useRef<HTMLButtonElement>(null);
  const active = spaces.find((s) => s.id === activeId);
  if (!active) return null;
  const below = () => {
    const r = button.current?.getBoundingClientRect();
    return r ? { x: r.left, y: r.bottom + 4 } : { x: 8, y: 44 };
  };
  return (
    <div className="space-switcher">
      <button
        ref={button}
        className="space-switcher-button"
        aria-label={active.name}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Avatar space={active} />
        <span className="space-name">{active.name}</span>
        <Icon name="chevron-down" size={14} />
      </button>
      {open && <SpacesPopover tabs={tabs} shortcutLabel={shortcutLabel} at={below()} trigger={button} onClose={() => setOpen(false)} />}
    </div>
  );
}

export function SpacesPopover({
  tabs,
  shortcutLabel,
  onClose,
  at = { x: 8, y: 44 },
  trigger,
}: {
  tabs: TabsStore;
  shortcutLabel: string;
  onClose: () => void;
  at?: { x: number; y: number };
  trigger?: RefObject<HTMLElement | null>;
}) {
  const spaces = useSpacesStore((s) => s.spaces);
  const allTabs = useStore(tabs, (m) => m.tabs);
  const [renaming, setRenaming] = useState<{ id: string; text: string; openedAt: number } | null>(null);
  const [menu, setMenu] = useState<{ id: string; x: number; y: number } | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const drag = useRef<{ id: string; x: number; y: number; moving: boolean } | null>(null);
  const rows = useRef(new Map<string, HTMLElement>());
  const several = spaces.length > 1;

  const startRename = (space: SpaceRecord) => setRenaming({ id: space.id, text: space.name, openedAt: Date.now() });
  const commitRename = (fromBlur: boolean) => {
    if (!renaming) return;
    if (fromBlur && Date.now() - renaming.openedAt < 300) return;
    const name = renaming.text.trim();
    if (name) useSpacesStore.getState().rename(renaming.id, name);
    setRenaming(null);
  };

  const onPointerDown = (space: SpaceRecord, e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    drag.current = { id: space.id, x: e.clientX, y: e.clientY, moving: false };
  };
  useEffect(() => {
    const move = (e: PointerEvent) => {
      const d = drag.current;
      if (d && !d.moving && isDrag(e.clientX - d.x, e.clientY - d.y)) d.moving = true;
    };
    const up = (e: PointerEvent) => {
      const d = drag.current;
      drag.current = null;
      if (!d?.moving) return;
      const ids = useSpacesStore.getState().spaces.map((s) => s.id);
      for (const [id, el] of rows.current) {
        const r = el.getBoundingClientRect();
        if (id === d.id || e.clientY < r.top || e.clientY > r.bottom) continue;
        const rest = ids.filter((x) => x !== d.id);
        const at = rest.indexOf(id) + (e.clientY < r.top + r.height / 2 ? 0 : 1);
        rest.splice(at, 0, d.id);
        useSpacesStore.getState().reorder(rest);
        break;
      }
      suppressClick.current = true;
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
  }, []);
  const suppressClick = useRef(false);

  const choose = (space: SpaceRecord) => {
    if (suppressClick.current) {
      suppressClick.current = false;
      return;
    }
    useSpacesStore.getState().setActive(space.id);
    onClose();
  };

  return (
    <FloatingLayer className="spaces-popover" role="dialog" aria-label="Spaces" at={at} ignore={trigger} onDismiss={onClose}>
      <div className="spaces-header">
        <span className="spaces-title">Spaces</span>
        {shortcutLabel && <kbd>{shortcutLabel}</kbd>}
        <button
          aria-label="New space"
          onClick={() => {
            const created = useSpacesStore.getState().create({ name: "New space", root: null });
            useSpacesStore.getState().setActive(created.id);
          }}
        >
          +
        </button>
      </div>
      {spaces.map((space) => (
        <div
          key={space.id}
          className="space-row"
          data-space-row={space.id}
          ref={(el) => {
            if (el) rows.current.set(space.id, el);
            else rows.current.delete(space.id);
          }}
          style={{ borderLeftColor: spaceColor(space) }}
          onPointerDown={(e) => onPointerDown(space, e)}
          onClick={() => choose(space)}
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu({ id: space.id, x: e.clientX, y: e.clientY });
          }}
        >
          <Avatar space={space} />
          {renaming?.id === space.id ? (
            <input
              aria-label="Space name"
              autoFocus
              value={renaming.text}
              onClick={(e) => e.stopPropagation()}
              onChange={(e) => setRenaming({ ...renaming, text: e.target.value })}
              onKeyDown={(e) => {
                if (e.key === "Enter") commitRename(false);
                else if (e.key === "Escape") setRenaming(null);
              }}
              onBlur={() => commitRename(true)}
            />
          ) : (
            <span className="space-name">{space.name}</span>
          )}
          <span className="space-tab-count">{allTabs.filter((t) => t.spaceId === space.id).length}</span>
          <button
            aria-label={expanded.has(space.id) ? "Hide sessions" : "Show sessions"}
            aria-expanded={expanded.has(space.id)}
            onClick={(e) => {
              e.stopPropagation();
              const next = new Set(expanded);
              if (!next.delete(space.id)) next.add(space.id);
              setExpanded(next);
            }}
          >
            <Icon name={expanded.has(space.id) ? "chevron-up" : "chevron-down"} size={14} />
          </button>
          <button
            aria-label="New tab"
            title="New tab"
            onClick={(e) => {
              e.stopPropagation();
              tabs.getState().newTabInSpace(space.id, space.lastCwd ?? space.root ?? undefined);
            }}
          >
            <Icon name="plus" size={14} />
          </button>
          <button
            aria-label="Rename space"
            title="Rename space"
            onClick={(e) => {
              e.stopPropagation();
              startRename(space);
            }}
          >
            <Icon name="edit" size={14} />
          </button>
          {several && (
            <button
              aria-label="Delete space"
              title="Delete space"
              onClick={(e) => {
                e.stopPropagation();
                deleteSpace(tabs, space.id);
              }}
            >
              <Icon name="trash" size={14} />
            </button>
          )}
          {expanded.has(space.id) && (
            <div className="space-row-sessions" onClick={(e) => e.stopPropagation()} onPointerDown={(e) => e.stopPropagation()}>
              <SpaceChatList spaceId={space.id} />
            </div>
          )}
        </div>
      ))}
      {menu && (
        <SpaceMenu
          space={spaces.find((s) => s.id === menu.id)!}
          several={several}
          at={menu}
          onRename={() => startRename(spaces.find((s) => s.id === menu.id)!)}
          onDelete={() => deleteSpace(tabs, menu.id)}
          onClose={() => setMenu(null)}
        />
      )}
    </FloatingLayer>
  );
}

function SpaceMenu(props: {
  space: SpaceRecord;
  several: boolean;
  at: { x: number; y: number };
  onRename: () => void;
  onDelete: () => void;
  onClose: () => void;
}) {
  const { space, several, onClose } = props;
  const [colors, setColors] = useState(false);
  const store = useSpacesStore.getState();
  const act = (fn: () => void) => () => {
    fn();
    onClose();
  };
  if (!space) return null;
  return (
    <FloatingLayer
      kind="menu"
      className="space-menu"
      role="menu"
      aria-label={`${space.name} actions`}
      at={props.at}
      onDismiss={onClose}
      onClick={(e) => e.stopPropagation()}
    >
      <button role="menuitem" onClick={act(props.onRename)}>
        Rename
      </button>
      <button role="menuitem" aria-expanded={colors} onClick={() => setColors(!colors)}>
        Change Color
      </button>
      {colors && (
        <div className="space-colors">
          <button role="menuitem" onClick={act(() => store.clearColor(space.id))}>
            Default
          </button>
          {PRESET_COLORS.map((color, i) => (
            <button
              key={color}
              role="menuitem"
              aria-label={`Colour ${i + 1}`}
              className="space-swatch"
              style={{ background: color }}
              onClick={act(() => store.setColor(space.id, i))}
            />
          ))}
          <ColorWheel value={space.customColor ?? null} onChange={(hex) => store.setCustomColor(space.id, hex)} />
        </div>
      )}
      {space.thumbnail ? (
        <button role="menuitem" onClick={act(() => store.setThumbnail(space.id, null))}>
          Remove Thumbnail
        </button>
      ) : (
        <button
          role="menuitem"
          onClick={act(() => {
            void dialog
              .open(THUMBNAIL_DIALOG)
              .then((picked) => {
                const path = Array.isArray(picked) ? picked[0] : picked;
                if (path) useSpacesStore.getState().setThumbnail(space.id, path);
              })
              .catch((error) => console.error("[torvanel] thumbnail dialog failed:", error));
          })}
        >
          Set Thumbnail
        </button>
      )}
      <button role="menuitem" disabled={!several} onClick={act(props.onDelete)}>
        Delete
      </button>
    </FloatingLayer>
  );
}
