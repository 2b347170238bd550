// A preview tab: an address bar with dev-server presets over the page, shown in a frame (a
// loopback dev server), in the back end's web view (any other site), as a snapshot copy in a
// frame of its own origin, or in the agent's browser; with device frames, the page's console,
// its runtime errors and pictures of the page.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";

import { useChatStore } from "../chat";
import { openUrl } from "../../platform/host/plugins/opener";
import { randomBase36 } from "../../platform/ids";
import { native } from "../../platform/native";
import { isDesktopHost, listen } from "../../platform/host";
import { normaliseAddress } from "./address";
import { useAgentBrowser, type EngineMode } from "./agentBrowser";
import { AgentBar, AgentView } from "./AgentView";
import { ConsolePanel } from "./ConsolePanel";
import { badgeText, clockTime, fixPrompt, type ConsoleEntry, type RuntimeError } from "./consoleLog";
import { DEVICE_FRAMES, type Viewport } from "./devices";
import { NativeWebView } from "./NativeWebView";
import { ANNOTATE_SCRIPT_ID, ANNOTATE_SOURCE, INSPECTOR_SCRIPT_ID, INSPECTOR_SOURCE, pageScriptTags } from "./pageScript";
import { decodeInspectorEvent, parsePageMessage, textEditPrompt, type PageMessage } from "./pageMessages";
import {
  activationRoute,
  captureMessage,
  captureRoute,
  frameMessage,
  isPageTool,
  nativeScript,
  PREVIEW_TOOL_EVENT,
  switchTool,
  takes,
  toolForKey,
  type PageCommand,
  type PageTool,
} from "./pageTools";
import { elementAttachment, selectionAttachment } from "./selectionText";
import { consoleNotice, contentFor, CONTROL_RAIL_WIDTH, webViewLabel, withPageScripts, type Rect } from "./paneRules";
import { PORT_PRESETS, probePort } from "./ports";
import { RegionPicker } from "./RegionPicker";
import { FloatingLayer, menuBelow } from "../../kit/controls/FloatingLayer";
import { AgentScreenshotDialog, CapturedScreenshotDialog } from "./ScreenshotDialogs";
import { fetchPageHtml, SnapshotCache } from "./snapshotCache";
import { useSnapshotPrefetch } from "./useSnapshotPrefetch";
import { useConsoleLog } from "./useConsoleLog";
import { useSuspension } from "./useSuspension";
import "./preview.css";

export interface PreviewPaneProps {
  tabId: number;
  url: string;
  visible: boolean;
  onUrlChange(url: string): void;
}

const SANDBOX = "allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox allow-downloads";
const ignore = () => {};

// A frame's document is reachable only when it shares the app's origin.
const reachable = (f: HTMLIFrameElement | null) => {
  try {
    return !!f?.contentDocument;
  } catch {
    return false;
  }
};

// Puts the page scripts into a reachable frame's document, each once.
function injectScripts(f: HTMLIFrameElement | null): void {
  try {
    const doc = f?.contentDocument;
    if (!doc) return;
    for (const [id, source] of [
      [INSPECTOR_SCRIPT_ID, INSPECTOR_SOURCE],
      [ANNOTATE_SCRIPT_ID, ANNOTATE_SOURCE],
    ]) {
      if (doc.getElementById(id)) continue;
      const script = doc.createElement("script");
      script.id = id;
      script.textContent = source;
      (doc.head ?? doc.documentElement).appendChild(script);
    }
  } catch {
    // The frame moved to another origin meanwhile.
  }
}

const editableTarget = (t: EventTarget | null) => t instanceof HTMLElement && (t.isContentEditable || t.tagName === "TEXTAREA" || t.tagName === "INPUT");
const inTerminal = (t: EventTarget | null) => t instanceof Element && !!t.closest(".xterm");

// Opens outside the app; failing that, a window of the page's own without opener or referrer.
const openExternally = (url: string) => {
  if (url) void openUrl(url).catch(() => window.open(url, "_blank", "noopener,noreferrer"));
};

