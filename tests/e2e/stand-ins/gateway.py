#!/usr/bin/env python3
"""A stand-in data gateway on loopback: answers every request 200 and appends
one line per POST to the record file: the path with its query, then the
body, gunzipped when it came gzip-encoded, as hexadecimal.

    gateway.py PORT RECORD_FILE
"""
import gzip
import http.server
import sys

port, record = int(sys.argv[1]), sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.headers.get("Content-Encoding") == "gzip":
            body = gzip.decompress(body)
        with open(record, "a") as f:
            f.write(f"{self.path} {body.hex()}\n")
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


http.server.HTTPServer(("127.0.0.1", port), Handler).serve_forever()
