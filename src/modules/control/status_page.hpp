/*
 * The whole client runs in one script over a few shared variables: token, openId, stream, bubble
 * and sent. A token is tried with GET /health and then GET /sessions, and is stored in
 * localStorage only once both succeed. Opening a session aborts the previous stream, draws the
 * records of its export, and then follows its event stream. Text deltas grow one open bubble until
 * a text-end, a finish, a tool line or a new prompt closes it. A 401 on a listing, an export, a
 * prompt or the stream forgets the token and returns the page to pairing.
 */
#pragma once
// The status page: one self-contained document (inline style and script, nothing fetched from
// elsewhere) served on GET / without a token. It pairs with a token pasted by the user (or
// handed over once in its own address, which it removes at once), lists the sessions, replays
// one and follows its live events, and sends prompts. Every call carries the token in the
// Authorization header, the event stream included (read with fetch, not EventSource, so the
// token never sits in a URL).
#include <string_view>

namespace torvanel::control {

// The raw string ends at the first closing parenthesis followed by PAGE and a quote, so the page
// must not contain that sequence. The stream reader keeps an incomplete block in pending: after
// one whole frame and half of the next, the first is handled and the half waits for more bytes.
// Keepalive blocks have no data line and are dropped. Frames marked replayed are skipped because
// the export has already drawn the journal. The export's last step compares openId with its own
// id, so a slow answer does not start a stream for a session the user has left.
inline constexpr std::string_view kStatusPageHtml = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="dark">
<title>Torvanel</title>
<style>
*{box-sizing:border-box}
body{margin:0;font:14px/1.45 system-ui,sans-serif;background:#111418;color:#d8dde3;height:100vh;display:flex;flex-direction:column}
header{display:flex;align-items:center;gap:10px;padding:10px 14px;border-bottom:1px solid #262b33}
header h1{font-size:15px;margin:0;flex:1}
#dot{width:10px;height:10px;border-radius:50%;background:#666}
#dot.ok{background:#3fb950}#dot.bad{background:#f85149}
button{background:#2d333b;color:#d8dde3;border:1px solid #3d444d;border-radius:6px;padding:6px 12px;cursor:pointer}
button:hover{background:#373e47}
input,textarea{background:#0d1014;color:#d8dde3;border:1px solid #3d444d;border-radius:6px;padding:7px;font:inherit}
#pair{max-width:420px;margin:60px auto;padding:20px;border:1px solid #262b33;border-radius:10px}
#pair h2{margin-top:0;font-size:17px}
#pair .row{display:flex;gap:8px}#pair input{flex:1}
.err{color:#f85149;min-height:1.4em;margin-top:8px}
#main{flex:1;display:flex;min-height:0}
#list{width:260px;border-right:1px solid #262b33;overflow:auto}
#list div{padding:8px 12px;cursor:pointer;border-bottom:1px solid #1c2027;word-break:break-all}
#list div.open{background:#1f2937}
#list .empty{cursor:default;color:#8b949e}
#thread{flex:1;display:flex;flex-direction:column;min-width:0}
#status{padding:8px 14px;border-bottom:1px solid #262b33;color:#8b949e}
#messages{flex:1;overflow:auto;padding:12px 14px}
.bubble{white-space:pre-wrap;padding:8px 10px;border-radius:8px;margin:6px 0;max-width:90%}
.agent{background:#1c2430}.user{background:#23361f;margin-left:auto}
.tool{color:#8b949e;font-family:ui-monospace,monospace;margin:4px 0}
.hint{color:#8b949e}
#composer{display:flex;gap:8px;padding:10px 14px;border-top:1px solid #262b33}
#composer textarea{flex:1;resize:vertical;min-height:42px}
@media (max-width:640px){#main{flex-direction:column}#list{width:auto;max-height:30vh;border-right:0;border-bottom:1px solid #262b33}}
</style>
</head>
<body>
<header><span id="dot"></span><h1>Torvanel</h1><button id="refresh">Refresh</button></header>
<section id="pair" hidden>
  <h2>Connect to this device</h2>
  <p>Paste the pairing token from the desktop app (Settings → Harness health → Control plane).</p>
  <div class="row"><input id="token" placeholder="pairing token" autocomplete="off"><button id="connect">Connect</button></div>
  <div id="pairError" class="err"></div>
</section>
<section id="main" hidden>
  <nav id="list"></nav>
  <div id="thread">
    <div id="status">Pick a thread on the left to watch or drive it.</div>
    <div id="messages"></div>
    <div id="composer"><textarea id="input" placeholder="Message this agent…"></textarea><button id="send">Send</button></div>
  </div>
</section>
<script>
(function () {
  "use strict";
  var KEY = "torvanel-control-token", MODEL_KEY = "torvanel-control-model";
  var $ = function (id) { return document.getElementById(id); };
  var token = null, openId = null, stream = null, bubble = null, sent = {};

  function dot(state) { $("dot").className = state || ""; }
  function setStatus(text) { $("status").textContent = text; }
  function store(k, v) { try { if (v === null) localStorage.removeItem(k); else localStorage.setItem(k, v); } catch (e) {} }
  function load(k) { try { return localStorage.getItem(k); } catch (e) { return null; } }

  function showPairing(message) {
    $("main").hidden = true; $("pair").hidden = false;
    $("pairError").textContent = message || "";
  }
  function closeStream() { if (stream) { stream.abort(); stream = null; } }
  function rejected() {
    token = null; store(KEY, null); closeStream(); dot("bad");
    showPairing("That token was not accepted.");
  }

  function api(path, options) {
    options = options || {};
    var headers = { authorization: "Bearer " + token };
    if (options.body !== undefined) headers["content-type"] = "application/json";
    return fetch(path, { method: options.method || "GET", headers: headers, body: options.body, cache: "no-store" })
      .then(function (res) {
        return res.text().then(function (text) {
          if (res.status === 401 && !options.pairing) rejected();
          if (!res.ok) { var e = new Error(text || ("HTTP " + res.status)); e.status = res.status; throw e; }
          return text ? JSON.parse(text) : null;
        });
      });
  }

  function connect(candidate) {
    token = candidate;
    fetch("/health", { cache: "no-store" })
      .then(function (res) { return res.json(); })
      .catch(function () { return null; })
      .then(function (health) {
        if (!health || health.ok !== true) throw new Error("host is not answering");
        return api("/sessions", { pairing: true });
      })
      .then(function (data) {
        store(KEY, token); dot("ok");
        $("pair").hidden = true; $("main").hidden = false;
        renderList(data);
      })
      .catch(function (e) { token = null; dot("bad"); showPairing("Could not connect: " + e.message); });
  }

  function renderList(data) {
    var list = $("list"); list.textContent = "";
    var sessions = (data && data.sessions) || [];
    if (!sessions.length) {
      var none = document.createElement("div"); none.className = "empty";
      none.textContent = "No threads on this device yet."; list.appendChild(none); return;
    }
    sessions.forEach(function (s) {
      var row = document.createElement("div");
      row.textContent = s.sessionId;
      if (s.sessionId === openId) row.className = "open";
      row.onclick = function () { openSession(s.sessionId); };
      list.appendChild(row);
    });
  }
  function refresh() {
    if (!token) return;
    api("/sessions").then(function (d) { dot("ok"); renderList(d); }).catch(function () { dot("bad"); });
  }

  function add(cls, text) {
    var el = document.createElement("div"); el.className = cls; el.textContent = text;
    $("messages").appendChild(el); $("messages").scrollTop = $("messages").scrollHeight; return el;
  }
  function delta(text) {
    if (!bubble) bubble = add("bubble agent", "");
    bubble.textContent += text;
    $("messages").scrollTop = $("messages").scrollHeight;
  }
  function toolLine(event) { bubble = null; add("tool", "▸ " + (event.toolName || "tool")); }
  function render(event) {
    if (!event || typeof event !== "object") return;
    switch (event.type) {
      case "text-delta": delta(event.delta || ""); break;
      case "text-end": case "finish": bubble = null; break;
      case "tool-input-available": toolLine(event); break;
    }
  }

  function openSession(id) {
    closeStream(); openId = id; bubble = null;
    $("messages").textContent = ""; setStatus("Watching " + id); refresh();
    var path = "/sessions/" + encodeURIComponent(id);
    api(path + "/export")
      .then(function (data) {
        var records = (data && data.records) || [];
        if (!records.length) add("hint", "No messages here yet.");
        records.forEach(function (r) { render(r.event); });
        bubble = null;
      })
      .catch(function (e) { if (e.status !== 401) setStatus("Could not read this thread: " + e.message); })
      .then(function () { if (openId === id && token) follow(id, path + "/events"); });
  }

  function frame(data) {
    var f; try { f = JSON.parse(data); } catch (e) { return; }
    if (f.replayed === true) return;
    if (f.type === "control-ready") { setStatus(f.running ? "Running" : "Idle"); return; }
    var event = f.event || {};
    switch (event.type) {
      case "text-delta": dot("ok"); delta(event.delta || ""); break;
      case "text-end": bubble = null; setStatus("Running"); break;
      case "finish": bubble = null; setStatus("Idle"); break;
      case "tool-input-available": toolLine(event); break;
      case "error": setStatus("Error: " + (event.message || event.errorText || "the run failed")); break;
    }
  }

  function follow(id, path) {
    var controller = new AbortController(); stream = controller;
    fetch(path, { headers: { authorization: "Bearer " + token, accept: "text/event-stream" }, signal: controller.signal, cache: "no-store" })
      .then(function (res) {
        if (res.status === 401) { rejected(); return; }
        if (!res.ok || !res.body) throw new Error("HTTP " + res.status);
        var reader = res.body.getReader(), decoder = new TextDecoder(), pending = "";
        function pump() {
          return reader.read().then(function (part) {
            if (part.done) return;
            pending += decoder.decode(part.value, { stream: true });
            var cut;
            while ((cut = pending.indexOf("\n\n")) >= 0) {
              var block = pending.slice(0, cut); pending = pending.slice(cut + 2);
              var data = block.split("\n").filter(function (l) { return l.indexOf("data: ") === 0; })
                .map(function (l) { return l.slice(6); }).join("\n");
              if (data) frame(data);
            }
            return pump();
          });
        }
        return pump();
      })
      .catch(function (e) { if (e.name !== "AbortError" && stream === controller) dot("bad"); });
  }

  function send() {
    var text = $("input").value;
    if (!openId || !text.trim()) return;
    var id = openId; $("input").value = "";
    bubble = null; add("bubble user", text);
    (sent[id] = sent[id] || []).push({ role: "user", content: text });
    setStatus("Running");
    api("/sessions/" + encodeURIComponent(id) + "/prompt", {
      method: "POST",
      body: JSON.stringify({ modelId: load(MODEL_KEY) || "torvanel-auto", messages: sent[id] })
    }).catch(function (e) { if (e.status !== 401) setStatus("Could not send: " + e.message); });
  }

  $("connect").onclick = function () { var t = $("token").value.trim(); if (t) connect(t); };
  $("token").onkeydown = function (e) { if (e.key === "Enter") $("connect").onclick(); };
  $("refresh").onclick = refresh;
  $("send").onclick = send;
  $("input").onkeydown = function (e) { if (e.key === "Enter" && !e.shiftKey) { e.preventDefault(); send(); } };

  var url = new URL(location.href), fromUrl = url.searchParams.get("token");
  if (fromUrl !== null) {
    url.searchParams.delete("token");
    history.replaceState(null, "", url.pathname + url.search + url.hash);
  }
  var first = fromUrl || load(KEY);
  if (first) connect(first); else showPairing("");
})();
</script>
</body>
</html>
)PAGE";

}  // namespace torvanel::control
