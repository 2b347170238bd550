#!/usr/bin/env python3
"""A stand-in for a coding agent's terminal interface, run as `claude` from PATH.

It takes the terminal raw, turns bracketed paste on and draws the hint line the page waits
for ("? for shortcuts"), with a secret-looking line above it. It then reads keys: text inside
ESC [200~ ... ESC [201~ is pasted, anything else is typed, and a CR outside a paste submits.
Each submission is logged as one JSON line ({"pasted", "typed"}) to $CODING_AGENT_LOG; typed
text is run as a shell command, the way a prompt typed at an agent can end up executed, so a
paste that ends early shows as a file the tail created. After each submission it reports a
finished turn through the agent hooks' notification sequence.
"""
import json
import os
import subprocess
import sys
import termios
import tty

START = b"\x1b[200~"
END = b"\x1b[201~"
FINISHED = "\x1b]777;notify;Torvanel;claude;finished\x07"


def main():
    log = os.environ["CODING_AGENT_LOG"]
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    out = sys.stdout
    try:
        out.write("\x1b[?2004hCoding agent stand-in\r\nOPENAI_API_KEY=abc123secret\r\n? for shortcuts\r\n")
        out.flush()
        raw, pasted, typed, in_paste = b"", b"", b"", False
        while True:
            data = os.read(fd, 4096)
            if not data:
                return
            raw += data
            while raw:
                if in_paste:
                    end = raw.find(END)
                    if end < 0:
                        break
                    pasted += raw[:end]
                    raw = raw[end + len(END):]
                    in_paste = False
                    continue
                start, cr, stray = raw.find(START), raw.find(b"\r"), raw.find(END)
                firsts = [i for i in (start, cr, stray) if i >= 0]
                if not firsts:
                    # Keep a possible start of a marker for the next read.
                    esc = raw.rfind(b"\x1b")
                    keep = raw[esc:] if esc >= 0 and len(raw) - esc < len(START) else b""
                    typed += raw[: len(raw) - len(keep)]
                    raw = keep
                    break
                first = min(firsts)
                typed += raw[:first]
                if first == start:
                    raw, in_paste = raw[first + len(START):], True
                elif first == stray:
                    # A paste end outside a paste is ignored, as terminal programs do.
                    raw = raw[first + len(END):]
                else:
                    raw = raw[first + 1:]
                    entry = {"pasted": pasted.decode("utf-8", "replace"), "typed": typed.decode("utf-8", "replace")}
                    with open(log, "a", encoding="utf-8") as f:
                        f.write(json.dumps(entry) + "\n")
                    if entry["typed"].strip():
                        subprocess.run(entry["typed"], shell=True, check=False)
                    pasted, typed = b"", b""
                    out.write("Done.\r\n" + FINISHED)
                    out.flush()
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)


if __name__ == "__main__":
    main()
