#!/usr/bin/env python3
# A stand-in language server for the session tests. The first argument picks what it does:
#   chunks CODE B64...  writes each base64 chunk to stdout (a pause between them), then exits
#                       with CODE, or with CODE "wait" reads stdin until it closes
#   stderr B64          writes the bytes to stderr and exits 0
#   echo                answers every framed message on stdin with the same body
#   record FILE         copies stdin to FILE as it arrives
#   child               starts `sleep 1000`, announces its pid in a frame, then sleeps
#   hold MIB            keeps MIB mebibytes resident, announces it, then sleeps
#   noread              announces itself and sleeps without ever reading stdin
#   stream MIB KIB      writes MIB mebibytes as frames of KIB kibibytes, then exits 0
import base64
import os
import subprocess
import sys
import time

out = sys.stdout.buffer


def frame(body):
    out.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    out.flush()


def read_frame(stream):
    length = None
    while True:
        line = stream.readline()
        if not line:
            return None
        line = line.strip()
        if not line:
            break
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    return stream.read(length)


mode, args = sys.argv[1], sys.argv[2:]
if mode == "chunks":
    for chunk in args[1:]:
        out.write(base64.b64decode(chunk))
        out.flush()
        time.sleep(0.05)
    if args[0] == "wait":
        sys.stdin.buffer.read()
        time.sleep(1000)
    sys.exit(int(args[0]))
elif mode == "stderr":
    sys.stderr.buffer.write(base64.b64decode(args[0]))
    sys.stderr.flush()
elif mode == "echo":
    while True:
        body = read_frame(sys.stdin.buffer)
        if body is None:
            break
        frame(body)
elif mode == "record":
    with open(args[0], "wb") as f:
        while True:
            data = os.read(0, 65536)
            if not data:
                break
            f.write(data)
            f.flush()
elif mode == "child":
    child = subprocess.Popen(["sleep", "1000"])
    frame(b'{"child":%d}' % child.pid)
    time.sleep(1000)
elif mode == "hold":
    block = bytearray(int(args[0]) << 20)
    for i in range(0, len(block), 4096):
        block[i] = 1
    frame(b'"ready"')
    time.sleep(1000)
elif mode == "noread":
    frame(b'"ready"')
    time.sleep(1000)
elif mode == "stream":
    size = int(args[1]) << 10
    body = b"x" * size
    piece = (b"Content-Length: %d\r\n\r\n" % size + body) * 16
    for _ in range((int(args[0]) << 20) // (size * 16)):
        out.write(piece)
    out.flush()
