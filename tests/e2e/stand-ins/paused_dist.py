#!/usr/bin/env python3
"""A distribution server on loopback that pauses one file half-way: it
serves DIR, and the body of a path ending in NAME stops after its first half
until the file GO exists (at most 120 s), then goes on. It prints "released"
or "timed out" to standard output for each paused body.

    paused_dist.py PORT DIR NAME GO
"""
import functools
import http.server
import os
import shutil
import sys
import time

port, root, name, go = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]


class Handler(http.server.SimpleHTTPRequestHandler):
    def copyfile(self, source, outputfile):
        if not self.path.endswith(name):
            return shutil.copyfileobj(source, outputfile)
        size = os.fstat(source.fileno()).st_size
        outputfile.write(source.read(size // 2))
        outputfile.flush()
        deadline = time.monotonic() + 120
        while not os.path.exists(go) and time.monotonic() < deadline:
            time.sleep(0.1)
        print("released" if os.path.exists(go) else "timed out", flush=True)
        shutil.copyfileobj(source, outputfile)

    def log_message(self, *args):
        pass


handler = functools.partial(Handler, directory=root)
http.server.ThreadingHTTPServer(("127.0.0.1", port), handler).serve_forever()
