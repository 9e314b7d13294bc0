#!/usr/bin/env python3
"""Runs the bare sqlcipher shell and our code on the same catalogue files in one run
and prints each pair with the ratio ours / bare.

Timing of the shell: `.timer on` inside one sqlcipher process; each timed line holds
the statement K times so the shell's millisecond timer resolves sub-millisecond work.
Both sides use the same cipher settings, page cache and temp store; key derivation is
timed only in the open pair, on both sides. Each bare query runs on copies of the
master carrying the index that suits it best (see Bare.variants).

Every work is measured at every size and shape of catalogue (--shapes): how the
records fall into brand-and-model pairs decides the cost of our Chinese-order
displays. The bare shell orders by code point through its index; it gives other
rows than ours where the orders differ, so what is checked before timing is that
it counts the same rows (the displays' counts, the find's, the total).

The window's own figures (bench_grid: 查询 to the painted grid, 确认修改 to the box
and the repainted grid, 查找 to the find's painted grid, the resident size during
导出 CSV…) are shown beside the bare shell doing the same screen as a whole process:
start, key, read, print; 增加 from the click to the result box beside the shell's
import of the same files."""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

FIELDS = ("设备品牌,设备型号,设备类型,设备方案,屏幕尺寸,分辨率,系统内存,内置容量,内置卡名1,"
          "内置卡名2,外置卡名1,外置卡名2,系统版本,GPS端口,GPS端口速率,外置卡类型").split(",")
COLS = ",".join(FIELDS)
KEY = os.environ.get("GPSDATA_PASSWORD", "DumoKer")
SHELL = "/usr/bin/sqlcipher"
TIME = "/usr/bin/time"  # GNU time, for the bare export's resident size
TIMER = re.compile(r"^Run Time: real ([0-9.]+)")
SHAPES = "one-pair,6000-pairs,1m-pairs,10000-brands"
# The one work of the many-brands catalogue: its brand list (and the start-up that reads it).
BRANDS_ONLY = "10000-brands"

def lit(text):
    return "'" + text.replace("'", "''") + "'"


def cipher_prelude(key=KEY):
    # The only place the shell scripts get the key; the shell has no binding for it.
    return (f"PRAGMA key={lit(key)};\nPRAGMA cipher_page_size=4096;\nPRAGMA kdf_iter=64000;\n"
            "PRAGMA cipher_default_page_size=4096;\nPRAGMA cipher_default_kdf_iter=64000;\n")


# Same page cache and temp store as our connections use.
SETTINGS = "PRAGMA cache_size=-32768;\nPRAGMA temp_store=MEMORY;\n"


def synced_ms(path):
    """The time to sync a file just written to disk, in ms: our exports sync theirs
    before the box says they are done."""
    t = time.perf_counter()
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
    return (time.perf_counter() - t) * 1000.0


def shell(db, script, check=True):
    p = subprocess.run([SHELL, db], input=script, capture_output=True, text=True)
    if check and (p.returncode != 0 or "Error" in p.stderr):
        sys.exit(f"sqlcipher failed on {db}:\n{p.stderr}\n--- script head ---\n{script[:2000]}")
    return p.stdout


def timed_lines(db, setup, lines, per_line):
    """Runs setup untimed, then each line once with the timer; returns ms per statement
    group (line time / per_line) for every line."""
    script = (cipher_prelude() + SETTINGS + "SELECT count(*) FROM sqlite_master;\n" + setup +
              ".output /dev/null\n.timer on\n" + "\n".join(lines) + "\n")
    out = shell(db, script)
    times = [float(m.group(1)) * 1000.0 for m in map(TIMER.match, out.splitlines()) if m]
    if len(times) != len(lines):
        sys.exit(f"expected {len(lines)} timer lines from {db}, got {len(times)}:\n{out[:2000]}")
    return [t / per_line for t in times]


