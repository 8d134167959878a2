#!/usr/bin/env python3
"""Connections per second: TAVP, noop, quit, one connection after another.

Ours: --count sequential connections from a small C client (bench/anchor.c
connect), each switching to the protocol with "TAVP", sending noop and quit
and reading to the end. Anchor: a minimal C server with a thread per
connection, kept for later connections as ours are
(bench/anchor.c greet) that sends the server's own greeting, answers each
line with "OK " and closes the same way. The ratio is our connections per
second over the anchor's; the server's CPU time per connection is shown.

    bench/connections.py [--count 2000] [--rounds 5] [--quick]
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dzbench  # noqa: E402


def greeting_of(instance):
    s = dzbench.socket.create_connection(("127.0.0.1", instance.port))
    s.sendall(b"TAVP\n")
    data = b""
    while not data.endswith(b"OK connected\n"):
        piece = s.recv(65536)
        if not piece:
            raise SystemExit("no greeting")
        data += piece
    s.sendall(b"quit\n")
    s.close()
    return data


def connect_loop(port, count):
    out = subprocess.run([dzbench.anchor_binary(), "connect", str(port), str(count)], check=True,
                         capture_output=True, text=True).stdout
    return float(out.strip())


def measure(port, pid, count):
    cpu0 = dzbench.process_cpu(pid)
    elapsed = connect_loop(port, count)
    return elapsed, dzbench.process_cpu(pid) - cpu0


def main():
    args = dzbench.arguments(__doc__, count=(2000, 300))
    with dzbench.Instance(args.bin, args.work) as instance:
        greeting = os.path.join(instance.dir, "greeting.bytes")
        with open(greeting, "wb") as f:
            f.write(greeting_of(instance))
        anchor = dzbench.Anchor("greet", greeting)
        try:
            def show(r, o, a, q):
                print("round %d: ours %6.0f/s (server CPU %.3f ms each)  anchor %6.0f/s (CPU %.3f ms each)  "
                      "ratio %.2f" % (r, args.count / o[0], o[1] / args.count * 1e3, args.count / a[0],
                                      a[1] / args.count * 1e3, q))

            results = dzbench.alternate(args.rounds, lambda r: measure(instance.port, instance.proc.pid, args.count),
                                        lambda r: measure(anchor.port, anchor.proc.pid, args.count),
                                        lambda o, a: a[0] / o[0], show)
        finally:
            anchor.proc.kill()
            anchor.proc.wait()
    ours = dzbench.median([args.count / o[0] for o, _, _ in results])
    cpu = dzbench.median([o[1] / args.count * 1e3 for o, _, _ in results])
    dzbench.report("connections per second (TAVP, noop, quit), sequential",
                   "%.0f/s, %.2f ms CPU each" % (ours, cpu),
                   "%.0f/s" % dzbench.median([args.count / a[0] for _, a, _ in results]),
                   dzbench.median([q for _, _, q in results]), ">= 0.9")


if __name__ == "__main__":
    main()
