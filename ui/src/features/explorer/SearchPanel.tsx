// "Universal Search": file names and file contents of the space's folder at once.
import { useEffect, useRef, useState } from "react";

import { useFileIcons } from "../../kit/icons/lazyFileIcons";
import { native } from "../../platform/native";
import type { GrepMatch } from "../../platform/native/replies/files";
import { createContentSearch, type ContentSearchState } from "./contentSearch";
import type { FileHit } from "./FileFilter";
import "./explorer.css";
import { baseName } from "./paths";
import { visibleName } from "../../platform/strings";

export type ContentHit = GrepMatch;

type SearchTab = "all" | "files" | "code";

export const FILE_SEARCH_DELAY_MS = 180;

export interface SearchPanelProps {
  rootPath: string | null;
  onOpenFile: (path: string) => void;
  onOpenContentHit: (path: string, line: number) => void;
  onClose: () => void;
}

function useFileHits(root: string | null, query: string, enabled: boolean, limit: number) {
  const [state, setState] = useState<{ hits: FileHit[]; truncated: boolean; loading: boolean }>({ hits: [], truncated: false, loading: false });
  useEffect(() => {
    if (!enabled || !root || query.length < 2) return setState({ hits: [], truncated: false, loading: false });
    setState({ hits: [], truncated: false, loading: true });
    let live = true;
    const timer = setTimeout(() => {
      native
        .searchFiles(root, query, limit, false)
        .then((a) => live && setState({ hits: a.hits.filter((h) => !h.is_dir), truncated: a.truncated, loading: false }))
        .catch(() => live && setState({ hits: [], truncated: false, loading: false }));
    }, FILE_SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [root, query, enabled, limit]);
  return state;
}

function useContentHits(root: string | null, query: string, enabled: boolean) {
  const [state, setState] = useState<ContentSearchState>({ results: [], loading: false, error: null });
  const [search] = useState(() => createContentSearch(setState));
  useEffect(() => search.search(root, query, enabled), [search, root, query, enabled]);
  useEffect(() => () => search.dispose(), [search]);
  return state;
}

export function SearchPanel({ rootPath, onOpenFile, onOpenContentHit, onClose }: SearchPanelProps) {
  const { fileIconUrl } = useFileIcons();
  const [query, setQuery] = useState("");
  const [tab, setTab] = useState<SearchTab>("all");
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const files = useFileHits(rootPath, query, tab !== "code", tab === "files" ? 120 : 30);
  const code = useContentHits(rootPath, query, tab !== "files");
  const searching = files.loading || code.loading;
  const on = query.length >= 2;

  const fileRow = (hit: FileHit) => (
    <div key={hit.path} className="tv-explorer-hit" title={visibleName(hit.path)} data-search-file-hit={hit.path} onClick={() => onOpenFile(hit.path)}>
      <img src={fileIconUrl(hit.name)} alt="" width={16} height={16} />
      <span>{visibleName(hit.name)}</span>
      <small>{visibleName(hit.rel)}</small>
    </div>
  );
  const codeRow = (hit: ContentHit, i: number) => (
    <div
      key={`${hit.path}:${hit.line}:${i}`}
      className="tv-explorer-hit"
      title={visibleName(hit.path)}
      data-search-code-hit={hit.path}
      onClick={() => onOpenContentHit(hit.path, hit.line)}
    >
      <img src={fileIconUrl(baseName(hit.path))} alt="" width={16} height={16} />
      <small>{visibleName(hit.rel)}</small>
      <small>line {hit.line}</small>
      <span>{hit.text}</span>
    </div>
  );
  const viewAll = (count: number, to: SearchTab) => (
    <button className="tv-search-view-all" data-search-view-all={to} onClick={() => setTab(to)}>
      view all {count} →
    </button>
  );

  const openFirst = () => {
    if (tab !== "code" && files.hits[0]) return onOpenFile(files.hits[0].path);
    if (tab !== "files" && code.results[0]) onOpenContentHit(code.results[0].path, code.results[0].line);
  };

  let body = null;
  if (on && tab === "all") {
    body =
      files.hits.length === 0 && code.results.length === 0 ? (
        !searching && <div className="tv-explorer-note">No matches found in workspace.</div>
      ) : (
        <>
          <div className="tv-search-section" data-search-section="files">
            Files ({files.hits.length}) {files.hits.length > 5 && viewAll(files.hits.length, "files")}
          </div>
          {files.hits.slice(0, 6).map(fileRow)}
          <div className="tv-search-section" data-search-section="code">
            Code Matches ({code.results.length}) {code.results.length > 8 && viewAll(code.results.length, "code")}
          </div>
          {code.results.slice(0, 10).map(codeRow)}
        </>
      );
  } else if (on && tab === "files") {
    body = files.hits.length ? files.hits.map(fileRow) : !searching && <div className="tv-explorer-note">No files matching "{query}"</div>;
  } else if (on) {
    body = code.results.length ? code.results.map(codeRow) : !searching && <div className="tv-explorer-note">No code text matching "{query}"</div>;
  }

  return (
    <div className="tv-explorer tv-search-panel" data-search-panel>
      <div className="tv-search-title">Universal Search</div>
      <div className="tv-search-box">
        <input
          ref={input}
          className="tv-explorer-filter"
          placeholder="Search files or code…"
          aria-label="Search files or code"
          value={query}
          data-search-input
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.preventDefault();
              if (query) setQuery("");
              else onClose();
            } else if (e.key === "Enter") {
              e.preventDefault();
              openFirst();
            }
          }}
        />
        {query && (
          <button aria-label="Clear search" onClick={() => setQuery("")}>
            ×
          </button>
        )}
      </div>
      <div className="tv-search-tabs" role="tablist">
        {(
          [
            ["all", "All"],
            ["files", `Files ${files.hits.length}`],
            ["code", `Code ${code.results.length}`],
          ] as const
        ).map(([id, label]) => (
          <button key={id} role="tab" aria-selected={tab === id} data-search-tab={id} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
        {searching && <span className="tv-muted">Searching…</span>}
      </div>
      <div className="tv-explorer-scroll">
        {on && code.error && (
          <div className="tv-explorer-note" data-search-error>
            {code.error}
          </div>
        )}
        {body}
      </div>
      <div className="tv-search-footer tv-muted">
        <span>↵ Open</span> <span>Esc Close</span> {files.truncated && <span>Results capped at 120</span>}
      </div>
    </div>
  );
}
