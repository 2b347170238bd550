import { invoke } from "../invoke";

// A native object (store, image, menu) held for this page by id.
export class Resource {
  constructor(readonly rid: number) {}
  close(): Promise<void> {
    return invoke("plugin:resources|close", { rid: this.rid });
  }
}
