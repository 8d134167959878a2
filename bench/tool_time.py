#!/usr/bin/env python3
"""The tool runs of one burn job with the real wodim, and the seconds the job
spends in tools before the write starts.

The server outside simulation with the packaged tools (wodim, genisoimage)
against the emulated drive (build/lib/libdzdriveemul.so, preloaded), whose
bus scan sees its one writer (1,0,0, /dev/sr0), at time scale 1: the tools'
own waits last as long as on a real drive. Each round burns a small tree
(--kb KB) on a fresh CD-R. The emulated drive's trace tells when each tool
ran and when the first WRITE reached the drive; the figure is the time in
which some tool of the job was running before that WRITE (the medium
inspection, mkisofs measuring the tree, wodim's start and its two-second
grace countdown).

Ours: the server as it is; it gives wodim the writer's block device. Anchor:
the same server whose cdrecord is a wrapper that puts the bus address back
(dev=/dev/sr0 becomes dev=1,0,0), as the server gave it before: wodim then
sleeps five seconds after its deprecation warning, each run. The ratio is our
time over the anchor's. Shown beside it: each server's start-up until its
first greeting (the reload asks each drive its name with wodim). Needs root
(the server runs wodim as root outside simulation) and the Debian tools.

    bench/tool_time.py [--kb 1024] [--rounds 5] [--quick]
"""

import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dzbench  # noqa: E402

BUS_ADDRESS = "1,0,0"
WRAPPER = """#!/bin/sh
# wodim as the server ran it before: the writer named by its bus address.
for a in "$@"; do
  shift
  [ "$a" = "dev=/dev/sr0" ] && a="dev=%s"
  set -- "$@" "$a"
done
exec /usr/bin/cdrecord "$@"
""" % BUS_ADDRESS

LINE = re.compile(r"^(\d+\.\d{3}) \[(\d+)\] (.*)$")
WRITE = re.compile(r"^drive \d+ WRITE\(1[02]\)")


def one_writer(drivesim):
    drivesim("init", "--empty", "--timescale", "1")
    drivesim("add", BUS_ADDRESS, "/dev/scd0", "SIMUL", "CD-RW_B0", "1.00", "WORM", "CD:48", "CD-R:48", "CD-RW:24")
    drivesim("autoload", "0", "CD-R", "40")


def start(bindir, work, cdrecord, trace):
    library = os.path.normpath(os.path.join(bindir, "..", "lib", "libdzdriveemul.so"))
    lines = ["simulation=off", "cdrecordInternalPath=" + cdrecord, "mkisofsInternalPath=/usr/bin/mkisofs",
             "verifyPath=" + os.path.join(bindir, "DEZovivuv"), "ejectOnReservation=off", "ejectOnDone=on",
             "waitForCD=1", "defaultSpeed=48", "DVDSupport=off", "audioCDSupport=off", "logLevel=1"]
    return dzbench.Instance(bindir, work, extra=lines, world=one_writer,
                            env={"LD_PRELOAD": library, "DORizuverEmulLog": trace})


def tool_runs(trace):
    """(runs, seconds, command lines): the tool processes of the trace (every
    program but the server), the time in which one of them ran before the
    first WRITE, and their command lines in the order they started."""
    runs = {}
    first_write = None
    with open(trace) as f:
        for line in f:
            m = LINE.match(line.rstrip("\n"))
            if not m:
                continue
            at, pid, text = float(m.group(1)), int(m.group(2)), m.group(3)
            if text.startswith("run "):
                program = os.path.basename(text[4:].split(" ", 1)[0])
                # A wrapper's exec keeps its pid: the program run last counts.
                runs[pid] = {"program": program, "line": text[4:], "start": runs.get(pid, {}).get("start", at),
                             "end": at}
            elif pid in runs:
                runs[pid]["end"] = at
                if first_write is None and WRITE.match(text):
                    first_write = at
    tools = [r for r in runs.values() if r["program"] != "DORizuver"]
    if first_write is None:
        raise SystemExit("no WRITE in the trace %s" % trace)
    spans = sorted((r["start"], min(r["end"], first_write)) for r in tools if r["start"] < first_write)
    busy, until = 0.0, None
    for begin, end in spans:
        if until is None or begin > until:
            busy += end - begin
            until = end
        elif end > until:
            busy += end - until
            until = end
    return len(tools), busy, [r["line"] for r in sorted(tools, key=lambda r: r["start"])]


