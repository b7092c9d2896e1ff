#!/usr/bin/env python3
"""Drain of the write-ahead queues after a gateway outage.

The running agent ingests 1 000-line bodies on /v1/write/metric while its
loopback stand-in gateway answers 503 for OUTAGE seconds; then the gateway
answers 200 and the script measures the time until every point the agent
acknowledged (2xx) has been taken by the gateway. Prints acknowledged,
delivered and duplicate point counts and the drain time; the goal is a drain
under twice the outage.

    bench/wal_drain_after_outage.py AGENT [OUTAGE_SECONDS] [BODIES_PER_SECOND]
"""
import gzip
import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from null_gateway import loopback_gateway

AGENT_PORT, GATEWAY_PORT, LINES = 18680, 18681, 1000


class Gateway:
    def __init__(self):
        self.up = False
        self.lock = threading.Lock()
        self.seen = {}  # value -> times taken
        self.server = loopback_gateway(GATEWAY_PORT, self.answer)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def answer(self, headers, body):
        if not self.up:
            return 503
        if headers.get("Content-Encoding") == "gzip":
            body = gzip.decompress(body)
        self.take(body)
        return 200

    def take(self, body):
        with self.lock:
            for line in body.decode().splitlines():
                field = line.split(" ")[1]  # v=<n>i
                value = int(field[2:-1])
                self.seen[value] = self.seen.get(value, 0) + 1

    def delivered(self):
        with self.lock:
            return dict(self.seen)


def write_body(conn, first):
    now = time.time_ns()
    body = "".join(f"drain,host=h{i % 50} v={first + i}i {now + i}\n" for i in range(LINES))
    conn.request("POST", "/v1/write/metric", body)
    resp = conn.getresponse()
    resp.read()
    return resp.status


def main():
    agent = os.path.realpath(sys.argv[1])
    outage = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    rate = float(sys.argv[3]) if len(sys.argv) > 3 else 20
    with socket.socket() as probe:
        if probe.connect_ex(("127.0.0.1", AGENT_PORT)) == 0:
            print(f"port {AGENT_PORT} on 127.0.0.1 is taken by another program", file=sys.stderr)
            return 1
    work = tempfile.mkdtemp(prefix="qv-drain.")
    proc = None
    try:
        gw = Gateway()
        os.makedirs(f"{work}/agent/conf.d")
        with open(f"{work}/agent/conf.d/quorvel.conf", "w") as f:
            f.write(f"""[halvern]
  urls = ["http://127.0.0.1:{GATEWAY_PORT}?token=tkn_0123456789abcdef0123456789abcdef"]
  content_encoding = "v1"
[http_api]
  listen = "127.0.0.1:{AGENT_PORT}"
[logging]
  log = "{work}/agent/log"
  error_log = "{work}/agent/error.log"
  access_log = "{work}/agent/access.log"
  level = "warn"
""")
        proc = subprocess.Popen([agent, "--install-dir", f"{work}/agent"],
                                stderr=open(f"{work}/agent/stderr", "w"))
        for _ in range(200):
            try:
                c = http.client.HTTPConnection("127.0.0.1", AGENT_PORT, timeout=1)
                c.request("GET", "/v1/ping")
                if c.getresponse().status == 200:
                    break
            except OSError:
                time.sleep(0.1)
        conn = http.client.HTTPConnection("127.0.0.1", AGENT_PORT, timeout=30)
        acked, refused, nxt = set(), 0, 0
        start = time.monotonic()
        while time.monotonic() - start < outage:
            status = write_body(conn, nxt)
            if 200 <= status < 300:
                acked.update(range(nxt, nxt + LINES))
            else:
                refused += 1
            nxt += LINES
            time.sleep(max(0.0, start + nxt / LINES / rate - time.monotonic()))
        gw.up = True
        back = time.monotonic()
        while not acked.issubset(gw.delivered().keys()):
            if time.monotonic() - back > 20 * outage:
                break
            time.sleep(0.2)
        drain = time.monotonic() - back
        seen = gw.delivered()
        missing = len(acked - seen.keys())
        dups = sum(n - 1 for n in seen.values())
        print(f"outage {outage:.0f} s at {rate:.0f} bodies/s: acknowledged {len(acked)}, "
              f"refused bodies {refused}, delivered {len(seen)}, duplicates {dups}, "
              f"missing {missing}")
        print(f"drain {drain:.1f} s ({drain / outage:.2f}x the outage; goal < 2x)")
        return 0 if missing == 0 and drain < 2 * outage else 1
    finally:
        if proc:
            proc.terminate()
            proc.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
