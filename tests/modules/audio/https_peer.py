#!/usr/bin/env python3
"""A loopback HTTPS server for the speech tests, with a certificate from a CA made by the test.

Arguments: key file, certificate file, folder. Each GET looks its path up in
<folder>/routes.json (read on every request):
  {"/path": {"status": 200, "file": "name in folder" | "body": "text",
             "headers": {"Location": "..."}, "no_length": false, "cut_after": N}}
A path without a route answers 404. "no_length" sends no Content-Length and ends the body by
closing the connection; "cut_after" announces the whole length but closes after N bytes.
Every request's path is appended to <folder>/requests.log; the port goes to <folder>/port.txt.
"""
import http.server
import json
import os
import ssl
import sys

key, cert, folder = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(folder, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        try:
            with open(os.path.join(folder, "routes.json")) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path)
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "file" in route:
            path = os.path.join(folder, route["file"])
            size = os.path.getsize(path)
            source = open(path, "rb")
        else:
            data = route.get("body", "").encode()
            size = len(data)
            source = None
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if not route.get("no_length"):
            self.send_header("Content-Length", str(size))
        self.end_headers()
        limit = route.get("cut_after", size)
        sent = 0
        try:
            while sent < limit:
                if source:
                    block = source.read(min(1 << 16, limit - sent))
                else:
                    block = data[sent:limit]
                if not block:
                    break
                self.wfile.write(block)
                sent += len(block)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            if source:
                source.close()
        if "cut_after" in route:
            self.close_connection = True
            self.connection.shutdown(2)


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port.txt"))
server.serve_forever()
