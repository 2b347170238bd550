import type { ChatTransport, UIMessageChunk } from "ai";
import { expect, test } from "vitest";

import type { PageMessage } from "../store/types";
import { SessionChat } from "./runtime";

// A reply streamed by hand: each chunk goes out when the test says.
function handStream() {
  let controller!: ReadableStreamDefaultController<UIMessageChunk>;
  const stream = new ReadableStream<UIMessageChunk>({ start: (c) => void (controller = c) });
  const transport: ChatTransport<PageMessage> = { sendMessages: async () => stream, reconnectToStream: async () => null };
  return { transport, send: (chunk: UIMessageChunk) => controller.enqueue(chunk), end: () => controller.close() };
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
};

test("a message a view was handed is never changed afterwards: a tool part's later states arrive as new objects", async () => {
  const reply = handStream();
  const chat = new SessionChat({ id: "c1", messages: [], transport: reply.transport });
  const done = chat.sendMessage({ text: "delegate it" });
  await settle();
  reply.send({ type: "start" });
  reply.send({ type: "tool-input-start", toolCallId: "call_1", toolName: "delegate_task", dynamic: true });
  await settle();
  const first = chat.messages.at(-1)!;
  const firstPart = first.parts[0] as { state?: string };
  expect(firstPart.state).toBe("input-streaming");

  reply.send({ type: "tool-input-available", toolCallId: "call_1", toolName: "delegate_task", input: { role: "explorer" }, dynamic: true });
  reply.send({ type: "tool-output-error", toolCallId: "call_1", errorText: "refused", dynamic: true });
  reply.send({ type: "finish" });
  reply.end();
  await done;
  await settle();

  expect((chat.messages.at(-1)!.parts[0] as { state?: string }).state).toBe("output-error");
  // What the view first rendered still says what it said then.
  expect(firstPart.state).toBe("input-streaming");
  expect(first.parts).toHaveLength(1);
});