export function PreviewPane({ tabId, url, visible, onUrlChange }: PreviewPaneProps) {
  const [label] = useState(() => webViewLabel(`${tabId}-${randomBase36()}`));
  const [mode, setMode] = useState<EngineMode>("native");
  const [reloadKey, setReloadKey] = useState(0);
  const [address, setAddress] = useState(url);
  const [warning, setWarning] = useState<string | null>(null);
  const [portsOpen, setPortsOpen] = useState(false);
  const [checking, setChecking] = useState<number | null>(null);
  const [viewport, setViewport] = useState<Viewport>("desktop");
  const [consoleOpen, setConsoleOpen] = useState(false);
  // Whether the shown frame's document could be reached when it last loaded.
  const [frameReachable, setFrameReachable] = useState(true);
  const [runtimeError, setRuntimeError] = useState<RuntimeError | null>(null);
  const [snapshot, setSnapshot] = useState<{ src: string | null; error: string | null } | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [cache] = useState(() => new SnapshotCache(fetchPageHtml));
  const [shot, setShot] = useState<{ kind: "page"; dataUrl: string } | { kind: "agent" } | null>(null);
  // A picture asked of the page: waiting for its script to be there, or asked and not yet back.
  const capture = useRef<"idle" | "waiting" | "asked">("idle");
  // A region picture waits for the user to drag it out over the page the picture is drawn from.
  const [picking, setPicking] = useState(false);
  const [tool, setToolState] = useState<PageTool | null>(null);
  const toolRef = useRef<PageTool | null>(null);
  const setTool = (t: PageTool | null) => {
    toolRef.current = t;
    setToolState(t);
  };
  const frame = useRef<HTMLIFrameElement>(null);
  const addressBox = useRef<HTMLInputElement>(null);
  const { log, add: addEntry, clear: clearLog } = useConsoleLog();
  const addRef = useRef(addEntry);
  addRef.current = addEntry;
  const agent = useAgentBrowser();
  const reload = useCallback(() => setReloadKey((k) => k + 1), []);
  const { live } = useSuspension(visible, reload);
  const content = contentFor(mode, url);

  useEffect(() => setAddress(url), [url]);
  // A page that loads (from the menu or anywhere else) answers the menu.
  useEffect(() => setPortsOpen(false), [url, reloadKey]);
  const portsButton = useRef<HTMLButtonElement>(null);
  // An error belongs to the page that raised it: another page, or the same one loaded again,
  // starts without it.
  useEffect(() => setRuntimeError(null), [url, reloadKey, mode]);
  // A tab opened without an address is waiting for one.
  useEffect(() => {
    if (!url && visible) addressBox.current?.focus();
  }, [url, visible]);

  const go = (next: string) => {
    setWarning(null);
    // A newly entered address that a frame can show leaves the snapshot view.
    if (mode === "proxied" && contentFor("native", next) === "iframe") setMode("native");
    onUrlChange(next);
  };
  const submit = () => {
    const r = normaliseAddress(address, url);
    if (r.kind === "warning") setWarning(r.message);
    else if (r.kind === "reload") reloadPage();
    else go(r.url);
  };
  const reloadPage = () => {
    setWarning(null);
    if (mode === "agent") return void agent.reload();
    cache.drop(url);
    reload();
  };
  const history = (dir: "back" | "forward") => {
    if (mode === "agent") return void (dir === "back" ? agent.goBack() : agent.goForward());
    if (content === "native") return void native.previewWebviewAction(dir, label).catch(ignore);
    try {
      if (dir === "back") frame.current?.contentWindow?.history.back();
      else frame.current?.contentWindow?.history.forward();
    } catch {
      // A frame of another origin keeps its history to itself.
    }
  };
  const pickPort = async (port: number) => {
    setChecking(port);
    const r = await probePort(port);
    setChecking(null);
    if (r.ok) {
      setPortsOpen(false);
      go(r.url);
    } else setWarning(r.message);
  };

  // Hands a tool's command to the page shown now; failures leave the page as it was.
  const send = (t: PageTool, command: PageCommand) => {
    if (content === "native")
      void native.previewWebviewEval(nativeScript(t, command), label).catch((e: unknown) => {
        if (command === "activate")
          console.warn(t === "dom" ? "[PreviewPane] native inspector activate failed:" : "[PreviewPane] annotation activate failed:", e);
      });
    else if (content === "snapshot" || content === "iframe") frame.current?.contentWindow?.postMessage(frameMessage(t, command), "*");
  };
  const sendRef = useRef(send);
  sendRef.current = send;
  const toggleTool = (asked: PageTool) => {
    const { next, off, on } = switchTool(toolRef.current, asked);
    if (off) send(off, "deactivate");
    setTool(next);
    if (!on) return;
    const route = activationRoute(content, reachable(frame.current));
    // A frame of another origin keeps its document to itself: its copy can carry the scripts,
    // and its "inspector-ready" delivers the waiting activation.
    if (route === "snapshot") setMode("proxied");
    else if (route === "inject") injectScripts(frame.current);
    if (route === "post" || route === "inject" || route === "eval") send(on, "activate");
  };
  // A picture of the page comes from the page's own script, in a frame it can answer from.
  const askCapture = (view: Rect | null = null) => {
    capture.current = "asked";
    frame.current?.contentWindow?.postMessage(captureMessage(view), "*");
  };
  const takeScreenshot = () => {
    setPicking(false);
    const route = captureRoute(content, reachable(frame.current));
    if (route === "agent") {
      setShot({ kind: "agent" });
      if (!useAgentBrowser.getState().screenshotDataUrl) void useAgentBrowser.getState().captureScreenshot();
      return;
    }
    if (route === "snapshot") {
      capture.current = "waiting";
      setMode("proxied");
      return;
    }
    if (route === "inject") injectScripts(frame.current);
    if (route === "post" || route === "inject") askCapture();
  };
  // The region is drawn on the page the picture comes from: a page whose document is out of
  // reach is shown as its copy first. A page tool's clicks would fight the drag: it goes off.
  const pickRegion = () => {
    if (picking) return setPicking(false);
    const route = captureRoute(content, reachable(frame.current));
    if (route !== "snapshot" && route !== "inject" && route !== "post") return;
    if (toolRef.current) {
      send(toolRef.current, "deactivate");
      setTool(null);
    }
    if (route === "snapshot") setMode("proxied");
    setPicking(true);
  };
  const captureRegion = (view: Rect) => {
    setPicking(false);
    if (content === "iframe") injectScripts(frame.current);
    askCapture(view);
  };
  useEffect(() => setPicking(false), [url, visible]);
  // The agent's browser and an empty pane have no page to drag over.
  useEffect(() => {
    if (content === "agent" || content === "empty") setPicking(false);
  }, [content]);
  // A picture asked of one page is never taken from the next: leaving it forgets the request,
  // unless this is the copy the request went to.
  useEffect(() => {
    if (!(capture.current === "waiting" && content === "snapshot")) capture.current = "idle";
  }, [content, url]);
  const toggleRef = useRef(toggleTool);
  toggleRef.current = toggleTool;
  const urlRef = useRef(url);
  urlRef.current = url;

  // The keys and the window event that switch the page tools, while this pane shows.
  useEffect(() => {
    if (!visible) return;
    const onKey = (e: KeyboardEvent) => {
      const asked = inTerminal(e.target) ? null : toolForKey(e);
      if (asked) {
        e.preventDefault();
        window.dispatchEvent(new CustomEvent(PREVIEW_TOOL_EVENT, { detail: { tool: asked } }));
        return;
      }
      // The page selection ends from the app window too.
      if (toolRef.current === "annotate" && (e.key === "Escape" || (e.key === "Enter" && !editableTarget(e.target)))) {
        e.preventDefault();
        sendRef.current("annotate", "finish");
      }
    };
    const onTool = (e: Event) => {
      const asked = (e as CustomEvent<{ tool?: unknown } | null>).detail?.tool;
      if (isPageTool(asked)) toggleRef.current(asked);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener(PREVIEW_TOOL_EVENT, onTool);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener(PREVIEW_TOOL_EVENT, onTool);
    };
  }, [visible]);

  // Closing the pane switches its tool off in the page.
  useEffect(() => () => void (toolRef.current && sendRef.current(toolRef.current, "deactivate")), []);

  // The page's reports, from this pane's frame or its native view; each checked before use.
  const handleRef = useRef<(m: PageMessage) => void>(ignore);
  handleRef.current = (m: PageMessage) => {
    const active = toolRef.current;
    if (!takes(active, m)) return;
    switch (m.type) {
      case "inspector-ready":
        // A page (re)loaded while a tool is on gets it again; the page ignores a second activation.
        if (active) send(active, "activate");
        if (capture.current === "waiting" && (content === "snapshot" || content === "iframe")) askCapture();
        break;
      case "screenshot-result":
        // Only the answer to a picture the user asked for opens the dialog.
        if (capture.current !== "asked") break;
        capture.current = "idle";
        setShot({ kind: "page", dataUrl: m.dataUrl });
        break;
      case "element-select":
        send("dom", "deactivate");
        setTool(null);
        useChatStore.getState().focusInput(null, [elementAttachment(urlRef.current, m.data)]);
        break;
      case "annotation-finish":
        setTool(null);
        useChatStore.getState().focusInput(null, [selectionAttachment(urlRef.current, m.targets)]);
        break;
      case "annotation-cancel":
        setTool(null);
        break;
      default:
        break;
    }
  };
  useEffect(() => {
    if (!isDesktopHost()) return;
    const stop = listen<{ label?: unknown; encoded?: unknown }>("preview:inspector-event", ({ payload }) => {
      if (payload?.label !== label) return;
      const m = decodeInspectorEvent(payload.encoded);
      if (m) handleRef.current(m);
    });
    return () => void stop.then((off) => off()).catch(ignore);
  }, [label]);

  useEffect(() => {
    const onMessage = (e: MessageEvent) => {
      if (!frame.current || e.source !== frame.current.contentWindow) return;
      const m = parsePageMessage(e.data);
      if (!m) return;
      handleRef.current(m);
      const add = (entry: Omit<ConsoleEntry, "id">) => addRef.current(entry);
      switch (m.type) {
        case "console-log":
          add({ level: m.level, message: m.message, timestamp: m.timestamp || clockTime(new Date()) });
          break;
        case "runtime-error":
        case "promise-error":
          add({
            level: "error",
            message: m.error.message,
            timestamp: clockTime(new Date()),
            stack: m.error.stack,
            source: "filename" in m.error ? m.error.filename : undefined,
          });
          setRuntimeError({ message: m.error.message, stack: m.error.stack });
          break;
        case "text-edit-commit":
          // Only ever a suggestion in the composer: nothing is sent.
          useChatStore.getState().focusInput(textEditPrompt(m));
          break;
        default:
          break;
      }
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, []);

  // The snapshot view: the page fetched by the back end, stored under an origin of its own.
  useEffect(() => {
    if (content !== "snapshot" || !live) return;
    let current = true;
    setSnapshot({ src: null, error: null });
    cache
      .html(url)
      .then((html) => native.previewSnapshotStore(withPageScripts(html, pageScriptTags())))
      .then((src) => current && setSnapshot({ src, error: null }))
      .catch((e: unknown) => {
        if (!current) return;
        capture.current = "idle";
        setSnapshot({ src: null, error: e instanceof Error ? e.message : String(e) });
      });
    return () => {
      current = false;
    };
  }, [cache, content, url, live, reloadKey, attempt]);
  useSnapshotPrefetch(cache, mode, url, reloadKey, live);

  useEffect(() => {
    if (mode === "agent" && url) void useAgentBrowser.getState().navigate(url);
  }, [mode, url, reloadKey]);

  const fix = (error: RuntimeError) => useChatStore.getState().focusInput(fixPrompt(error));
  const errors = log.filter((e) => e.level === "error").length;
  const device = DEVICE_FRAMES[viewport];
  const shownUrl = mode === "agent" ? agent.url || url : url;

  const frameOf = (src: string, key: string) => (
    <iframe
      ref={frame}
      key={key}
      src={src}
      title="Preview"
      sandbox={SANDBOX}
      referrerPolicy="no-referrer"
      allow="clipboard-read; clipboard-write; fullscreen"
      onLoad={(e) => {
        injectScripts(e.currentTarget);
        setFrameReachable(reachable(e.currentTarget));
      }}
      data-preview-frame
    />
  );

  let body: ReactNode;
  if (!live) {
    body = visible ? (
      <div className="tv-preview-center" data-preview-suspended>
        <strong>Preview suspended</strong>
        <p>Released to free memory after sitting in the background.</p>
        <button onClick={reload}>Reload</button>
      </div>
    ) : null;
  } else if (content === "empty") {
    body = (
      <div className="tv-preview-center" data-preview-empty>
        <strong>Nothing to preview yet</strong>
        <p>Type a URL above, search Google, or open your running local dev server.</p>
      </div>
    );
  } else if (content === "agent") body = <AgentView url={url} onDirect={() => (setMode("native"), reload())} onShot={() => setShot({ kind: "agent" })} />;
  else if (content === "snapshot") {
    if (snapshot?.error)
      body = (
        <div className="tv-preview-center" data-snapshot-error>
          <strong>Failed to load proxied page</strong>
          <p>{snapshot.error}</p>
          <button onClick={() => (cache.drop(url), setAttempt((a) => a + 1))}>Retry</button>
          <button onClick={() => openExternally(url)}>Open in Browser</button>
        </div>
      );
    else if (snapshot?.src) body = frameOf(snapshot.src, `snapshot-${snapshot.src}`);
    else body = <div className="tv-preview-center">Loading page via Proxied Engine...</div>;
  } else if (content === "iframe") body = frameOf(url, `live-${reloadKey}`);
  else body = null;
  const regionShown = picking && ((content === "snapshot" && !!snapshot?.src) || content === "iframe");

  return (
    <div className="tv-preview" data-preview-pane={tabId} data-preview-content={content} data-live={live || undefined} data-page-tool={tool ?? undefined}>
      <div className="tv-preview-toolbar">
        <button aria-label="Back" title="Back" onClick={() => history("back")}>
          ‹
        </button>
        <button aria-label="Forward" title="Forward" onClick={() => history("forward")}>
          ›
        </button>
        <input
          ref={addressBox}
          className="tv-preview-address"
          aria-label="Address"
          placeholder="Enter a URL or pick a port"
          value={address}
          spellCheck={false}
          onChange={(e) => setAddress(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") submit();
            else if (e.key === "Escape") {
              setAddress(url);
              e.currentTarget.blur();
            }
          }}
          data-preview-address
        />
        <div className="tv-preview-ports">
          <button ref={portsButton} title="Common dev-server ports" aria-expanded={portsOpen} onClick={() => setPortsOpen((o) => !o)} data-preview-ports>
            Ports
          </button>
          {portsOpen && (
            <FloatingLayer
              kind="menu"
              role="menu"
              className="tv-preview-ports-menu"
              at={menuBelow(portsButton.current)}
              ignore={portsButton}
              onDismiss={() => setPortsOpen(false)}
            >
              {PORT_PRESETS.map((p) => (
                <div key={p.port} role="menuitem" data-port={p.port} onClick={() => void pickPort(p.port)} title={p.hint}>
                  <strong>{p.port}</strong> {p.label}
                  {checking === p.port && <span className="tv-muted"> checking…</span>}
                </div>
              ))}
            </FloatingLayer>
          )}
        </div>
      </div>
      {warning && (
        <p className="tv-preview-warning" role="status" data-preview-warning>
          {warning}
        </p>
      )}
      {(mode === "proxied" || mode === "agent") && (
        <div className="tv-preview-mode" data-preview-mode={mode}>
          <span>
            {mode === "proxied"
              ? "Snapshot view — a copy of this page, so its elements can be selected."
              : `Agent Browser${agent.isBusy ? " — Running..." : agent.status === "error" ? " — Error" : ""}`}
          </span>
        </div>
      )}
      <div className="tv-preview-strip">
        <button
          title="Hand this page to the agent's own headless browser"
          aria-pressed={mode === "agent"}
          onClick={() => setMode(mode === "agent" ? "native" : "agent")}
        >
          Agent Browser
        </button>
        <button
          title={mode === "proxied" ? "Go back to the page as your dev server serves it" : "Load a copy of the page that the pickers can reach"}
          onClick={() => setMode(mode === "proxied" ? "native" : "proxied")}
        >
          {mode === "proxied" ? "Back to live page" : "Snapshot view"}
        </button>
        <button title="Open this page in your system browser" onClick={() => openExternally(shownUrl)}>
          External
        </button>
      </div>
      {runtimeError && (
        <div className="tv-preview-error" role="alert" data-preview-error>
          <strong>Runtime Error</strong>
          <span>{runtimeError.message}</span>
          <button onClick={() => fix(runtimeError)}>Fix with Torvanel</button>
          <button aria-label="Dismiss" title="Dismiss" onClick={() => setRuntimeError(null)}>
            ×
          </button>
        </div>
      )}
      <div className="tv-preview-main">
        <div className="tv-preview-area" style={{ marginRight: content === "native" ? CONTROL_RAIL_WIDTH : 0 }}>
          {mode === "agent" && <AgentBar />}
          <div
            className={`tv-preview-device tv-preview-${viewport}`}
            style={device.width ? { width: device.width, maxHeight: device.maxHeight ?? undefined } : undefined}
            data-viewport={viewport}
          >
            {device.heading && (
              <div className="tv-preview-device-head">
                {device.heading} <span className="tv-muted">{device.size}</span>
              </div>
            )}
            <div className="tv-preview-content">
              {body}
              {regionShown && <RegionPicker onPick={captureRegion} onCancel={() => setPicking(false)} />}
              <NativeWebView
                label={label}
                url={url}
                reloadKey={reloadKey}
                content={content}
                live={live}
                paneVisible={visible}
                consoleOpen={consoleOpen}
                onNavigated={onUrlChange}
                onLoaded={() => toolRef.current && send(toolRef.current, "activate")}
              />
            </div>
          </div>
        </div>
        <nav className="tv-preview-rail" aria-label="Preview controls" style={{ width: CONTROL_RAIL_WIDTH }}>
          <button
            title="Select part of page to attach & comment (Ctrl+Shift+C)"
            aria-pressed={tool === "annotate"}
            onClick={() => toggleTool("annotate")}
            data-preview-tool="annotate"
          >
            ⬚
          </button>
          {(["desktop", "tablet", "mobile"] as const).map((v) => (
            <button
              key={v}
              aria-pressed={viewport === v}
              title={v === "desktop" ? "Desktop View (100%)" : v === "tablet" ? "Tablet View (768px)" : "Mobile View (375px)"}
              onClick={() => setViewport(v)}
            >
              {v[0].toUpperCase()}
            </button>
          ))}
          <button title="Toggle Developer Console" aria-pressed={consoleOpen} onClick={() => setConsoleOpen((o) => !o)} data-preview-console-toggle>
            {">_"}
            {errors > 0 && <span className="tv-preview-badge">{badgeText(errors)}</span>}
          </button>
          <button title="Capture Screenshot" onClick={takeScreenshot} disabled={content === "empty"} data-preview-screenshot>
            ◉
          </button>
          <button
            title="Capture Region (drag over the page)"
            aria-pressed={picking}
            onClick={pickRegion}
            disabled={content === "empty" || content === "agent"}
            data-preview-screenshot-region
          >
            ⛶
          </button>
          <button title="Reload Preview" onClick={reloadPage}>
            ⟳
          </button>
          <button title="Open in system browser" onClick={() => openExternally(shownUrl)}>
            ↗
          </button>
        </nav>
      </div>
      {shot?.kind === "page" && <CapturedScreenshotDialog dataUrl={shot.dataUrl} onClose={() => setShot(null)} />}
      {shot?.kind === "agent" && <AgentScreenshotDialog onClose={() => setShot(null)} />}
      {consoleOpen && (
        <ConsolePanel
          log={log}
          notice={consoleNotice(content, frameReachable)}
          onClear={clearLog}
          onClose={() => setConsoleOpen(false)}
          onFix={(e) => fix({ message: e.message, stack: e.stack })}
        />
      )}
    </div>
  );
}
