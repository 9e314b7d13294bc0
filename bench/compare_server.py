#!/usr/bin/env python3
"""Runs our server catalogue (bench_server) and the bare psql doing the same work on
the same server and data in one run, and prints each pair with the ratio ours / bare.

The bare side works on gps_bare_<size>, a copy of our master gps_bench_<size> with the
indexes that suit a plain statement best: (brand, model, 编号) in our display
collation without a condition, and the same hash of the 16 texts our duplicate test
uses. Each measured group runs in one psql process with `\\timing on` (microsecond
resolution), repeated until it has taken about two seconds, and the median per group
is taken; every statement is tried plain and PREPAREd, and the faster form is kept and
measured again for its figure, so the bare's figure is not the luckiest of several.
The rows the bare statements give are checked against ours (bench_server --rows)
before anything is timed.

Every work is measured at every size and shape of catalogue (--shapes): our master
of a size and shape is schema gps_bench_<size>_<shape>, the bare copy
gps_bare_<size>_<shape> (the shape's '-' as '_')."""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

from compare import BRANDS_ONLY, FIELDS, KEY, SHAPES, SHELL as SQLCIPHER, benchmark_iterations, fmt, lit, synced_ms

TIMER = re.compile(r"^Time: ([0-9.]+) ms")

# The order and collation our statements use (core/postgres/server_catalogue.cpp: ORDER_UP,
# ORDER_DOWN, the brand and model tests and the order index, all through its macro
# C). Kept in step by hand; check_collation() stops the run when the source has
# moved away from them.
COLLATION = '"GPS_中文"'
COLLATION_LOCALE = "zh-u-kn-true-ks-level2"
COLLATE = " COLLATE " + COLLATION
SOURCE_LINES = ('#define ORDER_COLLATION "\\"GPS_中文\\""',
                '#define ORDER_LOCALE "zh-u-kn-true-ks-level2"',
                '#define C " COLLATE " ORDER_COLLATION',
                "(provider = icu, locale = '\" ORDER_LOCALE")

B = '"设备品牌"' + COLLATE
M = '"设备型号"' + COLLATE
ID = '"编号"'
ORDER_UP = f" ORDER BY {B},{M},{ID}"
ORDER_DOWN = f" ORDER BY {B} DESC,{M} DESC,{ID} DESC"
COLS = ",".join(f'"{f}"' for f in FIELDS)
SEP = "||E'\\x1f'||"


def row_hash(alias=""):
    """Our duplicate test's hash of a row's 16 texts (the expression of its index)."""
    return "hashtextextended(" + SEP.join(f'{alias}"{f}"' for f in FIELDS) + ",0)"


ROW_HASH = row_hash()


def q(name):
    return '"' + name + '"'


def check_collation(source_dir):
    path = os.path.join(source_dir, "core", "postgres", "server_catalogue.cpp")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for line in SOURCE_LINES:
        if line not in text:
            sys.exit(f"{path} no longer holds {line!r}: bring the collation in compare_server.py in step")


class Psql:
    def __init__(self, server):
        self.server = server

    def run(self, script, schema=None, extra=(), check=True):
        head = "\\set ON_ERROR_STOP 1\nSET jit = off;\n"
        if schema:
            head += f"SET search_path = {schema};\n"
        p = subprocess.run(["psql", self.server, "-X", "-q", *extra], input=head + script,
                           capture_output=True, text=True)
        if check and p.returncode != 0:
            sys.exit(f"psql failed:\n{p.stderr}\n--- script head ---\n{script[:3000]}")
        return p.stdout

    def rows(self, schema, statement):
        out = self.run(statement + "\n", schema, ("-A", "-t", "-F", "\t"))
        return [l.split("\t") for l in out.splitlines() if l != ""]

    def timed_lines(self, schema, setup, lines):
        """`setup` untimed, then each statement of `lines` timed; ms each."""
        script = setup + "\\o /dev/null\n\\timing on\n" + "\n".join(lines) + "\n"
        out = self.run(script, schema)
        times = [float(m.group(1)) for m in map(TIMER.match, out.splitlines()) if m]
        if len(times) != len(lines):
            sys.exit(f"expected {len(lines)} timings, got {len(times)}:\n{out[:2000]}")
        return times

    def timed(self, schema, setup, group, rounds):
        """The statements of `group` in turn `rounds` times; the time of each round
        (the sum over the group's statements) in ms."""
        times = self.timed_lines(schema, setup, group * rounds)
        n = len(group)
        return [sum(times[i:i + n]) for i in range(0, len(times), n)]

    def group(self, schema, group, setup="", budget_ms=2000.0, most=400):
        """Median-ready round times: a few warm rounds, then as many as fit the budget."""
        probe = self.timed(schema, setup, group, 3)
        rounds = int(min(most, max(5, budget_ms / max(statistics.median(probe), 0.01))))
        return self.timed(schema, setup, group, rounds + 2)[2:]


