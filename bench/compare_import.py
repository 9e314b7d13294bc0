#!/usr/bin/env python3
"""增加 of a spreadsheet against the bare sqlcipher shell's `.import` of the same CSV,
in one run, with the resident memory our import takes.

Ours (bench_import, one process per figure, so that memory an earlier import gave
back to the allocator hides no growth): a CSV and an xlsx of N records, written by
导出 CSV… and 导出 Excel…, imported into an empty master and into a master of N
other records, through importFile(), through the import job as the window starts it,
and through the window itself from the click on 增加 to the result box.

The bare shell: one sqlcipher process that keys a copy of the same master (same
table, same indexes), reads the same CSV with `.mode csv` and `.import` into a
temporary table (with the shell's temp store in memory, as ours), and appends it to
GPS, timed as a whole process, start and key derivation included (see the open
line). Two forms:
  plain   every row appended: no duplicate check, nothing the export guarded taken
          back, no column names checked (the header row is skipped by position);
  dedup   only the file's first copies that the master does not hold, in file
          order, as ours stores them: `INSERT … SELECT … WHERE NOT EXISTS` through
          the master's duplicate index, or the EXCEPT form, whichever is faster.
The shell reads no xlsx: our xlsx import is set against the shell's import of the
CSV of the same records."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

from compare import COLS, FIELDS, KEY, SETTINGS, SHELL, TIME, cipher_prelude, lit, shell

LOAD_COLS = [f"c{k}" for k in range(1, 17)]
# The duplicate index's expression, as the catalogue creates it.
REST_LENGTH = "length(" + "||".join(FIELDS[2:]) + ")"
MODES = (("sheet_import", "importFile"), ("sheet_import_job", "import job"),
         ("sheet_grid_import", "window: click to box"))
LIMIT_MIB = 64


def load_script(csv):
    """The CSV into a temporary table of 16 text columns, its header row first."""
    return (f"CREATE TEMP TABLE load({','.join(c + ' TEXT' for c in LOAD_COLS)});\n"
            f".mode csv\n.import {csv} load\n")


def plain_sql():
    return (f"BEGIN IMMEDIATE; INSERT INTO main.GPS({COLS}) SELECT {','.join(LOAD_COLS)} FROM load "
            "WHERE rowid > 1 ORDER BY rowid; COMMIT; SELECT changes();")


def not_exists_sql():
    same = " AND ".join(f"g.{f} = s.{c}" for f, c in zip(FIELDS, LOAD_COLS))
    rest = "length(" + "||".join(f"s.{c}" for c in LOAD_COLS[2:]) + ")"
    grest = "length(" + "||".join(f"g.{f}" for f in FIELDS[2:]) + ")"
    return (f"BEGIN IMMEDIATE; INSERT INTO main.GPS({COLS}) SELECT {','.join('s.' + c for c in LOAD_COLS)} "
            f"FROM load s WHERE s.rowid > 1 "
            f"AND s.rowid IN (SELECT min(rowid) FROM load WHERE rowid > 1 GROUP BY {','.join(LOAD_COLS)}) "
            f"AND NOT EXISTS (SELECT 1 FROM main.GPS g WHERE {grest} = {rest} AND {same}) "
            f"ORDER BY s.rowid; COMMIT; SELECT changes();")


def except_sql():
    cols = ",".join(LOAD_COLS)
    return (f"BEGIN IMMEDIATE; INSERT INTO main.GPS({COLS}) SELECT {cols} FROM load s "
            f"WHERE s.rowid IN (SELECT min(rowid) FROM load WHERE rowid > 1 GROUP BY {cols}) "
            f"AND ({cols}) IN (SELECT {cols} FROM load WHERE rowid > 1 EXCEPT SELECT {COLS} FROM main.GPS) "
            f"ORDER BY s.rowid; COMMIT; SELECT changes();")


class Bare:
    def __init__(self, work):
        self.work = work

    def run(self, master, csv, sql):
        """One shell process on a fresh copy of `master`: wall time in ms, rows
        stored, and its peak resident size in MiB (GNU time) when measurable."""
        db = os.path.join(self.work, "bare-sheet-import.dat")
        shutil.copyfile(master, db)
        script = cipher_prelude() + SETTINGS + "SELECT count(*) FROM sqlite_master;\n" + load_script(csv) + sql + "\n"
        cmd = [SHELL, db]
        if os.path.exists(TIME):
            cmd = [TIME, "-f", "maxrss %M"] + cmd
        t = time.perf_counter()
        p = subprocess.run(cmd, input=script, capture_output=True, text=True)
        ms = (time.perf_counter() - t) * 1000.0
        os.remove(db)
        errors = [l for l in p.stderr.splitlines() if not l.startswith("maxrss ")]
        if p.returncode != 0 or any("Error" in l for l in errors):
            sys.exit(f"sqlcipher failed on {csv}:\n{p.stderr[:3000]}")
        rss = [l for l in p.stderr.splitlines() if l.startswith("maxrss ")]
        peak = int(rss[-1].split()[1]) / 1024.0 if rss else None
        stored = int(p.stdout.split()[-1])
        return ms, stored, peak

    def open_only(self, master):
        """A shell process that keys the master and reads its schema: the part of
        the bare figures that is not the import."""
        script = cipher_prelude() + SETTINGS + "SELECT count(*) FROM sqlite_master;\n"
        t = time.perf_counter()
        shell(master, script)
        return (time.perf_counter() - t) * 1000.0


def ours(build, fixtures, size, mode, kind, into):
    """One bench_import process for one figure: its entry (time in ms, counters)."""
    exe = os.path.join(build, "bench", "bench_import")
    name = f"{mode}/{kind}/{size}/into/{into}"
    p = subprocess.run([exe, f"--fixtures={fixtures}", f"--sizes={size}", "--shapes=1m-pairs",
                        "--benchmark_format=json", f"--benchmark_filter=^{name}(/|$)"],
                       capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit(f"bench_import failed:\n{p.stderr[-3000:]}")
    entries = [b for b in json.loads(p.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    if len(entries) != 1:
        sys.exit(f"bench_import ran {len(entries)} benchmarks for {name}")
    b = entries[0]
    if b.get("error_occurred"):
        sys.exit(f"{name}: {b.get('error_message')}")
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}
    b["ms"] = b["real_time"] * scale[b["time_unit"]]
    return b


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def fmt(ms):
    return f"{ms:,.0f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build-bench")
    ap.add_argument("--fixtures", default=os.environ.get("GPS_BENCH_FIXTURES", "/tmp/gps-bench"))
    ap.add_argument("--sizes", default="1000000")
    ap.add_argument("--repeats", type=int, default=1)
    ap.add_argument("--kinds", default="csv,xlsx")
    ap.add_argument("--into", default="empty,full", help="empty, full or both: the masters")
    ap.add_argument("--modes", default=",".join(m for m, _ in MODES))
    args = ap.parse_args()
    os.makedirs(args.fixtures, exist_ok=True)
    work = os.path.join(args.fixtures, "work")
    os.makedirs(work, exist_ok=True)
    tool = os.path.join(args.build, "bench", "gps_bench_fixtures")
    sizes = [int(s) for s in args.sizes.split(",")]
    listing = subprocess.run([tool, f"--fixtures={args.fixtures}", "--shapes=1m-pairs", "--sheets"] +
                             [str(s) for s in sizes], capture_output=True, text=True, check=True).stdout
    files = {int(f[0]): f[2:] for f in map(str.split, listing.splitlines())}
    kinds = [k for k in args.kinds.split(",") if k]
    intos = [i for i in args.into.split(",") if i]
    modes = [m for m in MODES if m[0] in args.modes.split(",")]
    bare = Bare(work)
    print(f"ms, median of {args.repeats} (one process each); resident MiB: growth over idle at the peak; "
          f"1-minute load {load()} at the start", flush=True)
    for size in sizes:
        empty, full, csv, xlsx = files[size]
        print(f"\n== a sheet of {size:,} records (1m-pairs) ==", flush=True)
        opened = statistics.median(bare.open_only(full) for _ in range(3))
        print(f"bare: a shell process that only keys the master takes {opened:.0f} ms (in every bare figure)")
        print(f"{'work':46} {'ours ms':>9} {'dedup ms':>9} {'ratio':>6} {'plain ms':>9} {'ratio':>6} "
              f"{'taken':>9} {'growth MiB':>10} {'idle':>6}  load", flush=True)
        for into in intos:
            master = empty if into == "empty" else full
            into_size = 0 if into == "empty" else size
            # The bare forms once per master: the CSV serves the xlsx rows too.
            plain, dedup, stored, peaks = [], {}, {}, {}
            for _ in range(args.repeats):
                ms, n, peak = bare.run(master, csv, plain_sql())
                plain.append(ms)
                stored["plain"], peaks["plain"] = n, peak
                for form, sql in (("NOT EXISTS", not_exists_sql()), ("EXCEPT", except_sql())):
                    ms, n, peak = bare.run(master, csv, sql)
                    dedup.setdefault(form, []).append(ms)
                    stored[form], peaks[form] = n, peak
            form = min(dedup, key=lambda f: statistics.median(dedup[f]))
            bare_dedup = statistics.median(dedup[form])
            bare_plain = statistics.median(plain)
            for kind in kinds:
                for mode, title in modes:
                    runs = [ours(args.build, args.fixtures, size, mode, kind, into_size) for _ in range(args.repeats)]
                    o = statistics.median(r["ms"] for r in runs)
                    growth = max(r["rss_growth_MiB"] for r in runs)
                    idle = statistics.median(r["rss_idle_MiB"] for r in runs)
                    taken = int(runs[0]["taken"])
                    flag = "" if growth <= LIMIT_MIB else f"  OVER {LIMIT_MIB} MiB"
                    label = f"{kind} into {'empty' if into_size == 0 else f'{into_size:,}'}, {title}"
                    print(f"{label:46} {fmt(o):>9} {fmt(bare_dedup):>9} {o / bare_dedup:6.2f} "
                          f"{fmt(bare_plain):>9} {o / bare_plain:6.2f} {taken:>9,} {growth:10.1f} {idle:6.0f}  "
                          f"{load()}{flag}", flush=True)
            print(f"  bare into {'empty' if into_size == 0 else f'{into_size:,}'}: dedup by {form} "
                  f"({', '.join(f'{f} {fmt(statistics.median(t))}' for f, t in dedup.items())}), "
                  f"stored {stored[form]:,} (plain {stored['plain']:,}); shell's peak resident MiB: "
                  + ", ".join(f"{f} {p:.0f}" for f, p in peaks.items() if p is not None), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
