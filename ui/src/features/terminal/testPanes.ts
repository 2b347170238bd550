// Terminal panes for end-to-end tests, until the workspace frame mounts real ones: each pane
// is a sized element handed to the engine, shown or hidden on request.
import { addToTestHandle } from "../../platform/testHandle";
import * as engine from "./engine";
import { hopTrace } from "./hopTrace";
import { ackTuning, openTuning } from "./ptyClient";
import { Sha256 } from "./sha256";

interface TestPane {
  element: HTMLElement;
  exits: unknown[];
  cwds: string[];
  digest: Sha256 | null;
  consumed: number;
}

const panes = new Map<string, TestPane>();
const inputs = new Map<string, string[]>();

function update(leafId: string, visible: boolean) {
  const pane = panes.get(leafId)!;
  pane.element.style.display = visible ? "block" : "none";
  engine.updateLeaf(leafId, {
    container: pane.element,
    visible,
    focused: visible,
    initialCwd: null,
    blocks: false,
    onExit: (payload) => pane.exits.push(payload),
    onCwd: (path) => pane.cwds.push(path),
  });
}

export function installTerminalTestHandle(): void {
  addToTestHandle("terminal", {
    mount(leafId: string, visible = true) {
      if (!panes.has(leafId)) {
        const element = document.createElement("div");
        element.setAttribute("data-test-pane", leafId);
        Object.assign(element.style, { position: "fixed", left: "0", top: "40px", width: "900px", height: "480px" });
        document.body.appendChild(element);
        panes.set(leafId, { element, exits: [], cwds: [], digest: null, consumed: 0 });
      }
      update(leafId, visible);
    },
    show: (leafId: string, visible: boolean) => update(leafId, visible),
    dispose(leafId: string) {
      engine.disposeLeaf(leafId);
      panes.get(leafId)?.element.remove();
      panes.delete(leafId);
    },
    write: (leafId: string, text: string) => engine.writeToLeaf(leafId, text),
    type: (leafId: string, text: string) => engine.engineInternals.type(leafId, text),
    submit: (leafId: string, text: string) => engine.submitCommand(leafId, text),
    restart: (leafId: string) => engine.restartLeaf(leafId),
    detach: (leafId: string) => engine.detachLeaf(leafId),
    reattach: (leafId: string) => engine.reattachLeaf(leafId),
    hopTrace,
    // Each view's renderer; `forceWebgl` gives every view WebGL whatever the GL renderer.
    renderers: () => engine.engineInternals.webgl().map((on) => (on ? "webgl" : "dom")),
    forceWebgl(on: boolean) {
      engine.rendererTuning.domOnSoftwareGl = !on;
      engine.applyOptionsToAllSlots();
    },
    screen: (leafId: string) => engine.engineInternals.screenText(leafId),
    viewOption: (leafId: string, name: "letterSpacing" | "fontSize" | "fontFamily") => engine.engineInternals.viewOption(leafId, name),
    selection: (leafId: string) => engine.getSelection(leafId),
    buffer: (leafId: string, n?: number) => engine.getBuffer(leafId, n),
    exits: (leafId: string) => panes.get(leafId)?.exits ?? [],
    cwds: (leafId: string) => panes.get(leafId)?.cwds ?? [],
    ptyOf: (leafId: string) => engine.ptyOfLeaf(leafId),
    isAltScreen: (leafId: string) => engine.engineInternals.isAltScreen(leafId),
    blocks: (leafId: string) => engine.blockList(leafId).map(({ id, command, cwd, exitCode }) => ({ id, command, cwd, exitCode })),
    blockMode: (leafId: string) => engine.blockModeOf(leafId),
    // The milliseconds `n` walks of the pane's visible blocks take (its overlay makes one per
    // frame); timed together, as the page's clock counts whole milliseconds.
    visibleBlocksTime(leafId: string, n: number) {
      const start = performance.now();
      for (let i = 0; i < n; i++) engine.visibleBlocks(leafId);
      return performance.now() - start;
    },
    slotCount: () => document.querySelectorAll("[data-torvanel-slot]").length,
    setAckDelay: (ms: number) => (ackTuning.delayMs = ms),
    failNextOpens: (n: number) => (openTuning.failNext = n),
    // A digest of every byte the pane consumes from now on.
    startDigest(leafId: string) {
      const pane = panes.get(leafId)!;
      pane.digest = new Sha256();
      pane.consumed = 0;
      engine.engineInternals.tap(leafId, (bytes) => {
        pane.digest?.update(bytes);
        pane.consumed += bytes.length;
      });
    },
    consumed: (leafId: string) => panes.get(leafId)?.consumed ?? 0,
    // Everything written to the pane's shell from now on, kept for `inputSince`.
    startInputTap(leafId: string) {
      const sent: string[] = [];
      inputs.set(leafId, sent);
      engine.engineInternals.tapInput(leafId, (text) => sent.push(text));
    },
    inputSince: (leafId: string) => (inputs.get(leafId) ?? []).join(""),
    // Types `input` (or submits it as the shell input does) and answers the milliseconds until
    // xterm.js has parsed `total` output bytes.
    timeOutput(leafId: string, input: string, total: number, submit = false): Promise<number> {
      return new Promise((resolve) => {
        let seen = 0;
        const start = performance.now();
        engine.engineInternals.tap(leafId, (bytes) => {
          seen += bytes.length;
          if (seen < total) return;
          engine.engineInternals.tap(leafId, null);
          // After the output's own write, which follows the tap.
          queueMicrotask(() => engine.engineInternals.viewWrite(leafId, "", () => resolve(performance.now() - start)));
        });
        if (submit) engine.submitCommand(leafId, input);
        else engine.engineInternals.type(leafId, input);
      });
    },
    // Feeds `chunks` straight into the pane's view with at most `window` bytes unparsed, as
    // the channel's cap allows; answers the milliseconds until the last is parsed.
    feedView(leafId: string, chunks: Uint8Array[], window = 4 * 1024 * 1024): Promise<number> {
      return new Promise((resolve) => {
        const start = performance.now();
        let next = 0;
        let pending = 0;
        const pump = () => {
          while (next < chunks.length && pending < window) {
            const chunk = chunks[next++];
            pending += chunk.length;
            const last = next === chunks.length;
            engine.engineInternals.viewWrite(leafId, chunk, () => {
              pending -= chunk.length;
              if (last) resolve(performance.now() - start);
              else pump();
            });
          }
        };
        pump();
      });
    },
    digest(leafId: string) {
      const pane = panes.get(leafId)!;
      engine.engineInternals.tap(leafId, null);
      const hex = pane.digest?.hex() ?? "";
      pane.digest = null;
      return hex;
    },
  });
}
