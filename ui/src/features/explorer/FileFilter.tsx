// The explorer's quick filter: from two characters on, file names matching the query
// replace the tree (300 ms after the last keystroke); Enter opens the active file.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";

import { useFileIcons } from "../../kit/icons/lazyFileIcons";
import { native } from "../../platform/native";
import type { SearchHit } from "../../platform/native/replies/files";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { copyText, ExplorerMenu, revealInFileManager, type MenuItem } from "./ExplorerMenu";

export type FileHit = SearchHit;

export const FILTER_DELAY_MS = 300;

interface Props {
  root: string | null;
  inputRef: RefObject<HTMLInputElement | null>;
  onActiveChange: (active: boolean) => void;
  onOpenFile: (path: string) => void;
  onRevealInTerminal?: (folder: string) => void;
  onAttachToAgent?: (path: string) => void;
}

export function FileFilter({ root, inputRef, onActiveChange, onOpenFile, onRevealInTerminal, onAttachToAgent }: Props) {
  const { fileIconUrl, folderCustomIconUrl } = useFileIcons();
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<FileHit[]>([]);
  const [searching, setSearching] = useState(false);
  const [truncated, setTruncated] = useState(false);
  const [active, setActive] = useState(0);
  const [menu, setMenu] = useState<{ x: number; y: number; hit: FileHit } | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const lastArrow = useRef(0);
  const showHidden = usePreferencesStore((s) => s.showHidden);
  const on = query.length >= 2 && !!root;

  useEffect(() => onActiveChange(on), [on, onActiveChange]);
  useEffect(() => {
    setHits([]);
    setActive(0);
    setTruncated(false);
    if (!on || !root) return setSearching(false);
    setSearching(true);
    let live = true;
    const timer = setTimeout(() => {
      native
        .searchFiles(root, query, 200, showHidden)
        .then((answer) => {
          if (!live) return;
          setHits(answer?.hits ?? []);
          setTruncated(Boolean(answer?.truncated));
        })
        .catch(() => live && setHits([]))
        .finally(() => live && setSearching(false));
    }, FILTER_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [on, root, query, showHidden]);

  const open = (hit: FileHit | undefined) => {
    if (hit && !hit.is_dir) onOpenFile(hit.path);
  };
  const hitMenu = (hit: FileHit): MenuItem[] => [
    hit.is_dir ? ["Open in Terminal", () => onRevealInTerminal?.(hit.path)] : ["Open", () => onOpenFile(hit.path)],
    ["Reveal in File Manager", () => revealInFileManager(hit.path)],
    ["Copy Path", () => copyText(hit.path)],
    ["Attach to Agent", () => onAttachToAgent?.(hit.path)],
  ];

  return (
    <>
      <input
        ref={inputRef}
        className="tv-explorer-filter"
        placeholder="Filter files"
        aria-label="Filter files"
        value={query}
        data-explorer-filter
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            setQuery("");
            e.currentTarget.blur();
          } else if (on && (e.key === "ArrowDown" || e.key === "ArrowUp") && hits.length) {
            lastArrow.current = Date.now();
            setActive((i) => (i + (e.key === "ArrowDown" ? 1 : hits.length - 1)) % hits.length);
          } else if (e.key === "Enter" && on) open(hits[active]);
          else return;
          e.preventDefault();
        }}
      />
      {on && (
        <div className="tv-explorer-scroll" data-explorer-hits>
          {hits.length === 0 && <div className="tv-explorer-note">{searching ? "Searching…" : "No matches"}</div>}
          {hits.map((hit, i) => {
            const icon = hit.is_dir ? folderCustomIconUrl(hit.name, false) : fileIconUrl(hit.name);
            return (
              <div
                key={hit.path}
                className="tv-explorer-hit"
                title={hit.path}
                data-explorer-hit={hit.path}
                data-active={i === active || undefined}
                onMouseMove={() => Date.now() - lastArrow.current > 250 && setActive(i)}
                onClick={() => open(hit)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  e.stopPropagation();
                  setActive(i);
                  setMenu({ x: e.clientX, y: e.clientY, hit });
                }}
              >
                {icon && <img src={icon} alt="" width={16} height={16} />}
                <span>{hit.name}</span>
                <small>{hit.rel}</small>
              </div>
            );
          })}
          {truncated && <div className="tv-explorer-note">Showing partial results — refine your query.</div>}
        </div>
      )}
      {on && menu && <ExplorerMenu x={menu.x} y={menu.y} items={hitMenu(menu.hit)} onClose={closeMenu} />}
    </>
  );
}
