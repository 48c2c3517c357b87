#!/usr/bin/python3
"""Many small files: brellin-get -j 16 -c 1 -i LIST against aria2c -j 16 and wget -i, on loopback nginx.

  bench/small_files.py --brellin build/release/bin/brellin-get           1,000 and 10,000 files of 16 KiB,
                                                                         into tmpfs and onto disk
  bench/small_files.py --brellin build/release/bin/brellin-get --smoke   50 files, brellin-get only, checked
  bench/small_files.py --brellin ... --syscalls                         fsync/fdatasync/open calls per
                                                                         download (strace -c over 200)

The cost of a download that is over at once: a database row created and ended, a work folder, a file
synced and renamed. Results go to bench/results/small-files.md (and .json)."""
import argparse
import hashlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench import Nginx, fmt, machine_text

HERE = Path(__file__).resolve().parent
KIB = 1024
SIZE = 16 * KIB
JOBS = 16


def make_files(root, count):
    """count files of 16 KiB under root/many<count>/, each with its own bytes; their digests by name."""
    folder = root / f"many{count}"
    folder.mkdir(exist_ok=True)
    digests = {}
    for i in range(count):
        name = f"f{i:05d}.bin"
        data = hashlib.sha256(f"{count}/{i}".encode()).digest() * (SIZE // 32)
        path = folder / name
        if not path.exists():
            path.write_bytes(data)
        digests[name] = hashlib.sha256(data).hexdigest()
    return folder.name, digests


def command(tool, list_file, out_dir, brellin):
    if tool == "brellin-get":
        return [brellin, "-j", str(JOBS), "-c", "1", "-i", str(list_file), "-o", str(out_dir), "-q"]
    if tool == "aria2c":
        return ["aria2c", "-j", str(JOBS), "-x", "1", "-s", "1", "-i", str(list_file), "-d", str(out_dir),
                "--allow-overwrite=true", "--file-allocation=none", "--auto-file-renaming=false", "-q"]
    if tool == "wget":
        return ["wget", "-q", "-i", str(list_file), "-P", str(out_dir)]
    raise ValueError(tool)


def all_identical(out_dir, digests):
    for name, expected in digests.items():
        path = out_dir / name
        try:
            if hashlib.sha256(path.read_bytes()).hexdigest() != expected:
                return False
        except OSError:
            return False
    return True


def run_once(tool, urls, digests, out_root, brellin, prefix=()):
    out_dir = Path(tempfile.mkdtemp(prefix="out-", dir=out_root))
    home = Path(tempfile.mkdtemp(prefix="home-", dir=out_root))
    list_file = home / "urls.txt"
    list_file.write_text("".join(u + "\n" for u in urls))
    env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"), XDG_CONFIG_HOME=str(home / "config"))
    stats = home / "time.txt"
    cmd = list(prefix) + ["/usr/bin/time", "-f", "%e %U %S %M", "-o", str(stats)] + command(tool, list_file,
                                                                                           out_dir, brellin)
    start = time.monotonic()
    proc = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.monotonic() - start
    wall, user, system, rss = stats.read_text().split()[-4:]
    result = {"tool": tool, "files": len(urls), "wall": float(wall), "elapsed": elapsed,
              "cpu": float(user) + float(system), "rss_mb": int(rss) / 1024, "rc": proc.returncode,
              "identical": proc.returncode == 0 and all_identical(out_dir, digests),
              "error": proc.stderr.strip()[-300:] if proc.returncode else ""}
    shutil.rmtree(out_dir, ignore_errors=True)
    shutil.rmtree(home, ignore_errors=True)
    return result


def load_average():
    return os.getloadavg()[0]


def syscalls(server, folder, digests, out_root, brellin, count=200):
    """strace -c -f over one brellin-get run of count files: calls per download."""
    names = sorted(digests)[:count]
    urls = [server.url("plain", f"{folder}/{n}") for n in names]
    trace = Path(tempfile.mkdtemp(prefix="strace-", dir=out_root)) / "strace.txt"
    result = run_once("brellin-get", urls, {n: digests[n] for n in names}, out_root, brellin,
                      prefix=("strace", "-f", "-c", "-o", str(trace), "-e",
                              "trace=fsync,fdatasync,sync_file_range,openat,open,creat,rename,renameat2"))
    counts = {}
    for line in trace.read_text().splitlines():
        fields = line.split()
        if len(fields) >= 5 and re.fullmatch(r"[0-9.]+", fields[0]) and fields[-1] not in ("total",):
            calls = int(fields[3])
            counts[fields[-1]] = calls
    shutil.rmtree(trace.parent, ignore_errors=True)
    syncs = counts.get("fsync", 0) + counts.get("fdatasync", 0) + counts.get("sync_file_range", 0)
    opens = counts.get("openat", 0) + counts.get("open", 0) + counts.get("creat", 0)
    return {"downloads": count, "identical": result["identical"], "syncs": syncs, "opens": opens,
            "syncs_per_download": syncs / count, "opens_per_download": opens / count, "counts": counts}


def markdown(rows, machine, load, sync):
    lines = [f"Machine: {machine}; load average at the start {load:.2f} (2 cores, shared)", "",
             f"Files of 16 KiB from nginx on loopback, {JOBS} at once (brellin-get -j {JOBS} -c 1, "
             f"aria2c -j {JOBS}; wget -i fetches one after another). The tools run in turn, round after "
             f"round (ABAB...), so that each sees the same load; medians of the rounds, and each run's wall "
             f"and CPU (user + system) time.", "",
             "| case | tool | files | wall s (median) | files/s | ÷ aria2c | CPU s (median) | peak RSS MB | "
             "identical | load average | wall s per run | CPU s per run |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        load_range = f"{r['load'][0]:.1f}–{r['load'][1]:.1f}" if r.get("load") else ""
        walls = " ".join(f"{w:.2f}" for w in r.get("walls", []))
        cpus = " ".join(f"{c:.2f}" for c in r.get("cpus", []))
        lines.append(f"| {r['case']} | {r['tool']} | {r['files']} | {fmt(r['wall'])} | "
                     f"{fmt(r['files'] / r['wall'] if r['wall'] else None, 0)} | {fmt(r.get('ratio'))} | "
                     f"{fmt(r['cpu'])} | {fmt(r['rss_mb'], 1)} | {'yes' if r['identical'] else 'NO'} | "
                     f"{load_range} | {walls} | {cpus} |")
    scaling = {}
    for r in rows:
        if r["tool"] == "brellin-get":
            scaling.setdefault(r["place"], {})[r["files"]] = r["wall"]
    lines.append("")
    for place, walls in scaling.items():
        if 1000 in walls and 10000 in walls and walls[1000]:
            lines.append(f"brellin-get, {place}: 10,000 files took {walls[10000] / walls[1000]:.2f} × the "
                         f"time of 1,000.")
    if sync:
        lines += ["", f"strace -f -c over {sync['downloads']} downloads (disk): {sync['syncs']} "
                      f"fsync/fdatasync calls, {sync['syncs_per_download']:.2f} a download; "
                      f"{sync['opens']} opens, {sync['opens_per_download']:.1f} a download "
                      f"(files identical: {'yes' if sync['identical'] else 'NO'})."]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--brellin", required=True)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--syscalls", action="store_true", help="only the strace count")
    parser.add_argument("--runs", type=int, default=5, help="rounds, each running every tool once in turn")
    parser.add_argument("--counts", default="1000,10000")
    parser.add_argument("--places", default="tmpfs,disk")
    parser.add_argument("--tools", default="brellin-get,aria2c,wget")
    parser.add_argument("--results", default=str(HERE / "results"))
    args = parser.parse_args()
    tools = [t for t in args.tools.split(",") if t == "brellin-get" or shutil.which(t)]

    shm = Path("/dev/shm") if Path("/dev/shm").is_dir() else Path(tempfile.gettempdir())
    scratch = Path(tempfile.mkdtemp(prefix="brellin-small-", dir=shm))
    disk = Path(tempfile.mkdtemp(prefix="brellin-small-", dir="/var/tmp"))
    os.chmod(scratch, 0o755)
    root = scratch / "srv"
    root.mkdir(mode=0o755)
    server = Nginx(root, scratch, "4m")
    load = load_average()
    rows = []
    sync = None
    try:
        if args.smoke:
            folder, digests = make_files(root, 50)
            urls = [server.url("plain", f"{folder}/{n}") for n in sorted(digests)]
            result = run_once("brellin-get", urls, digests, scratch, args.brellin)
            print(f"small-files-smoke: {'passed' if result['identical'] else 'failed'} in {result['wall']:.2f}s "
                  f"{result['error'][:200]}")
            return 0 if result["identical"] else 1
        counts = [int(c) for c in args.counts.split(",") if c]
        places = {"tmpfs": scratch, "disk": disk}
        if args.syscalls or "disk" in args.places:
            folder, digests = make_files(root, max(200, min(counts)))
            sync = syscalls(server, folder, digests, disk, args.brellin)
            print(f"syscalls: {sync['syncs_per_download']:.2f} syncs and {sync['opens_per_download']:.1f} opens a "
                  f"download {sync['counts']}", flush=True)
            if args.syscalls:
                return 0
        for count in counts:
            folder, digests = make_files(root, count)
            urls = [server.url("plain", f"{folder}/{n}") for n in sorted(digests)]
            for place in [p for p in args.places.split(",") if p in places]:
                case = f"{count:,} × 16 KiB, {place}"
                by_tool = {tool: [] for tool in tools}
                loads = [load_average()]
                # Interleaved (ABAB...): every tool's runs see the same load on a shared machine.
                for _ in range(args.runs):
                    for tool in tools:
                        by_tool[tool].append(run_once(tool, urls, digests, places[place], args.brellin))
                    loads.append(load_average())
                for tool, results in by_tool.items():
                    walls = ", ".join(f"{r['wall']:.2f}" for r in results)
                    cpus = ", ".join(f"{r['cpu']:.2f}" for r in results)
                    print(f"{case:24} {tool:12} wall {walls} s; CPU {cpus} s; "
                          f"identical={all(r['identical'] for r in results)} {results[-1]['error'][:120]}",
                          flush=True)
                    rows.append({"case": case, "place": place, "tool": tool, "files": count,
                                 "wall": statistics.median(r["wall"] for r in results),
                                 "cpu": statistics.median(r["cpu"] for r in results),
                                 "rss_mb": max(r["rss_mb"] for r in results),
                                 "identical": all(r["identical"] for r in results),
                                 "walls": [r["wall"] for r in results], "cpus": [r["cpu"] for r in results],
                                 "load": [min(loads), max(loads)]})
                aria = next((r for r in rows if r["case"] == case and r["tool"] == "aria2c"), None)
                for r in rows:
                    if r["case"] == case and aria and aria["wall"]:
                        r["ratio"] = r["wall"] / aria["wall"]
    finally:
        server.stop()
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.rmtree(disk, ignore_errors=True)
    out = Path(args.results)
    out.mkdir(parents=True, exist_ok=True)
    table = markdown(rows, machine_text(), load, sync)
    (out / "small-files.md").write_text(table)
    (out / "small-files.json").write_text(json.dumps({"rows": rows, "syscalls": sync, "load": load}, indent=1))
    print(table)
    return 0


if __name__ == "__main__":
    sys.exit(main())
