// "New file": a name relative to the workspace root; the file is created and reported.
import { useEffect, useRef, useState } from "react";

import { Button } from "../../kit/controls/primitives";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, Input } from "../../kit/controls/controls";
import { native } from "../../platform/native";
import { errorText } from "../../platform/strings";
import { joinPath, normalizePath } from "./paths";
import { newFileTarget } from "./newFileTarget";

const INITIAL = "untitled.txt";

export function NewFileDialog({
  open,
  root,
  onCreated,
  onClose,
}: {
  open: boolean;
  root: string | null;
  onCreated: (path: string) => void;
  onClose: () => void;
}) {
  const [name, setName] = useState(INITIAL);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    setName(INITIAL);
    setError(null);
    const timer = setTimeout(() => input.current?.setSelectionRange(0, INITIAL.lastIndexOf(".")), 0);
    return () => clearTimeout(timer);
  }, [open]);

  const create = async () => {
    const target = newFileTarget(root, name);
    if ("error" in target) return setError(target.error);
    try {
      await native.createFile(target.path);
      onCreated(target.path);
      onClose();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const trimmed = name.trim();
  const hint = error ?? (root ? (trimmed ? (trimmed.startsWith("/") ? trimmed : joinPath(normalizePath(root), trimmed)) : "…") : "—");
  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()}>
      <DialogContent data-new-file-dialog>
        <DialogHeader>
          <DialogTitle>New file</DialogTitle>
          <DialogDescription>Filename (relative to workspace root). The extension determines the language mode.</DialogDescription>
        </DialogHeader>
        <Input
          ref={input}
          autoFocus
          value={name}
          placeholder="example.ts"
          data-new-file-name
          onChange={(e) => {
            setName(e.target.value);
            setError(null);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void create();
            }
          }}
        />
        <div className={error ? "tv-error" : "tv-muted"} data-new-file-hint={error ? "error" : "path"}>
          {hint}
        </div>
        <DialogFooter>
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button onClick={() => void create()}>Create</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