def upload_tree(instance, kb):
    c = dzbench.Client(instance.port, session="tree")
    block = dzbench.pattern(64 << 10)
    for i in range(max(1, kb // 64)):
        dzbench.expect(c.command("putFile /f%03d.bin %d 644 1000000000" % (i, len(block)), block), "OK file stored")
    dzbench.expect(c.command("closeSession"), "OK ")
    c.close()


def burn(instance, trace):
    open(trace, "w").close()
    c = dzbench.Client(instance.port, reopen="tree")
    began = time.monotonic()
    dzbench.expect(c.command("burnSession"), "OK cdrecord success")
    took = time.monotonic() - began
    c.close()
    runs, seconds, lines = tool_runs(trace)
    return runs, seconds, took, lines


def greeted(instance, began):
    """Seconds from began until a client is greeted: the reload (which asks
    each drive its name with wodim) is over."""
    dzbench.Client(instance.port).close()
    return time.monotonic() - began


def rounds(args, ours, ours_trace, anchor, anchor_trace):
    upload_tree(ours, args.kb)
    upload_tree(anchor, args.kb)

    def show(n, o, a, q):
        print("round %d: ours %d tool runs, %.2f s in tools before the write (job %.1f s); "
              "bus address %d runs, %.2f s (job %.1f s); ratio %.3f" % (n, o[0], o[1], o[2], a[0], a[1], a[2], q))

    return dzbench.alternate(args.rounds, lambda r: burn(ours, ours_trace), lambda r: burn(anchor, anchor_trace),
                             lambda o, a: o[1] / a[1], show)


def main():
    args = dzbench.arguments(__doc__, kb=(1024, 256))
    if os.geteuid() != 0:
        raise SystemExit("needs root: outside simulation the server runs wodim as root")
    for tool in ("/usr/bin/cdrecord", "/usr/bin/mkisofs"):
        if not os.path.exists(tool):
            raise SystemExit("%s is not installed (scripts/setup installs it)" % tool)
    work = args.work
    ours_trace = os.path.join(tempfile.mkdtemp(prefix="dz-tooltime-", dir=work), "trace")
    anchor_dir = os.path.dirname(ours_trace)
    anchor_trace = os.path.join(anchor_dir, "trace-anchor")
    wrapper = os.path.join(anchor_dir, "cdrecord-by-bus-address")
    with open(wrapper, "w") as f:
        f.write(WRAPPER)
    os.chmod(wrapper, 0o755)
    began = time.monotonic()
    with start(args.bin, work, "/usr/bin/cdrecord", ours_trace) as ours:
        ours_startup = greeted(ours, began)
        began = time.monotonic()
        with start(args.bin, work, wrapper, anchor_trace) as anchor:
            anchor_startup = greeted(anchor, began)
            print("start-up until the first greeting: ours %.2f s, bus address %.2f s" % (ours_startup, anchor_startup))
            results = rounds(args, ours, ours_trace, anchor, anchor_trace)
    shutil.rmtree(anchor_dir, ignore_errors=True)
    print("the tool runs of our job, in order:")
    for line in results[0][0][3]:
        print("    " + line)
    o_runs = dzbench.median([o[0] for o, _, _ in results])
    a_runs = dzbench.median([a[0] for _, a, _ in results])
    o_secs = dzbench.median([o[1] for o, _, _ in results])
    a_secs = dzbench.median([a[1] for _, a, _ in results])
    ratio = dzbench.median([q for _, _, q in results])
    dzbench.report("tool runs and tool seconds before the write, small tree, real wodim",
                   "%d runs, %.2f s" % (o_runs, o_secs), "%d runs, %.2f s (bus address)" % (a_runs, a_secs),
                   ratio, "< 0.5")


if __name__ == "__main__":
    main()