def repeated(db, statement, k, repeats, setup=""):
    """`statement` K times per line, one warm-up line, then `repeats` timed lines. K
    grows from 1 until a line takes about 100 ms, far above the shell timer's
    millisecond resolution; `k` is where a quick statement's growth starts, once one
    run has shown it quick (a statement of a full scan at 1M records would take
    minutes a line at a fixed start)."""
    first = timed_lines(db, setup, [statement] * 2, 1)[1]
    k = 1 if first >= 50 else max(1, min(k, int(100 / max(first, 0.001))))
    while True:
        times = timed_lines(db, setup, [" ".join([statement] * k)] * 2, k)
        if times[1] * k >= 50 or k >= 20000:
            break
        k = min(20000, max(k * 2, int(k * 100 / max(times[1] * k, 1.0))))
    line = " ".join([statement] * k)
    return timed_lines(db, setup, [line] * (repeats + 1), k)[1:]


def where_equal(rec, alias=""):
    return " AND ".join(f"{alias}{f}={lit(v)}" for f, v in zip(FIELDS, rec))


class Bare:
    def __init__(self, workdir, fixtures, repeats, import_repeats):
        self.work = workdir
        self.fx = fixtures
        self.repeats = repeats
        self.import_repeats = import_repeats

    def variant(self, master, name, sql):
        """A cached copy of the master with another index set, made by the shell."""
        path = master.replace(".dat", f".bare-{name}.dat")
        if not os.path.exists(path):
            tmp = path + ".part"
            shutil.copyfile(master, tmp)
            shell(tmp, cipher_prelude() + SETTINGS + sql)
            os.replace(tmp, path)
        return path

    def variants(self, master):
        # The bare engine gets the plain table: no kept total, and each index set
        # on its own so every query can be given its best one.
        plain = "DROP TABLE IF EXISTS gps_total;\n"
        return {
            "brand/model index": self.variant(
                master, "idx2", plain + "DROP INDEX GPS_重复检查;\n"),
            "no index": self.variant(
                master, "noindex", plain + "DROP INDEX GPS_重复检查;\nDROP INDEX GPS_品牌型号;\n"),
            "16-column index": self.variant(
                master, "idx16", plain + "DROP INDEX GPS_重复检查;\nDROP INDEX GPS_品牌型号;\n"
                f"CREATE INDEX GPS_all16 ON GPS({COLS});\n"),
            "brand/model + 16-column index": self.variant(
                master, "both", plain + f"DROP INDEX GPS_重复检查;\nCREATE INDEX GPS_all16 ON GPS({COLS});\n"),
        }

    def open(self, master):
        out = []
        for _ in range(self.repeats):
            script = (".timer on\n" + cipher_prelude().replace("\n", " ") +
                      " SELECT count(*) FROM sqlite_master;\n")
            text = shell(master, script)
            out.append(sum(float(m.group(1)) * 1000 for m in map(TIMER.match, text.splitlines()) if m))
        return out

    def startup(self, master, skip, count):
        """Open and key check, brand list and count, as a window's start-up reads them."""
        out = []
        for _ in range(self.repeats):
            script = (".timer on\n" + cipher_prelude().replace("\n", " ") + " " + SETTINGS.replace("\n", " ") +
                      " SELECT count(*) FROM sqlite_master;\n.output /dev/null\n" + skip + "\n" + count + "\n")
            text = shell(master, script)
            out.append(sum(float(m.group(1)) * 1000 for m in map(TIMER.match, text.splitlines()) if m))
        return out

    def cold_count(self, master, count):
        """The count as the first statement after opening: no page in the cache, as
        after another program's write the engine drops its cache."""
        out = []
        for _ in range(self.repeats):
            script = (cipher_prelude() + SETTINGS + "SELECT count(*) FROM sqlite_master;\n"
                      ".output /dev/null\n.timer on\n" + count + "\n")
            text = shell(master, script)
            out.append(sum(float(m.group(1)) * 1000 for m in map(TIMER.match, text.splitlines()) if m))
        return out

    def after_write(self, src, write):
        """The display again after a write: `write` (an UPDATE or DELETE) then the count
        and the first page, K times a line as repeated() does, on a copy of `src` made
        for each try, so the cached variants are never written."""
        db = os.path.join(self.work, "bare-after-write.dat")
        page = " SELECT * FROM GPS ORDER BY 设备品牌,设备型号,编号 LIMIT 40;"
        statement = f"{write} SELECT count(*) FROM GPS;{page}"
        k = 20
        while True:
            shutil.copyfile(src, db)
            times = timed_lines(db, "", [" ".join([statement] * k)] * 2, k)
            if times[1] * k >= 50 or k >= 2000:
                break
            k = min(2000, max(k * 2, int(k * 100 / max(times[1] * k, 1.0))))
        shutil.copyfile(src, db)
        out = timed_lines(db, "", [" ".join([statement] * k)] * (self.repeats + 1), k)[1:]
        os.remove(db)
        return out

    def whole_process(self, src, body, copy=False):
        """Wall time of one sqlcipher process that keys the file, runs `body` and prints
        its rows to us: what a user of the bare shell waits for that screen. With
        `copy` on a copy of `src`, for bodies that write."""
        db = src
        if copy:
            db = os.path.join(self.work, "bare-whole.dat")
            shutil.copyfile(src, db)
        script = cipher_prelude() + SETTINGS + body + "\n"
        out = []
        for _ in range(self.repeats):
            t = time.perf_counter()
            shell(db, script)
            out.append((time.perf_counter() - t) * 1000.0)
        if copy:
            os.remove(db)
        return out

    def export_peak(self, src):
        """The bare export's highest resident size in MiB, as GNU time reports it for
        the shell: a process started from this one by posix_spawn would count this
        Python's resident pages as its own."""
        if not os.path.exists(TIME):
            return None
        out = os.path.join(self.work, "bare-export-rss.csv")
        script = (cipher_prelude() + SETTINGS + f".mode csv\n.headers on\n.output {out}\n"
                  f"SELECT {COLS} FROM GPS ORDER BY 设备品牌,设备型号,编号;\n")
        p = subprocess.run([TIME, "-f", "maxrss %M", SHELL, src], input=script, capture_output=True, text=True)
        rss = [l for l in p.stderr.splitlines() if l.startswith("maxrss ")]
        if p.returncode != 0 or not rss or "Error" in p.stderr:
            sys.exit(f"sqlcipher failed on {src}:\n{p.stderr}")
        os.remove(out)
        return int(rss[-1].split()[1]) / 1024.0

    def best(self, results):
        """The variant with the lowest median, and its times."""
        name = min(results, key=lambda n: statistics.median(results[n]))
        return name, results[name]

    def query(self, dbs, statement, k):
        return self.best({n: repeated(p, statement, k, self.repeats) for n, p in dbs.items()})

    def submission(self, dbs, records):
        results = {}
        k = 10
        for name, src in dbs.items():
            db = os.path.join(self.work, "bare-submission.dat")
            shutil.copyfile(src, db)
            lines = []
            recs = iter(records)
            for _ in range(self.repeats + 1):
                parts = []
                for _ in range(k):
                    r = next(recs)
                    parts.append("BEGIN IMMEDIATE; SELECT 1 FROM GPS WHERE " + where_equal(r) +
                                 " LIMIT 1; INSERT INTO GPS(" + COLS + ") VALUES(" +
                                 ",".join(lit(v) for v in r) + "); COMMIT; SELECT count(*) FROM GPS;")
                lines.append(" ".join(parts))
            results[name] = timed_lines(db, "", lines, k)[1:]
            os.remove(db)
        return self.best(results)

    def export_csv(self, dbs, size):
        """`.mode csv` with the header line into a file, every column in display order,
        as the 全部 display's 导出 CSV… writes it; the shell's own buffered writes, timed
        inside one process, and then the file synced to disk, as ours syncs its file
        before the box says it is done."""
        out = os.path.join(self.work, "bare-export.csv")
        select = f"SELECT {COLS} FROM GPS ORDER BY 设备品牌,设备型号,编号;"
        results = {}
        for name in ("brand/model index", "no index"):
            times = []
            for _ in range(self.import_repeats):
                script = (cipher_prelude() + SETTINGS + "SELECT count(*) FROM sqlite_master;\n"
                          f".mode csv\n.headers on\n.output {out}\n.timer on\n{select}\n")
                text = shell(dbs[name], script)
                times.append(synced_ms(out) + sum(float(m.group(1)) * 1000
                                                  for m in map(TIMER.match, text.splitlines()) if m))
                with open(out, "rb") as f:
                    lines = sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))
                if lines < size + 1:
                    sys.exit(f"the bare export wrote {lines} lines for {size} records")
            results[name] = times
        os.remove(out)
        return self.best(results)

    def import_(self, dbs, collected):
        # The EXCEPT form of the merge: the fastest correct bare form measured.
        sql = (f"ATTACH {lit(collected)} AS src KEY {lit(KEY)}; BEGIN IMMEDIATE; "
               f"INSERT INTO main.GPS({COLS}) SELECT {COLS} FROM src.GPS s "
               f"WHERE s.rowid IN (SELECT min(rowid) FROM src.GPS GROUP BY {COLS}) "
               f"AND ({COLS}) IN (SELECT {COLS} FROM src.GPS EXCEPT SELECT {COLS} FROM main.GPS) "
               f"ORDER BY s.rowid; COMMIT; SELECT changes();")
        results = {}
        for name, src in dbs.items():
            if name in ("16-column index", "brand/model + 16-column index"):
                continue  # only slow the EXCEPT form down (more index to fill)
            times = []
            for _ in range(self.import_repeats):
                db = os.path.join(self.work, "bare-import.dat")
                shutil.copyfile(src, db)
                times += timed_lines(db, "", [sql], 1)
                os.remove(db)
            results[name] = times
        return self.best(results)


