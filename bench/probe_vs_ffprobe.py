#!/usr/bin/python3
"""Times what the converter spends learning what its inputs hold, next to ffprobe run once per
file on the same files in the same run: the host's prober (one process for all of them, asked
over a socket as the converter asks it) against an ffprobe per file asked for the same entries.
CPU is the time the children used (user + system), wall the time until the last answer.

  bench/probe_vs_ffprobe.py [--files N] [--seconds S] [--runs R] [BUILD-DIR]

BUILD-DIR (default build/release) holds Tonebrook.app/Contents/Helpers/tonebrook-probe.
"""

import argparse
import os
import re
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def probed_entries():
    """What the converter asks ffprobe for, read from its source (kProbedEntries)."""
    source = open(os.path.join(os.path.dirname(__file__), "../converter/input_facts.cc")).read()
    found = re.search(r"kProbedEntries =((?:\s*\"[^\"]*\")+);", source)
    if not found:
        sys.exit("probe_vs_ffprobe: no kProbedEntries in converter/input_facts.cc")
    return "".join(re.findall(r'"([^"]*)"', found.group(1)))


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def with_prober(prober, files):
    ours, theirs = socket.socketpair()
    # The prober serves descriptor 3, as the converter starts it.
    child = subprocess.Popen(["sh", "-c", f'exec "$0" 3<&{theirs.fileno()}', prober],
                             pass_fds=[theirs.fileno()])
    theirs.close()
    for path in files:
        descriptor = os.open(path, os.O_RDONLY)
        socket.send_fds(ours, [b"p"], [descriptor])
        os.close(descriptor)
        answer = b""
        while not answer.endswith(b"\0"):
            more = ours.recv(65536)
            if not more:
                sys.exit("probe_vs_ffprobe: the prober ended")
            answer += more
        if len(answer) < 2:
            sys.exit(f"probe_vs_ffprobe: the prober had no facts of {path}")
    ours.close()
    child.wait()


def with_ffprobe(files):
    entries = probed_entries()
    for path in files:
        subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_entries", entries,
                        "file:" + path], stdout=subprocess.DEVNULL, check=True)


def timed(work):
    cpu, start = children_cpu(), time.monotonic()
    work()
    return children_cpu() - cpu, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=16)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("build", nargs="?", default="build/release")
    options = parser.parse_args()
    prober = os.path.join(options.build, "Tonebrook.app/Contents/Helpers/tonebrook-probe")
    if not os.access(prober, os.X_OK):
        sys.exit(f"probe_vs_ffprobe: {prober} is not built")
    with tempfile.TemporaryDirectory(prefix="probe-bench-") as folder:
        files = [os.path.join(folder, f"{n:02} - Track.wav") for n in range(options.files)]
        for path in files:
            subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                            f"sine=duration={options.seconds}", "-ac", "2", "-ar", "44100",
                            "-metadata", "title=Tone", "-y", path], check=True)
        rounds = [(timed(lambda: with_prober(prober, files)), timed(lambda: with_ffprobe(files)))
                  for _ in range(options.runs)]
    print(f"{options.files} WAVs of {options.seconds:g} s, median of {options.runs} rounds "
          f"(a round: the prober, then ffprobe per file)")
    print("| | CPU | wall | CPU per file |")
    print("|---|---|---|---|")
    for name, index in (("prober (one process)", 0), ("ffprobe per file", 1)):
        cpu = statistics.median(r[index][0] for r in rounds)
        wall = statistics.median(r[index][1] for r in rounds)
        print(f"| {name} | {cpu:.3f} s | {wall:.3f} s | {cpu / options.files * 1000:.1f} ms |")
    ratio = statistics.median(r[1][0] / r[0][0] for r in rounds)
    print(f"ffprobe per file / prober, CPU: {ratio:.1f}")


if __name__ == "__main__":
    main()
