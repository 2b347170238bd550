// The native half of the page bridge. The host injects it at document start into the top
// frame of its own pages only, with this window's label and the launch's invoke key.
(() => {
  "use strict";
  const label = __TORVANEL_LABEL__;
  const key = __TORVANEL_KEY__;
  // The GL renderer's real name: the web view masks it from WebGL.
  const glRenderer = __TORVANEL_GL_RENDERER__;
  const ipcBase = "torvanel://localhost/__ipc/";
  const channels = new Map();
  let nextChannel = 1;
  // Raw bytes taken per channel, sent back together: the host holds back a sender whose page
  // is too far behind (4 MiB). A channel past a quarter of that is acknowledged on the next
  // turn of the event loop; smaller counts wait up to ACK_LATER_MS and go with the others, so
  // a run of small messages (a language server's answers) costs no timer and no post each.
  const ACK_SOON_BYTES = 1024 * 1024;
  const ACK_LATER_MS = 20;
  const acks = new Map();
  let ackTimer = null;
  let ackTimerSoon = false;
  function sendAcks() {
    ackTimer = null;
    const list = Array.from(acks.entries());
    acks.clear();
    post("__channel_ack", { acks: list }).catch(() => {});
  }
  function ack(id, bytes) {
    if (!(bytes > 0)) return;
    const total = (acks.get(id) || 0) + bytes;
    acks.set(id, total);
    const soon = total >= ACK_SOON_BYTES;
    if (ackTimer !== null && (ackTimerSoon || !soon)) return;
    if (ackTimer !== null) clearTimeout(ackTimer);
    ackTimerSoon = soon;
    ackTimer = setTimeout(sendAcks, soon ? 0 : ACK_LATER_MS);
  }

  const decodeBytes =
    typeof Uint8Array.fromBase64 === "function"
      ? (text) => Uint8Array.fromBase64(text)
      : (text) => {
          const binary = atob(text);
          const bytes = new Uint8Array(binary.length);
          for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
          return bytes;
        };

  async function invoke(command, payload, headers) {
    const raw = payload instanceof ArrayBuffer || ArrayBuffer.isView(payload);
    const sent = new Headers(headers || {});
    sent.set("Content-Type", raw ? "application/octet-stream" : "application/json");
    sent.set("X-Torvanel-Key", key);
    const response = await fetch(ipcBase + encodeURIComponent(command), {
      method: "POST",
      headers: sent,
      body: raw ? payload : JSON.stringify(payload === undefined ? {} : payload),
    });
    const text = await response.text();
    const value = text.length ? JSON.parse(text) : null;
    if (!response.ok) throw value;
    return value;
  }

  // A JSON call posted as a script message: the same answer as invoke's, without the scheme
  // request's extra hop, and in the order of the other posts. Pages whose handler is missing
  // fall back to invoke.
  const callHandler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.torvanelCall;
  async function post(command, payload) {
    if (!callHandler || String(command).includes("\n")) return invoke(command, payload);
    const reply = await callHandler.postMessage(key + "\n" + command + "\n" + JSON.stringify(payload === undefined ? {} : payload));
    const value = reply.length > 1 ? JSON.parse(reply.slice(1)) : null;
    if (reply[0] !== "1") throw value;
    return value;
  }

  // A raw call (a body and request headers, as pty_write takes them) by the same road: the body
  // is a text, which the host takes as its UTF-8 bytes (a script message carries no byte array).
  async function postRaw(command, text, headers) {
    const body = typeof text.toWellFormed === "function" ? text.toWellFormed() : text;
    if (!callHandler) return invoke(command, new TextEncoder().encode(body), headers);
    const reply = await callHandler.postMessage({ key, command: String(command), headers: headers || {}, text: body });
    const value = reply.length > 1 ? JSON.parse(reply.slice(1)) : null;
    if (reply[0] !== "1") throw value;
    return value;
  }

  // A large raw payload a batch announced, fetched as bytes.
  async function fetchPayload(ticket) {
    const response = await fetch(ipcBase + "__channel_fetch", {
      method: "POST",
      headers: { "X-Torvanel-Key": key, "X-Ticket": String(ticket) },
    });
    if (!response.ok) throw new Error("channel payload " + ticket + " is gone");
    return new Uint8Array(await response.arrayBuffer());
  }

  // `size`: the raw bytes the message stands for (0 for a JSON value).
  function hand(id, message, size) {
    const entry = channels.get(id);
    // Bytes for a channel the page closed are taken all the same.
    if (!entry) {
      ack(id, size);
      return;
    }
    try {
      entry.callback(message);
    } catch (error) {
      console.error("[torvanel] channel handler failed", error);
    }
    if (!entry.manualAck) ack(id, size);
  }

  // Hands over batch[from..]; at a payload still being fetched, answers a promise of the rest.
  function take(batch, fetches, from) {
    for (let k = from; k < batch.length; k++) {
      const [id, kind, data, size] = batch[k];
      if (kind === 2) {
        // Lost bytes are acknowledged all the same: nobody will ever take them, and credit
        // held for them would slow the channel until it stalls.
        return fetches[k].then(
          (bytes) => (hand(id, bytes, bytes.length), take(batch, fetches, k + 1)),
          (error) => {
            console.error("[torvanel] channel payload lost", error);
            ack(id, size);
            return take(batch, fetches, k + 1);
          },
        );
      }
      if (kind === 1) {
        const bytes = decodeBytes(data);
        hand(id, bytes, bytes.length);
      } else hand(id, data, kind === 3 ? size : 0);
    }
    return null;
  }

  // Messages the host pushes, in order: [channel id, 0, JSON value], [channel id, 1, base64],
  // [channel id, 2, ticket, size] (bytes to fetch) or [channel id, 3, text, size] (raw bytes
  // of UTF-8 text, handed over as a string). Fetches start at once; while one is still
  // under way, what comes after it waits, so the messages of all channels are handed over in
  // the order they were sent.
  let fetching = null;
  function deliver(batch) {
    const fetches = batch.map(([, kind, data]) => {
      if (kind !== 2) return null;
      const bytes = fetchPayload(data);
      bytes.catch(() => {});
      return bytes;
    });
    const step = fetching ? fetching.then(() => take(batch, fetches, 0)) : take(batch, fetches, 0);
    if (!step) return;
    fetching = step;
    step.then(() => {
      if (fetching === step) fetching = null;
    });
  }

  const internals = Object.freeze({
    label,
    glRenderer,
    invoke,
    post,
    postRaw,
    deliver,
    registerChannel(callback, options) {
      const id = nextChannel++;
      channels.set(id, { callback, manualAck: !!(options && options.manualAck) });
      return id;
    },
    ack,
    unregisterChannel(id) {
      channels.delete(id);
    },
    convertFileSrc(path) {
      return "asset://localhost/" + encodeURIComponent(path);
    },
  });
  Object.defineProperty(window, "__TORVANEL_INTERNALS__", { value: internals, writable: false, configurable: false });
})();
