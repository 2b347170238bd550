// The side pane's device panel: the screen of an Android phone or emulator that adb reaches,
// mirrored and driven by taps, swipes, keys and typed text; and the installed emulator images
// to start.
import { useEffect, useRef, useState, type PointerEvent } from "react";

import { native } from "../../platform/native";
import { startMirror } from "./mirror";
import { chooseDevice, devicePoint, isReady, KEYS, releaseAction, screenText, STATUS_POLL_MS, textToSend, type DeviceStatus } from "./rules";
import "./device.css";

const zoomOf = (el: Element) => {
  let zoom = 1;
  for (let n: Element | null = el; n; n = n.parentElement) zoom *= Number(getComputedStyle(n).zoom) || 1;
  return zoom;
};
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function DevicePanel() {
  const [status, setStatus] = useState<DeviceStatus | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [frame, setFrame] = useState<{ serial: string; image: string } | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [frameError, setFrameError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [typed, setTyped] = useState("");
  const [starting, setStarting] = useState<string | null>(null);
  const remembered = useRef<string | null>(null);
  const chosen = useRef<string | null>(null);
  const press = useRef<{ x: number; y: number; time: number; serial: string } | null>(null);
  chosen.current = selected;

  const poll = useRef(async () => {});
  poll.current = async () => {
    try {
      const next = await native.androidStatus();
      setStatus(next);
      setStatusError(null);
      const pick = chooseDevice(next, chosen.current, remembered.current);
      remembered.current = pick.remembered;
      setSelected(pick.selected);
    } catch (e) {
      setStatusError(message(e));
    }
  };
  useEffect(() => {
    void poll.current();
    const timer = setInterval(() => void poll.current(), STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    setFrame(null);
    setFrameError(null);
    press.current = null;
    if (!selected) return;
    return startMirror(
      () => native.androidScreencap(selected),
      (image) => {
        setFrame({ serial: selected, image });
        setFrameError(null);
      },
      (error) => {
        setFrame(null);
        setFrameError(error);
      },
    );
  }, [selected]);

  const ready = isReady(status, selected);
  const shown = ready && frame?.serial === selected ? frame.image : null;
  const act = async (run: () => Promise<unknown>) => {
    setActionError(null);
    try {
      await run();
    } catch (e) {
      setActionError(message(e));
    }
  };
  // Under the app's zoom the pointer reports viewport pixels while the image's box is in the
  // zoomed content's own units.
  const pointOf = (e: PointerEvent<HTMLImageElement>) => {
    const img = e.currentTarget;
    const r = img.getBoundingClientRect();
    const zoom = zoomOf(img);
    return devicePoint(
      { x: e.clientX / zoom, y: e.clientY / zoom },
      { left: r.left, top: r.top, width: r.width, height: r.height, naturalWidth: img.naturalWidth, naturalHeight: img.naturalHeight },
    );
  };
  const onDown = (e: PointerEvent<HTMLImageElement>) => {
    if (e.button !== 0 || !ready || !selected) return;
    press.current = { ...pointOf(e), time: performance.now(), serial: selected };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onUp = (e: PointerEvent<HTMLImageElement>) => {
    const p = press.current;
    press.current = null;
    if (!p || !selected || !ready || !shown || p.serial !== selected) return;
    const a = releaseAction(p, pointOf(e), performance.now());
    void act(() => (a.kind === "tap" ? native.androidTap(selected, a.x, a.y) : native.androidSwipe(selected, a.x1, a.y1, a.x2, a.y2, a.durationMs)));
  };
  const send = () => {
    const text = textToSend(typed);
    if (!text || !selected || !ready) return;
    void act(async () => {
      await native.androidText(selected, text);
      setTyped("");
    });
  };
  const startAvd = (avd: string) => {
    setStarting(avd);
    setActionError(null);
    native
      .androidStartAvd(avd)
      .then(() => poll.current())
      .catch((e: unknown) => setActionError(message(e)))
      .finally(() => setStarting(null));
  };

  const anyDevice = (status?.devices.length ?? 0) > 0;
  return (
    <div className="tv-device" data-device-panel>
      <div className="tv-device-row">
        <select
          aria-label="Android device"
          value={selected ?? ""}
          onChange={(e) => {
            const serial = e.target.value || null;
            remembered.current = serial;
            setSelected(serial);
          }}
        >
          <option value="">{anyDevice ? "No ready device" : "No device attached"}</option>
          {status?.devices.map((d) => (
            <option key={d.serial} value={d.serial} disabled={d.state !== "device"}>
              {`${d.model || d.serial} (${d.state})`}
            </option>
          ))}
        </select>
        <button onClick={() => void poll.current()}>Refresh</button>
      </div>
      <div className="tv-device-screen">
        {shown ? (
          <img
            src={shown}
            alt="Android device screen"
            draggable={false}
            onPointerDown={onDown}
            onPointerUp={onUp}
            onPointerCancel={() => (press.current = null)}
            data-device-screen
          />
        ) : (
          <p className="tv-muted" data-device-message>
            {screenText({ status, selected, starting, actionError, frameError, statusError })}
          </p>
        )}
      </div>
      {shown && actionError && (
        <p role="alert" className="tv-device-error">
          {actionError}
        </p>
      )}
      {selected && (
        <>
          <div className="tv-device-row">
            {KEYS.map(([label, keycode]) => (
              <button key={keycode} disabled={!ready} onClick={() => void act(() => native.androidKey(selected, keycode))}>
                {label}
              </button>
            ))}
          </div>
          <div className="tv-device-row">
            <input
              placeholder="Type into device…"
              aria-label="Text to send to Android device"
              value={typed}
              onChange={(e) => setTyped(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && send()}
            />
            {/* Nothing to send until something is typed. */}
            <button onClick={send} disabled={!textToSend(typed)}>
              Send
            </button>
          </div>
        </>
      )}
      {status?.toolchain.emulator && status.avds.length > 0 && (
        <section className="tv-device-avds">
          <h4>Start emulator</h4>
          {status.avds.map((avd) => (
            <button key={avd} disabled={starting !== null} onClick={() => startAvd(avd)}>
              {avd}
            </button>
          ))}
        </section>
      )}
    </div>
  );
}
