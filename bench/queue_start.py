#!/usr/bin/python3
"""Many waiting downloads in the desktop program: its start, and the queue's step that starts the next one.

  bench/queue_start.py --bench build/release/bin/brellin-queue-bench            1,000 and 10,000 queued
  bench/queue_start.py --bench build/release/bin/brellin-queue-bench --smoke    1,000 queued, once, checked

Each case fills a fresh database (HOME and the XDG folders in a temporary folder) with COUNT downloads that
wait in the queue, their URLs on a loopback listener that takes connections and never answers (so the
queue's first downloads start and wait). It then times the desktop program on Qt's offscreen platform from
before its process starts to the end of the download list's first paint with rows, and the queue's step
that ends one run and starts the next waiting download (its database write included), the mean over 500
such ends. Results go to bench/results/queue.md (and .json)."""
import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench import machine_text

HERE = Path(__file__).resolve().parent
TARGET_S = 1.0
STEPS = 500


def environment(home):
    runtime = home / "run"
    runtime.mkdir(mode=0o700, exist_ok=True)
    env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / ".local/share"),
               XDG_CONFIG_HOME=str(home / ".config"), XDG_RUNTIME_DIR=str(runtime), QT_QPA_PLATFORM="offscreen")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return env


def run(cmd, env, timeout=120):
    proc = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout)
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)}: status {proc.returncode}: {proc.stderr[-400:]}")
    return proc.stdout


def fill(bench, count, prefix, root):
    home = Path(tempfile.mkdtemp(prefix=f"home{count}-", dir=root))
    run([bench, "fill", str(count), prefix], environment(home))
    return home


def start_once(bench, template, root):
    """Seconds from before the process starts to its list's first paint, and the rows the list then holds."""
    # Each start gets a copy of the filled home: a start changes it (the first downloads leave the queue).
    home = Path(tempfile.mkdtemp(prefix="start-", dir=root))
    shutil.copytree(template, home, dirs_exist_ok=True, symlinks=True)
    env = environment(home)
    begun = time.monotonic()
    out = run([bench, "start"], env)
    words = out.split()
    if len(words) != 3 or words[0] != "painted":
        raise RuntimeError(f"unexpected output: {out!r}")
    shutil.rmtree(home, ignore_errors=True)
    return float(words[1]) - begun, int(words[2])


def next_step(bench, template, root):
    home = Path(tempfile.mkdtemp(prefix="next-", dir=root))
    shutil.copytree(template, home, dirs_exist_ok=True, symlinks=True)
    figures = {}
    for line in run([bench, "next", str(STEPS)], environment(home)).splitlines():
        name, value = line.split()
        figures[name] = float(value)
    shutil.rmtree(home, ignore_errors=True)
    return figures


def load_average():
    return os.getloadavg()[0]


def markdown(rows, machine, load):
    lines = [f"Machine: {machine}; load average at the start {load:.2f}.", "",
             "| queued downloads | start to the list's first paint, s (median) | runs, s | rows in the list "
             "at the first paint | queue load, ms | one end that starts the next, µs |",
             "|---|---|---|---|---|---|"]
    for r in rows:
        runs = ", ".join(f"{w:.3f}" for w in r["starts"])
        lines.append(f"| {r['count']:,} | {r['start']:.3f} | {runs} | {r['rows']} | {r['load_ms']:.1f} | "
                     f"{r['next_us']:.0f} |")
    lines += ["", f"Target: the start with 10,000 queued under {TARGET_S:.0f} s; the step that starts the next "
              "download takes the line's first and costs the same however many wait."]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True, help="the built brellin-queue-bench")
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--counts", default="1000,10000")
    parser.add_argument("--results", default=str(HERE / "results"))
    args = parser.parse_args()

    shm = Path("/dev/shm") if Path("/dev/shm").is_dir() else Path(tempfile.gettempdir())
    root = Path(tempfile.mkdtemp(prefix="brellin-queue-", dir=shm))
    # Takes connections (the kernel's backlog) and never answers them.
    silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    silent.bind(("127.0.0.1", 0))
    silent.listen(1024)
    prefix = f"http://127.0.0.1:{silent.getsockname()[1]}"
    load = load_average()
    rows = []
    try:
        counts = [1000] if args.smoke else [int(c) for c in args.counts.split(",") if c]
        runs = 1 if args.smoke else args.runs
        for count in counts:
            template = fill(args.bench, count, prefix, root)
            starts = [start_once(args.bench, template, root) for _ in range(runs)]
            step = next_step(args.bench, template, root)
            row = {"count": count, "start": statistics.median(s for s, _ in starts), "starts": [s for s, _ in starts],
                   "rows": min(r for _, r in starts), "load_ms": step["load"], "next_us": step["next"]}
            rows.append(row)
            print(f"{count:>6} queued: start {row['start']:.3f} s ({row['starts']}), {row['rows']} rows painted, "
                  f"load {row['load_ms']:.1f} ms, next {row['next_us']:.0f} µs, load average {load_average():.2f}",
                  flush=True)
            shutil.rmtree(template, ignore_errors=True)
    finally:
        silent.close()
        shutil.rmtree(root, ignore_errors=True)
    if args.smoke:
        ok = all(r["rows"] > 0 for r in rows)
        print(f"queue-smoke: {'passed' if ok else 'failed'}")
        return 0 if ok else 1
    out = Path(args.results)
    out.mkdir(parents=True, exist_ok=True)
    table = markdown(rows, machine_text(), load)
    (out / "queue.md").write_text(table)
    (out / "queue.json").write_text(json.dumps({"rows": rows, "load": load}, indent=1))
    print(table)
    return 0


if __name__ == "__main__":
    sys.exit(main())
