// Streams a chat completion with the AI SDK whose fetch goes through the back end's streamed
// HTTP proxy (ai_http_stream, run by torvanel-call): the response is rebuilt from the
// proxy's records the way the front end's proxy fetch does it.
// Usage: node peer.mjs <torvanel-call> <base URL>
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { streamText } from 'ai';
import { createOpenAI } from '@ai-sdk/openai';

const [torvanelCall, baseURL] = process.argv.slice(2);

function bodyBytes(body) {
  if (body == null) return undefined;
  if (typeof body === 'string') return Array.from(new TextEncoder().encode(body));
  return Array.from(new Uint8Array(body.buffer ?? body));
}

function proxyFetch(input, init = {}) {
  const url = typeof input === 'string' ? input : input.url ?? String(input);
  const args = {
    url,
    method: init.method ?? 'GET',
    headers: Object.fromEntries(new Headers(init.headers ?? {}).entries()),
    body: bodyBytes(init.body),
    allowPrivateNetwork: true,
  };
  return new Promise((resolve, reject) => {
    const child = spawn(torvanelCall, ['ai_http_stream', JSON.stringify(args)], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let controller;
    const stream = new ReadableStream({ start(c) { controller = c; } });
    createInterface({ input: child.stdout }).on('line', (line) => {
      const parsed = JSON.parse(line);
      if (!parsed || typeof parsed !== 'object' || !parsed.channel) return;  // the call's own answer
      const record = parsed.message;
      // Body pieces are raw byte frames, which torvanel-call prints as base64.
      if (typeof record.bytes === 'string') {
        controller.enqueue(new Uint8Array(Buffer.from(record.bytes, 'base64')));
      } else if (record.kind === 'headers') {
        resolve(new Response(stream, { status: record.status, headers: record.headers }));
      } else if (record.kind === 'end') {
        controller.close();
      } else if (record.kind === 'error') {
        const error = new Error(record.message);
        reject(error);
        controller.error(error);
      }
    });
    child.on('error', reject);
  });
}

const openai = createOpenAI({ baseURL, apiKey: 'test-key', fetch: proxyFetch });
const result = streamText({ model: openai.chat('gpt-test'), prompt: 'Say hello' });
let text = '';
for await (const delta of result.textStream) {
  text += delta;
  process.stdout.write(JSON.stringify({ delta }) + '\n');
}
process.stdout.write(JSON.stringify({ text }) + '\n');
