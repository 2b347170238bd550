// The native half of the page bridge. The host injects it at document start into the top
// frame of its own pages only, with this window's label and the launch's invoke key.
(() => {
  "use strict";
  const label = __TORVANEL_LABEL__;
  const key = __TORVANEL_KEY__;
  const ipcBase = "torvanel://localhost/__ipc/";
  const channels = new Map();
  let nextChannel = 1;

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

  // Messages the host pushes, in order: [channel id, 0, JSON value] or [channel id, 1, base64].
  function deliver(batch) {
    for (const [id, kind, data] of batch) {
      const callback = channels.get(id);
      if (!callback) continue;
      try {
        callback(kind === 1 ? decodeBytes(data) : data);
      } catch (error) {
        console.error("[torvanel] channel handler failed", error);
      }
    }
  }

  const internals = Object.freeze({
    label,
    invoke,
    deliver,
    registerChannel(callback) {
      const id = nextChannel++;
      channels.set(id, callback);
      return id;
    },
    unregisterChannel(id) {
      channels.delete(id);
    },
    convertFileSrc(path) {
      return "asset://localhost/" + encodeURIComponent(path);
    },
  });
  Object.defineProperty(window, "__TORVANEL_INTERNALS__", { value: internals, writable: false, configurable: false });
})();
