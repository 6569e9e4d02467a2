#!/usr/bin/python3
"""How soon overwritten sound is heard, against a large buffer (build/bench/rewrite_ahead_bench).

Starts a private sound server with a null sink, records its monitor with parec (1 ms
pieces, each stamped with its arrival), runs the benchmark, and finds each burst in the
recording. The time a sample was played is taken from the earliest arrivals (the
recorder is never early), so each figure is from the write call to the burst's first
sample at the sink.

    bench/rewrite_ahead.py [buffer frames=1968] [ahead ms=5] [bursts=20]
"""
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from audio_soak import RATE, Recorder  # noqa: E402


def main():
    frames = sys.argv[1] if len(sys.argv) > 1 else "1968"
    ahead = sys.argv[2] if len(sys.argv) > 2 else "5"
    bursts = sys.argv[3] if len(sys.argv) > 3 else "20"
    work = tempfile.mkdtemp(prefix="varnel-rewrite-")
    pulse_env = dict(os.environ, VARNEL_PULSE_DIR=os.path.join(work, "pulse"))
    script = os.path.join(ROOT, "tools", "private-pulseaudio.sh")
    server = subprocess.check_output([script], text=True, env=pulse_env).strip()
    env = dict(os.environ, PULSE_SERVER=server)
    recorder = Recorder(env)
    recorder.start()
    try:
        time.sleep(0.3)
        out = subprocess.run([os.path.join(ROOT, "build", "bench", "rewrite_ahead_bench"), frames, ahead, bursts],
                             env=env, capture_output=True, text=True, check=True).stdout
        time.sleep(0.2)
    finally:
        recorder.proc.terminate()
        recorder.join(2)
        subprocess.run([script, "stop"], env=pulse_env, check=False)

    x, arrivals = recorder.samples()
    ends = np.array([a[0] for a in arrivals], dtype=np.float64)
    times = np.array([a[1] for a in arrivals])
    start = np.min(times - ends / RATE)  # when sample 0 was played
    loud = (np.abs(x - 0.5) < 1e-3).astype(int)
    edges = np.diff(np.concatenate(([0], loud, [0])))
    onsets, offs = np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)
    writes = [(float(m.group(1)), float(m.group(2)))
              for m in re.finditer(r"t=([\d.]+) burst \d+ at frame \d+, ([\d.]+) ms before", out)]
    # Each write is matched with the first burst heard after it; a lost burst matches none.
    heard = start + onsets / RATE
    latencies = []
    for i, (t, _) in enumerate(writes):
        following = writes[i + 1][0] if i + 1 < len(writes) else float("inf")
        after = heard[(heard >= t) & (heard < following)]
        if len(after):
            latencies.append((after[0] - t) * 1000)
    queued = [q for _, q in writes]
    print(f"buffer {frames} frames, written {ahead} ms ahead of what is heard: "
          f"{len(onsets)} of {len(writes)} bursts heard, {int(((offs - onsets) == 480).sum())} whole")
    if latencies:
        print(f"write -> heard: median {np.median(latencies):.1f} ms, min {min(latencies):.1f} ms, "
              f"max {max(latencies):.1f} ms")
        print(f"appended instead, each would have waited behind {np.median(queued):.1f} ms of queued sound "
              f"(median) on top")
    print(out.strip().splitlines()[-1])


if __name__ == "__main__":
    main()
