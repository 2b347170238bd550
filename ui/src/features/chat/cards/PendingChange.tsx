// The line counts of a file change that waits for the user's approval, shown on its card the
// way the changed-files card and the review will count it once the call has run.
import { useEffect, useState } from "react";

import { editCallChange, pendingEditChange } from "../../../kit/diff/diff";
import { isAbsolutePath } from "../../../kit/actions/fileRefs";
import { native } from "../../../platform/native/native";

// What is known of the file a write would replace: still being read, its text, no such file,
// or a file whose lines are not counted (not text, too large, unreadable).
type Before = { kind: "reading" } | { kind: "text"; text: string } | { kind: "none" } | { kind: "uncounted" };

async function readBefore(path: string): Promise<Before> {
  try {
    const read = await native.readFile(path);
    return read.kind === "text" ? { kind: "text", text: read.content } : { kind: "uncounted" };
  } catch {
    // A file that cannot be read may still exist: only a failed look-up means a new file.
    return native.stat(path).then(
      () => ({ kind: "uncounted" }),
      () => ({ kind: "none" }),
    );
  }
}

function useFileBefore(path: string | null): Before {
  const [before, setBefore] = useState<Before>({ kind: "reading" });
  useEffect(() => {
    if (!path) return;
    let live = true;
    setBefore({ kind: "reading" });
    void readBefore(path).then((b) => live && setBefore(b));
    return () => {
      live = false;
    };
  }, [path]);
  return path ? before : { kind: "uncounted" };
}

export function PendingChange({ toolName, input, root }: { toolName: string; input: unknown; root: string | null }) {
  const path = editCallChange(toolName, input)?.path ?? null;
  const full = path && toolName === "write_file" ? (isAbsolutePath(path) ? path : root ? `${root.replace(/[\\/]+$/, "")}/${path}` : null) : null;
  const before = useFileBefore(full);
  if (!path || (toolName === "write_file" && before.kind !== "text" && before.kind !== "none")) return null;
  const change = pendingEditChange(toolName, input, before.kind === "text" ? before.text : null);
  if (!change) return null;
  return (
    <div className="tv-pending-change" data-pending-change title={path}>
      {path.slice(path.search(/[^\\/]*$/))} {change.isNew && <span className="tv-tag">new</span>} <span className="tv-add">+{change.additions}</span>{" "}
      <span className="tv-del">−{change.deletions}</span>
    </div>
  );
}
