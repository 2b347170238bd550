// The changes of a `git diff` output grouped as "Changes", "Staged" and "Unstaged", each file
// with its hunks and numbered lines.
import { parseUnifiedPatch, type PatchFile } from "./diff";

export interface PatchViewProps {
  unstagedDiff?: string | null;
  stagedDiff?: string | null;
  diffText?: string | null;
  targetPath?: string | null;
  truncated?: boolean;
}

export function patchGroups(p: PatchViewProps): Array<{ label: string; files: PatchFile[] }> {
  const groups: Array<[string, string | null | undefined]> = [
    ["Changes", p.diffText],
    ["Staged", p.stagedDiff],
    ["Unstaged", p.unstagedDiff],
  ];
  return groups
    .filter(([, text]) => typeof text === "string" && text.trim())
    .map(([label, text]) => ({
      label,
      files: parseUnifiedPatch(text as string).filter((f) => !p.targetPath || f.displayPath === p.targetPath || f.oldPath === p.targetPath),
    }))
    .filter((g) => g.files.length > 0);
}

export function PatchView(props: PatchViewProps) {
  const groups = patchGroups(props);
  return (
    <div className="tv-patch" data-patch-view>
      {groups.length === 0 && <div className="tv-muted">No textual changes reported.</div>}
      {groups.map((g) => (
        <section key={g.label}>
          <div className="tv-patch-group">{g.label}</div>
          {g.files.map((f, k) => (
            <div key={k} className="tv-patch-file">
              <div className="tv-patch-head">
                <span>{f.displayPath || f.oldPath}</span>
                {f.isNew && <span className="tv-tag">new</span>}
                {f.isDeleted && <span className="tv-tag">deleted</span>}
                {f.additions > 0 && <span className="tv-add">+{f.additions}</span>}
                {f.deletions > 0 && <span className="tv-del">−{f.deletions}</span>}
              </div>
              {f.hunks.map((h, j) => (
                <div key={j} className="tv-patch-hunk">
                  <div className="tv-muted">{h.header}</div>
                  {h.lines.map((l, i) => (
                    <div key={i} className={`tv-diff-line ${l.type}`}>
                      <span className="tv-ln">{l.oldLineNumber ?? ""}</span>
                      <span className="tv-ln">{l.newLineNumber ?? ""}</span>
                      <span className="tv-sign">{l.type === "add" ? "+" : l.type === "del" ? "−" : " "}</span>
                      <span>{l.text}</span>
                    </div>
                  ))}
                </div>
              ))}
            </div>
          ))}
        </section>
      ))}
      {props.truncated && <div className="tv-muted">Diff truncated — output was too large to show in full.</div>}
    </div>
  );
}
