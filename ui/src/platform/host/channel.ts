import { hostInternals } from "./internals";

// The text form of a channel inside invoke arguments; the back end reads it back.
export const CHANNEL_PREFIX = "__torvanel_channel__:";

export interface ChannelOptions {
  // Raw bytes are acknowledged by the receiver (ack) once it has really consumed them,
  // instead of when the handler returns. The host holds back a sender whose page is behind.
  manualAck?: boolean;
}

// A stream the page opens and passes as an invoke argument. Messages arrive in the order the
// back end sent them: JSON values, or Uint8Array for raw bytes.
export class Channel<T = unknown> {
  readonly id: number;
  #handler: ((message: T) => void) | undefined;
  #queued: T[] = [];

  constructor(onmessage?: (message: T) => void, options: ChannelOptions = {}) {
    this.#handler = onmessage;
    this.id = hostInternals().registerChannel(
      (message) => {
        if (this.#handler) this.#handler(message as T);
        else this.#queued.push(message as T);
      },
      { manualAck: options.manualAck === true },
    );
  }

  // Acknowledges `bytes` raw bytes of this channel (manual channels only).
  ack(bytes: number): void {
    if (bytes > 0) hostInternals().ack?.(this.id, bytes);
  }

  set onmessage(handler: (message: T) => void) {
    this.#handler = handler;
    // Messages that arrived before a handler was set are handed over in order.
    const queued = this.#queued.splice(0);
    for (const message of queued) handler(message);
  }

  get onmessage(): ((message: T) => void) | undefined {
    return this.#handler;
  }

  // Stops delivery to this page; later messages are dropped.
  close(): void {
    hostInternals().unregisterChannel(this.id);
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}
