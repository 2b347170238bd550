// A transport in memory for the protocol and session tests: what the client sent, and a way
// to speak as the server.
import { TransportBase } from "./transport";

export class MemoryTransport extends TransportBase {
  sent: Record<string, unknown>[] = [];
  killed = 0;
  // Answers the client's requests by method; unanswered ones stay pending.
  answers: Record<string, unknown> = { initialize: { capabilities: {} }, shutdown: null };

  send(text: string): void {
    if (this.closed) return;
    const msg = JSON.parse(text) as { id?: number; method?: string };
    this.sent.push(msg);
    if (msg.id !== undefined && msg.method && Object.hasOwn(this.answers, msg.method))
      queueMicrotask(() => this.fromServer({ jsonrpc: "2.0", id: msg.id, result: this.answers[msg.method as string] }));
  }
  fromServer(msg: unknown): void {
    this.receive(JSON.stringify(msg));
  }
  exit(info: { code?: number | null; stderrTail?: string; reason?: string | null } = {}): void {
    this.exitInfo = { code: info.code ?? 1, stderrTail: info.stderrTail ?? "", reason: info.reason ?? null };
    this.ended();
  }
  close(): void {
    this.killed++;
  }
  methods(): string[] {
    return this.sent.map((m) => String(m.method ?? `answer:${String(m.id)}`));
  }
}
