// The reference DevTools client on the same browser: Runtime.evaluate("1") round trips and
// screenshot round trips with chrome-remote-interface. Prints one JSON line of figures in
// microseconds. Usage: node cdp_bench.mjs <port> <fixture url of the long page> <calls>
import CDP from 'chrome-remote-interface';

const [port, longUrl, callsText] = process.argv.slice(2);
const calls = Number(callsText);
const pct = (xs, p) => xs.slice().sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
const time = async (fn) => {
  const t = process.hrtime.bigint();
  await fn();
  return Number(process.hrtime.bigint() - t) / 1000;
};

const target = await CDP.New({ port: Number(port), url: 'about:blank' });
const client = await CDP({ port: Number(port), target });
const { Runtime, Page } = client;
const evals = [];
for (let i = 0; i < calls; i++) evals.push(await time(() => Runtime.evaluate({ expression: '1', returnByValue: true })));
const shots = [];
for (let i = 0; i < 5; i++) shots.push(await time(() => Page.captureScreenshot({ format: 'png' })));
await Page.navigate({ url: longUrl });
await new Promise((r) => setTimeout(r, 1000));
const longShots = [];
for (let i = 0; i < 3; i++)
  longShots.push(await time(() => Page.captureScreenshot({ format: 'png', captureBeyondViewport: true,
    clip: { x: 0, y: 0, width: 1280, height: 20000, scale: 1 } })));
await client.close();
await CDP.Close({ port: Number(port), id: target.id });
console.log(JSON.stringify({ eval_p50: pct(evals, 50), eval_p99: pct(evals, 99), shot_p50: pct(shots, 50),
  long_shot_p50: pct(longShots, 50) }));
