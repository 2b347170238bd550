#!/usr/bin/env python3
"""A stand-in for whisper.cpp's `whisper-server`, for the transcription tests: it takes the
real program's arguments (-m MODEL --host HOST --port PORT --language LANG) and answers its
POST /inference route. Its behaviour comes from the folder named by FAKE_WHISPER_DIR:
  mode      "serve" (default), "exit1" (exit at once with 1), "never" (never listen),
            "error500" (answer 500 "model not loaded")
  answer    the transcript it answers (default "  hello world\\n")
It appends "<pid> <argv as JSON>" to starts.log at start, and writes each request's body to
request-<pid>-<n>.bin and its headers to headers-<pid>-<n>.json.
"""
import http.server
import json
import os
import sys
import time

folder = os.environ["FAKE_WHISPER_DIR"]


def read(name, default):
    try:
        with open(os.path.join(folder, name)) as f:
            return f.read()
    except OSError:
        return default


with open(os.path.join(folder, "starts.log"), "a") as log:
    log.write("%d %s\n" % (os.getpid(), json.dumps(sys.argv[1:])))

mode = read("mode", "serve").strip()
if mode == "exit1":
    sys.exit(1)
if mode == "never":
    while True:
        time.sleep(1)

args = sys.argv[1:]
port = int(args[args.index("--port") + 1])
count = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_POST(self):
        global count
        count += 1
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        stem = "%d-%d" % (os.getpid(), count)
        with open(os.path.join(folder, "request-%s.bin" % stem), "wb") as f:
            f.write(body)
        with open(os.path.join(folder, "headers-%s.json" % stem), "w") as f:
            json.dump({"path": self.path, "headers": [[k, v] for k, v in self.headers.items()]}, f)
        if mode == "error500":
            status, text = 500, "model not loaded"
        else:
            status, text = 200, read("answer", "  hello world\n")
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
