import { invoke } from "../invoke";
import { Resource } from "./resources";

// A decoded RGBA image held by the host (window icons, menu icons).
export class HostImage extends Resource {
  static async fromBytes(bytes: Uint8Array | number[]) {
    return new HostImage(await invoke<number>("plugin:image|from_bytes", { bytes: Array.from(bytes) }));
  }
  static async fromPath(path: string) {
    return new HostImage(await invoke<number>("plugin:image|from_path", { path }));
  }
  static async fromRgba(rgba: Uint8Array | number[], width: number, height: number) {
    return new HostImage(await invoke<number>("plugin:image|new", { rgba: Array.from(rgba), width, height }));
  }
  async rgba(): Promise<Uint8Array> {
    return new Uint8Array(await invoke<number[]>("plugin:image|rgba", { rid: this.rid }));
  }
  size() {
    return invoke<{ width: number; height: number }>("plugin:image|size", { rid: this.rid });
  }
}
