// Writes one turn's stream parts for the live chat: at most one open text and one open
// reasoning part (opening one closes the other; a tool part closes both), tool parts only for
// calls whose input was announced, and one end: a finish, or an error part and an error finish.
import type { UIMessageChunk } from "ai";

import { now } from "../../../../platform/clock";

// The part type of a steer taken by the turn.
export const STEER_PART = "data-steer";

export type FinishReason = "stop" | "length" | "cancelled" | "error";

export interface TurnWriterOptions {
  // The first reasoning or text delta of the turn.
  onFirstToken?: (kind: "reasoning" | "text") => void;
}

export class TurnWriter {
  private textId: string | null = null;
  private reasoningId: string | null = null;
  private reasoningSince = 0;
  private tools = new Set<string>();
  private firstToken = false;
  finished = false;

  constructor(
    private emit: (chunk: UIMessageChunk) => void,
    private options: TurnWriterOptions,
  ) {}

  get openText(): string | null {
    return this.textId;
  }
  get openReasoning(): string | null {
    return this.reasoningId;
  }

  private write(chunk: UIMessageChunk): void {
    if (!this.finished) this.emit(chunk);
  }

  closeText(): void {
    if (this.textId === null) return;
    this.write({ type: "text-end", id: this.textId });
    this.textId = null;
  }
  closeReasoning(): void {
    if (this.reasoningId === null) return;
    // The part keeps when it thought, for "Thought for N s" in the transcript and after a reload.
    this.write({ type: "reasoning-end", id: this.reasoningId, providerMetadata: { torvanel: { startedAt: this.reasoningSince, endedAt: now() } } });
    this.reasoningId = null;
  }
  closeBoth(): void {
    this.closeReasoning();
    this.closeText();
  }

  startText(id: string): void {
    this.closeReasoning();
    this.closeText();
    this.textId = id;
    this.write({ type: "text-start", id: this.textId });
  }
  startReasoning(id: string): void {
    this.closeText();
    this.closeReasoning();
    this.reasoningId = id;
    this.reasoningSince = now();
    this.write({ type: "reasoning-start", id: this.reasoningId });
  }

  textDelta(id: string, delta: unknown): void {
    this.closeReasoning();
    if (this.textId === null) this.startText(id);
    if (typeof delta !== "string" || delta === "") return;
    this.noteToken("text");
    this.write({ type: "text-delta", id: this.textId!, delta });
  }
  reasoningDelta(id: string, delta: unknown): void {
    if (this.reasoningId === null) this.startReasoning(id);
    if (typeof delta !== "string" || delta === "") return;
    this.noteToken("reasoning");
    this.write({ type: "reasoning-delta", id: this.reasoningId!, delta });
  }
  endText(id: unknown): void {
    if (id === this.textId) this.closeText();
  }
  endReasoning(id: unknown): void {
    if (id === this.reasoningId) this.closeReasoning();
  }

  private noteToken(kind: "reasoning" | "text"): void {
    if (this.firstToken) return;
    this.firstToken = true;
    this.options.onFirstToken?.(kind);
  }

  toolInputStart(toolCallId: string, toolName: string): void {
    this.closeBoth();
    if (!toolCallId || this.tools.has(toolCallId)) return;
    this.tools.add(toolCallId);
    this.write({ type: "tool-input-start", toolCallId, toolName, dynamic: true });
  }
  toolInputAvailable(toolCallId: string, toolName: string, input: unknown): void {
    this.closeBoth();
    if (!toolCallId) return;
    this.tools.add(toolCallId);
    this.write({ type: "tool-input-available", toolCallId, toolName, input, dynamic: true });
  }
  // An output for a call the stream never announced would break the chat's message state.
  toolOutput(toolCallId: string, output: unknown): void {
    this.closeBoth();
    if (this.tools.has(toolCallId)) this.write({ type: "tool-output-available", toolCallId, output, dynamic: true });
  }
  toolError(toolCallId: string, errorText: string): void {
    this.closeBoth();
    if (this.tools.has(toolCallId)) this.write({ type: "tool-output-error", toolCallId, errorText, dynamic: true });
  }
  // A call the user refused: it never ran.
  toolDenied(toolCallId: string): void {
    this.closeBoth();
    if (this.tools.has(toolCallId)) this.write({ type: "tool-output-denied", toolCallId });
  }

  // Texts the user steered into the running turn, as parts at the point the model took them:
  // the transcript shows them there, and they are saved with the reply.
  steered(texts: readonly string[]): void {
    this.closeBoth();
    for (const text of texts) if (text.trim()) this.write({ type: STEER_PART, data: { text } });
  }

  finish(reason: FinishReason): void {
    if (this.finished) return;
    this.closeBoth();
    this.write({ type: "finish", finishReason: reason as "stop" });
    this.finished = true;
  }
  fail(errorText: string): void {
    if (this.finished) return;
    this.closeBoth();
    this.write({ type: "error", errorText });
    this.write({ type: "finish", finishReason: "error" });
    this.finished = true;
  }
}