def benchmark_iterations(command, program):
    """Runs a Google Benchmark program with --benchmark_format=json and returns its
    iterations as (name before the first '/', real time in ms, the whole entry);
    stops the run on any failure."""
    p = subprocess.run(command, capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit(f"{program} failed:\n{p.stderr}")
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}
    out = []
    for b in json.loads(p.stdout)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        if b.get("error_occurred"):
            sys.exit(f"{b['name']}: {b.get('error_message')}")
        out.append((b["name"].split("/")[0], b["real_time"] * scale[b["time_unit"]], b))
    return out


def ours(build, fixtures_dir, size, shape, repeats, import_repeats, min_time, only):
    """Our times per work key, and each work's Google Benchmark entries (counters)."""
    exe = os.path.join(build, "bench", "bench_database")
    common = [exe, f"--fixtures={fixtures_dir}", f"--sizes={size}", f"--shapes={shape}",
              "--benchmark_format=json", "--benchmark_report_aggregates_only=false"]
    runs, entries = {}, {}

    def collect(args):
        for name, ms, b in benchmark_iterations(common + args, "bench_database"):
            runs.setdefault(name, []).append(ms)
            entries.setdefault(name, []).append(b)

    names = ("open|startup|count_after_write|brands|models|brand_query|brand_display|brand_model_query|brand_model_display|"
             "all_display|all_display_cold|last_page|after_update|after_delete|contains_hit|contains_miss|count|"
             "submission|find|chart|chart_brand|chart_found")
    slow = ("import", "import_job", "export_csv", "export_xlsx")
    if shape == BRANDS_ONLY:
        names = "startup|brands"
        slow = ()
    if only:
        names = "|".join(n for n in only if n in names.split("|"))
    if names:
        collect([f"--benchmark_filter=^({names})/{size}/{shape}$",
                 f"--benchmark_repetitions={repeats}", f"--benchmark_min_time={min_time}"])
    for key in slow:
        if not only or key in only:
            collect([f"--benchmark_filter=^{key}/{size}/{shape}/", f"--benchmark_repetitions={import_repeats}"])
    return runs, entries


