// The reference DevTools client doing what the state, snapshot and find actions do on a page:
// the same page script and calls, the same requests in the same order, on its own tab of the
// same browser. Prints one JSON line of medians in milliseconds.
// Usage: node actions_bench.mjs <port> <page url> <page script file> <rounds>
import { readFileSync } from 'node:fs';
import CDP from 'chrome-remote-interface';

const [port, url, scriptFile, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText);
const script = readFileSync(scriptFile, 'utf8');
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const target = await CDP.New({ port: Number(port), url: 'about:blank' });
const client = await CDP({ port: Number(port), target });
const { Runtime, Page } = client;
const evaluate = (expression) =>
  Runtime.evaluate({ expression, returnByValue: true, awaitPromise: true, userGesture: true });
const api = (call) => evaluate(script + ';\n' + call);
const meta = () => evaluate('({url: location.href, title: document.title})');

await Page.enable();
const loaded = Page.loadEventFired();
await Page.navigate({ url });
await loaded;

const steps = {
  state: async () => {
    await api('__tvnApi.snapshot(500)');
    await meta();
  },
  snapshot: async () => {
    await meta();
    await api('__tvnApi.snapshot(500)');
    await meta();
  },
  find: async () => {
    await api('__tvnApi.findText("needle", 20)');
    await api('__tvnApi.findAttrs("needle", 20)');
  },
};
const out = {};
for (const [name, step] of Object.entries(steps)) {
  await step();
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const t = process.hrtime.bigint();
    await step();
    times.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  out[name] = median(times);
}
await client.close();
await CDP.Close({ port: Number(port), id: target.id });
console.log(JSON.stringify(out));
