#!/usr/bin/env python3
"""Runs the bare sqlcipher shell and our code on the same catalogue files in one run
and prints each pair with the ratio ours / bare.

Timing of the shell: `.timer on` inside one sqlcipher process; each timed line holds
the statement K times so the shell's millisecond timer resolves sub-millisecond work.
Both sides use the same cipher settings, page cache and temp store; key derivation is
timed only in the open pair, on both sides. Each bare query runs on copies of the
master carrying the index that suits it best (see BARE_VARIANTS)."""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys

FIELDS = ("设备品牌,设备型号,设备类型,设备方案,屏幕尺寸,分辨率,系统内存,内置容量,内置卡名1,"
          "内置卡名2,外置卡名1,外置卡名2,系统版本,GPS端口,GPS端口速率,外置卡类型").split(",")
COLS = ",".join(FIELDS)
KEY = os.environ.get("GPSDATA_PASSWORD", "DumoKer")
SHELL = "/usr/bin/sqlcipher"
TIMER = re.compile(r"^Run Time: real ([0-9.]+)")

def lit(text):
    return "'" + text.replace("'", "''") + "'"


def cipher_prelude(key=KEY):
    # The only place the shell scripts get the key; the shell has no binding for it.
    return (f"PRAGMA key={lit(key)};\nPRAGMA cipher_page_size=4096;\nPRAGMA kdf_iter=64000;\n"
            "PRAGMA cipher_default_page_size=4096;\nPRAGMA cipher_default_kdf_iter=64000;\n")


