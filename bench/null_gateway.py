#!/usr/bin/env python3
"""A gateway for the agent benchmarks: reads each upload and answers 200,
keeping nothing (tests/e2e/stand-ins/gateway.py records what it gets).

    bench/null_gateway.py PORT

Other benchmarks import loopback_gateway for a gateway of their own.
"""
import http.server
import socketserver
import sys


def loopback_gateway(port, answer):
    """A threaded HTTP server on 127.0.0.1:port; answer(headers, body) gives
    each upload's status. The caller runs serve_forever."""

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        disable_nagle_algorithm = True

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            self.send_response(answer(self.headers, body))
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    return Server(("127.0.0.1", port), Handler)


if __name__ == "__main__":
    loopback_gateway(int(sys.argv[1]), lambda headers, body: 200).serve_forever()