def window(build, fixtures_dir, size, shape, repeats, import_repeats, only):
    """bench_grid's 查询 to the painted grid, 确认修改 to the box and the grid
    repainted, 查找 to the find's grid painted, the window's resident size during
    导出 CSV…, and 增加 from the click to the result box (import_repeats times, each
    on a fresh copy of the master)"""
    keys = [k for k in ("grid_first_screen", "grid_modify", "grid_find", "export_csv_memory", "grid_import")
            if not only or k in only or (k == "export_csv_memory" and "export_memory" in only)]
    if shape == BRANDS_ONLY or not keys:
        return {}, {}
    exe = os.path.join(build, "bench", "bench_grid")
    runs, entries = {}, {}
    groups = [([k for k in keys if k != "grid_import"], repeats), ([k for k in keys if k == "grid_import"],
                                                                   import_repeats)]
    for group, times in groups:
        if not group:
            continue
        for name, ms, b in benchmark_iterations(
                [exe, f"--fixtures={fixtures_dir}", f"--sizes={size}", f"--shapes={shape}",
                 "--benchmark_format=json", "--benchmark_report_aggregates_only=false",
                 f"--benchmark_filter=^({'|'.join(group)})/{size}/{shape}(/|$)",
                 f"--benchmark_repetitions={times}"], "bench_grid"):
            runs.setdefault(name, []).append(ms)
            entries.setdefault(name, []).append(b)
    return runs, entries