# Same page cache and temp store as our connections use.
SETTINGS = "PRAGMA cache_size=-32768;\nPRAGMA temp_store=MEMORY;\n"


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
    starts at `k` and grows until a line takes about 100 ms, far above the shell
    timer's millisecond resolution."""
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
                                 ",".join(lit(v) for v in r) + "); SELECT count(*) FROM GPS; COMMIT;")
                lines.append(" ".join(parts))
            results[name] = timed_lines(db, "", lines, k)[1:]
            os.remove(db)
        return self.best(results)

    def export_csv(self, dbs, size):
        """`.mode csv` with the header line into a file, every column in display order,
        as the 全部 display's 导出 CSV… writes it; the shell's own buffered writes, timed
        inside one process."""
        out = os.path.join(self.work, "bare-export.csv")
        select = f"SELECT {COLS} FROM GPS ORDER BY 设备品牌,设备型号,编号;"
        results = {}
        for name in ("brand/model index", "no index"):
            times = []
            for _ in range(self.import_repeats):
                script = (cipher_prelude() + SETTINGS + "SELECT count(*) FROM sqlite_master;\n"
                          f".mode csv\n.headers on\n.output {out}\n.timer on\n{select}\n")
                text = shell(dbs[name], script)
                times.append(sum(float(m.group(1)) * 1000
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


def ours(build, fixtures_dir, size, repeats, import_repeats, min_time, only):
    exe = os.path.join(build, "bench", "bench_database")
    common = [exe, f"--fixtures={fixtures_dir}", f"--sizes={size}", "--benchmark_format=json",
              "--benchmark_report_aggregates_only=false"]
    runs = {}

    def collect(args):
        for name, ms, _ in benchmark_iterations(common + args, "bench_database"):
            runs.setdefault(name, []).append(ms)

    names = ("open|startup|count_after_write|brands|models|brand_query|brand_display|brand_model_query|brand_model_display|"
             "all_display|all_display_cold|contains_hit|contains_miss|count|submission|find|chart|chart_brand|"
             "chart_found")
    slow = ("import", "import_job", "export_csv", "export_xlsx")
    if only:
        names = "|".join(n for n in only if n not in slow)
    if names:
        collect([f"--benchmark_filter=^({names})/{size}$",
                 f"--benchmark_repetitions={repeats}", f"--benchmark_min_time={min_time}"])
    if not only or "import" in only:
        collect([f"--benchmark_filter=^import/{size}", f"--benchmark_repetitions={import_repeats}"])
    if not only or "import_job" in only:
        collect([f"--benchmark_filter=^import_job/{size}", f"--benchmark_repetitions={import_repeats}"])
    for key in ("export_csv", "export_xlsx"):
        if not only or key in only:
            collect([f"--benchmark_filter=^{key}/{size}/", f"--benchmark_repetitions={import_repeats}"])
    return runs


def fmt(ms):
    if ms >= 100:
        return f"{ms:.0f}"
    if ms >= 1:
        return f"{ms:.2f}"
    return f"{ms:.4f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build-bench")
    ap.add_argument("--fixtures", default=os.environ.get("GPS_BENCH_FIXTURES",
                                                         os.path.expanduser("~/.cache/gps-bench")))
    ap.add_argument("--sizes", default="10000,100000,1000000")
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--import-repeats", type=int, default=3)
    ap.add_argument("--min-time", default="0.2")
    ap.add_argument("--only", default="", help="comma-separated pair keys, e.g. import,count")
    args = ap.parse_args()
    os.makedirs(args.fixtures, exist_ok=True)
    work = os.path.join(args.fixtures, "work")
    os.makedirs(work, exist_ok=True)
    sizes = [int(s) for s in args.sizes.split(",")]

    tool = os.path.join(args.build, "bench", "gps_bench_fixtures")
    listing = subprocess.run([tool, f"--fixtures={args.fixtures}"] + [str(s) for s in sizes],
                             capture_output=True, text=True, check=True).stdout
    files = {int(l.split()[0]): (l.split()[1], l.split()[2]) for l in listing.splitlines()}

    bare = Bare(work, args.fixtures, args.repeats, args.import_repeats)
    print(f"times in ms per operation; median of repeats [min-max]; "
          f"{args.repeats} repeats ({args.import_repeats} for import)")
    worst = {}
    for size in sizes:
        master, collected = files[size]
        recs = subprocess.run([tool, f"--fixtures={args.fixtures}", f"--records={size}"],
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
        # A find as ours runs it: part of the filter brand's model, in lower case.
        text = model[:3].lower()
        found = f"(instr(lower(设备品牌),{lit(text)})>0 OR instr(lower(设备型号),{lit(text)})>0)"
        found_page = f"SELECT * FROM GPS WHERE {found} ORDER BY 设备品牌,设备型号,编号 LIMIT 40;"
        skip = ("WITH RECURSIVE b(x) AS (SELECT (SELECT min(设备品牌) FROM GPS) UNION ALL "
                "SELECT (SELECT min(设备品牌) FROM GPS WHERE 设备品牌 > b.x) FROM b "
                "WHERE b.x IS NOT NULL) SELECT x FROM b WHERE x IS NOT NULL;")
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
                with_bm, count + " SELECT * FROM GPS ORDER BY 设备品牌,设备型号,编号 LIMIT 40;", 100)),
            ("全部 first screen right after opening (cold)", "all_display_cold", lambda: (
                "brand/model index", bare.cold_count(with_bm["brand/model index"], count +
                                                     " SELECT * FROM GPS ORDER BY 设备品牌,设备型号,编号 LIMIT 40;"))),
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
            ("submission (test+insert+count, commit)", "submission",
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

        only = [k for k in args.only.split(",") if k]
        our = ours(args.build, args.fixtures, size, args.repeats, args.import_repeats, args.min_time,
                   only)
        print(f"\n== {size} records ==")
        print(f"{'work':44} {'ours':>22} {'bare':>22}  {'ours/bare':>9}  bare index")
        for title, key, run in pairs:
            if args.only and key not in args.only.split(","):
                continue
            index, b = run()
            o = our[key]
            ratio = statistics.median(o) / statistics.median(b)
            worst[(size, key)] = ratio
            print(f"{title:44} {fmt(statistics.median(o)):>8} [{fmt(min(o))}-{fmt(max(o))}]".ljust(67) +
                  f" {fmt(statistics.median(b)):>8} [{fmt(min(b))}-{fmt(max(b))}]".ljust(24) +
                  f" {ratio:9.2f}  {index}", flush=True)
        if "export_csv" in our and "export_xlsx" in our:
            xlsx_vs_csv = statistics.median(our["export_xlsx"]) / statistics.median(our["export_csv"])
            print(f"{'导出 Excel / 导出 CSV, both ours':44} {xlsx_vs_csv:9.2f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
