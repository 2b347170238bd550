// Output of a pane that has no view: kept in 16 KiB blocks up to 1 MiB; beyond that the oldest
// blocks give way, and the replay says so and resumes at a line start.

export const DORMANT_BLOCK = 16 * 1024;
export const DORMANT_CAP = 1024 * 1024;
export const DORMANT_NOTICE = "\r\n\x1b[0m\x1b[2m[torvanel: some output was dropped while this tab was hidden]\x1b[0m\r\n";

export class DormantRing {
  blocks: Uint8Array[] = [];
  head = 0;
  tailLen = 0;
  total = 0;
  overflowed = false;

  constructor(
    readonly blockSize = DORMANT_BLOCK,
    readonly cap = DORMANT_CAP,
  ) {}

  push(data: Uint8Array): void {
    let offset = 0;
    while (offset < data.length) {
      if (this.blocks.length === this.head || this.tailLen === this.blockSize) {
        this.blocks.push(new Uint8Array(this.blockSize));
        this.tailLen = 0;
      }
      const tail = this.blocks[this.blocks.length - 1];
      const n = Math.min(this.blockSize - this.tailLen, data.length - offset);
      tail.set(data.subarray(offset, offset + n), this.tailLen);
      this.tailLen += n;
      this.total += n;
      offset += n;
    }
    while (this.total > this.cap && this.blocks.length - this.head > 1) {
      this.total -= this.blockSize;
      this.blocks[this.head] = EMPTY;
      this.head++;
      this.overflowed = true;
    }
    if (this.head > 16 && this.head > this.blocks.length / 2) {
      this.blocks = this.blocks.slice(this.head);
      this.head = 0;
    }
  }

  get empty(): boolean {
    return this.total === 0;
  }

  // Hands the held output to `write` in order and empties the ring.
  drain(write: (data: Uint8Array | string) => void): void {
    const live = this.blocks.length - this.head;
    if (live > 0) {
      let first = true;
      if (this.overflowed) write(DORMANT_NOTICE);
      for (let i = this.head; i < this.blocks.length; i++) {
        const end = i === this.blocks.length - 1 ? this.tailLen : this.blockSize;
        let block = this.blocks[i].subarray(0, end);
        if (first && this.overflowed) {
          const lf = block.indexOf(0x0a);
          block = lf < 0 ? block.subarray(block.length) : block.subarray(lf + 1);
        }
        first = false;
        if (block.length) write(block);
      }
    }
    this.reset();
  }

  reset(): void {
    this.blocks = [];
    this.head = 0;
    this.tailLen = 0;
    this.total = 0;
    this.overflowed = false;
  }
}

const EMPTY = new Uint8Array(0);
