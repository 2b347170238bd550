import { Channel } from "../channel";
import { currentLabel } from "../event";
import { invoke } from "../invoke";
import { Resource } from "./resources";

export type MenuKind = "Menu" | "MenuItem" | "Submenu" | "Check" | "Predefined";

export interface MenuItemOptions {
  id?: string;
  text?: string;
  enabled?: boolean;
  checked?: boolean;
  accelerator?: string;
  // Predefined items: "Separator", "Copy", "Cut", "Paste", "SelectAll", "Undo", "Redo".
  item?: string;
  action?: (id: string) => void;
  items?: MenuEntry[];
}

export class MenuEntry extends Resource {
  constructor(
    rid: number,
    readonly id: string,
    readonly kind: MenuKind,
  ) {
    super(rid);
  }

  static async new(kind: MenuKind, options: MenuItemOptions = {}): Promise<MenuEntry> {
    const { action, items, ...rest } = options;
    const handler = new Channel<string>((id) => action?.(id));
    const [rid, id] = await invoke<[number, string]>("plugin:menu|new", {
      kind,
      options: { ...rest, items: (items ?? []).map((item) => [item.rid, item.kind]) },
      handler,
    });
    return new MenuEntry(rid, id, kind);
  }

  private op<T>(name: string, args: Record<string, unknown> = {}) {
    return invoke<T>(`plugin:menu|${name}`, { rid: this.rid, kind: this.kind, ...args });
  }

  append = (items: MenuEntry[]) => this.op<void>("append", { items: items.map((i) => [i.rid, i.kind]) });
  prepend = (items: MenuEntry[]) => this.op<void>("prepend", { items: items.map((i) => [i.rid, i.kind]) });
  insert = (items: MenuEntry[], position: number) => this.op<void>("insert", { items: items.map((i) => [i.rid, i.kind]), position });
  remove = (item: MenuEntry) => this.op<void>("remove", { item: [item.rid, item.kind] });
  removeAt = (position: number) => this.op<[number, string, MenuKind] | null>("remove_at", { position });
  items = () => this.op<Array<[number, string, MenuKind]>>("items");
  get = (id: string) => this.op<[number, string, MenuKind] | null>("get", { id });
  text = () => this.op<string>("text");
  setText = (text: string) => this.op<void>("set_text", { text });
  isEnabled = () => this.op<boolean>("is_enabled");
  setEnabled = (enabled: boolean) => this.op<void>("set_enabled", { enabled });
  setAccelerator = (accelerator: string | null) => this.op<void>("set_accelerator", { accelerator });
  isChecked = () => this.op<boolean>("is_checked");
  setChecked = (checked: boolean) => this.op<void>("set_checked", { checked });
  // Shows the menu at the pointer (or at `at`, in logical pixels of the window).
  popup = (at?: { x: number; y: number }) => this.op<void>("popup", { window: currentLabel(), at: at ?? null });
  setAsWindowMenu = () => this.op<void>("set_as_window_menu", { window: currentLabel() });
}
