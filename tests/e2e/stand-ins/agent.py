#!/usr/bin/env python3
"""A stand-in agent for the self-upgrade cases: it answers /v1/ping with the
version written below (the case rewrites it for each release) and
/v1/zcx/info with a descriptor and the [zcx] section of
/usr/local/quorvel/conf.d/quorvel.conf, to callers that present that file's
remote-control secret. Ends on SIGTERM.
"""
import hashlib
import http.server
import json
import signal
import sys
import tomllib

VERSION = "@VERSION@"
CONF = "/usr/local/quorvel/conf.d/quorvel.conf"

if len(sys.argv) > 1 and sys.argv[1] == "version":
    print(f"Version: {VERSION}")
    sys.exit(0)

with open(CONF, "rb") as f:
    conf = tomllib.load(f)
zcx = conf.get("zcx", {})
host, _, port = conf.get("http_api", {}).get("listen", "localhost:9529").rpartition(":")
server = zcx.get("websocket_server", "")
descriptor = {"id": "e2e", "runtime_id": "run-e2e", "arch": "e2e", "host_name": "e2e-host",
              "os": "linux", "version": VERSION, "ip": "127.0.0.1", "workspace_uuid": "wksp_e2e"}
descriptor["conn_id"] = hashlib.sha256(
    f"conn_id#{server}#127.0.0.1#e2e-host#linux#e2e#wksp_e2e".encode()).hexdigest()


class Handler(http.server.BaseHTTPRequestHandler):
    def reply(self, code, body):
        data = json.dumps(body).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/v1/ping":
            return self.reply(200, {"content": {"version": VERSION, "uptime": "1s",
                                                "host": "e2e-host", "commit": "e2e"}})
        if self.path == "/v1/zcx/info":
            if self.headers.get("X-Quorvel-ZCX-Secret", "") != zcx.get("secret", None):
                return self.reply(403, {"error_code": "forbidden"})
            config = {"enable": zcx.get("enable", False), "websocket_server": server}
            return self.reply(200, {"success": True, "errorCode": "", "code": 200, "message": "",
                                    "content": {"quorvel": descriptor,
                                                "config": {"ZCXConfig": config}}})
        self.reply(404, {})

    def log_message(self, *args):
        pass


signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
http.server.ThreadingHTTPServer((host or "localhost", int(port)), Handler).serve_forever()
