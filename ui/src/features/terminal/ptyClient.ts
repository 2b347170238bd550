// The back end's terminal commands as the engine uses them. Output bytes are acknowledged
// only once consumed (written into a view, or kept for a hidden pane), so a page that falls
// behind slows the program down instead of piling up output.
import { Channel, invoke, postRaw } from "../../platform/host";
import { callEnv } from "../../platform/workspaceEnv";
import { markHop } from "./hopTrace";

export interface PtyHandle {
  id: number;
  write(data: string | Uint8Array): Promise<void>;
  resize(cols: number, rows: number): Promise<void>;
  close(): void;
}

export interface OpenPtyOptions {
  cols: number;
  rows: number;
  cwd: string | null;
  blocks: boolean;
  shell: string | null;
  // `ack` must be called once the bytes are consumed.
  onData(bytes: Uint8Array, ack: () => void): void;
  onExit(payload: unknown): void;
}

// Test seam: acknowledgements held back this long (the end-to-end back-pressure test).
export const ackTuning = { delayMs: 0 };
// Test seam: the next opens send an argument the back end refuses, so its error path runs.
export const openTuning = { failNext: 0 };

export async function openPty(options: OpenPtyOptions): Promise<PtyHandle> {
  let silenced = false;
  const onData = new Channel<Uint8Array>(
    (bytes) => {
      if (!(bytes instanceof Uint8Array)) return;
      markHop("deliver");
      const ack = () => {
        if (ackTuning.delayMs > 0) setTimeout(() => onData.ack(bytes.length), ackTuning.delayMs);
        else onData.ack(bytes.length);
      };
      // After the exit or a close the bytes are only acknowledged.
      if (silenced) ack();
      else options.onData(bytes, ack);
    },
    { manualAck: true },
  );
  const onExit = new Channel<unknown>((payload) => {
    if (silenced) return;
    silenced = true;
    options.onExit(payload);
  });
  let id: number;
  const refused = openTuning.failNext > 0;
  if (refused) openTuning.failNext--;
  try {
    id = await invoke<number>("pty_open", {
      cols: options.cols,
      rows: options.rows,
      cwd: options.cwd,
      workspace: callEnv(),
      blocks: options.blocks,
      shell: refused ? 0 : options.shell,
      onData,
      onExit,
    });
  } catch (error) {
    onData.close();
    onExit.close();
    throw error;
  }
  let closed = false;
  const headers = { "x-pty-id": String(id) };
  return {
    id,
    write: (data) => {
      markHop("send");
      return typeof data === "string" ? postRaw<void>("pty_write", data, { headers }) : invoke<void>("pty_write", data, { headers });
    },
    resize: (cols, rows) => invoke<void>("pty_resize", { id, cols, rows }),
    close() {
      if (closed) return;
      closed = true;
      silenced = true;
      invoke("pty_close", { id }).catch(() => {});
      // Bytes still on their way to a closed channel are acknowledged by the bridge.
      onData.close();
      onExit.close();
    },
  };
}

export const ptyHasForegroundJob = (id: number) => invoke<boolean>("pty_has_foreground_job", { id });
export const ptyHasForegroundProcess = (id: number) => invoke<boolean>("pty_has_foreground_process", { id });
