// The host answers a command on one path and delivers its channel's messages on another, so a
// turn's last events may come after the command returned. Waits for the turn's end while
// events keep coming, at most TURN_TAIL_QUIET_MS after the last one.
export const TURN_TAIL_QUIET_MS = 750;

export class EventTail {
  private wake: (() => void) | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  // Called for each event of the turn.
  seen(finished: boolean): void {
    if (!this.wake) return;
    if (finished) this.end();
    else this.arm();
  }
  private arm(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.end(), TURN_TAIL_QUIET_MS);
  }
  private end(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const wake = this.wake;
    this.wake = null;
    wake?.();
  }
  wait(finished: boolean): Promise<void> {
    if (finished) return Promise.resolve();
    return new Promise<void>((resolve) => {
      this.wake = resolve;
      this.arm();
    });
  }
}
