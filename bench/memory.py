#!/usr/bin/env python3
"""Memory per idle connected client, and what stays once they have gone.

Ours: --clients connections opened at once, each greeted (TAVP), logged in
and then left idle; the server's resident memory (VmRSS) grows by so much
per client (over its memory before the first round). Anchor: the same connections to a minimal thread-per-connection
C server (bench/anchor.c greet) that sends the same greeting. The ratio is
our growth per client over the anchor's (goal at most 2). Beside it: the
server's threads and resident memory a few seconds after all clients left,
against those before they came, and (without --quick) once more after its
spare threads had a minute without work.

    bench/memory.py [--clients 500] [--rounds 5] [--quick]
"""

import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dzbench  # noqa: E402
import connections  # noqa: E402


def status(pid):
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            values[key] = value.split()
    return int(values["VmRSS"][0]), int(values["Threads"][0])


def read_until(sock, end):
    data = b""
    while not data.endswith(end):
        piece = sock.recv(65536)
        if not piece:
            raise SystemExit("connection closed after %r" % data[-80:])
        data += piece


def open_clients(port, count, login):
    clients = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"TAVP\n")
        read_until(s, b"OK connected\n")
        if login:
            s.sendall(b"setProtocol 4\nlogin bench secret\n")
            read_until(s, b"OK LOGIN completed\n")
        clients.append(s)
    return clients


def close_clients(clients):
    for s in clients:
        s.close()


def settle(pid, threads_wanted, seconds=10):
    """Waits until the process has at most threads_wanted threads (its
    connection threads have ended) or seconds have passed."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if status(pid)[1] <= threads_wanted:
            break
        time.sleep(0.1)
    time.sleep(0.5)


def measure(port, pid, count, login, base):
    """Resident memory per client over that of the process before the first
    round (both servers keep threads between rounds, so a round's own
    growth would leave out the threads it reused)."""
    rss0, threads0 = status(pid)
    clients = open_clients(port, count, login)
    time.sleep(0.5)
    rss1, threads1 = status(pid)
    close_clients(clients)
    settle(pid, base[1])
    rss2, threads2 = status(pid)
    return (rss1 - base[0]) / count, rss2 - base[0], threads2, threads1 - base[1]


def main():
    args = dzbench.arguments(__doc__, clients=(500, 100))
    with dzbench.Instance(args.bin, args.work, extra=["maxOpenConnections=%d" % (args.clients + 10)]) as instance:
        greeting = os.path.join(instance.dir, "greeting.bytes")
        with open(greeting, "wb") as f:
            f.write(connections.greeting_of(instance))
        anchor = dzbench.Anchor("greet", greeting)
        try:
            time.sleep(1)
            ours_base = status(instance.proc.pid)
            anchor_base = status(anchor.proc.pid)

            def show(r, o, a, q):
                print("round %d: ours %.1f kB per client (%d threads for them; %d kB and %d threads stay after)  "
                      "anchor %.1f kB per client  ratio %.2f" % (r, o[0], o[3], o[1], o[2], a[0], q))

            results = dzbench.alternate(
                args.rounds,
                lambda r: measure(instance.port, instance.proc.pid, args.clients, True, ours_base),
                lambda r: measure(anchor.port, anchor.proc.pid, args.clients, False, anchor_base),
                lambda o, a: o[0] / max(a[0], 0.1), show)
            print("before the first round: ours %d kB, %d threads; anchor %d kB" % (ours_base[0], ours_base[1],
                                                                                    anchor_base[0]))
            # Spare threads end after a minute without work: the threads and
            # memory that stay for good.
            waited = time.monotonic()
            settle(instance.proc.pid, ours_base[1] + 1, seconds=0 if args.quick else 75)
            rss, threads = status(instance.proc.pid)
            print("%.0f s after the last round: ours +%d kB, %d threads" % (time.monotonic() - waited,
                                                                            rss - ours_base[0], threads))
        finally:
            anchor.proc.kill()
            anchor.proc.wait()
    last = results[-1][0]
    dzbench.report("memory per idle connected client, %d clients" % args.clients,
                   "%.1f kB each; after they left +%d kB, %d threads" % (
                       dzbench.median([o[0] for o, _, _ in results]), last[1], last[2]),
                   "%.1f kB each" % dzbench.median([a[0] for _, a, _ in results]),
                   dzbench.median([q for _, _, q in results]), "<= 2")


if __name__ == "__main__":
    main()
