// Where dropped paths go in the running page: the terminal engine, and a toast for a refusal.
import { toast } from "sonner";

import { writeSafe } from "./engine";
import type { DropSink } from "./fileDrop";

export const terminalDropSink: DropSink = {
  write: (leafId, write) => writeSafe(String(leafId), write),
  refuse: (reason) => void toast.error(reason),
};
