#!/usr/bin/env python3
"""Writes the benchmark corpus: 100 000 line-protocol lines of 7 fields
(lineproto.txt), 100 000 combined-format access-log lines (access.log) and a
Prometheus text exposition of 200 000 series (prometheus.txt, the one
bench/prom_parse_bench.cc builds for itself),
varied the way real traffic varies (host names, paths, agents, IPv4 and IPv6
clients, escaped tag values, missing sizes). The output is the same for a
given seed, so figures from different runs compare.

    bench/gen_corpus.py [--out DIR] [--lines N] [--seed S]

The benchmarks read the files from $QV_BENCH_CORPUS (a directory) and skip
their corpus cases when it is not set.
"""
import argparse
import os
import random

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
VERBS = ["GET"] * 8 + ["POST"] * 3 + ["PUT", "DELETE", "HEAD", "OPTIONS", "PATCH"]
CODES = [200] * 12 + [201, 204, 301, 302, 304, 400, 401, 403, 404, 404, 499, 500, 502, 503]
PATHS = ["/", "/index.html", "/api/v1/items", "/api/v1/users", "/static/app.js",
         "/static/css/site.css", "/login", "/search", "/health", "/metrics",
         "/images/logo.png", "/api/v2/orders", "/cart/checkout"]
AGENTS = [
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148",
    "curl/8.4.0", "Go-http-client/1.1", "python-requests/2.31.0",
    "Googlebot/2.1 (+http://www.google.com/bot.html)", "-",
]
REFERRERS = ["-", "https://example.com/", "https://www.example.org/search?q=shoes",
             "http://intranet.local/dash", "https://news.example.net/a/b/c"]


def client(r):
    k = r.random()
    if k < 0.75:
        return "%d.%d.%d.%d" % (r.randint(1, 223), r.randint(0, 255), r.randint(0, 255), r.randint(1, 254))
    if k < 0.9:
        return "2001:db8:%x:%x::%x" % (r.randint(0, 0xffff), r.randint(0, 0xffff), r.randint(1, 0xffff))
    return "host-%d.clients.example.com" % r.randint(1, 5000)


def access_line(r, i):
    path = r.choice(PATHS)
    if r.random() < 0.4:
        path += "/%d" % r.randint(1, 10 ** 6)
    if r.random() < 0.3:
        path += "?page=%d&sort=%s" % (r.randint(1, 50), r.choice(["asc", "desc"]))
    size = "-" if r.random() < 0.05 else str(r.randint(0, 500000))
    user = "-" if r.random() < 0.9 else "user%d" % r.randint(1, 99)
    return '%s - %s [%02d/%s/2023:%02d:%02d:%02d +0000] "%s %s HTTP/%s" %d %s "%s" "%s"' % (
        client(r), user, r.randint(1, 28), r.choice(MONTHS), r.randint(0, 23), r.randint(0, 59),
        r.randint(0, 59), r.choice(VERBS), path, r.choice(["1.0", "1.1", "2.0"]),
        r.choice(CODES), size, r.choice(REFERRERS), r.choice(AGENTS))


def lp_line(r, i, base):
    host = "web-%02d.prod.example.com" % r.randint(0, 63)
    region = r.choice(["eu-west-1", "us-east-2", "ap-south-1", "eu\\ central"])
    return ('http_requests,host=%s,region=%s,service=%s,method=%s '
            'latency=%.4f,bytes_in=%di,bytes_out=%du,status=%di,cached=%s,'
            'path="%s",ratio=%.6f %d') % (
        host, region, r.choice(["checkout", "search", "auth", "catalog"]), r.choice(VERBS),
        r.random() * 2.5, r.randint(0, 1 << 20), r.randint(0, 1 << 24), r.choice(CODES),
        r.choice(["true", "false"]), r.choice(PATHS), r.random(), base + i * 1000000)


def exposition(series_total):
    """Families of 100 series each; every tenth family a histogram (10 series
    per label set: 8 buckets, sum, count), every tenth plus one a summary."""
    out, series, f = [], 0, 0
    while series < series_total:
        name = "app_subsystem_metric_%d_total" % f
        kind = f % 10
        if kind == 0:
            out.append("# HELP %s Request latency in seconds.\n# TYPE %s histogram\n" % (name, name))
            for s in range(10):
                if series >= series_total:
                    break
                labels = 'instance="10.0.0.%d:9100",job="node"' % s
                for b, le in enumerate(["0.005", "0.01", "0.05", "0.1", "0.5", "1", "5", "+Inf"]):
                    out.append('%s_bucket{%s,le="%s"} %d\n' % (name, labels, le, b * 17 + s))
                out.append("%s_sum{%s} 1234.5678\n%s_count{%s} %d\n" % (name, labels, name, labels,
                                                                          7 * 17 + s))
                series += 10
        elif kind == 1:
            out.append("# HELP %s GC pauses.\n# TYPE %s summary\n" % (name, name))
            for s in range(20):
                if series >= series_total:
                    break
                labels = 'instance="10.0.1.%d:9100",job="node"' % s
                for q in ["0", "0.25", "0.5"]:
                    out.append('%s{%s,quantile="%s"} 0.000%d\n' % (name, labels, q, s + 1))
                out.append("%s_sum{%s} 12.5\n%s_count{%s} 99\n" % (name, labels, name, labels))
                series += 5
        else:
            out.append("# HELP %s Total number of things seen.\n# TYPE %s %s\n" % (
                name, name, "counter" if kind % 2 else "gauge"))
            for s in range(100):
                if series >= series_total:
                    break
                out.append('%s{cpu="%d",mode="user",device="sd%d",instance="10.0.2.1:9100"} %.6g\n' % (
                    name, s % 16, s, 1.5e9 + s * 0.25))
                series += 1
        f += 1
    return "".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default="bench-corpus")
    ap.add_argument("--lines", type=int, default=100000)
    ap.add_argument("--seed", type=int, default=32)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    r = random.Random(a.seed)
    with open(os.path.join(a.out, "lineproto.txt"), "w") as f:
        for i in range(a.lines):
            f.write(lp_line(r, i, 1700000000000000000) + "\n")
    with open(os.path.join(a.out, "access.log"), "w") as f:
        for i in range(a.lines):
            f.write(access_line(r, i) + "\n")
    with open(os.path.join(a.out, "prometheus.txt"), "w") as f:
        f.write(exposition(200000))
    print("wrote %s/lineproto.txt, %s/access.log and %s/prometheus.txt" % (a.out, a.out, a.out))


if __name__ == "__main__":
    main()
