// A stand-in DevTools endpoint for the client's tests: a WebSocket server on 127.0.0.1 that
// answers by method name. It prints "port <n>" once listening and "recv <id> <method>" for
// every request it receives, so a test can tell what reached the wire.
import { WebSocketServer } from 'ws';

const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
const say = (line) => process.stdout.write(line + '\n');

wss.on('listening', () => say(`port ${wss.address().port}`));
wss.on('connection', (ws, req) => {
  say(`origin ${req.headers.origin ?? '-'}`);
  const send = (obj) => ws.send(JSON.stringify(obj));
  const timers = [];
  ws.on('close', (code) => {
    timers.forEach(clearInterval);
    say(`closed ${code}`);
  });
  ws.on('message', (data, isBinary) => {
    const msg = JSON.parse(data.toString());
    const { id, method, params } = msg;
    say(`recv ${id} ${method}${msg.sessionId ? ' ' + msg.sessionId : ''}`);
    switch (method) {
      case 'echo':
        return send({ id, result: { id, params, sessionId: msg.sessionId ?? null } });
      case 'nullError':
        return send({ id, error: null });
      case 'textError':
        return send({ id, error: 'no object' });
      case 'messageError':
        return send({ id, error: { code: -32000, message: 'Not allowed' } });
      case 'noResult':
        return send({ id });
      case 'noise':
        // Everything but the answer first: an event, a wrong id, a string id, binary, junk.
        send({ method: 'Page.loadEventFired', params: {} });
        send({ id: id + 1000, result: { wrong: true } });
        send({ id: String(id), result: { wrong: true } });
        ws.send(Buffer.from([1, 2, 3]), { binary: true });
        ws.send('not json');
        ws.ping('hi');
        return send({ id, result: { right: true } });
      case 'late':
        // Answers after params.ms, whatever has happened since.
        return setTimeout(() => send({ id, result: { which: 'late', id } }), params.ms);
      case 'never':
        return;
      case 'events':
        timers.push(setInterval(() => send({ method: 'Network.dataReceived', params: { n: 1 } }), 100));
        return;
      case 'big':
        return send({ id, result: { data: 'x'.repeat(params.bytes) } });
      case 'closeBye':
        return ws.close(1000, 'bye');
      case 'closeQuiet':
        return ws.close();
      // Enough of the protocol for the tab primitives.
      case 'Target.createTarget':
        if (params.url !== 'about:blank') return send({ id, error: { message: 'tabs start blank' } });
        return send({ id, result: process.env.FIXTURE_NO_TARGET ? {} : { targetId: 'T1' } });
      case 'Target.attachToTarget':
        return send({ id, result: process.env.FIXTURE_NO_SESSION ? { sessionId: 7 } : { sessionId: 'S1' } });
      case 'Target.activateTarget':
        return send({ id, error: { message: 'activation is best effort' } });
      case 'Page.navigate':
        return send({ id, result: { frameId: 'F', errorText: params.url.includes('refused') ? 'net::ERR_CONNECTION_REFUSED' : undefined } });
      case 'Runtime.evaluate':
        return send({ id, result: { result: { type: 'object', value: { url: 'about:blank', title: '' } } } });
      default:
        return send({ id, error: { message: `'${method}' wasn't found` } });
    }
  });
});
