#!/usr/bin/env python3
"""Runs a program on a terminal of its own and keeps what it writes in OUT;
once that holds TEXT, creates the file GO. Prints the program's peak
resident size in kB (ru_maxrss) and exits with its exit code.

    pty_run.py OUT TEXT GO PROGRAM [ARG...]
"""
import os
import pty
import resource
import sys

out, text, go, cmd = sys.argv[1], sys.argv[2].encode(), sys.argv[3], sys.argv[4:]
pid, fd = pty.fork()
if pid == 0:
    os.execvp(cmd[0], cmd)
tail = b""
with open(out, "wb") as f:
    while True:
        try:
            data = os.read(fd, 65536)
        except OSError:  # the terminal closes with the program
            break
        if not data:
            break
        f.write(data)
        tail = (tail + data)[-4096:]
        if text in tail and not os.path.exists(go):
            open(go, "w").close()
_, status = os.waitpid(pid, 0)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
sys.exit(os.waitstatus_to_exitcode(status))
