// A loopback stand-in for the product's cloud account service, speaking its wire format:
// API-key verification, session checks and the browser sign-in (start → redirect with a code,
// then the code exchange, which checks the PKCE verifier against the challenge it was given).
// Every request is recorded; any route's answer can be scripted.
import { createHash, randomBytes } from "node:crypto";
import { createServer } from "node:http";
import { createRequire } from "node:module";

const { WebSocketServer } = createRequire(new URL("../../ui/package.json", import.meta.url))("ws");

const base64Url = (buf) => buf.toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");

export async function startFakeCloud({ keys = {}, sessions = {} } = {}) {
  const requests = [];
  const scripted = new Map(); // "METHOD /path" → {status, body}
  const pendingCodes = new Map(); // code → {challenge, redirectUri}
  const issued = new Map(); // session token → user
  const apiKeys = new Map(Object.entries(keys)); // key → {userId, name}
  for (const [token, user] of Object.entries(sessions)) issued.set(token, user);

  const send = (res, status, body, headers = {}) => {
    res.writeHead(status, {
      "Access-Control-Allow-Origin": "*",
      "Access-Control-Allow-Headers": "Authorization, Content-Type",
      "Access-Control-Allow-Methods": "GET, POST, PATCH, DELETE, OPTIONS",
      ...(body === undefined ? {} : { "Content-Type": "application/json" }),
      ...headers,
    });
    res.end(body === undefined ? undefined : JSON.stringify(body));
  };

  const route = (method, path, query, headers, body, res) => {
    const script = scripted.get(`${method} ${path}`);
    if (script) return send(res, script.status, script.body);
    if (method === "POST" && path === "/v1/keys/verify") {
      const found = apiKeys.get(body?.apiKey);
      return found ? send(res, 200, found) : send(res, 404, { error: "Unknown key" });
    }
    if (method === "GET" && path === "/v1/auth/session") {
      const token = /^Bearer (.+)$/.exec(headers.authorization ?? "")?.[1];
      const user = token ? issued.get(token) : undefined;
      return user ? send(res, 200, { valid: true, user }) : send(res, 401, { valid: false });
    }
    if (method === "GET" && path === "/v1/auth/native/start") {
      const redirect = query.get("redirect_uri");
      const challenge = query.get("code_challenge");
      if (!redirect || !challenge || query.get("client_type") !== "desktop") return send(res, 400, { error: "bad start" });
      const code = base64Url(randomBytes(12));
      pendingCodes.set(code, { challenge });
      const target = new URL(redirect);
      target.searchParams.set("code", code);
      target.searchParams.set("state", fake.stateOverride ?? query.get("state") ?? "");
      return send(res, 302, undefined, { Location: target.toString() });
    }
    if (method === "POST" && path === "/v1/auth/native/exchange") {
      const pending = pendingCodes.get(body?.code);
      if (!pending) return send(res, 400, { error: "Unknown or used code" });
      pendingCodes.delete(body.code);
      const digest = base64Url(
        createHash("sha256")
          .update(String(body.codeVerifier ?? ""))
          .digest(),
      );
      if (digest !== pending.challenge) return send(res, 400, { error: "PKCE verification failed" });
      const token = `sess_${base64Url(randomBytes(18))}`;
      const user = {
        id: "u-oauth",
        email: "dev@example.test",
        name: "Octo Dev",
        avatar_url: "https://example.test/a.png",
      };
      issued.set(token, user);
      return send(res, 200, { sessionToken: token, user });
    }
    const accountCall = /^Bearer ./.test(headers.authorization ?? "");
    if (method === "GET" && path === "/v1/runners") {
      if (!accountCall) return send(res, 401, { error: "sign in" });
      return send(res, 200, { runners: [...runners.values()].map(recordOf) });
    }
    if (method === "POST" && path === "/v1/runners/register") {
      // The fingerprint is the device: registering it again (a desktop that never got to keep
      // the first answer) is the same runner, with its facts brought up to date.
      const known = [...runners.values()].find((r) => typeof body?.fingerprint === "string" && r.fingerprint === body.fingerprint);
      if (known) {
        Object.assign(known, { os: body.os, hostname: body.hostname });
        return send(res, 200, { runnerId: known.runnerId, runnerToken: known.token });
      }
      const runnerId = `runner-${registered + 1}`;
      registered += 1;
      const runnerToken = `rt_${base64Url(randomBytes(12))}`;
      runners.set(runnerId, {
        runnerId,
        kind: body?.kind,
        name: body?.name,
        deviceCategory: body?.deviceCategory,
        os: body?.os,
        hostname: body?.hostname,
        fingerprint: body?.fingerprint,
        token: runnerToken,
        status: "online",
        enabled: true,
        permissionsSet: {},
      });
      return send(res, 200, { runnerId, runnerToken });
    }
    const beat = /^\/v1\/runners\/([^/]+)\/heartbeat$/.exec(path);
    if (method === "POST" && beat) {
      const runner = runners.get(decodeURIComponent(beat[1]));
      if (!runner || headers.authorization !== `Bearer ${runner.token}`) return send(res, 404, { error: "unknown runner" });
      return send(res, 200, { enabled: runner.enabled, permissions: recordOf(runner).permissions });
    }
    const one = /^\/v1\/runners\/([^/]+)$/.exec(path);
    if (one && (method === "PATCH" || method === "DELETE")) {
      if (!accountCall) return send(res, 401, { error: "sign in" });
      const runner = runners.get(decodeURIComponent(one[1]));
      if (!runner) return send(res, 404, { error: "unknown runner" });
      if (method === "DELETE") {
        runners.delete(runner.runnerId);
        for (const d of docks) if (d.runnerId === runner.runnerId) d.socket.close(4004);
        return send(res, 204, undefined);
      }
      if (typeof body?.name === "string") runner.name = body.name;
      if (typeof body?.enabled === "boolean") runner.enabled = body.enabled;
      if (body?.permissions && typeof body.permissions === "object") Object.assign(runner.permissionsSet, body.permissions);
      return send(res, 200, { runner: recordOf(runner) });
    }
    return send(res, 404, { error: "no route" });
  };
  const runners = new Map();
  let registered = 0;
  // A runner as the account lists it: never its token; its permissions are what the fake
  // grants, changed by what the account patched.
  const recordOf = ({ token: _token, permissionsSet, ...r }) => ({ ...r, permissions: { ...fake.grant, ...permissionsSet } });
  const docks = []; // {runnerId, token, socket, messages}
  const wss = new WebSocketServer({ noServer: true });

  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      const text = Buffer.concat(chunks).toString("utf8");
      let body = null;
      try {
        body = text ? JSON.parse(text) : null;
      } catch {
        body = text;
      }
      if (req.method === "OPTIONS") return send(res, 204, undefined);
      requests.push({
        method: req.method,
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        headers: req.headers,
        body,
      });
      route(req.method, url.pathname, url.searchParams, req.headers, body, res);
    });
  });
  server.on("upgrade", (req, socket, head) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const m = /^\/v1\/runners\/([^/]+)\/dock$/.exec(url.pathname);
    const runner = m ? runners.get(decodeURIComponent(m[1])) : undefined;
    requests.push({ method: "UPGRADE", path: url.pathname, query: {}, headers: req.headers, body: null });
    if (!runner || url.searchParams.get("token") !== runner.token) {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      const dock = { runnerId: runner.runnerId, socket: ws, messages: [] };
      docks.push(dock);
      ws.on("message", (data) => {
        try {
          dock.messages.push(JSON.parse(String(data)));
        } catch {
          dock.messages.push(String(data));
        }
      });
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();

  const fake = {
    url: `http://127.0.0.1:${port}`,
    requests,
    stateOverride: null,
    // What a heartbeat grants this desktop (before the account changes a device's permissions).
    grant: { allowRead: true, allowWrite: true, allowShell: false, allowExternal: false },
    runners,
    docks,
    addKey: (key, answer) => apiKeys.set(key, answer),
    script: (method, path, status, body) => scripted.set(`${method} ${path}`, { status, body }),
    unscript: (method, path) => scripted.delete(`${method} ${path}`),
    stop: () =>
      new Promise((resolve) => {
        for (const d of docks) d.socket.terminate();
        wss.close();
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
  return fake;
}
