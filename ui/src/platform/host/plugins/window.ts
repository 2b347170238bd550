import { currentLabel, listen, type EventCallback, type HostEvent, type UnlistenFn } from "../event";
import { invoke } from "../invoke";

export interface PhysicalPosition {
  x: number;
  y: number;
}
export interface PhysicalSize {
  width: number;
  height: number;
}
export interface LogicalSize {
  width: number;
  height: number;
}
export interface Monitor {
  name: string | null;
  position: PhysicalPosition;
  size: PhysicalSize;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
  scaleFactor: number;
}
export type Theme = "light" | "dark";

export const DRAG_EVENTS = {
  enter: "torvanel://drag-enter",
  over: "torvanel://drag-over",
  drop: "torvanel://drag-drop",
  leave: "torvanel://drag-leave",
} as const;

export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: PhysicalPosition }
  | { type: "over"; position: PhysicalPosition }
  | { type: "drop"; paths: string[]; position: PhysicalPosition }
  | { type: "leave" };

// A drag position the host reports (physical pixels) in the page's CSS pixels.
export function toPagePoint(position: PhysicalPosition, ratio: number): { x: number; y: number } {
  const r = Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
  return { x: position.x / r, y: position.y / r };
}

export const CLOSE_REQUESTED_EVENT = "torvanel://close-requested";
// Sent to a window's page when the window gains (true) or loses (false) the keyboard focus.
export const FOCUS_CHANGED_EVENT = "torvanel://focus-changed";

// How urgently the window asks for the user; null withdraws the request.
export type UserAttention = "critical" | "informational" | null;

export class CloseRequestedEvent {
  #prevented = false;
  preventDefault(): void {
    this.#prevented = true;
  }
  isPreventDefault(): boolean {
    return this.#prevented;
  }
}

const op = <T>(name: string, args: Record<string, unknown> = {}) => invoke<T>(`plugin:window|${name}`, args);

// One application window, addressed by its label.
export class AppWindow {
  constructor(readonly label: string) {}

  private call<T>(name: string, args: Record<string, unknown> = {}) {
    return op<T>(name, { label: this.label, ...args });
  }

  title = () => this.call<string>("title");
  theme = () => this.call<Theme | null>("theme");
  scaleFactor = () => this.call<number>("scale_factor");
  innerPosition = () => this.call<PhysicalPosition>("inner_position");
  outerPosition = () => this.call<PhysicalPosition>("outer_position");
  innerSize = () => this.call<PhysicalSize>("inner_size");
  outerSize = () => this.call<PhysicalSize>("outer_size");
  isFullscreen = () => this.call<boolean>("is_fullscreen");
  isMinimized = () => this.call<boolean>("is_minimized");
  isMaximized = () => this.call<boolean>("is_maximized");
  isFocused = () => this.call<boolean>("is_focused");
  isDecorated = () => this.call<boolean>("is_decorated");
  isResizable = () => this.call<boolean>("is_resizable");
  isMaximizable = () => this.call<boolean>("is_maximizable");
  isMinimizable = () => this.call<boolean>("is_minimizable");
  isClosable = () => this.call<boolean>("is_closable");
  isVisible = () => this.call<boolean>("is_visible");
  isEnabled = () => this.call<boolean>("is_enabled");
  isAlwaysOnTop = () => this.call<boolean>("is_always_on_top");
  show = () => this.call<void>("show");
  setFocus = () => this.call<void>("set_focus");
  setTitle = (title: string) => this.call<void>("set_title", { value: title });
  setMinSize = (size: LogicalSize | null) => this.call<void>("set_min_size", { value: size });
  setSize = (size: LogicalSize) => this.call<void>("set_size", { value: size });
  minimize = () => this.call<void>("minimize");
  toggleMaximize = () => this.call<void>("toggle_maximize");
  startDragging = () => this.call<void>("start_dragging");
  close = () => this.call<void>("close");
  destroy = () => this.call<void>("destroy");
  // Marks the window as needing the user while it is unfocused; the mark goes when the window
  // is focused again, or with null.
  requestUserAttention = (level: UserAttention) => this.call<void>("request_user_attention", { value: level });

  onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn> {
    return listen<unknown>(FOCUS_CHANGED_EVENT, (e) => handler(e.payload === true));
  }

  // The host asks before this window closes (its close control, `close`, the window
  // manager) while a handler is installed. The handler may call `event.preventDefault()` to
  // keep the window; otherwise the window is destroyed once the handler has returned.
  async onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn> {
    return listen<unknown>(CLOSE_REQUESTED_EVENT, async () => {
      const event = new CloseRequestedEvent();
      try {
        await handler(event);
      } finally {
        if (!event.isPreventDefault()) await this.destroy().catch((error) => console.error("[torvanel] window destroy failed:", error));
      }
    });
  }

  // Events sent to this window only arrive here too; `listen` hears broadcasts and targeted ones.
  listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
    return listen(event, handler);
  }

  // Files dragged onto the window from outside the app, with their paths and the pointer in
  // physical pixels. Drags that start inside the page stay HTML drags and are not reported.
  async onDragDropEvent(handler: (event: HostEvent<DragDropEvent>) => void): Promise<UnlistenFn> {
    const kinds = [
      ["enter", DRAG_EVENTS.enter],
      ["over", DRAG_EVENTS.over],
      ["drop", DRAG_EVENTS.drop],
      ["leave", DRAG_EVENTS.leave],
    ] as const;
    const stops: UnlistenFn[] = [];
    try {
      for (const [type, name] of kinds)
        stops.push(
          await listen<Record<string, unknown>>(name, (e) => {
            const p = e.payload ?? {};
            const position = (p.position ?? { x: 0, y: 0 }) as PhysicalPosition;
            const paths = Array.isArray(p.paths) ? (p.paths as string[]) : [];
            const payload: DragDropEvent = type === "leave" ? { type } : type === "over" ? { type, position } : { type, paths, position };
            handler({ ...e, payload });
          }),
        );
    } catch (error) {
      stops.forEach((stop) => stop());
      throw error;
    }
    return () => stops.forEach((stop) => stop());
  }
}

export function currentWindow(): AppWindow {
  return new AppWindow(currentLabel());
}

export async function getAllWindows(): Promise<AppWindow[]> {
  const labels = await op<string[]>("get_all_windows");
  return labels.map((label) => new AppWindow(label));
}

export const currentMonitor = () => op<Monitor | null>("current_monitor", { label: currentLabel() });
export const primaryMonitor = () => op<Monitor | null>("primary_monitor");
export const availableMonitors = () => op<Monitor[]>("available_monitors");
export const monitorFromPoint = (x: number, y: number) => op<Monitor | null>("monitor_from_point", { x, y });
export const cursorPosition = () => op<PhysicalPosition>("cursor_position");

// Marks elements with data-drag-region as the window's drag handle: a press drags the window,
// a double click toggles maximize.
export function installDragRegions(root: Document = document): () => void {
  const onDown = (event: MouseEvent) => {
    const target = event.target as Element | null;
    if (event.button !== 0 || !target?.closest("[data-drag-region]") || target.closest("button,input,a,[data-no-drag]")) return;
    const win = currentWindow();
    if (event.detail === 2) win.toggleMaximize().catch(() => {});
    else win.startDragging().catch(() => {});
  };
  root.addEventListener("mousedown", onDown);
  return () => root.removeEventListener("mousedown", onDown);
}