def prepared(group, tag):
    """The same statements PREPAREd once (untimed) and EXECUTEd."""
    setup = "".join(f"PREPARE {tag}{i} AS {s.rstrip(';')};\n" for i, s in enumerate(group))
    return setup, [f"EXECUTE {tag}{i};" for i in range(len(group))]


def schema_tag(size, shape):
    return f"{size}_{shape.replace('-', '_')}"


class Bare:
    def __init__(self, psql, size, shape, work):
        self.psql = psql
        self.size = size
        self.ours = f"gps_bench_{schema_tag(size, shape)}"
        self.schema = f"gps_bare_{schema_tag(size, shape)}"
        self.work = work

    def ensure_table(self):
        """The bare copy of our master, made again when its records or its collation
        are not what this run expects."""
        mark = f"{self.size} records,{COLLATE.strip()},{COLLATION_LOCALE}"
        got = self.psql.rows(None, f"SELECT obj_description(to_regnamespace({lit(self.schema)}), 'pg_namespace');")
        if got and got[0] and got[0][0] == mark:
            n = self.psql.rows(self.schema, f'SELECT count(*), max({ID}) FROM "GPS";')
            if n == [[str(self.size), str(self.size)]]:
                return
        print(f"making {self.schema} from {self.ours}", file=sys.stderr, flush=True)
        cols = ",".join(f'"{f}" text NOT NULL DEFAULT \'\'' for f in FIELDS)
        self.psql.run(
            f"DROP SCHEMA IF EXISTS {self.schema} CASCADE;\nCREATE SCHEMA {self.schema};\n"
            f"SET search_path = {self.schema};\n"
            f"CREATE COLLATION {COLLATION} (provider = icu, locale = {lit(COLLATION_LOCALE)});\n"
            f'CREATE TABLE "GPS"({ID} bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,{cols});\n'
            f'INSERT INTO "GPS"({ID},{COLS}) SELECT {ID},{COLS} FROM {self.ours}."GPS" ORDER BY {ID};\n'
            f'CREATE INDEX bare_order ON "GPS"({B},{M},{ID});\n'
            f'CREATE INDEX bare_hash ON "GPS"(({ROW_HASH}));\n'
            f"COMMENT ON SCHEMA {self.schema} IS {lit(mark)};\n")
        self.restore()

    def restore(self):
        self.psql.run(f'DELETE FROM "GPS" WHERE {ID} > {self.size};\n'
                      f"SELECT setval(pg_get_serial_sequence('\"GPS\"', '编号'), {self.size});\n"
                      'VACUUM (ANALYZE) "GPS";\n', self.schema)

    def resync(self):
        """After the bare 删除 and 修改: the rows deleted put back and the changed
        field set back, from our master, so every work sees the same table."""
        self.psql.run(f'INSERT INTO "GPS"({ID},{COLS}) SELECT {ID},{COLS} FROM {self.ours}."GPS" o'
                      f' WHERE NOT EXISTS (SELECT 1 FROM "GPS" g WHERE g.{ID} = o.{ID});\n'
                      f'UPDATE "GPS" g SET "系统内存" = o."系统内存" FROM {self.ours}."GPS" o'
                      f' WHERE o.{ID} = g.{ID} AND g."系统内存" <> o."系统内存";\n', self.schema)
        self.restore()

    def export_csv(self, statement, repeats):
        """psql's \\copy of the display's rows in display order into a CSV file with
        the header line, timed by psql (the server's work and the file's writing), and
        then the file synced to disk, as ours syncs its file before the box says it is
        done. The first is a warm-up."""
        csv = os.path.join(self.work, "bare-export.csv")
        command = f"\\copy ({statement}) TO '{csv}' WITH (FORMAT csv, HEADER)"
        times = []
        for _ in range(repeats + 1):
            times.append(self.psql.timed_lines(self.schema, "", [command])[0] + synced_ms(csv))
        times = times[1:]
        with open(csv, "rb") as f:
            lines = sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))
        os.remove(csv)
        if lines < self.size + 1:
            sys.exit(f"the bare export wrote {lines} lines for {self.size} records")
        return "\\copy (… ORDER BY) TO csv", times

    def count_now(self):
        return int(self.psql.rows(self.schema, 'SELECT count(*) FROM "GPS";')[0][0])

    @staticmethod
    def fastest(runs, between=None):
        """runs: name -> a function giving times. The name with the lowest median, run
        again for its times: the lowest of several medians taken from the same noisy
        samples is lower than that form's own median, most where the forms do the same
        work (plain and PREPAREd count(*)). `between` runs before the second run."""
        results = {name: run() for name, run in runs.items()}
        name = min(results, key=lambda n: statistics.median(results[n]))
        if len(runs) == 1:
            return name, results[name]
        if between:
            between()
        return name, runs[name]()

    def best(self, forms, between=None):
        """forms: name -> (setup, group), each timed as one psql group."""
        return self.fastest({name: (lambda f=f: self.psql.group(self.schema, f[1], f[0]))
                             for name, f in forms.items()}, between)

    def query(self, groups, tag, between=None):
        """groups: label -> statements; each plain and PREPAREd."""
        forms = {}
        for label, group in groups.items():
            setup, prep = prepared(group, f"{tag}{len(forms)}_")
            forms[f"{label}, plain"] = ("", group)
            forms[f"{label}, prepared"] = (setup, prep)
        return self.best(forms, between)

    def startup(self, group, repeats):
        """A psql process that connects and runs the group, less the time psql takes
        to start and stop without connecting (`psql --version`)."""
        script = "\\set ON_ERROR_STOP 1\nSET jit = off;\n" f"SET search_path = {self.schema};\n" + \
            "\n".join(group) + "\n"

        def wall(args, text):
            t = time.perf_counter()
            subprocess.run(args, input=text, capture_output=True, text=True, check=True)
            return (time.perf_counter() - t) * 1000.0

        base = statistics.median(wall(["psql", "--version"], "") for _ in range(repeats * 2))
        return "process less psql --version", [
            wall(["psql", self.psql.server, "-X", "-q", "-o", "/dev/null"], script) - base
            for _ in range(repeats)]

    def submissions(self, records, with_count, tag):
        """One distinct new record per round: the duplicate test and insert as one
        statement, then with `with_count` the count. Plain and PREPAREd; the faster
        form is run again for its times."""
        def run(name):
            lines = []
            setup = ""
            if name == "prepared":
                params = ",".join(["text"] * len(FIELDS))
                setup = (f"PREPARE {tag}s({params}) AS " + insert_if_new([f"${i + 1}" for i in range(len(FIELDS))]) +
                         ";\n" + (f'PREPARE {tag}c AS SELECT count(*) FROM "GPS";\n' if with_count else ""))
            for r in records:
                if name == "plain":
                    lines.append(insert_if_new([lit(v) for v in r]) + ";")
                    if with_count:
                        lines.append('SELECT count(*) FROM "GPS";')
                else:
                    lines.append(f"EXECUTE {tag}s(" + ",".join(lit(v) for v in r) + ");")
                    if with_count:
                        lines.append(f"EXECUTE {tag}c;")
            group_len = 2 if with_count else 1
            before = self.count_now()
            out = self.psql.timed_lines(self.schema, setup, lines)
            times = [sum(out[i:i + group_len]) for i in range(0, len(out), group_len)][3:]
            if self.count_now() - before != len(records):
                sys.exit("the bare submissions did not store every record")
            self.restore()
            return times

        return self.fastest({name: (lambda n=name: run(n)) for name in ("plain", "prepared")})

    def collectors(self, records, collectors, repeats):
        """`collectors` psql processes at once, each inserting its share of the records,
        one statement each; the wall time from the start of the first to the end of the
        last, less that of the same processes with nothing to insert (start-up and
        connection, which ours has before its clock starts). Returns submissions per
        second for each repeat."""
        share = len(records) // collectors
        scripts = []
        for k in range(collectors):
            body = "".join(insert_if_new([lit(v) for v in r]) + ";\n" for r in records[k * share:(k + 1) * share])
            path = os.path.join(self.work, f"bare-collector-{k}.sql")
            with open(path, "w", encoding="utf-8") as f:
                f.write("\\set ON_ERROR_STOP 1\nSET jit = off;\n" f"SET search_path = {self.schema};\n" + body)
            scripts.append(path)
        empty = os.path.join(self.work, "bare-collector-empty.sql")
        with open(empty, "w", encoding="utf-8") as f:
            f.write("\\set ON_ERROR_STOP 1\nSET jit = off;\n" f"SET search_path = {self.schema};\n")

        def parallel(paths):
            t = time.perf_counter()
            procs = [subprocess.Popen(["psql", self.psql.server, "-X", "-q", "-o", "/dev/null", "-f", s],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for s in paths]
            errors = [p.communicate()[1] for p in procs]
            return time.perf_counter() - t, procs, errors

        base = statistics.median(parallel([empty] * collectors)[0] for _ in range(5))
        os.remove(empty)
        rates = []
        for _ in range(repeats):
            before = self.count_now()
            wall, procs, errors = parallel(scripts)
            wall -= base
            if any(p.returncode != 0 for p in procs):
                sys.exit("a bare collector failed:\n" + b"".join(errors).decode())
            stored = self.count_now() - before
            if stored != share * collectors:
                sys.exit(f"the bare collectors stored {stored} of {share * collectors}")
            self.restore()
            rates.append(stored / wall)
        for s in scripts:
            os.remove(s)
        return "INSERT … WHERE NOT EXISTS", rates

    def import_(self, collected, repeats):
        """The sqlcipher shell's .mode csv of the collected file, psql \\copy into a
        temporary table, and one INSERT … SELECT dropping the file's repeats and the
        records the master holds, in one transaction; the whole pipeline timed."""
        csv = os.path.join(self.work, "bare-import.csv")
        export = (f"PRAGMA key={lit(KEY)};\nPRAGMA cipher_page_size=4096;\nPRAGMA kdf_iter=64000;\n"
                  ".mode csv\n.headers off\n" f".output {csv}\n"
                  "SELECT " + ",".join(f"CAST(ifnull({f},'') AS TEXT)" for f in FIELDS) +
                  " FROM GPS ORDER BY rowid;\n")
        tcols = ",".join(f'"{f}" text' for f in FIELDS)
        same = " AND ".join(f'g."{f}"=f."{f}"' for f in FIELDS)
        load = (f"CREATE TEMP TABLE imp(ord bigint GENERATED ALWAYS AS IDENTITY,{tcols}) ON COMMIT DROP;\n"
                f"\\copy imp({COLS}) FROM '{csv}' WITH (FORMAT csv, FORCE_NOT_NULL ({COLS}))\n"
                "ANALYZE imp;\n"
                f'INSERT INTO "GPS"({COLS}) SELECT {COLS} FROM ('
                f"SELECT DISTINCT ON ({COLS}) * FROM imp ORDER BY {COLS}, ord) f"
                f' WHERE NOT EXISTS (SELECT 1 FROM "GPS" g WHERE {row_hash("g.")}={row_hash("f.")} AND {same})'
                " ORDER BY ord;\n")
        times = []
        taken = 0
        for _ in range(repeats):
            before = self.count_now()
            t = time.perf_counter()
            p = subprocess.run([SQLCIPHER, collected], input=export, capture_output=True, text=True)
            if p.returncode != 0 or "Error" in p.stderr:
                sys.exit(f"sqlcipher failed: {p.stderr}")
            self.psql.run(load, self.schema, ("-1",))
            times.append((time.perf_counter() - t) * 1000.0)
            taken = self.count_now() - before
            self.restore()
        os.remove(csv)
        return "csv → \\copy → INSERT … SELECT", times, taken


def insert_if_new(values):
    """INSERT of one record unless an equal one is stored, found by the row hash."""
    vhash = "hashtextextended(" + SEP.join(values) + ",0)"
    same = " AND ".join(f'"{f}"={v}' for f, v in zip(FIELDS, values))
    return (f'INSERT INTO "GPS"({COLS}) SELECT ' + ",".join(values) +
            f' WHERE NOT EXISTS (SELECT 1 FROM "GPS" WHERE {ROW_HASH}={vhash} AND {same})')


def ours(exe, server, fixtures, size, shape, repeats, slow_repeats, min_time, names):
    common = [exe, f"--server={server}", f"--sizes={size}", f"--shapes={shape}", "--benchmark_format=json",
              "--benchmark_report_aggregates_only=false"]
    if fixtures:
        common.append(f"--fixtures={fixtures}")
    runs, counters = {}, {}

    def collect(args):
        for name, ms, b in benchmark_iterations(common + args, "bench_server"):
            runs.setdefault(name, []).append(ms)
            counters.setdefault(name, []).append(b)

    slows = ("import", "collectors8", "export_csv")
    fast = [n for n in names if n not in slows]
    if fast:
        collect([f"--benchmark_filter=^({'|'.join(fast)})/{size}/{shape}$",
                 f"--benchmark_repetitions={repeats}", f"--benchmark_min_time={min_time}"])
    for slow in slows:
        if slow in names:
            collect([f"--benchmark_filter=^{slow}/{size}/{shape}/", f"--benchmark_repetitions={slow_repeats}"])
    return runs, counters


def window(build, server, fixtures, size, shape, repeats, names):
    """bench_grid's window on the server: 查询 to the painted grid, 确认修改 to the box
    and the grid repainted, 查找 to the find's grid painted, and the resident size
    during 导出 CSV…; the times per work key, and the entries."""
    common = [os.path.join(build, "bench", "bench_grid"), f"--server={server}", f"--sizes={size}",
              f"--shapes={shape}", "--benchmark_format=json", "--benchmark_report_aggregates_only=false",
              f"--benchmark_filter=^({'|'.join(names)})/{size}/{shape}(/|$)", f"--benchmark_repetitions={repeats}"]
    if fixtures:
        common.append(f"--fixtures={fixtures}")
    runs, entries = {}, {}
    for name, ms, b in benchmark_iterations(common, "bench_grid"):
        runs.setdefault(name, []).append(ms)
        entries.setdefault(name, []).append(b)
    return runs, entries


def our_rows(exe, server, fixtures, size, shape):
    args = [exe, f"--server={server}", f"--sizes={size}", f"--shapes={shape}", "--rows"]
    if fixtures:
        args.append(f"--fixtures={fixtures}")
    p = subprocess.run(args, capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit(f"bench_server --rows failed:\n{p.stderr}")
    rows = {}
    for line in p.stdout.splitlines():
        head, *values = line.split("\t")
        # No value (a display with no rows) prints as one empty field; the generated
        # values are never empty where a list is printed.
        rows[head.split(" ", 1)[1]] = [] if values == [""] else values
    return rows


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build-bench")
    ap.add_argument("--server", default=os.environ.get("GPS_BENCH_SERVER", ""),
                    help="a superuser's libpq key=value connection string")
    ap.add_argument("--fixtures", default="")
    ap.add_argument("--sizes", default="10000,1000000")
    ap.add_argument("--shapes", default=SHAPES, help=f"comma-separated, of {SHAPES}")
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--import-repeats", type=int, default=3)
    ap.add_argument("--min-time", default="0.2")
    ap.add_argument("--rounds", type=int, default=2, help="ours then bare, this many times per work")
    ap.add_argument("--only", default="", help="comma-separated work keys, e.g. import,count")
    args = ap.parse_args()
    if not args.server:
        sys.exit("give --server=CONNINFO or set GPS_BENCH_SERVER")
    check_collation(os.path.dirname(here))
    exe = os.path.join(args.build, "bench", "bench_server")
    psql = Psql(args.server)
    work = tempfile.mkdtemp(prefix="gps-bare-")
    only = [k for k in args.only.split(",") if k]

    tool = os.path.join(args.build, "bench", "gps_bench_fixtures")
    sizes = [int(s) for s in args.sizes.split(",")]
    shapes = [s for s in args.shapes.split(",") if s]
    unknown = [s for s in shapes if s not in SHAPES.split(",")]
    if unknown:
        sys.exit(f"unknown shapes {unknown}; known: {SHAPES}")
    fx = [f"--fixtures={args.fixtures}"] if args.fixtures else []
    listing = subprocess.run([tool, *fx, f"--shapes={','.join(shapes)}"] + [str(s) for s in sizes],
                             capture_output=True, text=True, check=True).stdout
    files = {(int(f[0]), f[1]): f[3] for f in map(str.split, listing.splitlines())}
    load = subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()
    print(f"times in ms per operation (subs/s for the collectors); median of repeats [min-max]; "
          f"{args.repeats} repeats of ours ({args.import_repeats} for import and collectors) in each of "
          f"{args.rounds} rounds alternating with the bare; load: the highest 1-minute load average "
          "at the rounds' starts\n"
          f"load at start: {load}", flush=True)

    for size, shape in [(z, h) for z in sizes for h in shapes]:
        mine = our_rows(exe, args.server, args.fixtures, size, shape)  # also loads our master
        bare = Bare(psql, size, shape, work)
        bare.ensure_table()
        recs = subprocess.run([tool, *fx, f"--shapes={shape}", f"--records={size}"], capture_output=True,
                              text=True, check=True).stdout.splitlines()
        kinds = {}
        for l in recs:
            kind, *fields = l.split("\t")
            kinds.setdefault(kind, []).append(fields)
        brand, model = kinds["filter"][0]
        hit = kinds["hit"][0]
        miss0 = kinds["miss"][0]
        text = model[:3].lower()

        cnt = 'SELECT count(*) FROM "GPS";'
        page = f'SELECT {ID},{COLS} FROM "GPS"'
        by_brand = f" WHERE {B}={lit(brand)}"
        by_model = by_brand + f" AND {M}={lit(model)}"
        # Both ways of lowering A-Z and no other letter: translate(), and lower() under
        # collation "C", which lowers byte by byte.
        translated = "translate({},'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz')"
        lowered = 'lower({} COLLATE "C")'

        def contains(way, b, m):
            return f"(strpos({way.format(b)},{lit(text)})>0 OR strpos({way.format(m)},{lit(text)})>0)"

        found = " WHERE " + contains(lowered, q('设备品牌'), q('设备型号'))
        found_translated = " WHERE " + contains(translated, q('设备品牌'), q('设备型号'))
        # The first found rows' numbers from the order index alone, then those rows.
        found_by_number = (f'SELECT {ID},{COLS} FROM (SELECT {ID} FROM "GPS"{found}{ORDER_UP} LIMIT 40) k'
                           f' JOIN "GPS" USING ({ID}){ORDER_UP};')
        # The find's count tested once per brand-and-model group over the order index.
        found_groups = (f'SELECT coalesce(sum(n),0) FROM (SELECT {B} b,{M} m,count(*) n FROM "GPS" GROUP BY 1,2) g'
                        f" WHERE {contains(lowered, 'g.b', 'g.m')};")
        found_in_groups = (f" WHERE ({B},{M}) IN (SELECT b,m FROM (SELECT {B} b,{M} m FROM \"GPS\" GROUP BY 1,2) g"
                           f" WHERE {contains(lowered, 'g.b', 'g.m')})")
        brands_skip = (f'WITH RECURSIVE b(x) AS ((SELECT {B} FROM "GPS" ORDER BY 1 LIMIT 1) UNION ALL '
                       f'SELECT (SELECT {B} FROM "GPS" WHERE {B} > b.x ORDER BY 1 LIMIT 1) FROM b '
                       "WHERE b.x IS NOT NULL) SELECT x FROM b WHERE x IS NOT NULL;")
        brands_distinct = f'SELECT DISTINCT {B} FROM "GPS" ORDER BY 1;'
        models_skip = (f'WITH RECURSIVE m(x) AS ((SELECT {M} FROM "GPS"{by_brand} ORDER BY 1 LIMIT 1) UNION ALL '
                       f'SELECT (SELECT {M} FROM "GPS"{by_brand} AND {M} > m.x ORDER BY 1 LIMIT 1) FROM m '
                       "WHERE m.x IS NOT NULL) SELECT x FROM m WHERE x IS NOT NULL;")
        models_distinct = f'SELECT DISTINCT {M} FROM "GPS"{by_brand} ORDER BY 1;'

        def dup(rec):
            vals = [lit(v) for v in rec]
            same = " AND ".join(f'"{f}"={v}' for f, v in zip(FIELDS, vals))
            vhash = "hashtextextended(" + SEP.join(vals) + ",0)"
            return (f'SELECT 1 FROM "GPS" WHERE {ROW_HASH}={vhash} AND {same} LIMIT 1;',
                    f'SELECT 1 FROM "GPS" WHERE {same} LIMIT 1;')

        # The bare statements give our rows, or nothing is timed.
        def ids(statement):
            return [r[0] for r in psql.rows(bare.schema, statement)]

        def counted(statement):
            return sorted(f"{r[0]}={r[1]}" for r in psql.rows(bare.schema, statement))

        # 修改 of the first row's 系统内存 back and forth, and 删除 of the first row,
        # each found by the order index as the bare psql has no grid to take it from.
        first_id = f'(SELECT {ID} FROM "GPS"{ORDER_UP} LIMIT 1)'
        update = (f'UPDATE "GPS" SET "系统内存"=CASE "系统内存" WHEN \'64M\' THEN \'128M\' ELSE \'64M\' END'
                  f" WHERE {ID}={first_id};")
        delete = f'DELETE FROM "GPS" WHERE {ID}={first_id};'

        def after_write(write, tag):
            try:
                return q2({"write, count, ORDER BY LIMIT": [write, cnt, page + ORDER_UP + " LIMIT 40;"]}, tag,
                          bare.resync)
            finally:
                bare.resync()

        checks = {
            "brands": [r[0] for r in psql.rows(bare.schema, brands_skip)],
            "models": [r[0] for r in psql.rows(bare.schema, models_skip)],
            "count": ids(cnt),
            "all_page": ids(page + ORDER_UP + " LIMIT 40;"),
            "last_page": ids(page + ORDER_DOWN + " LIMIT 40;"),
            "brand_count": ids(f'SELECT count(*) FROM "GPS"{by_brand};'),
            "brand_page": ids(page + by_brand + ORDER_UP + " LIMIT 40;"),
            "brand_model_count": ids(f'SELECT count(*) FROM "GPS"{by_model};'),
            "brand_model_page": ids(page + by_model + ORDER_UP + " LIMIT 40;"),
            "find_count": ids(f'SELECT count(*) FROM "GPS"{found};'),
            "find_page": ids(page + found + ORDER_UP + " LIMIT 40;"),
            "chart": counted('SELECT "分辨率", count(*) FROM "GPS" GROUP BY 1;'),
            "chart_brand": counted('SELECT "设备品牌", count(*) FROM "GPS" GROUP BY 1;'),
            "contains": [str(len(psql.rows(bare.schema, dup(hit)[0]))), str(len(psql.rows(bare.schema, dup(miss0)[0])))],
        }
        if shape == BRANDS_ONLY:
            checks = {"brands": checks["brands"]}
        for key, got in checks.items():
            want = mine[key]
            if key.startswith("chart"):
                want = sorted(want)
            if got != want:
                sys.exit(f"{size} {shape}: the bare {key} differs from ours:\n bare {got[:12]}\n ours {want[:12]}")
        if shape != BRANDS_ONLY:
            if ids(page + found_in_groups + ORDER_UP + " LIMIT 40;") != mine["find_page"]:
                sys.exit(f"{size} {shape}: the bare find page by groups differs from ours")
            if ids(f'SELECT count(*) FROM "GPS"{found_translated};') != mine["find_count"]:
                sys.exit(f"{size} {shape}: the bare find count by translate() differs from ours")
            if ids(found_by_number) != mine["find_page"]:
                sys.exit(f"{size} {shape}: the bare find page by numbers differs from ours")
            if ids(found_groups) != mine["find_count"]:
                sys.exit(f"{size} {shape}: the bare find count by groups differs from ours")
            if ids(f'SELECT {first_id};') != mine["all_page"][:1]:
                sys.exit(f"{size} {shape}: the bare 修改 and 删除 would take another first row than ours")
        if sorted(psql.rows(bare.schema, brands_distinct)) != sorted([b] for b in checks["brands"]):
            sys.exit(f"{size} {shape}: the bare DISTINCT brand list differs")
        print(f"\n{size} {shape}: the bare statements give our rows", flush=True)

        misses = subprocess.run([exe, "--miss=8400", f"--shapes={shape}"], capture_output=True, text=True,
                                check=True).stdout.splitlines()
        misses = [l.split("\t") for l in misses]

        q2 = bare.query  # the best of several statements, each plain and prepared

        pairs = [
            ("start-up: connect + brand list + count", "startup",
             lambda: bare.startup([brands_skip, cnt], max(args.repeats, 10))),
            ("brand list", "brands", lambda: q2({"skip-scan": [brands_skip], "DISTINCT": [brands_distinct]}, "b")),
            ("models of a brand", "models", lambda: q2({"skip-scan": [models_skip], "DISTINCT": [models_distinct]}, "m")),
            ("全部: count + first page", "all_display",
             lambda: q2({"ORDER BY LIMIT": [cnt, page + ORDER_UP + " LIMIT 40;"]}, "a")),
            ("全部: jump to the last page", "last_page",
             lambda: q2({"ORDER BY DESC LIMIT": [page + ORDER_DOWN + " LIMIT 40;"]}, "l")),
            ("全部 again after 修改 (update+count+page)", "after_update", lambda: after_write(update, "u")),
            ("全部 again after 删除 (delete+count+page)", "after_delete", lambda: after_write(delete, "d")),
            ("one brand: count + first page + total", "brand_display", lambda: q2({"ORDER BY LIMIT": [
                f'SELECT count(*) FROM "GPS"{by_brand};', page + by_brand + ORDER_UP + " LIMIT 40;", cnt]}, "bd")),
            ("brand+model: count + first page + total", "brand_model_display", lambda: q2({"ORDER BY LIMIT": [
                f'SELECT count(*) FROM "GPS"{by_model};', page + by_model + ORDER_UP + " LIMIT 40;", cnt]}, "bm")),
            ("count of all records", "count", lambda: q2({"count(*)": [cnt]}, "c")),
            ("duplicate test, hit", "contains_hit",
             lambda: q2({"row hash": [dup(hit)[0]], "16 equalities": [dup(hit)[1]]}, "h")),
            ("duplicate test, miss", "contains_miss",
             lambda: q2({"row hash": [dup(miss0)[0]], "16 equalities": [dup(miss0)[1]]}, "x")),
            ("submission: test+insert", "submit",
             lambda: bare.submissions(misses[:300], False, "s")),
            ("submission: test+insert, then count", "submission",
             lambda: bare.submissions(misses[300:400] if size >= 1000000 else misses[300:600], True, "t")),
            ("find: count + first page + total", "find", lambda: q2({
                "row test": [f'SELECT count(*) FROM "GPS"{found};', page + found + ORDER_UP + " LIMIT 40;", cnt],
                "row test, numbers first": [f'SELECT count(*) FROM "GPS"{found};', found_by_number, cnt],
                "row test, translate()": [f'SELECT count(*) FROM "GPS"{found_translated};',
                                          page + found_translated + ORDER_UP + " LIMIT 40;", cnt],
                "group test": [found_groups, page + found + ORDER_UP + " LIMIT 40;", cnt],
                "group test, page too": [found_groups, page + found_in_groups + ORDER_UP + " LIMIT 40;", cnt]},
                "f")),
            ("chart: 全部 by 分辨率", "chart",
             lambda: q2({"GROUP BY": ['SELECT "分辨率", count(*) FROM "GPS" GROUP BY 1;']}, "ch")),
            ("chart: 全部 by 设备品牌", "chart_brand",
             lambda: q2({"GROUP BY": ['SELECT "设备品牌", count(*) FROM "GPS" GROUP BY 1;']}, "cb")),
            ("导出 CSV of 全部 (export thread)", "export_csv",
             lambda: bare.export_csv(page + ORDER_UP, args.import_repeats)),
        ]
        # The window's own figures against the bare statements of the same work.
        bare_of = {k: run for _, k, run in pairs}
        window_pairs = [
            ("window: 查询 全部 to the grid painted", "grid_first_screen", "all_display"),
            ("window: 确认修改 to the box and grid painted", "grid_modify", "after_update"),
            ("window: 查找 to the find's grid painted", "grid_find", "find"),
        ]
        keys = ([k for _, k, _ in pairs] + ["import", "collectors8"] + [k for _, k, _ in window_pairs] +
                ["export_csv_memory"])
        if shape == BRANDS_ONLY:
            keys = ["startup", "brands"]
        if only:
            keys = [k for k in keys if k in only]

        def load1():
            return os.getloadavg()[0]

        def alternate(key, bare_run, slow=False, mine=None):
            """Ours then the bare, `rounds` times, so both see the same load on a
            shared machine; the times of all rounds together. `mine` runs ours when it
            is not bench_server."""
            o, b, c, forms, loads = [], [], [], [], []
            for _ in range(args.rounds):
                loads.append(load1())
                if mine:
                    t, cnt = mine()
                else:
                    t, cnt = ours(exe, args.server, args.fixtures, size, shape, args.repeats, args.import_repeats,
                                  args.min_time, [key])
                o += t[key]
                c += cnt[key]
                result = bare_run()
                forms.append(result[0])
                b += result[1]
                extra = result[2:]
            return o, b, c, "; ".join(sorted(set(forms))), max(loads), extra

        table = [f"| work ({size} records, {shape}) | ours ms | bare ms | ours/bare | bare form | load |",
                 "|---|---|---|---|---|---|"]
        print(f"\n== {size} records, {shape} ==")
        print(f"{'work':44} {'ours ms':>22} {'bare ms':>22}  {'ours/bare':>9}  load  bare form", flush=True)

        def row(title, o, b, form, load, rate=False):
            # For a rate (higher is better) the ratio is still ours' cost over the bare's.
            ratio = statistics.median(b) / statistics.median(o) if rate else statistics.median(o) / statistics.median(b)
            f = (lambda v: f"{v:.0f}") if rate else fmt
            table.append(f"| {title} | {f(statistics.median(o))} | {f(statistics.median(b))} | {ratio:.2f} | {form} | {load:.1f} |")
            flag = "  <-- over 1.5" if ratio > 1.5 else ""
            print(f"{title:44} {f(statistics.median(o)):>8} [{f(min(o))}-{f(max(o))}]".ljust(67) +
                  f" {f(statistics.median(b)):>8} [{f(min(b))}-{f(max(b))}]".ljust(24) +
                  f" {ratio:9.2f}  {load:4.1f}  {form}{flag}", flush=True)

        for title, key, run in pairs:
            if key not in keys:
                continue
            o, b, _, form, load, _ = alternate(key, run)
            row(title, o, b, form, load)
        for title, key, bare_key in window_pairs:
            if key not in keys:
                continue
            o, b, _, form, load, _ = alternate(key, bare_of[bare_key], mine=lambda k=key: window(
                args.build, args.server, args.fixtures, size, shape, args.repeats, [k]))
            row(title, o, b, "bare: " + form, load)
        if "export_csv_memory" in keys:
            _, e = window(args.build, args.server, args.fixtures, size, shape, args.repeats, ["export_csv_memory"])
            e = e["export_csv_memory"]
            idle = statistics.median(x["rss_idle_MiB"] for x in e)
            peak = statistics.median(x["rss_peak_MiB"] for x in e)
            title = "window: resident MiB during 导出 CSV…"
            table.append(f"| {title} | +{peak - idle:.1f} MiB | - | - | peak {peak:.1f}, idle {idle:.1f} | - |")
            print(f"{title:44} {peak:8.1f} (idle {idle:.1f}, +{peak - idle:.1f})", flush=True)
        if "import" in keys:
            o, b, c, form, load, extra = alternate(
                "import", lambda: bare.import_(files[(size, shape)], args.import_repeats))
            taken, ours_taken = extra[0], int(c[0]["taken"])
            if taken != ours_taken:
                sys.exit(f"the bare import took {taken} records, ours {ours_taken}")
            row(f"import {max(size // 10, 1)} collected ({taken} new) into {size}", o, b, form, load)
        if "collectors8" in keys:
            total = 8 * min(1000, max(20, size // 500))  # as bench_server's collectors8
            o, b, c, form, load, _ = alternate("collectors8", lambda: bare.collectors(misses[:total], 8, args.import_repeats))
            if int(c[0]["submissions"]) != total:
                sys.exit("bench_server's collectors stored another number of records")
            o = [r["subs_per_sec"] for r in c]
            row(f"8 collectors at once, {total} records (subs/s)", o, b, form, load, rate=True)
        print("\n" + "\n".join(table), flush=True)
    load = subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()
    print(f"\nload at end: {load}")
    os.rmdir(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
