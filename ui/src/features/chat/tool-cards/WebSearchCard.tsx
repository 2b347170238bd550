// The web search card: what is searched or how many sites were, up to four source cards (the
// rest behind "Show N more sources"), and a thin progress line. Sources open in the system
// browser, and only when they are web addresses.
import { useState } from "react";

import { opener } from "../../../platform/host";
import { avatarHue, openableUrl, plural, searchProgress, siteLabel } from "../cards/progressRules";

export interface WebSource {
  title?: string;
  url?: string;
  snippet?: string;
  favicon?: string;
}

export function WebSearchCard({ query, sources, searching }: { query?: string; sources: WebSource[]; searching: boolean }) {
  const [all, setAll] = useState(false);
  const title = searching ? (query ? `Searching “${query}”` : "Searching the web") : `Searched ${plural(sources.length, "site")}`;
  const collapsed = !all && sources.length >= 4;
  const shown = collapsed ? sources.slice(0, 3) : sources;
  const skeletons = searching ? Math.max(0, 4 - shown.length - (collapsed ? 1 : 0)) : 0;
  return (
    <div className="tv-web-card" data-web-card>
      <div className="tv-web-title">{title}</div>
      <div className="tv-web-progress" data-progress={searchProgress(sources.length).toFixed(4)}>
        <div style={{ width: `${searchProgress(sources.length) * 100}%` }} />
      </div>
      <div className="tv-web-sources">
        {shown.map((s, i) => {
          const href = openableUrl(s.url);
          const label = siteLabel(String(s.url ?? ""));
          return (
            <button
              key={i}
              className="tv-web-source"
              data-web-source={i}
              title={String(s.url ?? "")}
              onClick={() => {
                if (href) void opener.openUrl(href).catch(() => undefined);
              }}
            >
              <span className="tv-web-avatar" style={{ background: `hsl(${avatarHue(label)} 55% 40%)` }}>
                {label.charAt(0).toUpperCase()}
              </span>
              <span className="tv-web-source-title">{s.title || s.url || "Untitled"}</span>
            </button>
          );
        })}
        {collapsed && (
          <button className="tv-web-source more" onClick={() => setAll(true)}>
            Show {sources.length - 3} more sources
          </button>
        )}
        {Array.from({ length: skeletons }, (_, i) => (
          <span key={`s${i}`} className="tv-web-source skeleton" />
        ))}
      </div>
      {all && sources.length >= 4 && <button onClick={() => setAll(false)}>Show less</button>}
      {!searching && sources.length === 0 && <div className="tv-muted">No web results found.</div>}
    </div>
  );
}