def fmt(ms):
    if ms >= 100:
        return f"{ms:.0f}"
    if ms >= 1:
        return f"{ms:.2f}"
    return f"{ms:.4f}"


def check_counts(db, size, shape, brand, model, found, entries):
    """Stops the run when the bare statements do not count the rows ours shows: the
    filtered displays' counts (bench_database's rows counters), the find's and the
    total. The pages differ in order where code-point order is not ours."""
    want = {}
    for key, where in (("brand_query", f"WHERE 设备品牌={lit(brand)}"),
                       ("brand_model_query", f"WHERE 设备品牌={lit(brand)} AND 设备型号={lit(model)}"),
                       ("find", f"WHERE {found}"), ("all_display", "")):
        if key in entries:
            want[key] = (f"SELECT count(*) FROM GPS {where};", int(entries[key][0]["rows"]))
    if not want:
        return
    out = shell(db, cipher_prelude() + SETTINGS + "\n".join(q for q, _ in want.values()) + "\n")
    got = [int(x) for x in out.split()[-len(want):]]
    for (key, (_, ours_rows)), bare_rows in zip(want.items(), got):
        if ours_rows != bare_rows:
            sys.exit(f"{size} {shape}: the bare {key} counts {bare_rows} rows, ours {ours_rows}")
    if "all_display" in want and want["all_display"][1] != size:
        sys.exit(f"{size} {shape}: 全部 shows {want['all_display'][1]} of {size} records")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build-bench")
    ap.add_argument("--fixtures", default=os.environ.get("GPS_BENCH_FIXTURES",
                                                         os.path.expanduser("~/.cache/gps-bench")))
    ap.add_argument("--sizes", default="10000,100000,1000000")
    ap.add_argument("--shapes", default=SHAPES, help=f"comma-separated, of {SHAPES}")
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--import-repeats", type=int, default=3)
    ap.add_argument("--min-time", default="0.2")
    ap.add_argument("--only", default="", help="comma-separated pair keys, e.g. import,count,grid_modify")
    args = ap.parse_args()
    os.makedirs(args.fixtures, exist_ok=True)
    work = os.path.join(args.fixtures, "work")
    os.makedirs(work, exist_ok=True)
    sizes = [int(s) for s in args.sizes.split(",")]
    shapes = [s for s in args.shapes.split(",") if s]
    unknown = [s for s in shapes if s not in SHAPES.split(",")]
    if unknown:
        sys.exit(f"unknown shapes {unknown}; known: {SHAPES}")

    tool = os.path.join(args.build, "bench", "gps_bench_fixtures")
    listing = subprocess.run([tool, f"--fixtures={args.fixtures}", f"--shapes={','.join(shapes)}"] +
                             [str(s) for s in sizes], capture_output=True, text=True, check=True).stdout
    files = {(int(f[0]), f[1]): (f[2], f[3]) for f in map(str.split, listing.splitlines())}

    bare = Bare(work, args.fixtures, args.repeats, args.import_repeats)
    print(f"times in ms per operation; median of repeats [min-max]; "
          f"{args.repeats} repeats ({args.import_repeats} for import and export)")
    only = [k for k in args.only.split(",") if k]
    for size in sizes:
        for shape in shapes:
            run_shape(args, bare, tool, size, shape, files[(size, shape)], only)
    return 0


