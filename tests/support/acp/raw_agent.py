#!/usr/bin/env python3
"""An ACP agent that writes what the SDK will not: chosen answers by method name, odd ids,
requests of its own, and an exit while requests wait. The mode is argv[1]; every line received
is appended to the file named by ACP_FIXTURE_LOG. ACP_RAW_INIT (JSON) replaces the initialize
result, ACP_RAW_ANSWERS (JSON, method -> answer members) adds answers, and ACP_RAW_SILENT (a
comma-separated list) names methods that are never answered."""
import json
import os
import sys

mode = sys.argv[1] if len(sys.argv) > 1 else "answers"
log_path = os.environ.get("ACP_FIXTURE_LOG")


def log(line):
    if log_path:
        with open(log_path, "a") as f:
            f.write(line + "\n")


def send(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


# How the "answers" mode answers a request, by its method.
ANSWERS = {
    "auth": {"error": {"code": -32000, "message": "msg"}},
    "auth-bare": {"error": {"code": -32000}},
    "float-code": {"error": {"code": -32000.0, "message": "msg"}},
    "null-error": {"result": {"ok": True}, "error": None},
}

ANSWERS.update(json.loads(os.environ.get("ACP_RAW_ANSWERS", "{}")))
SILENT = set(filter(None, os.environ.get("ACP_RAW_SILENT", "").split(",")))
INIT = json.loads(os.environ["ACP_RAW_INIT"]) if "ACP_RAW_INIT" in os.environ else None

waiting = 0
for raw in sys.stdin:
    line = raw.rstrip("\n")
    log(line)
    message = json.loads(line)
    method = message.get("method")
    if "id" not in message or method is None:
        continue  # notifications, and the client's answers to our own requests
    if method in SILENT:
        continue
    if method == "initialize":
        if INIT is not None:
            send({"jsonrpc": "2.0", "id": message["id"], "result": INIT})
        elif mode == "string-id":
            send({"jsonrpc": "2.0", "id": str(message["id"]), "result": {}})
        else:
            send({"jsonrpc": "2.0", "id": message["id"], "result": {"protocolVersion": 1}})
        continue
    if mode == "answers":
        answer = {"jsonrpc": "2.0", "id": message["id"]}
        answer.update(ANSWERS.get(method, {"result": None}))
        send(answer)
    elif mode == "requests":
        # Its own requests and an update between turns, then the answer.
        send({"jsonrpc": "2.0", "id": 7, "method": "fs/read_text_file", "params": {"path": "/x"}})
        send({"jsonrpc": "2.0", "id": None, "method": "session/update", "params": {"update": {}}})
        send({"jsonrpc": "2.0", "method": "session/update",
              "params": {"update": {"sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": "x"}}}})
        send({"jsonrpc": "2.0", "method": "made/up", "params": {}})
        send({"jsonrpc": "2.0", "id": message["id"], "result": "done"})
    elif mode == "exit-on-two":
        waiting += 1
        if waiting == 2:
            sys.exit(0)
