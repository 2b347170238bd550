import { listen, type UnlistenFn } from "../event";
import { invoke } from "../invoke";
import { Resource } from "./resources";

export interface StoreOptions {
  defaults?: Record<string, unknown>;
  // Save this many milliseconds after the last change (true: 100 ms; false: only on save()).
  autoSave?: boolean | number;
  createNew?: boolean;
  overrideDefaults?: boolean;
}

interface ChangePayload<T> {
  resourceId: number;
  key: string;
  value: T;
  exists: boolean;
}

// A key-value store file in the application's data folder, shared by every window.
export class Store extends Resource {
  static async load(path: string, options?: StoreOptions): Promise<Store> {
    return new Store(await invoke<number>("plugin:store|load", { path, options: options ?? {} }));
  }

  // The store already loaded at `path`, if any.
  static async get(path: string): Promise<Store | null> {
    const rid = await invoke<number | null>("plugin:store|get_store", { path });
    return rid === null ? null : new Store(rid);
  }

  private op<T>(name: string, args: Record<string, unknown> = {}) {
    return invoke<T>(`plugin:store|${name}`, { rid: this.rid, ...args });
  }

  set = (key: string, value: unknown) => this.op<void>("set", { key, value });
  async get<T>(key: string): Promise<T | undefined> {
    const [value, exists] = await this.op<[T, boolean]>("get", { key });
    return exists ? value : undefined;
  }
  has = (key: string) => this.op<boolean>("has", { key });
  delete = (key: string) => this.op<boolean>("delete", { key });
  clear = () => this.op<void>("clear");
  reset = () => this.op<void>("reset");
  keys = () => this.op<string[]>("keys");
  values = <T>() => this.op<T[]>("values");
  entries = <T>() => this.op<Array<[string, T]>>("entries");
  length = () => this.op<number>("length");
  reload = (options?: { ignoreDefaults?: boolean }) => this.op<void>("reload", options ?? {});
  save = () => this.op<void>("save");

  // Changes of one key (a removed key passes undefined), from any window.
  onKeyChange<T>(key: string, handler: (value: T | undefined) => void): Promise<UnlistenFn> {
    return this.onChange<T>((k, value) => {
      if (k === key) handler(value);
    });
  }

  onChange<T>(handler: (key: string, value: T | undefined) => void): Promise<UnlistenFn> {
    return listen<ChangePayload<T>>("store://change", (event) => {
      if (event.payload.resourceId === this.rid) handler(event.payload.key, event.payload.exists ? event.payload.value : undefined);
    });
  }
}

// A store opened on first use.
export class LazyStore {
  #store: Promise<Store> | undefined;
  constructor(
    readonly path: string,
    readonly options?: StoreOptions,
  ) {}
  // A load that failed is forgotten, so the next use tries again.
  store(): Promise<Store> {
    this.#store ??= Store.load(this.path, this.options).catch((error) => {
      this.#store = undefined;
      throw error;
    });
    return this.#store;
  }
  async get<T>(key: string) {
    return (await this.store()).get<T>(key);
  }
  async set(key: string, value: unknown) {
    return (await this.store()).set(key, value);
  }
  async delete(key: string) {
    return (await this.store()).delete(key);
  }
  async save() {
    return (await this.store()).save();
  }
  async onKeyChange<T>(key: string, handler: (value: T | undefined) => void) {
    return (await this.store()).onKeyChange<T>(key, handler);
  }
}
