#!/usr/bin/env python3
"""Audio upload pipeline: putTrack against the bare decoder.

Ours: a --mb MB MP3 or WAV file uploaded through putTrack to a server of its
own; the time runs from the putTrack line to the reply of closeSession,
which finishes the conversion. Anchor: the decoder alone (mpg123 -s or sox),
reading the same file and writing its samples to a file on the same disk.
Both must produce the same number of sample bytes. The ratio is our time
over the decoder's (1.0: the server adds nothing). Each round also shows the
decoder run between two pipes (cat | decoder | cat), the plain way to feed
and drain it through pipes, and the server's own CPU time for the track.

    bench/audio_pipeline.py --kind wav|mp3 [--mb 50] [--rounds 5] [--quick]

The fixtures are made once with sox and lame and kept in the cache.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dzbench  # noqa: E402

DECODERS = {
    "wav": ["sox", "-t", ".wav", "-", "-t", ".raw", "-r", "44100", "-b", "16", "-e", "signed-integer", "-c", "2", "-"],
    "mp3": ["mpg123", "-q", "-r", "44100", "-s", "--stereo", "-"],
}
GOALS = {"wav": "<= 1.2", "mp3": "<= 1.05"}
ANCHORS = {"wav": "sox alone, file to file", "mp3": "mpg123 -s alone"}


def make_fixture(cache, kind, mb):
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(cache, "bench-%d.%s" % (mb, kind))
    if os.path.exists(path):
        return path
    if kind == "wav":
        seconds = mb * 1024 * 1024 // 176400
        subprocess.run(["sox", "-n", "-b", "16", "-r", "44100", "-c", "2", path, "synth", str(seconds),
                        "pinknoise", "vol", "0.3"], check=True, stderr=subprocess.DEVNULL)
    else:
        # 320 kbit/s: 40000 bytes a second of audio.
        seconds = mb * 1024 * 1024 // 40000
        source = os.path.join(cache, "mp3-source.wav")
        subprocess.run(["sox", "-n", "-b", "16", "-r", "44100", "-c", "2", source, "synth", str(seconds),
                        "pinknoise", "vol", "0.3"], check=True, stderr=subprocess.DEVNULL)
        subprocess.run(["lame", "--quiet", "-b", "320", "--cbr", source, path], check=True)
        os.unlink(source)
    return path


def time_direct(kind, path, workdir):
    out = os.path.join(workdir, "direct.raw")
    start = dzbench.time.monotonic()
    with open(path, "rb") as src, open(out, "wb") as dst:
        subprocess.run(DECODERS[kind], stdin=src, stdout=dst, stderr=subprocess.DEVNULL, check=True)
    elapsed = dzbench.time.monotonic() - start
    size = os.path.getsize(out)
    os.unlink(out)
    return elapsed, size


def time_piped(kind, path, workdir):
    """The decoder fed and drained through pipes (cat | decoder | cat), as
    the server must run it: shown beside the anchor, not part of the ratio."""
    out = os.path.join(workdir, "piped.raw")
    start = dzbench.time.monotonic()
    with open(path, "rb") as src, open(out, "wb") as dst:
        feed = subprocess.Popen(["cat"], stdin=src, stdout=subprocess.PIPE)
        decoder = subprocess.Popen(DECODERS[kind], stdin=feed.stdout, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        feed.stdout.close()
        drain = subprocess.Popen(["cat"], stdin=decoder.stdout, stdout=dst)
        decoder.stdout.close()
        for p in (feed, decoder, drain):
            p.wait()
    elapsed = dzbench.time.monotonic() - start
    os.unlink(out)
    return elapsed


def time_server(instance, kind, data, run):
    name = "%s%d" % (kind, run)
    client = dzbench.Client(instance.port, name)
    cpu = instance.cpu()
    start = dzbench.time.monotonic()
    dzbench.expect(client.command("putTrack %s %d" % (kind, len(data)), data), "OK track stored")
    dzbench.expect(client.command("closeSession"), "OK ")
    elapsed = dzbench.time.monotonic() - start
    cpu = instance.cpu() - cpu
    track = os.path.join(instance.spool, "bench-" + name, "track001.wav")
    size = os.path.getsize(track) - 44
    client.close()
    instance.clear_spool()
    return elapsed, size, cpu


def main():
    args = dzbench.arguments(__doc__, choices={"kind": ["wav", "mp3"]}, mb=(50, 10))
    kind = args.kind
    cache = os.path.join(dzbench.tempfile.gettempdir(), "dz-bench-audio")
    path = make_fixture(cache, kind, args.mb)
    data = open(path, "rb").read()
    with dzbench.Instance(args.bin, args.work) as instance:
        def show(r, o, a, q):
            piped = time_piped(kind, path, instance.spool)
            print("round %d: putTrack %6.2f s  decoder alone %6.2f s  ratio %.2f  (decoder between pipes %6.2f s,"
                  " server CPU %.2f s)" % (r, o[0], a[0], q, piped, o[2]))

        def ratio(o, a):
            if o[1] != a[1]:
                raise SystemExit("%s: %d sample bytes through the server, %d directly" % (kind, o[1], a[1]))
            return o[0] / a[0]

        results = dzbench.alternate(args.rounds, lambda r: time_server(instance, kind, data, r),
                                    lambda r: time_direct(kind, path, instance.spool), ratio, show)
    dzbench.report("putTrack %s, %d MB (anchor: %s)" % (kind.upper(), args.mb, ANCHORS[kind]),
                   "%.2f s" % dzbench.median([o[0] for o, _, _ in results]),
                   "%.2f s" % dzbench.median([a[0] for _, a, _ in results]),
                   dzbench.median([q for _, _, q in results]), GOALS[kind])


if __name__ == "__main__":
    main()
