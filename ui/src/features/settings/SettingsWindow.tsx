// The settings window: a left column with the back button, the search and the page list under
// their group headings, and a right column showing one page. It holds no settings itself.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";

import { Icon } from "../../kit/icons";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { useSettingsPageStore } from "../../workspace/settingsPage";
import { pageOfSection, SETTINGS_PAGES, type SettingsPageInfo } from "./catalogue";
import { flashRow } from "./flash";
import { pageComponent } from "./pages";
import { highlightSpan, nothingMatches, searchSettings, searchTokens, type SearchResult } from "./search";
import "./settings.css";

const SHORTCUT_HINT = `${typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform) ? "⌘" : "Ctrl"} F`;

// How many settings windows are mounted: while one is, the frame's own find stands aside.
let shownCount = 0;
export const settingsWindowShown = () => shownCount > 0;

export const SEARCH_INPUT_ATTR = "data-settings-search";

function Highlighted({ title, tokens }: { title: string; tokens: readonly string[] }) {
  const span = highlightSpan(title, tokens);
  if (!span) return <>{title}</>;
  return (
    <>
      {title.slice(0, span.start)}
      <mark>{title.slice(span.start, span.start + span.length)}</mark>
      {title.slice(span.start + span.length)}
    </>
  );
}

function NavList({ active, onChoose }: { active: SettingsPageInfo; onChoose(id: string): void }) {
  return (
    <nav className="tv-settings-nav" aria-label="Settings pages">
      {SETTINGS_PAGES.map((p, i) => (
        <div key={p.id}>
          {(i === 0 || SETTINGS_PAGES[i - 1].group !== p.group) && <div className="tv-settings-nav-group">{p.group}</div>}
          <button type="button" data-settings-page={p.id} aria-current={p.id === active.id ? "page" : undefined} onClick={() => onChoose(p.id)}>
            <Icon name={p.icon} />
            {p.label}
          </button>
        </div>
      ))}
    </nav>
  );
}

export function SettingsWindow({ onBack, backLabel = "Back to workspace" }: { onBack?: () => void; backLabel?: string }) {
  const section = useSettingsPageStore((s) => s.activeSection);
  const page = pageOfSection(section);
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const results = useMemo(() => searchSettings(query), [query]);
  const tokens = useMemo(() => searchTokens(query), [query]);
  const searching = query.trim() !== "";

  useEffect(() => {
    void usePreferencesStore
      .getState()
      .init()
      .catch(() => {});
    shownCount++;
    // Ctrl+F or Cmd+F anywhere in the window goes to the search, not to the web view's find.
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== "f") return;
      e.preventDefault();
      e.stopPropagation();
      input.current?.focus();
      input.current?.select();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      shownCount--;
      window.removeEventListener("keydown", onKey, true);
    };
  }, []);

  useLayoutEffect(() => content.current?.scrollTo?.({ top: 0 }), [page.id]);

  const changeQuery = (q: string) => {
    setQuery(q);
    setSelected(0);
  };

  const open = (r: SearchResult) => {
    useSettingsPageStore.getState().setActiveSection(r.page.id);
    changeQuery("");
    if (r.rowKey === null) {
      content.current?.scrollTo?.({ top: 0 });
      return;
    }
    const key = r.rowKey;
    requestAnimationFrame(() => content.current && flashRow(key, content.current));
  };

  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      changeQuery("");
      return;
    }
    if (!results.length) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const step = e.key === "ArrowDown" ? 1 : -1;
      setSelected((i) => (i + step + results.length) % results.length);
    } else if (e.key === "Enter") {
      e.preventDefault();
      open(results[Math.min(selected, results.length - 1)]);
    }
  };

  const Page = pageComponent(page.id);
  return (
    <div className="tv-settings-window" data-settings-window>
      <aside className="tv-settings-sidebar">
        <button type="button" className="tv-settings-back" onClick={onBack}>
          <Icon name="arrow-left" />
          {backLabel}
        </button>
        <div className="tv-settings-search">
          <Icon name="search" />
          <input
            ref={input}
            {...{ [SEARCH_INPUT_ATTR]: "" }}
            type="text"
            aria-label="Search settings"
            placeholder="Search settings"
            value={query}
            onChange={(e) => changeQuery(e.target.value)}
            onKeyDown={onSearchKey}
          />
          <kbd>{query ? "esc" : SHORTCUT_HINT}</kbd>
        </div>
        {searching ? (
          <div className="tv-settings-results" role="listbox" aria-label="Settings results">
            {results.length === 0 && <p className="tv-settings-empty">{nothingMatches(query)}</p>}
            {results.map((r, i) => (
              <button
                key={`${r.page.id}:${r.rowKey ?? ""}`}
                type="button"
                role="option"
                aria-selected={i === selected}
                data-result-page={r.page.id}
                data-result-row={r.rowKey ?? undefined}
                onMouseMove={() => setSelected(i)}
                onClick={() => open(r)}
              >
                <Icon name={r.page.icon} />
                <span className="tv-settings-result-text">
                  <span className="tv-settings-result-title">
                    <Highlighted title={r.title} tokens={tokens} />
                  </span>
                  <span className="tv-settings-result-location">{r.location}</span>
                </span>
              </button>
            ))}
          </div>
        ) : (
          <NavList active={page} onChoose={(id) => useSettingsPageStore.getState().setActiveSection(id)} />
        )}
      </aside>
      <div className="tv-settings-content" ref={content}>
        <main className="tv-settings-main" aria-label={page.label ? `${page.label} settings` : "Settings"} data-settings-section={page.id}>
          <Page />
        </main>
      </div>
    </div>
  );
}