def run_shape(args, bare, tool, size, shape, files, only):
    master, collected = files
    recs = subprocess.run([tool, f"--fixtures={args.fixtures}", f"--shapes={shape}", f"--records={size}"],
                          capture_output=True, text=True, check=True).stdout.splitlines()
    rows = {}
    for l in recs:
        kind, *fields = l.split("\t")
        rows.setdefault(kind, []).append(fields)
    brand, model = rows["filter"][0]
    hit = rows["hit"][0]
    misses = rows["miss"]
    dbs = bare.variants(master)
    with_bm = {"brand/model index": dbs["brand/model index"]}
    # Without any index a duplicate test scans the table: never the best, skipped.
    indexed = {n: dbs[n] for n in ("brand/model index", "16-column index", "brand/model + 16-column index")}
    one_brand = f"SELECT * FROM GPS WHERE 设备品牌={lit(brand)} ORDER BY 设备品牌,设备型号,编号;"
    brand_model = (f"SELECT * FROM GPS WHERE 设备品牌={lit(brand)} AND 设备型号={lit(model)} "
                   f"ORDER BY 设备品牌,设备型号,编号;")
    count = "SELECT count(*) FROM GPS;"
    first_page = " SELECT * FROM GPS ORDER BY 设备品牌,设备型号,编号 LIMIT 40;"
    # A find as ours runs it: part of the filter brand's model, in lower case.
    text = model[:3].lower()
    found = f"(instr(lower(设备品牌),{lit(text)})>0 OR instr(lower(设备型号),{lit(text)})>0)"
    found_page = f"SELECT * FROM GPS WHERE {found} ORDER BY 设备品牌,设备型号,编号 LIMIT 40;"
    skip = ("WITH RECURSIVE b(x) AS (SELECT (SELECT min(设备品牌) FROM GPS) UNION ALL "
            "SELECT (SELECT min(设备品牌) FROM GPS WHERE 设备品牌 > b.x) FROM b "
            "WHERE b.x IS NOT NULL) SELECT x FROM b WHERE x IS NOT NULL;")
    # 修改 of the first row's 系统内存 back and forth, and 删除 of the first row, each
    # found by the index as the bare shell has no grid to take it from.
    first_id = "(SELECT 编号 FROM GPS ORDER BY 设备品牌,设备型号,编号 LIMIT 1)"
    update = (f"UPDATE GPS SET 系统内存=CASE 系统内存 WHEN '64M' THEN '128M' ELSE '64M' END "
              f"WHERE 编号={first_id};")
    delete = f"DELETE FROM GPS WHERE 编号={first_id};"
    pairs = [
        ("open + key check", "open", lambda: ("brand/model index", bare.open(master))),
        ("start-up: open + brand list + count", "startup",
         lambda: ("brand/model index", bare.startup(with_bm["brand/model index"], skip, count))),
        ("brand list (skip-scan)", "brands", lambda: bare.query(with_bm, skip, 50)),
        ("models of a brand (DISTINCT)", "models", lambda: bare.query(
            with_bm, f"SELECT DISTINCT 设备型号 FROM GPS WHERE 设备品牌={lit(brand)} ORDER BY 设备型号;",
            200)),
        ("models of a brand (skip-scan)", "models", lambda: bare.query(
            with_bm, "WITH RECURSIVE m(x) AS (SELECT (SELECT min(设备型号) FROM GPS WHERE "
            f"设备品牌={lit(brand)}) UNION ALL SELECT (SELECT min(设备型号) FROM GPS WHERE "
            f"设备品牌={lit(brand)} AND 设备型号 > m.x) FROM m WHERE m.x IS NOT NULL) "
            "SELECT x FROM m WHERE x IS NOT NULL;", 200)),
        ("one brand: count+first page / all rows", "brand_query",
         lambda: bare.query(with_bm, one_brand, 20)),
        ("one brand display (+ total)", "brand_display",
         lambda: bare.query(with_bm, one_brand + " " + count, 20)),
        ("brand+model: count+first page / all rows", "brand_model_query",
         lambda: bare.query(with_bm, brand_model, 200)),
        ("brand+model display (+ total)", "brand_model_display",
         lambda: bare.query(with_bm, brand_model + " " + count, 100)),
        ("全部 first screen (count + 40 rows)", "all_display", lambda: bare.query(
            with_bm, count + first_page, 100)),
        ("全部 first screen right after opening (cold)", "all_display_cold", lambda: (
            "brand/model index", bare.cold_count(with_bm["brand/model index"], count + first_page))),
        ("全部: jump to the end (last 40 rows)", "last_page", lambda: bare.query(
            with_bm, "SELECT * FROM GPS ORDER BY 设备品牌 DESC,设备型号 DESC,编号 DESC LIMIT 40;", 100)),
        ("全部 again after 修改 (update+count+page)", "after_update", lambda: (
            "brand/model index", bare.after_write(with_bm["brand/model index"], update))),
        ("全部 again after 删除 (delete+count+page)", "after_delete", lambda: (
            "brand/model index", bare.after_write(with_bm["brand/model index"], delete))),
        ("duplicate test, hit", "contains_hit", lambda: bare.query(
            indexed, f"SELECT 1 FROM GPS WHERE {where_equal(hit)} LIMIT 1;", 500)),
        ("duplicate test, miss", "contains_miss", lambda: bare.query(
            indexed, f"SELECT 1 FROM GPS WHERE {where_equal(misses[0])} LIMIT 1;", 500)),
        ("count of all records", "count", lambda: bare.query(with_bm, count, 100)),
        ("count after another program's write (bare: cold count)", "count_after_write",
         lambda: ("brand/model index", bare.cold_count(with_bm["brand/model index"], count))),
        ("find: count+first page+total (row test)", "find", lambda: bare.query(
            dbs, f"SELECT count(*) FROM GPS WHERE {found}; {found_page} {count}", 2)),
        ("find: count+first page+total (group test)", "find", lambda: bare.query(
            dbs, "SELECT sum(n) FROM (SELECT count(*) n FROM GPS GROUP BY 设备品牌,设备型号 "
            f"HAVING {found}); {found_page} {count}", 2)),
        ("chart: 全部 by 分辨率 (GROUP BY)", "chart", lambda: bare.query(
            dbs, "SELECT 分辨率, count(*) FROM GPS GROUP BY 分辨率;", 1)),
        ("chart: 全部 by 设备品牌 (GROUP BY)", "chart_brand", lambda: bare.query(
            dbs, "SELECT 设备品牌, count(*) FROM GPS GROUP BY 设备品牌;", 2)),
        ("chart: a find by 分辨率 (GROUP BY)", "chart_found", lambda: bare.query(
            dbs, f"SELECT 分辨率, count(*) FROM GPS WHERE {found} GROUP BY 分辨率;", 1)),
        ("submission (test+insert, commit, count)", "submission",
         lambda: bare.submission(indexed, misses[1:])),
        (f"import {max(size // 10, 1)} into {size}", "import",
         lambda: bare.import_(dbs, collected)),
        (f"import {max(size // 10, 1)} into {size}, window's thread", "import_job",
         lambda: bare.import_(dbs, collected)),
        ("导出 CSV of 全部 (export thread) vs .mode csv", "export_csv",
         lambda: bare_export()),
        ("导出 Excel of 全部 (export thread) vs .mode csv", "export_xlsx",
         lambda: bare_export()),
    ]
    exported = {}

    def bare_export():
        # One bare run serves both export rows.
        if not exported:
            exported["csv"] = bare.export_csv(dbs, size)
        return exported["csv"]

    our, entries = ours(args.build, args.fixtures, size, shape, args.repeats, args.import_repeats,
                        args.min_time, only)
    check_counts(with_bm["brand/model index"], size, shape, brand, model, found, entries)
    win, win_entries = window(args.build, args.fixtures, size, shape, args.repeats, args.import_repeats, only)
    print(f"\n== {size} records, {shape} ==")
    print(f"{'work':44} {'ours':>22} {'bare':>22}  {'ours/bare':>9}  bare index")

    def row(title, o, b, index):
        # The shell's timer counts whole milliseconds for a single statement: a bare
        # median of 0 gives no ratio.
        bare_ms = statistics.median(b)
        ratio = f"{statistics.median(o) / bare_ms:9.2f}" if bare_ms > 0 else f"{'-':>9}"
        print(f"{title:44} {fmt(statistics.median(o)):>8} [{fmt(min(o))}-{fmt(max(o))}]".ljust(67) +
              f" {fmt(bare_ms):>8} [{fmt(min(b))}-{fmt(max(b))}]".ljust(24) +
              f" {ratio}  {index}", flush=True)

    for title, key, run in pairs:
        if key not in our:
            continue
        index, b = run()
        row(title, our[key], b, index)
    if "export_csv" in our and "export_xlsx" in our:
        xlsx_vs_csv = statistics.median(our["export_xlsx"]) / statistics.median(our["export_csv"])
        print(f"{'导出 Excel / 导出 CSV, both ours':44} {xlsx_vs_csv:9.2f}", flush=True)
    if "grid_first_screen" in win:
        row("window: 查询 全部 to the grid painted", win["grid_first_screen"],
            bare.whole_process(with_bm["brand/model index"], count + first_page),
            "bare: a whole sqlcipher process")
    if "grid_modify" in win:
        row("window: 确认修改 to the box and grid painted", win["grid_modify"],
            bare.whole_process(with_bm["brand/model index"], update + " " + count + first_page, copy=True),
            "bare: a whole sqlcipher process")
    if "grid_find" in win:
        row("window: 查找 to the find's grid painted", win["grid_find"],
            bare.whole_process(dbs["brand/model index"],
                               f"SELECT count(*) FROM GPS WHERE {found}; {found_page} {count}"),
            "bare: a whole sqlcipher process")
    if "grid_import" in win:
        # The click through the file choice and the import to the result box, against
        # the bare shell's import of the same file into the same master.
        row(f"window: 增加 {max(size // 10, 1)} into {size}, click to box", win["grid_import"],
            bare.import_(dbs, collected)[1], "bare: the shell's import")
        e = win_entries["grid_import"]
        print(f"{'  PB: shown after / longest still / busy (ms)':44} "
              f"{statistics.median(x['pb_shown_ms'] for x in e):.0f} / "
              f"{statistics.median(x['still_ms'] for x in e):.0f} / "
              f"{statistics.median(x['busy_ms'] for x in e):.0f}; "
              f"window thread's processor time {statistics.median(x['window_cpu_ms'] for x in e):.0f} ms",
              flush=True)
    if "export_csv_memory" in win_entries:
        e = win_entries["export_csv_memory"]
        idle = statistics.median(x["rss_idle_MiB"] for x in e)
        peak = statistics.median(x["rss_peak_MiB"] for x in e)
        bare_peak = bare.export_peak(with_bm["brand/model index"])
        mine = f"{'window: resident MiB during 导出 CSV…':44} {peak:8.1f} (idle {idle:.1f}, +{peak - idle:.1f})".ljust(67)
        if bare_peak is None:
            print(mine + f" {'-':>8}".ljust(24) + f" {'-':>9}  bare: no {TIME} to measure the shell", flush=True)
        else:
            print(mine + f" {bare_peak:8.1f}".ljust(24) + f" {peak / bare_peak:9.2f}  bare: the shell's peak",
                  flush=True)


if __name__ == "__main__":
    sys.exit(main())
