#!/usr/bin/env python3
"""Many tiny files through the command-line client.

Ours: `orvanta upload --session NAME TREE` of a tree of --files files of
--bytes bytes each (in directories of 100), on disk, into a server of its
own: the whole run of the client, from its start to its exit (connecting,
logging in, every file and its reply, closing the session). Anchor: the same
tree read from disk by tar, its stream sent through one TCP connection into
tar -x into a directory on the same disk. The ratio is our files per second
over the anchor's; each round also shows our milliseconds per file.

    bench/orvanta_upload.py [--files 2000] [--bytes 100] [--rounds 5] [--quick]

ORVANTA_BENCH_CLIENT=PATH runs another orvanta binary (an older build, to
compare) against the same server.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dzbench  # noqa: E402


def make_tree(root, files, size):
    block = dzbench.pattern(size * 64 + 4096)
    for i in range(files):
        directory = os.path.join(root, "d%03d" % (i // 100))
        os.makedirs(directory, exist_ok=True)
        offset = (i * 61) % (len(block) - size)
        with open(os.path.join(directory, "f%05d.txt" % i), "wb") as f:
            f.write(block[offset:offset + size])


def ours_upload(client, instance, home, tree, round_no):
    env = {"HOME": home, "PATH": "/usr/bin:/bin", "ORVANTA_HOST": "127.0.0.1",
           "ORVANTA_PORT": str(instance.port), "ORVANTA_USER": "bench", "ORVANTA_PASSWORD": "secret",
           "ORVANTA_TIMEOUT": "600"}
    start = dzbench.time.monotonic()
    run = subprocess.run([client, "upload", "--session", "tiny%d" % round_no, tree], env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = dzbench.time.monotonic() - start
    if run.returncode != 0:
        raise SystemExit("orvanta upload failed (%d): %s" % (run.returncode, run.stderr.strip()))
    instance.clear_spool()
    return elapsed


def anchor_tar(tree, dest):
    return dzbench.through_tar(dest, lambda sock: subprocess.run(["tar", "-cf", "-", "-C", tree, "."],
                                                                 stdout=sock.fileno(), check=True))


def main():
    args = dzbench.arguments(__doc__, files=(2000, 200), bytes=(100, 100))
    client = os.path.abspath(os.environ.get("ORVANTA_BENCH_CLIENT", os.path.join(args.bin, "orvanta")))
    if not os.path.exists(client):
        raise SystemExit("no client binary %s: build the orvanta target in the Release build" % client)
    scratch = tempfile.mkdtemp(prefix="dz-bench-orvanta-", dir=args.work)
    try:
        tree = os.path.join(scratch, "tree")
        home = os.path.join(scratch, "home")
        os.makedirs(home)
        make_tree(tree, args.files, args.bytes)
        with dzbench.Instance(args.bin, args.work) as instance:
            dest = os.path.join(scratch, "anchor")

            def show(r, o, a, q):
                print("round %d: orvanta %7.0f files/s (%.3f ms a file)  tar %7.0f files/s  ratio %.2f"
                      % (r, args.files / o, o / args.files * 1e3, args.files / a, q))

            results = dzbench.alternate(args.rounds, lambda r: ours_upload(client, instance, home, tree, r),
                                        lambda r: anchor_tar(tree, dest), lambda o, a: a / o, show)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    ours = dzbench.median([args.files / o for o, _, _ in results])
    anchor = dzbench.median([args.files / a for _, a, _ in results])
    print("load average %.2f %.2f %.2f" % os.getloadavg())
    dzbench.report("orvanta upload of %d files of %d bytes" % (args.files, args.bytes),
                   "%.0f files/s (%.2f ms a file)" % (ours, 1e3 / ours), "%.0f files/s" % anchor,
                   dzbench.median([q for _, _, q in results]), ">= 0.50")


if __name__ == "__main__":
    main()
